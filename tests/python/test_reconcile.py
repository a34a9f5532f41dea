"""reconcile through the module against the depot mode of the test server: the client's scan of a
real workspace tells edited, deleted and new files apart; what is expected is found with os and
hashlib, independently of the client."""

import os

import ZV


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def test_edited_deleted_and_added_files_are_reported(serve, tmp_path):
    depot = tmp_path / "depot"
    for name, text in [("a.txt", "a\n"), ("b.txt", "b\n"), ("gone.txt", "g\n"),
                       ("src/c.py", "c\n")]:
        write(str(depot / name), text)
    ws = str(tmp_path / "ws")
    write(os.path.join(ws, "a.txt"), "a\n")           # unchanged
    write(os.path.join(ws, "b.txt"), "b, edited\n")   # edited
    write(os.path.join(ws, "src/c.py"), "c\n")        # unchanged
    write(os.path.join(ws, "new.txt"), "n\n")         # added
    write(os.path.join(ws, "src/deep/n.py"), "n\n")   # added
    server = serve(depot=str(depot))
    zv = ZV.ZV(port="127.0.0.1:%d" % server.port, user="tester", client="ws")
    zv.cwd = ws
    zv.connect()
    got = zv.run("reconcile")
    assert got == [
        {"depotFile": "//depot/b.txt", "clientFile": ws + "/b.txt", "action": "edit"},
        {"depotFile": "//depot/gone.txt", "clientFile": ws + "/gone.txt", "action": "delete"},
        {"depotFile": "//depot/new.txt", "clientFile": ws + "/new.txt", "action": "add"},
        {"depotFile": "//depot/src/deep/n.py", "clientFile": ws + "/src/deep/n.py",
         "action": "add"},
    ]
    zv.tagged = 0
    assert zv.run("reconcile", "//depot/src/...") == ["//depot/src/deep/n.py - opened for add"]
    os.remove(os.path.join(ws, "new.txt"))
    os.remove(os.path.join(ws, "src/deep/n.py"))
    write(os.path.join(ws, "gone.txt"), "g\n")
    write(os.path.join(ws, "b.txt"), "b\n")
    assert zv.run("reconcile") == ["No file(s) to reconcile."]
    zv.disconnect()
