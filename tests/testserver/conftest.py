"""Shared fixtures of the test-server tests: the repo root on sys.path and a server per test."""

import contextlib
import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, ROOT)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from testserver import Server  # noqa: E402


@pytest.fixture
def serve(tmp_path):
    """serve(scenario, **kw) starts a server recording to tmp_path/record.jsonl; its message-code
    table does not exist, so an error sent by name goes as its name in plain text."""
    stack = contextlib.ExitStack()

    def start(scenario=None, **kw):
        kw.setdefault("record", str(tmp_path / "record.jsonl"))
        kw.setdefault("msgcodes", str(tmp_path / "absent.json"))
        kw.setdefault("idle", 10)
        return stack.enter_context(Server(scenario, **kw))

    with stack:
        yield start
