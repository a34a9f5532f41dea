"""reconcile through the module against the depot mode of the test server: a file moved in the
workspace, as it is or slightly edited, is reported as moved, paired by the client's digest and
line matching; an unrelated new file stays an add. What is expected is worked out here."""

import os

import ZV


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def lines(tag, n):
    return "".join("%s line %d\n" % (tag, i) for i in range(n))


def test_moved_files_are_reported_as_moves(serve, tmp_path):
    depot = tmp_path / "depot"
    write(str(depot / "keep.txt"), "k\n")
    write(str(depot / "old/report.txt"), lines("report", 40))
    write(str(depot / "notes.txt"), lines("notes", 12))
    write(str(depot / "lost.txt"), lines("lost", 10))
    ws = str(tmp_path / "ws")
    write(os.path.join(ws, "keep.txt"), "k\n")
    # Moved and slightly edited: 39 of its 40 lines kept.
    edited = lines("report", 40).replace("report line 7\n", "report line seven\n")
    write(os.path.join(ws, "new/report.txt"), edited)
    # Moved as it is: found by its digest.
    write(os.path.join(ws, "docs/notes.txt"), lines("notes", 12))
    # Nothing like the lost file: it stays a delete, this an add.
    write(os.path.join(ws, "fresh.txt"), lines("fresh", 10))
    server = serve(depot=str(depot))
    zv = ZV.ZV(port="127.0.0.1:%d" % server.port, user="tester", client="ws")
    zv.cwd = ws
    zv.connect()
    got = zv.run("reconcile")
    zv.tagged = 0
    text = zv.run("reconcile")
    zv.disconnect()
    assert "//depot/old/report.txt#1 - opened for move/delete" in text
    assert "//depot/new/report.txt - opened for move/add from //depot/old/report.txt#1" in text

    def rec(depot_file, local, action, **more):
        return {"depotFile": depot_file, "clientFile": os.path.join(ws, local), "action": action,
                **more}

    assert sorted(got, key=lambda r: r["depotFile"]) == sorted([
        rec("//depot/docs/notes.txt", "docs/notes.txt", "move/add", fromFile="//depot/notes.txt"),
        rec("//depot/fresh.txt", "fresh.txt", "add"),
        rec("//depot/lost.txt", "lost.txt", "delete"),
        rec("//depot/new/report.txt", "new/report.txt", "move/add",
            fromFile="//depot/old/report.txt"),
        rec("//depot/notes.txt", "notes.txt", "move/delete"),
        rec("//depot/old/report.txt", "old/report.txt", "move/delete"),
    ], key=lambda r: r["depotFile"])

    # The exchange as the client answered it: the edited file by its content, 39 of 40 lines.
    acks = [m for m in server.messages() if m["func"] == "dm-MatchAck"]
    report = [dict(m["vars"]) for m in acks if dict(m["vars"]).get("toFile", "").endswith(
        "new/report.txt")]
    assert [(r["fromFile"], r["lower"], r["upper"]) for r in report] == [
        ("//depot/old/report.txt", "39", "40")] * 2
    exact = [dict(m["vars"]) for m in server.messages() if m["func"] == "dm-ExactMatch"]
    hits = [r.get("toFile") for r in exact if "toFile" in r]
    assert hits == [os.path.join(ws, "docs/notes.txt")] * 2
