"""The parallel-transfer side of the test server: "client-ReceiveFiles" sent as asked, several
"user-transmit" connections served at once, each checked against the request and recorded, the
request's files shared out, and the runs it names failed."""

import threading

from testserver import Scenario, receive_files
from testserver.peers import transmit_args
from wireclient import WireClient

REQUEST = [("token", "T1"), ("peer", "3"), ("fileCount", "6"), ("fileSize", "60"),
           ("app", "tool"), ("confirm", "dm-TransferFailed")]
GOOD = [("cmpfile", ""), ("api", "99999"), ("enableStreams", ""), ("enableGraph", ""),
        ("expandAndmaps", ""), ("tag", ""), ("app", "tool")]


def transmit(port, args, protocol, out):
    """One run as a client makes it; every message received until "release" goes to out."""
    with WireClient(port) as c:
        c.send("protocol", protocol)
        c.send("user-transmit", [("", a) for a in args])
        got = []
        while True:
            m = c.recv()
            got.append(m)
            if m.func == "client-Ack":
                c.send(m.get("confirm").decode(), [("handle", "sync")])
            if m.func == "release":
                break
        out.append(got)


def test_transmit_args_follow_the_request():
    cases = [
        ({"token": "t", "peer": "4", "fileCount": "100"}, ["-tt", "-n4", "-c100"]),
        ({"token": "t", "peer": "4", "fileSize": "9"}, ["-tt"]),
        ({"token": "t", "peer": "2", "blockCount": "5", "scanSize": "7", "clientSend": "",
          "doPublish": "", "fileCount": "3", "fileSize": "9"},
         ["-tt", "-b5", "-s7", "-r", "-p", "-n2", "-c3", "-z9"]),
        ({"token": "t", "peer": "40", "fileCount": "3"}, ["-tt", "-n32", "-c3"]),
    ]
    for request, want in cases:
        got = transmit_args([(k.encode(), v.encode()) for k, v in request.items()])
        assert got == [w.encode() for w in want], request


def test_runs_at_once_checked_recorded_and_served(serve):
    files = [["/ws/f%d" % i, "content %d" % i] for i in range(6)]
    sc = Scenario().on("user-sync", receive_files(REQUEST, files, fail=[2]))
    srv = serve(sc)
    with WireClient(srv.port) as main:
        main.send("protocol", [("cmpfile", "")])
        main.send("user-sync")
        asked = main.recv_until("client-ReceiveFiles")[-1]
        assert [(n.decode(), v.decode()) for n, v in asked if n != b"func"] == REQUEST
        args = ["-tT1", "-n3", "-c6", "-z60"]
        runs, threads = [], []
        for protocol in (GOOD, GOOD, GOOD[:1]):  # the last one lacks the transmit values
            threads.append(threading.Thread(target=transmit, args=(srv.port, args, protocol,
                                                                   runs)))
        for t in threads:
            t.start()
        for t in threads:
            t.join(10)
        main.send("dm-TransferFailed")
        main.recv_until("release")
    assert len(runs) == 3
    verdicts = sorted(r[1].get("data").decode() for r in runs)
    assert verdicts[1:] == ["transmit ok", "transmit ok"]
    assert verdicts[0].startswith("transmit mismatch: protocol api expected '99999' got None")
    sent = sorted(m.get("path").decode() for r in runs for m in r if m.func == "client-OpenFile")
    assert sent == [f[0] for f in files]
    failed = [r for r in runs if any(m.func == "client-Message" for m in r)]
    assert len(failed) == 1
    assert sorted(t["index"] for t in srv.transmits) == [0, 1, 2]
    assert all(t["token"] == "T1" and t["args"] == args for t in srv.transmits)
    assert srv.wait_ended(4)
    events = [r for r in srv.records if r.get("event") == "transmit"]
    assert len(events) == 3
    assert sum(["api", "99999"] in e["protocol"] for e in events) == 2


def test_an_unknown_token_is_a_mismatch(serve):
    srv = serve(Scenario())
    out = []
    transmit(srv.port, ["-tnone"], GOOD, out)
    assert out[0][1].get("data") == b"transmit mismatch: unknown token none"
