"""The delta-transfer step's reading of a chunk map: the chunks' hashes, offsets and lengths in
order, the map's own digest at its end left out."""

import struct

from testserver.transfer import parse_map


def test_parse_map_reads_records_in_order():
    h1, h2 = bytes(range(32)), bytes(range(32, 64))
    data = b"\x01" + struct.pack("<I", 5) + h1 + struct.pack("<I", 300000) + h2 + b"\xee" * 32
    assert parse_map(data) == [(h1.hex().upper().encode(), 0, 5),
                               (h2.hex().upper().encode(), 5, 300000)]
    assert parse_map(b"\x01" + b"\xee" * 32) == []
