#!/usr/bin/python3
"""Writes the mapping tables of the double-byte converters (i18n/cjktable_*.cc): Shift-JIS and the
Korean and Simplified Chinese code pages from Python's codecs, EUC-JP and Big5 (and the choice
among Shift-JIS duplicates) from glibc's iconv
(run with /usr/bin/python3 from the repository root). Checks the pairs it writes against the
examples the converters are known by and against each other, and fails loudly when they differ."""
import ctypes
import pathlib
import sys

# The user-defined areas are computed by the converters, not looked up.
UDA = range(0xE000, 0xE758)
PUA = range(0xE000, 0xF900)


class Iconv:
    """One glibc iconv descriptor, reset before each conversion."""
    libc = ctypes.CDLL(None)
    libc.iconv_open.restype = ctypes.c_void_p
    libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    libc.iconv.restype = ctypes.c_size_t
    libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4

    def __init__(self, to, frm):
        self.cd = self.libc.iconv_open(to.encode(), frm.encode())
        assert self.cd not in (None, ctypes.c_void_p(-1).value), (to, frm)

    def __call__(self, data):
        self.libc.iconv(self.cd, None, None, None, None)
        src = ctypes.create_string_buffer(data, len(data))
        dst = ctypes.create_string_buffer(16)
        sp, sl = ctypes.c_char_p(ctypes.addressof(src)), ctypes.c_size_t(len(data))
        dp, dl = ctypes.c_char_p(ctypes.addressof(dst)), ctypes.c_size_t(16)
        r = self.libc.iconv(self.cd, ctypes.byref(sp), ctypes.byref(sl), ctypes.byref(dp),
                            ctypes.byref(dl))
        if r == ctypes.c_size_t(-1).value or sl.value:
            return None
        self.libc.iconv(self.cd, None, None, ctypes.byref(dp), ctypes.byref(dl))
        return dst.raw[:16 - dl.value]


def glibc_decoder(charset):
    cd = Iconv("UTF-32LE", charset)

    def decode(raw):
        out = cd(raw)
        return int.from_bytes(out, "little") if out and len(out) == 4 else None
    return decode


def glibc_encoder(charset):
    cd = Iconv(charset, "UTF-32LE")
    return lambda cp: cd(cp.to_bytes(4, "little"))


def py_decoder(codec):
    def decode(raw):
        try:
            c = raw.decode(codec)
        except UnicodeDecodeError:
            return None
        return ord(c) if len(c) == 1 else None
    return decode


def py_encoder(codec):
    def encode(cp):
        try:
            return chr(cp).encode(codec)
        except UnicodeEncodeError:
            return None
    return encode


def as_key(raw):
    return int.from_bytes(raw, "big")


def doubles(decode, leads, trails=range(0x40, 0x100)):
    got = {}
    for lead in leads:
        for trail in trails:
            cp = decode(bytes([lead, trail]))
            if cp is not None and cp not in UDA:
                got[lead << 8 | trail] = cp
    return got


def singles(decode, byte_values):
    got = {}
    for b in byte_values:
        cp = decode(bytes([b]))
        if cp is not None:
            got[b] = cp
    return got


def reverse(fwd, encode, to_key, extra_cps=(), extra_encode=None):
    """Unicode to charset: one pair per code point the charset-to-Unicode table reaches, choosing
    among duplicates the code the encoder picks, plus the encoder's one-way mappings."""
    by_cp = {}
    for key, cp in fwd.items():
        by_cp.setdefault(cp, []).append(key)
    rev = {}
    for cp, keys in by_cp.items():
        if len(keys) == 1:
            rev[cp] = keys[0]
            continue
        raw = encode(cp)
        key = to_key(raw) if raw else None
        assert key in keys, ("encoder picks a code outside the table", hex(cp), raw)
        rev[cp] = key
    for cp in extra_cps:
        if cp in rev or cp in PUA or 0xD800 <= cp < 0xE000:
            continue
        raw = (extra_encode or encode)(cp)
        if raw is None:
            continue
        key = to_key(raw)
        if key is None or key not in fwd:
            continue
        rev[cp] = key
    return rev


def shiftjis():
    # Python's codec reads the code page and gives the one-way pairs; glibc's picks, as Windows
    # does, the IBM extension rows FA-FC over their NEC-selected copies in rows ED-EE.
    dec, enc = py_decoder("cp932"), glibc_encoder("CP932")
    # DEL is left out, as in EUC-JP; the odd singles 80, A0 and FD-FF are the code page's own.
    fwd = singles(dec, list(range(0x20, 0x7F)) + list(range(0xA1, 0xE0)) + [0x80, 0xA0, 0xFD, 0xFE, 0xFF])
    fwd.update(doubles(dec, list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))))
    for row in range(10):
        for cell in range(188):
            code = (0xF0 + row) << 8 | (0x40 + cell + (cell >= 63))
            assert dec(code.to_bytes(2, "big")) == 0xE000 + 188 * row + cell
    rev = reverse(fwd, enc, as_key, range(0x80, 0x10000), py_encoder("cp932"))
    rev[0x00A5] = 0x5C
    rev[0x203E] = 0x7E
    return fwd, rev


def eucjp():
    dec, enc = glibc_decoder("EUC-JP-MS"), glibc_encoder("EUC-JP-MS")

    def key_of(raw):
        if len(raw) == 1:
            return raw[0]
        if raw[0] == 0x8E:
            return raw[1]
        if raw[0] == 0x8F:
            return as_key(raw[1:]) - 0x8080
        return as_key(raw)
    fwd = singles(dec, range(0x21, 0x7F))
    for t in range(0xA1, 0xE0):
        fwd[t] = dec(bytes([0x8E, t]))
    fwd.update(doubles(dec, range(0xA1, 0xFF), range(0xA1, 0xFF)))
    for lead in range(0xA1, 0xFF):
        for trail in range(0xA1, 0xFF):
            cp = dec(bytes([0x8F, lead, trail]))
            if cp is not None and cp not in UDA:
                fwd[(lead << 8 | trail) - 0x8080] = cp
    for row in range(20):
        for cell in range(94):
            raw = bytes([0xF5 + row, 0xA1 + cell]) if row < 10 else bytes([0x8F, 0xF5 + row - 10, 0xA1 + cell])
            assert dec(raw) == 0xE000 + 94 * row + cell
    rev = reverse(fwd, enc, key_of, range(0x80, 0x10000))
    return fwd, rev


def codepage(decode, encode, leads, extra=None):
    fwd = doubles(decode, leads)
    if extra:
        fwd.update(extra)
    return fwd, reverse(fwd, encode, as_key)


def cp949():
    return codepage(py_decoder("cp949"), py_encoder("cp949"),
                    [b for b in range(0x81, 0xFE) if b != 0xC9])


def cp936():
    return codepage(py_decoder("cp936"), py_encoder("cp936"), range(0x81, 0xFF), {0x80: 0x20AC})


def cp950():
    dec, enc = glibc_decoder("CP950"), glibc_encoder("CP950")
    fwd, rev = codepage(dec, enc, list(range(0xA1, 0xC7)) + list(range(0xC9, 0xFA)))
    # The end-user-defined rows of the code page are private use, which the converter rejects.
    fwd = {k: v for k, v in fwd.items() if v not in PUA}
    return fwd, {cp: k for cp, k in rev.items() if cp not in PUA}


EXAMPLES = {
    "shiftjis": ([(0x815F, 0xFF3C), (0x8160, 0xFF5E), (0x8740, 0x2460), (0xFA40, 0x2170),
                  (0x82A0, 0x3042), (0xB1, 0xFF71)],
                 [(0x00A5, 0x5C), (0x203E, 0x7E), (0x301C, 0x8160)]),
    "eucjp": ([(0xA1C0, 0xFF3C), (0xA1C1, 0xFF5E), (0xA1EF, 0xFFE5), (0xB1, 0xFF71)], []),
    "cp949": ([(0x8141, 0xAC02)], []),
    "cp936": ([(0xA1A4, 0x00B7), (0x80, 0x20AC)], []),
    "cp950": ([(0xA145, 0x2027), (0xF9FE, 0x2593)], []),
}

# name, maker, class and table of each direction
TABLES = [
    ("shiftjis", shiftjis, "CharSetCvtShiftJistoUTF8::ShiftJistoUCS2",
     "CharSetCvtUTF8toShiftJis::UCS2toShiftJis", "i18n/charsetcvtshiftjis.h"),
    ("eucjp", eucjp, "CharSetCvtEUCJPtoUTF8::EUCJPtoUCS2", "CharSetCvtUTF8toEUCJP::UCS2toEUCJP",
     "i18n/charsetcvteucjp.h"),
    ("cp949", cp949, "CharSetCvtCp949toUTF8::Cp949toUCS2", "CharSetCvtUTF8toCp949::UCS2toCp949",
     "i18n/charsetcvtcp.h"),
    ("cp936", cp936, "CharSetCvtCp936toUTF8::Cp936toUCS2", "CharSetCvtUTF8toCp936::UCS2toCp936",
     "i18n/charsetcvtcp.h"),
    ("cp950", cp950, "CharSetCvtCp950toUTF8::Cp950toUCS2", "CharSetCvtUTF8toCp950::UCS2toCp950",
     "i18n/charsetcvtcp.h"),
]


def emit_table(out, ident, pairs):
    cls = ident.split("::")[0]
    out.append(f"const CharSetCvt::MapEnt {ident}[{len(pairs)}] = {{")
    for i in range(0, len(pairs), 6):
        out.append("    " + " ".join(f"{{0x{k:04X}, 0x{v:04X}}}," for k, v in pairs[i:i + 6]))
    out.append("};")
    out.append(f"int {cls}::MapCount()")
    out.append("{")
    out.append(f"    return {len(pairs)};")
    out.append("}")


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    for name, make, fwd_ident, rev_ident, header in TABLES:
        fwd, rev = make()
        to_uni, to_cs = EXAMPLES[name]
        for key, cp in to_uni:
            assert fwd.get(key) == cp, (name, hex(key), hex(fwd.get(key, 0)))
        for cp, key in to_cs:
            assert rev.get(cp) == key, (name, hex(cp))
        # Every code the writer produces reads back, and every one-way pair lands on a code
        # whose own character is written as that code.
        for cp, key in rev.items():
            assert key in fwd and rev[fwd[key]] == key, (name, hex(cp), hex(key))
        out = [f"// Generated by tools/gen_cjk_tables.py; do not edit.",
               f"// The {name} mapping tables, sorted by key: charset to Unicode, Unicode to charset.",
               f'#include "{header}"', "", "// clang-format off"]
        emit_table(out, fwd_ident, sorted(fwd.items()))
        emit_table(out, rev_ident, sorted(rev.items()))
        out.append("// clang-format on")
        path = root / "i18n" / f"cjktable_{name}.cc"
        path.write_text("\n".join(out) + "\n")
        print(f"{path}: {len(fwd)} + {len(rev)} pairs")


if __name__ == "__main__":
    main()
