#!/usr/bin/env python3
"""Writes the client seeds of the dispatching fuzz target (fuzz/corpus/rpcdispatch/client-*):
streams a server could send one command, each a mode byte with its top bit set (a whole Client
dispatches the rest) and framed messages that make handles of each kind and then name them in
handlers that expect another: files, merges, large values, progress, the reconcile state, matches
and a parallel transfer. Run from the repository root: tools/gen_rpcdispatch_seeds.py"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from testserver import wire  # noqa: E402

FOLDER = "/tmp/zvfuzz-dispatch"  # the harness's client path


def msg(func, **variables):
    pairs = [(n.encode(), str(v).encode()) for n, v in variables.items()]
    return wire.frame(wire.encode_body(pairs + [(b"func", func.encode())]))


def path(name):
    return FOLDER + "/" + name


PROTOCOL = msg("protocol", server2="50")
RELEASE = msg("release")

# Each kind of object a handle can hold, made under the name h.
MAKERS = {
    "file": lambda h: msg("client-OpenFile", path=path("f"), handle=h, type="0"),
    "merge": lambda h: msg("client-OpenMerge3", path=path("f"), handle=h, type="0"),
    "var": lambda h: msg("client-WriteVarPartial", handle=h, data="ab", offset="0", size="4",
                         sequence="0", count="2"),
    "progress": lambda h: msg("client-Progress", handle=h, type="0", desc="d", total="5"),
    # The reconcile state has a name of its own.
    "reconcile": lambda h: msg("client-ReconcileEdit", path=path("f"), confirm="dm-Edit"),
}

MATCH = [
    msg("client-OpenMatch", path=path("gone"), handle="m", fromFile="//depot/gone", key="k",
        toFile0=path("f"), index0="0"),
    msg("client-WriteMatch", handle="m", data="a\n"),
    msg("client-CloseMatch", handle="m"),
    msg("client-AckMatch", handle="m", confirm="dm-Matched"),
]

# Each handler that looks an object up, the kind it expects and the messages that get it there
# with the name h.
USERS = [
    ("write-file", "file", lambda h: [msg("client-WriteFile", handle=h, data="x")]),
    ("close-file", "file", lambda h: [msg("client-CloseFile", handle=h, commit="")]),
    ("ack-match", "file", lambda h: [msg("client-AckMatch", handle=h, confirm="dm-Ack")]),
    ("write-chunks", "file", lambda h: [msg("client-WriteFileChunks", handle=h, path=path("f"))]),
    ("write-merge", "merge", lambda h: [msg("client-WriteMerge", handle=h, data="x\n",
                                            bits="15")]),
    ("close-merge", "merge", lambda h: [msg("client-CloseMerge", handle=h, mergeConfirm="dm-Yes",
                                            mergeDecline="dm-No")]),
    ("write-var", "var", lambda h: [msg("client-WriteVarPartial", handle=h, data="cd",
                                        offset="2", size="4", sequence="1", count="2")]),
    ("chunk-map", "var", lambda h: [msg("client-ChunkMap", path=path("f"), index="0",
                                        confirm="dm-Map", chunkMapHandle=h)]),
    ("progress", "progress", lambda h: [msg("client-Progress", handle=h, update="1")]),
    ("reconcile-edit", "reconcile", lambda h: [msg("client-ReconcileEdit", path=path("f"),
                                                   confirm="dm-Edit")]),
    ("reconcile-add", "reconcile", lambda h: [msg("client-ReconcileAdd", dir=FOLDER,
                                                  confirm="dm-Add", mapTable0=FOLDER + "/...")]),
    ("exact-match", "reconcile", lambda h: [msg("client-ExactMatch", confirm="dm-Exact",
                                                digest="0", toFile0=path("f"), index0="0")]),
    ("close-match", "reconcile", lambda h: MATCH),
    ("reconcile-flush", "reconcile", lambda h: [msg("client-ReconcileFlush")]),
]


def seeds():
    # A handler sent a name that holds another kind. Every name is "skipAdd", the one the
    # reconcile state can have.
    for kind, make in MAKERS.items():
        for user, wants, steps in USERS:
            if wants != kind:
                yield "client-%s-to-%s" % (kind, user), make("skipAdd") + b"".join(steps("skipAdd"))
    # What a server means to send.
    yield "client-sync", (msg("client-OpenFile", path=path("s"), handle="sync", type="0") +
                          msg("client-WriteFile", handle="sync", data="hello\n") +
                          msg("client-CloseFile", handle="sync", commit="") +
                          msg("client-Ack", handle="sync", confirm="dm-Yes", decline="dm-No"))
    yield "client-reconcile", (MAKERS["reconcile"]("") + USERS[10][2]("")[0] +
                               USERS[11][2]("")[0] + b"".join(MATCH) + USERS[13][2]("")[0])
    yield "client-receivefiles", msg("client-ReceiveFiles", token="t", peer="2", fileCount="1",
                                     confirm="dm-Failed")
    yield "client-altsync-pass", msg("client-AltSync", altSync="add", passFunc="client-AltSync",
                                     confirm="dm-Done")


def main():
    out = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                       "fuzz", "corpus", "rpcdispatch")
    for name, stream in seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(b"\x80" + PROTOCOL + stream + RELEASE)


if __name__ == "__main__":
    main()
