"""The server: takes streams from a listener and runs a Connection on each, in its own thread.
The Python API of the package; __main__ wraps it for the command line."""

import threading
import time

from .connection import Connection
from .depot import Depot
from .msgcodes import MsgCodes
from .peers import Transfers
from .recorder import Recorder
from .scenario import Scenario
from .transport import LISTENERS


class Server:
    """Server(scenario, record=PATH, msgcodes=PATH, transport="tcp"|"stdio"|"tls", once=False,
    tls={"cert": PEM, "key": PEM, ...} for "tls", see transport.TlsListener, depot=DIR or a
    depot.Depot to answer commands from a directory of files, see depot).

    start() listens (TCP on 127.0.0.1, port 0 unless given) and serves in the background; .port is
    the chosen port. stop() ends every connection. As a context manager it starts and stops."""

    def __init__(self, scenario=None, record=None, msgcodes=None, transport="tcp", port=0,
                 once=False, idle=None, tls=None, depot=None):
        if not isinstance(scenario, Scenario):
            scenario = Scenario(scenario)
        if idle is not None:
            scenario.idle = float(idle)
        self.scenario = scenario
        self.recorder = Recorder(record)
        self.msgcodes = MsgCodes(msgcodes)
        self.transport = transport
        self.once = once
        self.tls = tls
        self.depot = depot if depot is None or isinstance(depot, Depot) else Depot(depot)
        self.transfers = Transfers()  # parallel-transfer requests and their transmit runs
        self._port = port
        self.listener = None
        self.connections = []
        self._threads = []
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._accepter = None

    @property
    def port(self):
        return self.listener.port

    @property
    def records(self):
        """Every recorded line so far (see recorder): messages and connection events."""
        return list(self.recorder.lines)

    @property
    def transmits(self):
        """Every "user-transmit" served: conn, token, index, args, protocol and verdict."""
        return list(self.transfers.transmits)

    def messages(self, conn=None):
        return [r for r in self.records if "func" in r and conn in (None, r["conn"])]

    def _listen(self):
        try:
            make = LISTENERS[self.transport]
        except KeyError:
            raise ValueError("unknown transport %r" % self.transport) from None
        extra = {"tls": self.tls} if self.transport == "tls" else {}
        self.listener = make(port=self._port, idle=self.scenario.idle, **extra)

    def _serve(self, idle=None):
        """Accepts until stopped, or until `idle` seconds pass with no connection open or new."""
        last = time.monotonic()
        while not self._stopping.is_set():
            single = self.listener.single
            stream = self.listener.accept(None if single else 0.25)
            if stream is None:
                if single:
                    return
                with self._lock:
                    if any(not c.done.is_set() for c in self.connections):
                        last = time.monotonic()
                if idle is not None and time.monotonic() - last > idle:
                    return
                continue
            last = time.monotonic()
            with self._lock:
                conn = Connection(len(self.connections) + 1, stream, self.scenario, self.recorder,
                                  self.msgcodes, self.depot, self.transfers)
                self.connections.append(conn)
            if self.once or single:
                conn.run()
                return
            t = threading.Thread(target=conn.run, daemon=True, name="zvts-conn-%d" % conn.cid)
            self._threads.append(t)
            t.start()

    def start(self):
        self._listen()
        self._accepter = threading.Thread(target=self._serve, daemon=True,
                                          name="zvts-accept")
        self._accepter.start()
        return self

    def serve(self, idle=None):
        """Serves in this thread until `idle` seconds pass without a connection (or forever), or
        after the first connection with once / stdio."""
        if self.listener is None:
            self._listen()
        self._serve(idle)
        for t in list(self._threads):
            t.join(self.scenario.idle)

    def wait_ended(self, count=1, timeout=10):
        """Waits until `count` connections have ended; True when they have."""
        return self.recorder.wait_for(
            lambda lines: sum(1 for r in lines if r.get("event") == "end") >= count, timeout)

    def stop(self):
        self._stopping.set()
        if self.listener:
            self.listener.close()
        with self._lock:
            conns = list(self.connections)
        for c in conns:
            c.close()
        for c in conns:
            c.done.wait(5)
        if self._accepter:
            self._accepter.join(5)
        self.recorder.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
