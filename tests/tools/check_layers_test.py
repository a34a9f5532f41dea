"""tools/check_layers.py on small trees: which includes between folders it lets through."""
import pathlib
import subprocess

import pytest

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "tools" / "check_layers.py"

CASES = [
    # (folder, included folder, allowed)
    ("support", "msgs", True),
    ("msgs", "support", False),
    ("support", "sys", False),
    ("sys", "i18n", True),
    ("i18n", "sys", False),
    ("map", "sys", True),
    ("sys", "map", False),
    ("rpc", "net", True),
    ("net", "rpc", False),
    ("support", "cmake", True),
    ("rpc", "client", False),
    ("client", "rpc", True),
    ("dme", "script", True),
    ("script", "python", False),
    ("python", "dme", False),
    ("python", "client", True),
    ("support", "gtest", True),
]


@pytest.mark.parametrize("src,dst,ok", CASES)
def test_include_between_folders(tmp_path, src, dst, ok):
    (tmp_path / src).mkdir()
    (tmp_path / src / "a.cc").write_text(f'#include "{src}/a.h"\n  #  include "{dst}/b.h"\n')
    run = subprocess.run(["/usr/bin/python3", str(CHECKER), str(tmp_path)], capture_output=True,
                         text=True)
    assert run.returncode == (0 if ok else 1), run.stdout
    assert (f"{src}/a.cc:2: {src}/ includes {dst}/" in run.stdout) == (not ok)
