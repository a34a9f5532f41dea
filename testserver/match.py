"""The server's side of pairing a file gone from the workspace with a new one: "client-ExactMatch"
(the gone file's MD5 and the candidates; the client names the first with that digest), and the
content match ("client-OpenMatch", "client-WriteMatch" blocks, "client-CloseMatch", then
"client-AckMatch", whose reply names the candidate sharing the most lines with the content, as
"lower" of the content's "upper" lines). Written from the wire format alone."""

import hashlib

EXACT_CONFIRM = "dm-ExactMatch"
MATCH_CONFIRM = "dm-MatchAck"
BLOCK = 65536
MATCH_LINES = 50  # the similarity, in percent of the gone file's lines, that makes a move


def _candidates(candidates):
    """The indexed "toFile" and "index" variables of [(index, local path)]."""
    out = []
    for i, (index, path) in enumerate(candidates):
        out += [("toFile%d" % i, path), ("index%d" % i, str(index))]
    return out


def _text(v):
    return None if v is None else v.decode("utf-8", "surrogateescape")


def exact_match(cmd, digest, candidates, type_code="0"):
    """The candidate (index, path) whose content has the MD5 `digest`, or None."""
    cmd.send("client-ExactMatch", [("digest", digest), ("type", type_code),
                                   ("count", str(len(candidates))),
                                   ("confirm", EXACT_CONFIRM)] + _candidates(candidates))
    answer = cmd.conn.await_any([EXACT_CONFIRM], cmd.conn.scenario.idle)
    if answer is None or answer.get("toFile") is None:
        return None
    return int(answer.get("index", b"-1")), _text(answer.get("toFile"))


def content_match(cmd, from_file, local, content, candidates, key="1", type_code="0",
                  matchlines=MATCH_LINES, threads=4):
    """The client's answer for the gone file `from_file` (its workspace path `local`) with
    `content`: (index, path, lower, upper) of the most similar candidate, or None. A candidate
    reaching `matchlines` is not offered again in the exchange."""
    handle = "match" + key
    cmd.send("client-OpenMatch", [("path", local), ("handle", handle), ("type", type_code),
                                  ("fromFile", from_file), ("key", key),
                                  ("matchlines", str(matchlines)), ("threads", str(threads)),
                                  ("count", str(len(candidates)))] + _candidates(candidates))
    for o in range(0, len(content), BLOCK):
        cmd.send("client-WriteMatch", [("handle", handle), ("data", content[o:o + BLOCK])])
    cmd.send("client-CloseMatch", [("handle", handle)])
    cmd.send("client-AckMatch", [("handle", handle), ("confirm", MATCH_CONFIRM)])
    answer = cmd.conn.await_any([MATCH_CONFIRM], cmd.conn.scenario.idle)
    if answer is None or answer.get("toFile") is None:
        return None
    return (int(answer.get("index", b"-1")), _text(answer.get("toFile")),
            int(answer.get("lower", b"0")), int(answer.get("upper", b"0")))


def pair_moves(cmd, gone, added, matchlines=MATCH_LINES):
    """Pairs gone files [(depot path, local path, content, type code)] with the added local paths:
    by digest first, else by content reaching `matchlines`. Returns {gone depot path: added local
    path}; each added file is used once."""
    free = list(enumerate(added))
    moves = {}
    for key, (depot_file, local, content, type_code) in enumerate(gone):
        if not free:
            break
        hit = exact_match(cmd, hashlib.md5(content).hexdigest().upper(), free, type_code)
        if hit is None:
            found = content_match(cmd, depot_file, local, content, free, str(key), type_code,
                                  matchlines)
            if found is not None and found[3] and found[2] * 100 // found[3] >= matchlines:
                hit = found[:2]
        if hit is None:
            continue
        moves[depot_file] = hit[1]
        free = [(i, p) for i, p in free if i != hit[0]]
    return moves
