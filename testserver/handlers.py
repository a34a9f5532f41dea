"""What the server sends for the client's output, prompt and large-value handlers and how it checks
the answers: an error in the decimal or the packed marshalled form, a value cut into "client-WriteVarPartial"
pieces, and the response a prompt should get back (MD5 from hashlib, the scrambler of mangle).
Written from the wire format alone; nothing here reads the client's code."""

import hashlib
import re
import struct

from .mangle import scramble
from .msgcodes import rm_uniquote


def md5_hex(data):
    return hashlib.md5(data).hexdigest().upper().encode()


def _expand(fmt, args):
    """The format with %name% filled from args (bytes), %% kept, quoted literals reduced."""
    fmt = rm_uniquote(fmt).encode() if isinstance(fmt, str) else fmt
    out = bytearray()
    s = 0
    while True:
        p = fmt.find(b"%", s)
        if p < 0:
            out += fmt[s:]
            return bytes(out)
        out += fmt[s:p]
        if fmt[p + 1:p + 2] == b"%":
            out += b"%"
            s = p + 2
            continue
        q = fmt.find(b"%", p + 1)
        if q < 0:
            out += fmt[p:]
            return bytes(out)
        name = fmt[p + 1:q]
        out += args.get(name, fmt[p:q + 1])
        s = q + 1


def marshal0(messages, args):
    """An error in the decimal marshalled form: severity, generic code and message count, then
    each message's code (argument count bits cleared) and text offset, then the length and bytes
    of the texts, each text finished and NUL-terminated with its percent signs doubled. Every
    number is decimal text ending in a NUL. `messages` oldest first, each {"code", "fmt"};
    `args` (name, value) byte pairs."""
    def num(v):
        return str(int(v)).encode() + b"\0"

    if not messages:
        return num(0)
    argmap = {}
    for n, v in args:
        argmap.setdefault(n, v)
    codes = [int(m["code"]) & 0xFFFFFFFF for m in messages]
    severity = max(c >> 28 for c in codes)
    generic = next((c >> 16) & 0xFF for c in reversed(codes) if c >> 28 == severity)
    block = bytearray()
    entries = bytearray()
    for code, m in zip(codes, messages):
        offset = len(block)
        block += _expand(m["fmt"], argmap).replace(b"%", b"%%") + b"\0"
        signed = code & ~0x0F000000
        if signed >= 1 << 31:
            signed -= 1 << 32
        entries += num(signed) + num(offset)
    return num(severity) + num(generic) + num(len(codes)) + bytes(entries) + num(len(block)) + \
        bytes(block)


def marshal2(messages, args):
    """An error in the packed marshalled form: little-endian 32-bit severity, generic code and
    message count, then per message its code and its format (32-bit length, bytes, a NUL), then
    each named argument as two strings (32-bit length and bytes), and last, when the newest format
    has a placeholder without an argument, "errorMarshall2WalkOffset" with its offset. Severity and generic code are
    those of the most severe message, the newest of them. `messages` oldest first, each {"code",
    "fmt"}; `args` (name, value) byte pairs."""
    def i32(v):
        return struct.pack("<I", int(v) & 0xFFFFFFFF)

    def string(b):
        return i32(len(b)) + b

    if not messages:
        return i32(0)
    codes = [int(m["code"]) & 0xFFFFFFFF for m in messages]
    severity = max(c >> 28 for c in codes)
    generic = next((c >> 16) & 0xFF for c in reversed(codes) if c >> 28 == severity)
    out = i32(severity) + i32(generic) + i32(len(codes))
    for code, m in zip(codes, messages):
        out += i32(code) + string(m["fmt"].encode("utf-8")) + b"\0"
    for n, v in args:
        out += string(n) + string(v)
    # The sender's cursor: where the newest format's first placeholder without an argument is,
    # so that the receiver can go on filling it.
    named = {n for n, _ in args}
    fmt = messages[-1]["fmt"].encode("utf-8")
    for m in re.finditer(rb"%('[^%]*'%|%|[^%']*%)", fmt):
        name = m.group(1)[:-1]
        if name and not name.startswith(b"'") and name not in named:
            out += string(b"errorMarshall2WalkOffset") + string(str(m.start()).encode())
            break
    return out


def var_pieces(step):
    """The "client-WriteVarPartial" messages of a pieces step, in sending order."""
    value = step["value"].encode() if isinstance(step["value"], str) else step["value"]
    size = int(step.get("piece", 4))
    cuts = [(o, value[o:o + size]) for o in range(0, len(value), size)] or [(0, b"")]
    order = step.get("order") or list(range(len(cuts)))
    total = str(step.get("size", len(value))).encode()
    count = str(step.get("count", len(cuts))).encode()
    handle = step.get("handle", "var").encode()
    out = []
    for k, i in enumerate(order):
        offset, data = cuts[i]
        offset = step.get("offsets", {}).get(str(i), offset)
        out.append([(b"handle", handle), (b"data", data), (b"offset", str(offset).encode()),
                    (b"size", total), (b"sequence", str(k).encode()), (b"count", count)])
    return out


def _flag(vars, name):
    return vars.get(name) is not None


def expected_response(vars, answer, level, reply, last_digest):
    """The "data" a client must send back for a prompt with `vars` (name -> bytes) when its user
    typed `answer`, at server protocol `level`; `reply` is the client's reply message (its
    "daddr"). Returns (expected bytes, the password digest the client now holds or None for
    unchanged, or b"" for emptied)."""
    answer = answer.encode() if isinstance(answer, str) else answer
    mangle, digest = vars.get(b"mangle"), vars.get(b"digest")
    new_digest = None
    if (mangle is not None or digest is not None) and answer:
        if _flag(vars, b"truncate"):
            answer = answer[:16]
        if digest is not None:
            rsp = md5_hex(answer)
            if level >= 20:
                new_digest = rsp
            if digest:
                rsp = md5_hex(rsp + digest)
            daddr = reply.get("daddr")
            if daddr is not None and level >= 29:
                rsp = md5_hex(rsp + daddr)
            return rsp, new_digest
        key_text = mangle + vars.get(b"user", b"")
        if level >= 20 and last_digest:
            key_text += last_digest
            if _flag(vars, b"data2"):
                new_digest = b""
        return scramble(answer, md5_hex(key_text)).encode(), new_digest
    text = vars.get(b"data")
    if text is None:  # a marshalled prompt: its first message, filled in
        text = _expand(vars.get(b"fmt0", b""), vars)
    text = text.lower()
    if answer and (_flag(vars, b"noecho") or b"pass" in text):
        return md5_hex(answer), None
    return answer, None
