"""The depot mode's reconcile: the client is asked which depot files its workspace copies changed
("client-ReconcileEdit", one per file, with the depot file's MD5) and which files of the workspace
the depot lacks ("client-ReconcileAdd" over the workspace root, the command's paths as its view),
then each deleted file is paired with a new one where the client finds the same or similar
content (testserver/match.py), and the exchange ends with "client-ReconcileFlush". Nothing is
opened: the answer is reported.

Text: "//depot/a#1 - opened for edit", "//depot/b#1 - opened for delete", "//depot/c - opened
for add", "//depot/b#1 - opened for move/delete", "//depot/d - opened for move/add from
//depot/b#1"; tagged: "client-FstatInfo" with depotFile, clientFile, action and, for a move/add,
fromFile. "No file(s) to reconcile." when nothing changed."""

import hashlib

from . import match

EDIT_CONFIRM = "dm-ReconcileEdit"
ADD_CONFIRM = "dm-ReconcileAdd"
BATCH = 999  # a full batch of the add scan; a shorter one is its last


def view_lines(root, args):
    """The scan's view: the workspace root, or each depot path argument placed under it."""
    if not args:
        return [root + "/..."]
    lines = []
    for arg in args:
        arg = arg.split("#", 1)[0].split("@", 1)[0]
        if arg.startswith("//depot/"):
            lines.append(root + "/" + arg[len("//depot/"):])
    return lines


def depot_path(root, local):
    """The depot path of a workspace path under root, else None."""
    if not local.startswith(root + "/"):
        return None
    return "//depot/" + local[len(root) + 1:]


def exchange(cmd, root, files, lines):
    """Sends the edit checks and the add scan, and reads the answers, which the client gives in
    the order asked. Returns (status by depot path, new workspace paths)."""
    for f in files:
        cmd.send("client-ReconcileEdit", [
            ("path", root + "/" + f.depot_path[len("//depot/"):]),
            ("type", "0" if f.type == "text" else "1"), ("digest", hashlib.md5(f.data).hexdigest().upper()),
            ("count", str(len(files))), ("confirm", EDIT_CONFIRM), ("depotFile", f.depot_path)])
    add = [("dir", root), ("confirm", ADD_CONFIRM), ("traverse", "1")]
    add += [("mapTable%d" % i, line) for i, line in enumerate(lines)]
    cmd.send("client-ReconcileAdd", add)

    status, added = {}, []
    while True:
        answer = cmd.conn.await_any([EDIT_CONFIRM, ADD_CONFIRM], cmd.conn.scenario.idle)
        if answer is None:
            break
        if answer.func == EDIT_CONFIRM:
            name = answer.get("depotFile")
            if name is not None:
                status[name.decode("utf-8", "surrogateescape")] = (
                    answer.get("status", b"").decode())
            continue
        batch = []
        while answer.get("file%d" % len(batch)) is not None:
            batch.append(answer.get("file%d" % len(batch)).decode("utf-8", "surrogateescape"))
        added += batch
        if len(batch) < BATCH:
            break
    return status, added


def report(cmd, depot_file, local, action, rev=True, from_file=None):
    if cmd.tagged:
        cmd.stat([("depotFile", depot_file), ("clientFile", local), ("action", action)] +
                 ([("fromFile", from_file)] if from_file else []))
    else:
        cmd.info("%s%s - opened for %s%s" % (depot_file, "#1" if rev else "", action,
                                            " from %s#1" % from_file if from_file else ""))


def cmd_reconcile(depot, cmd):
    _, args = cmd.options("eadnm", "")
    with depot.lock:
        form = depot.clients.get(cmd.var("client"))
    root = (form["Root"] if form else cmd.var("cwd") or "/").rstrip("/")
    files = depot._matching(cmd, args)
    status, added = exchange(cmd, root, files, view_lines(root, args))
    gone = [(f.depot_path, root + "/" + f.depot_path[len("//depot/"):], f.data,
             "0" if f.type == "text" else "1")
            for f in files if status.get(f.depot_path) == "missing"]
    moves = match.pair_moves(cmd, gone, added)  # gone depot path -> new local path
    moved_from = {local: depot_file for depot_file, local in moves.items()}
    cmd.send("client-ReconcileFlush", [])

    changed = 0
    for f in files:
        action = {"exists": "edit", "missing": "delete"}.get(status.get(f.depot_path))
        if action == "delete" and f.depot_path in moves:
            action = "move/delete"
        if action:
            report(cmd, f.depot_path, root + "/" + f.depot_path[len("//depot/"):], action)
            changed += 1
    for local in added:
        name = depot_path(root, local)
        if name is not None:
            source = moved_from.get(local)
            report(cmd, name, local, "move/add" if source else "add", rev=False,
                   from_file=source)
            changed += 1
    if not changed:
        cmd.info("No file(s) to reconcile.")
