"""Expected bytes of the file-content matrix (filecontent_test.cc), from Python's codecs and gzip
alone.

  make TEXTS DIR ENCODING LINETYPE SIZE...  per size, makes TEXTS/SIZE.in (the text a caller
      writes: exactly SIZE bytes of UTF-8 with CR, LF, CR LF and multi-byte characters, some of
      them across every 64 KiB boundary, its second half one line over and over) and
      TEXTS/SIZE.gz (the same as a gzip stream) unless they are there, and writes DIR/SIZE.disk
      (the file's bytes) and DIR/SIZE.read (what reading that file yields).
  check LIST  inflates the first file of each line of LIST and compares it with the second;
      prints the lines that differ or do not inflate (gzip checks the CRC-32 and the length).
"""

import gzip
import random
import sys

TOKENS = ["a", "b", "xyz ", "\n", "\r", "\r\n", "\u00e9", "\u20ac", "\U0001f600", "\u65e5\u672c"]
REPEAT = "w\u00f6rld \u65e5\r\n"
# Written so that a block boundary falls inside them.
ACROSS = ["\U0001f600", "\u20ac", "\u00e9"]
BLOCK = 65536


def content(size):
    rnd = random.Random(size)
    out = []
    n = 0
    k = 1
    while n < size:
        across = ACROSS[k % len(ACROSS)]
        width = len(across.encode())
        start = k * BLOCK - 1 - (k % width)  # the character then ends past the boundary
        if n == start and n + width <= size:
            out.append(across)
            n += width
            k += 1
            continue
        # Random text, then one line over and over: its gzip stream inflates to many blocks.
        t = rnd.choice(TOKENS) if n < size // 2 else REPEAT[n % len(REPEAT)]
        b = len(t.encode())
        if n < start < n + b or n + b > size:  # keep the boundary's place free; fit the end
            t, b = "z", 1
        out.append(t)
        n += b
    return "".join(out).encode()


def write_lines(b, lt):
    return {"cr": b.replace(b"\n", b"\r"), "crlf": b.replace(b"\n", b"\r\n")}.get(lt, b)


def read_lines(b, lt):
    if lt == "cr":
        return b.replace(b"\r", b"\n")
    if lt == "crlf":
        return b.replace(b"\r\n", b"\n")
    if lt == "shared":
        return b.replace(b"\r\n", b"\n").replace(b"\r", b"\n")
    return b


def encode(b, enc):
    if enc in ("bytes", "utf-8"):
        return b
    if not b:  # nothing written: no mark either
        return b
    if enc == "utf-8-bom":
        return b.decode().encode("utf-8-sig")
    if enc == "utf-16":
        return b"\xff\xfe" + b.decode().encode("utf-16-le")
    return b.decode().encode(enc)


def decode(d, enc):
    if enc == "bytes":
        return d
    return d.decode({"utf-8-bom": "utf-8-sig"}.get(enc, enc)).encode()


def put(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make(texts, folder, enc, lt, sizes):
    for size in sizes:
        made = "%s/%s.in" % (texts, size)
        try:
            with open(made, "rb") as f:
                text = f.read()
        except FileNotFoundError:
            text = content(int(size))
            put("%s/%s.gz" % (texts, size), gzip.compress(text, mtime=0))
            put(made, text)
        disk = encode(write_lines(text, lt), enc)
        put("%s/%s.disk" % (folder, size), disk)
        put("%s/%s.read" % (folder, size), read_lines(decode(disk, enc), lt))


def check(listing):
    bad = 0
    with open(listing) as f:
        for line in f:
            got, want = line.split()
            try:
                with open(got, "rb") as g, open(want, "rb") as w:
                    ok = gzip.decompress(g.read()) == w.read()
            except Exception as e:  # noqa: BLE001 (a damaged stream, whatever gzip calls it)
                ok = False
                print(got, e)
            if not ok:
                print(got)
                bad += 1
    return bad


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6:])
    else:
        sys.exit(1 if check(sys.argv[2]) else 0)
