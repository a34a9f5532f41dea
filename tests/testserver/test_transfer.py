"""The delta-transfer step's reading of a chunk map: the chunks' hashes, offsets and lengths in
order, the map's own digest at its end left out; maps as the project's chunk tool writes them."""

import os
import random
import struct
import subprocess

import pytest

from testserver.transfer import parse_map


def test_parse_map_reads_records_in_order():
    h1, h2 = bytes(range(32)), bytes(range(32, 64))
    data = b"\x01" + struct.pack("<I", 5) + h1 + struct.pack("<I", 300000) + h2 + b"\xee" * 32
    assert parse_map(data) == [(h1.hex().upper().encode(), 0, 5),
                               (h2.hex().upper().encode(), 5, 300000)]
    assert parse_map(b"\x01" + b"\xee" * 32) == []


@pytest.mark.skipif(not os.environ.get("TESTSERVER_CHUNKMAP"), reason="needs the chunk tool")
def test_maps_of_the_chunk_tool_cut_a_file_into_its_chunks(tmp_path):
    rnd = random.Random(3)
    part = bytes(rnd.getrandbits(8) for _ in range(700000))
    content = part + part
    (tmp_path / "f").write_bytes(content)
    out = subprocess.run([os.environ["TESTSERVER_CHUNKMAP"], str(tmp_path / "f"),
                          str(tmp_path / "map")], capture_output=True, check=True)
    chunks = parse_map((tmp_path / "map").read_bytes())
    assert int(out.stdout) == len(chunks)
    assert sum(size for _, _, size in chunks) == len(content)
    assert all(128000 <= size <= 1024000 for _, _, size in chunks[:-1])
    # A chunk met twice has the same bytes at both places: the server may send either.
    cut = {}
    for h, offset, size in chunks:
        assert cut.setdefault(h, content[offset:offset + size]) == content[offset:offset + size]
    assert len(cut) < len(chunks)
