"""The module's start-up: its exports, the package classes it needs, and identify()."""

import os
import re
import subprocess
import sys
import sysconfig
import textwrap

import pytest

import ZV
import ZVAPI

FULL_PACKAGE = """
class ZVException(Exception): pass
class OutputHandler: pass
class Progress: pass
"""

# A package lacking one class makes the start-up fail with the module's own exception class.
MISSING = [
    ("ZVException", "Could not find ZV.ZVException."),
    ("OutputHandler", "Could not find ZV.OutputHandler."),
    ("Progress", "Could not find ZV.Progress."),
]

PROBE = textwrap.dedent("""
    try:
        import ZVAPI
    except Exception as e:
        print(type(e).__module__ + "." + type(e).__qualname__)
        print(e)
    else:
        print("imported")
""")


def fake_package(tmp_path, lacking):
    folder = tmp_path / "fake"
    (folder / "ZV").mkdir(parents=True)
    body = "\n".join(line for line in FULL_PACKAGE.splitlines()
                     if not re.match(r"class %s\b" % lacking, line))
    (folder / "ZV" / "__init__.py").write_text(body + "\n")
    return folder


@pytest.mark.parametrize("lacking,text", MISSING)
def test_missing_package_class_fails_start_up(tmp_path, run_python, lacking, text):
    out = run_python(PROBE, path=[fake_package(tmp_path, lacking)])
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["ZVAPI.Error", text]


def test_complete_fake_package_starts(tmp_path, run_python):
    out = run_python(PROBE, path=[fake_package(tmp_path, "none")])
    assert out.stdout.splitlines() == ["imported"], out.stderr


def test_failing_package_import_passes_its_exception_on(tmp_path, run_python):
    folder = tmp_path / "broken"
    (folder / "ZV").mkdir(parents=True)
    (folder / "ZV" / "__init__.py").write_text("raise KeyError('boom')\n")
    out = run_python(PROBE, path=[folder])
    assert out.stdout.splitlines() == ["builtins.KeyError", "'boom'"], out.stderr


def test_importing_the_module_first_works(run_python):
    out = run_python("import ZVAPI, ZV\nprint(issubclass(ZV.ZV, ZVAPI.ZVAdapter))")
    assert out.stdout.splitlines() == ["True"], out.stderr


def test_identify():
    text = ZVAPI.identify()
    assert isinstance(text, str)
    assert "Rev. ZVPYTHON/DARWIN109X86_64/2026.2/3176729 (2026.2/3151160 API) (2026/12/10)." \
        in text.splitlines()
    assert ZVAPI.__doc__ == "ZV Python Adapter Module"
    assert ZVAPI.identify.__doc__ == "Identify module version"


def test_package_classes():
    assert issubclass(ZV.ZV, ZVAPI.ZVAdapter)
    assert issubclass(ZV.ZVException, Exception)
    assert ZVAPI.ZVAdapter.__doc__ == "ZVAdapter - base class for ZV"
    assert isinstance(ZV.Spec({"name": "Name"}), dict)


def test_module_links_no_interpreter_and_exports_only_its_init():
    path = ZVAPI.__file__
    assert os.path.basename(path) == "ZVAPI" + sysconfig.get_config_var("EXT_SUFFIX")
    ldd = subprocess.run(["ldd", path], capture_output=True, text=True, check=True).stdout
    assert "libpython" not in ldd
    nm = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True,
                        check=True).stdout
    exported = {line.split()[-1] for line in nm.splitlines() if line.split()[1:2] != ["A"]}
    assert exported == {"PyInit_ZVAPI"}
