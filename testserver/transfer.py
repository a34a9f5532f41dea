"""Sending one file to the client's workspace: whole (open, write, close), or by delta transfer,
where the client gets the new revision's chunk map, answers with the hashes it lacks and receives
exactly those chunks. The map's bytes come from a file made by the project's own chunk tool;
the chunk contents are cut from the new revision by the map's lengths, so no BLAKE3 is needed
here. Written from the wire format alone."""

import random

from . import handlers, wire
from .scenario import pairs

BLOCK = 65536
HASH = 32


def parse_map(data):
    """[(hash text, offset, size)] of a chunk map: a version byte, per chunk a 4-byte little-end
    length and a 32-byte digest, then the map's own digest."""
    out = []
    offset = 0
    p = 1
    while p + 4 + HASH + HASH <= len(data):
        size = int.from_bytes(data[p:p + 4], "little")
        out.append((data[p + 4:p + 4 + HASH].hex().upper().encode(), offset, size))
        offset += size
        p += 4 + HASH
    return out


def _opt(step, name, default):
    v = step.get(name, default)
    return v.encode() if isinstance(v, str) else v


def send_whole(conn, path, handle, content, open_vars):
    conn.send("client-OpenFile", [(b"path", path), (b"handle", handle)] + open_vars)
    for o in range(0, len(content), BLOCK):
        conn.send("client-WriteFile", [(b"handle", handle), (b"data", content[o:o + BLOCK])])
    conn.send("client-CloseFile", [(b"handle", handle), (b"commit", b"")])


def send_file(conn, step, timeout):
    """The "transfer" step: {"path", "file" (the new revision), "map" (its chunk map file; none:
    whole), "handle", "open" (extra open variables), "confirm", "pieces" (send the map as that
    many "client-WriteVarPartial" pieces, shuffled), "corrupt" (damage the first chunk sent)}.
    Returns what the client answered to the map, or None."""
    path = _opt(step, "path", b"")
    handle = _opt(step, "handle", "sync")
    with open(step["file"], "rb") as f:
        content = f.read()
    open_vars = [(wire.from_text(n), wire.from_text(v)) for n, v in pairs(step.get("open"))]
    if not step.get("map"):
        send_whole(conn, path, handle, content, open_vars)
        return None
    with open(step["map"], "rb") as f:
        cmap = f.read()
    confirm = step.get("confirm", "dm-ChunkMap")
    ask = [(b"path", path), (b"index", b"0"), (b"confirm", confirm.encode())]
    if step.get("pieces"):
        n = int(step["pieces"])
        size = max(1, -(-len(cmap) // n))
        order = list(range(-(-len(cmap) // size)))
        random.Random(7).shuffle(order)
        for v in handlers.var_pieces({"value": cmap, "handle": "chunkmap", "piece": size,
                                      "order": order}):
            conn.send("client-WriteVarPartial", v)
        ask.append((b"chunkMapHandle", b"chunkmap"))
    else:
        ask.append((b"chunkMap", cmap))
    conn.send("client-ChunkMap", ask)

    wanted = []
    answers = []
    while True:
        r = conn.await_any([confirm], timeout)
        if r is None:
            return answers
        answers.append(r)
        status = r.get("status", b"")
        if status != b"exists":
            break
        data = r.get("data", b"")
        wanted += [data[i:i + 64] for i in range(0, len(data), 64)]
        if len(wanted) >= int(r.get("total", b"0")):
            break
    status = answers[-1].get("status", b"")
    if status == b"same":
        return answers
    if status != b"exists":
        send_whole(conn, path, handle, content, open_vars)
        return answers

    chunks = {}
    for h, offset, size in parse_map(cmap):
        chunks.setdefault(h, content[offset:offset + size])
    conn.send("client-OpenFile", [(b"path", path), (b"handle", handle)] + open_vars)
    if not wanted:
        conn.send("client-WriteFileChunks", [(b"handle", handle), (b"path", path)])
    for k, h in enumerate(wanted):
        data = chunks.get(h, b"")
        if k == 0 and step.get("corrupt") and data:
            data = bytes([data[0] ^ 1]) + data[1:]
        conn.send("client-WriteFileChunks",
                  [(b"handle", handle), (b"path", path), (b"hash", h), (b"data", data)])
    conn.send("client-CloseFile", [(b"handle", handle), (b"commit", b"")])
    return answers

