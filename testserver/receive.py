"""Taking one file from the client's workspace ("client-SendFile"): the client announces it
("open"), then sends it whole in blocks ("write"), or its chunk map ("chunkMapWrite") and only the
chunks the server's copy lacks ("chunkWrite"), and ends with "confirm" or "decline". The server
rebuilds the file from what arrived: whole, the blocks in order; chunked, the client's map walked
in order, each chunk taken from the chunk message for its offset, else cut from the server's own
copy ("base") by the server's map. No BLAKE3 is needed: hashes are only compared as texts.
Written from the wire format alone."""

import hashlib

from . import wire
from .scenario import pairs

HASH = 32

FUNCS = {"open": "dm-OpenFile", "write": "dm-WriteFile", "confirm": "dm-SubmitFile",
         "decline": "dm-SubmitFailed", "chunkWrite": "dm-ChunkWrite",
         "chunkMapWrite": "dm-ChunkMapWrite"}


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


class Received:
    """What one send delivered: the messages by kind, the rebuilt bytes and the final answer."""

    def __init__(self):
        self.opened = None
        self.blocks = []
        self.map_pieces = []
        self.chunks = []
        self.final = None

    def rebuild(self, base, server_map):
        if self.blocks or not self.map_pieces:  # whole, also after a map that was not used
            return b"".join(self.blocks)
        have = {}
        for h, offset, size in parse_map(server_map or b""):
            have.setdefault(h, base[offset:offset + size])
        sent = {int(c.get("offset", b"-1")): c.get("data", b"") for c in self.chunks}
        out = []
        for h, offset, size in parse_map(b"".join(self.map_pieces)):
            piece = sent.get(offset)
            if piece is None:
                piece = have.get(h)
            if piece is None or len(piece) != size:
                return None  # a chunk neither sent nor held: the file cannot be rebuilt
            out.append(piece)
        return b"".join(out)


def receive_file(conn, step, timeout):
    """The "receive" step: {"path", "handle" (default "submit"), "vars" (more request variables,
    as a scenario's `vars`), "map" (a file holding the server's chunk map, sent as "chunkMap"),
    "base" (the server's copy the map describes), "out" (where the rebuilt bytes go), "report"
    (default true: send "client-OutputInfo" with the verdict, "received N bytes md5 ok", "md5
    mismatch", "same", "declined" or "cannot rebuild")}. Returns (Received, bytes, verdict)."""
    handle = step.get("handle", "submit").encode()
    variables = [(b"path", wire.from_text(step["path"])), (b"handle", handle)]
    variables += [(n.encode(), v.encode()) for n, v in FUNCS.items()
                  if n in ("open", "write", "confirm", "decline")]
    variables += [(wire.from_text(n), wire.from_text(v)) for n, v in pairs(step.get("vars"))]
    server_map = None
    if step.get("map"):
        with open(step["map"], "rb") as f:
            server_map = f.read()
        variables.append((b"chunkMap", server_map))
    base = b""
    if step.get("base"):
        with open(step["base"], "rb") as f:
            base = f.read()
    conn.send("client-SendFile", variables)

    got = Received()
    ends = [FUNCS["confirm"], FUNCS["decline"]]
    kinds = [FUNCS["open"], FUNCS["write"], FUNCS["chunkWrite"], FUNCS["chunkMapWrite"]] + ends
    while got.final is None:
        msg = conn.await_any(kinds, timeout)
        if msg is None:
            break
        if msg.func == FUNCS["open"]:
            got.opened = msg
        elif msg.func == FUNCS["write"]:
            got.blocks.append(msg.get("data", b""))
        elif msg.func == FUNCS["chunkMapWrite"]:
            got.map_pieces.append(msg.get("data", b""))
        elif msg.func == FUNCS["chunkWrite"]:
            got.chunks.append(msg)
        else:
            got.final = msg
    data, verdict = judge(got, base, server_map)
    if data is not None and step.get("out"):
        with open(step["out"], "wb") as f:
            f.write(data)
    if step.get("report", True):
        conn.send("client-OutputInfo", [(b"data", verdict.encode()), (b"level", b"0")])
    return got, data, verdict


def judge(got, base, server_map):
    """(rebuilt bytes or None, verdict text) of a send."""
    if got.final is None or got.final.func != FUNCS["confirm"]:
        return None, "declined"
    if got.final.get("status") == b"same":
        return None, "same"
    data = got.rebuild(base, server_map)
    if data is None:
        return None, "cannot rebuild"
    md5 = hashlib.md5(data).hexdigest().upper().encode()
    ok = got.final.get("digest") in (None, md5)
    return data, "received %d bytes md5 %s" % (len(data), "ok" if ok else "mismatch")
