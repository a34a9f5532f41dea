"""The password scrambler, as the server side runs it: the same rounds and tables as the client's
(support/mangle.cc), the tables read from support/mangletables.inc so the two cannot drift."""
import pathlib
import re

_TABLES = pathlib.Path(__file__).resolve().parent.parent / "support" / "mangletables.inc"


def _load():
    text = re.sub(r"//[^\n]*", "", _TABLES.read_text())
    values = [int(v) for v in re.findall(r"\d+", text)]
    assert len(values) == 56, len(values)
    return values[0:8], values[8:16], values[16:32], values[32:48], values[48:56]


OFFSETS, PERM, SUB1, SUB2, RESERVE = _load()


def _bits(block):
    return [(block[j] >> m) & 1 for j in range(16) for m in range(8)]


def _block(bits):
    return bytes(sum(bits[8 * j + m] << m for m in range(8)) for j in range(16))


def _rounds(block, key, reverse):
    sub2 = SUB2[:4] + RESERVE + SUB2[12:] if reverse else SUB2
    bits, kb = _bits(block), _bits(key[:16].ljust(16, b"\0"))
    counter = 8 if reverse else 0
    for rnd in range(16):
        src, dst = (0, 64) if rnd % 2 else (64, 0)
        if reverse:
            counter = (counter + 1) % 16
        control = kb[8 * counter:8 * counter + 8]
        for i in range(8):
            byte = bits[src + 8 * i:src + 8 * i + 8]
            lo = byte[0] | byte[1] << 1 | byte[2] << 2 | byte[3] << 3
            hi = byte[4] | byte[5] << 1 | byte[6] << 2 | byte[7] << 3
            if control[i]:
                lo, hi = hi, lo
            result = sub2[lo] << 4 | SUB1[hi]
            for k in range(8):
                p = PERM[k]
                bits[dst + 8 * ((i + OFFSETS[k]) % 8) + k] ^= kb[8 * counter + p] ^ (result >> p) & 1
            if reverse or i < 7:
                counter = (counter + 1) % 16
    return _block(bits[64:] + bits[:64])


def scramble(data: bytes, key: bytes) -> str:
    """Forward over 16-byte pieces: the upper-case hexadecimal the client sends."""
    return "".join(_rounds(data[i:i + 16].ljust(16, b"\0"), key, False).hex().upper()
                   for i in range(0, len(data), 16))


def unscramble(text: str, key: bytes) -> bytes:
    """The reverse, over 32-digit pieces; each piece's text ends at its first zero byte."""
    if len(text) % 32:
        raise ValueError("scrambled text is not a whole number of blocks")
    return b"".join(_rounds(bytes.fromhex(text[i:i + 32]), key, True).split(b"\0")[0]
                    for i in range(0, len(text), 32))
