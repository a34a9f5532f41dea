"""Parallel transfer: the "receive_files" step asks the client to move files over extra
connections ("client-ReceiveFiles"); every connection that then runs "user-transmit" with the
request's token is checked (its arguments and protocol values against what the request implies),
recorded, and sent its share of the request's files. Written from the wire format alone."""

import hashlib
import threading

from . import transfer, wire
from .scenario import pairs

MAX_PEERS = 32  # the most connections a client opens for one request

# Sent on a run the step names in "fail": a failed-severity message without arguments.
FAILED = {"code": (3 << 28) | (6 << 10) | 1, "fmt": "transmit failed"}

CONSTANT_PROTOCOL = [(b"api", b"99999"), (b"enableStreams", b""), (b"enableGraph", b""),
                     (b"expandAndmaps", b""), (b"tag", b"")]


def transmit_args(variables):
    """The arguments a client must send "transmit" for a request with these variables."""
    v = dict(variables)
    out = [b"-t" + v.get(b"token", b"")]
    for name, flag in ((b"blockCount", b"-b"), (b"scanSize", b"-s")):
        if name in v:
            out.append(flag + v[name])
    if b"clientSend" in v:
        out.append(b"-r")
    if b"doPublish" in v:
        out.append(b"-p")
    if b"fileCount" in v:
        out.append(b"-n" + str(peer_count(v)).encode())
        out.append(b"-c" + v[b"fileCount"])
        if b"fileSize" in v:
            out.append(b"-z" + v[b"fileSize"])
    return out


def peer_count(v):
    """The connections a client opens for the request: its "peer", at most MAX_PEERS."""
    try:
        n = int(v.get(b"peer", b"0"))
    except ValueError:
        return 0
    return max(0, min(n, MAX_PEERS))


def transmit_protocol(variables):
    """The protocol values every transmit connection must carry, as (name, value) pairs."""
    v = dict(variables)
    out = list(CONSTANT_PROTOCOL)
    for name in (b"proxyload", b"proxyverbose"):
        if name in v:
            out.append((name, b""))
    if b"app" in v:
        out.append((b"app", v[b"app"]))
    return out


class Transfers:
    """The requests sent so far, by token, shared by every connection of a server; each joining
    transmit connection gets the next index of its request."""

    def __init__(self):
        self._lock = threading.Lock()
        self._joined = threading.Condition(self._lock)
        self._requests = {}
        self.transmits = []  # a dict per "user-transmit" served: conn, token, index, args, ...

    def register(self, token, request):
        with self._lock:
            self._requests[token] = dict(request, joined=0)

    def join(self, token):
        """(request, index) for a transmit connection with this token; (None, None) if unknown."""
        with self._lock:
            request = self._requests.get(token)
            if request is None:
                return None, None
            index = request["joined"]
            request["joined"] += 1
            self._joined.notify_all()
            return request, index

    def together(self, request, runs, timeout):
        """Waits until `runs` connections have joined the request; False when they did not in
        time (the client ran them one after another, or opened fewer)."""
        with self._joined:
            return self._joined.wait_for(lambda: request["joined"] >= runs, timeout)

    def served(self, entry):
        with self._lock:
            self.transmits.append(entry)


def receive_files(conn, step):
    """The "receive_files" step: {"vars": the request's variables (token, peer, fileCount, ...,
    confirm), "files": [[path, content], ...] spread over the runs in turn, "fail": [k, ...] the
    runs (1 = the first to arrive) that end with an error, "nested": the variables of a request
    each run is sent in turn (once: the nested request has none of its own)}. Sends
    "client-ReceiveFiles" only: a client answers (the confirm function) only when a run failed."""
    spec = step["receive_files"]
    variables = [(wire.from_text(n), wire.from_text(v)) for n, v in pairs(spec.get("vars"))]
    token = dict(variables).get(b"token", b"")
    files = [(wire.from_text(p), wire.from_text(c)) for p, c in spec.get("files", [])]
    nested = [(wire.from_text(n), wire.from_text(v)) for n, v in pairs(spec.get("nested"))]
    conn.transfers.register(token, {"vars": variables, "files": files,
                                    "fail": [int(k) for k in spec.get("fail", [])],
                                    "nested": nested})
    conn.send("client-ReceiveFiles", variables)


def _option(args, flag):
    for a in args:
        if a.startswith(flag):
            return a[len(flag):]
    return None


def serve_transmit(conn, msg):
    """A "user-transmit" command: the checks, the record, the verdict as "client-OutputInfo"
    ("transmit ok" or "transmit mismatch: ..."), this run's files as a sync sends them, and the
    request's failure when this run is among those named."""
    args = [v for n, v in msg.vars if n == b""]
    token = _option(args, b"-t") or b""
    request, index = conn.transfers.join(token)
    got = conn.client_protocol
    problems = []
    if request is None:
        problems.append("unknown token %s" % wire.to_text(token))
        files, runs = [], 1
    else:
        want = transmit_args(request["vars"])
        if args != want:
            problems.append("args expected %s got %s" % (
                " ".join(wire.to_text(a) for a in want), " ".join(wire.to_text(a) for a in args)))
        names = dict(got)
        expected = transmit_protocol(request["vars"])
        for name, value in expected:
            if names.get(name) != value:
                problems.append("protocol %s expected %r got %r" % (
                    wire.to_text(name), wire.to_text(value),
                    None if names.get(name) is None else wire.to_text(names[name])))
        for name in (b"proxyload", b"proxyverbose", b"app"):
            if name in names and name not in dict(expected):
                problems.append("protocol %s not asked for" % wire.to_text(name))
        runs = max(1, peer_count(dict(request["vars"])))
        files = request["files"][index::runs]
        if not conn.transfers.together(request, runs, min(conn.scenario.idle, 10)):
            problems.append("only %d of %d runs at once" % (request["joined"], runs))
    verdict = "transmit ok" if not problems else "transmit mismatch: " + "; ".join(problems)
    entry = {"conn": conn.cid, "token": wire.to_text(token), "index": index,
             "args": [wire.to_text(a) for a in args],
             "protocol": [[wire.to_text(n), wire.to_text(v)] for n, v in got],
             "verdict": verdict}
    conn.transfers.served(entry)
    conn.recorder.event(conn.cid, "transmit", **{k: v for k, v in entry.items() if k != "conn"})
    conn.send("client-OutputInfo", [(b"data", verdict.encode()), (b"level", b"0")])
    nested = request.get("nested") if request is not None else None
    if nested:
        conn.transfers.register(dict(nested).get(b"token", b""),
                                {"vars": nested, "files": [], "fail": [], "nested": []})
        conn.send("client-ReceiveFiles", nested)
    for path, content in files:
        open_vars = [(b"type", b"1"), (b"digest", hashlib.md5(content).hexdigest().upper().encode())]
        transfer.send_whole(conn, path, b"sync", content, open_vars)
        conn.send("client-Ack", [(b"handle", b"sync"), (b"confirm", b"dm-Synced"),
                                 (b"decline", b"dm-SyncFailed")])
        conn.await_any(["dm-Synced", "dm-SyncFailed"], conn.scenario.idle)
    if request is not None and index + 1 in request["fail"]:
        conn.send("client-Message", [(b"code0", str(FAILED["code"]).encode()),
                                     (b"fmt0", FAILED["fmt"].encode())])
