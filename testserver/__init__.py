"""A stand-in ZV server for end-to-end tests, in Python's standard library only.

    from testserver import Server, Scenario, send, wait, error
    sc = Scenario({"protocol": {"unicode": "1"}})
    sc.on("user-info", send("client-Message", {"code0": "1", "fmt0": "hi"}))
    with Server(sc, record="rec.jsonl") as srv:
        ...connect to 127.0.0.1:srv.port...
"""

from .depot import Depot
from .scenario import (Scenario, ScenarioError, burst, compress, delay, drop, error, fault,
                       handle_error, pieces, prompt, receive_files, reply, send, wait)
from .server import Server

__all__ = ["Depot", "Scenario", "ScenarioError", "Server", "burst", "compress", "delay", "drop",
           "error", "fault", "handle_error", "pieces", "prompt", "receive_files", "reply", "send",
           "wait"]
