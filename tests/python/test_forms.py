"""Forms between text, dicts and form objects: parse_spec, format_spec and define_spec, tagged
output as dicts with lists, and a client form fetched and saved through the test server."""

import sys

import pytest

import ZV
from testserver import Scenario, send

CLIENT_FORM = """\
Client:\tws

Owner:\ttester

Description:
\tFirst line.
\tSecond line.

Root:\t/tmp/ws

Options:\tnoallwrite noclobber

View:
\t//depot/... //ws/...
\t-//depot/secret/... //ws/secret/...
"""


def test_client_form_round_trip_through_text_dict_and_form_object():
    zv = ZV.ZV()
    spec = zv.parse_spec("client", CLIENT_FORM)
    assert isinstance(spec, ZV.Spec)
    assert spec["Client"] == "ws"
    assert spec["Description"] == "First line.\nSecond line.\n"
    assert spec["View"] == ["//depot/... //ws/...", "-//depot/secret/... //ws/secret/..."]

    text = zv.format_spec("client", spec)
    assert text == CLIENT_FORM
    assert zv.parse_spec("client", text) == spec
    # A plain dict formats the same as the form object.
    assert zv.format_spec("client", dict(spec)) == text


def test_format_spec_writes_one_line_per_list_item_and_accepts_bytes():
    zv = ZV.ZV()
    text = zv.format_spec("client", {"Client": "ws", "Root": b"/r",
                                     "View": ["//a/... //ws/a/...", b"//b/... //ws/b/..."]})
    assert text == "Client:\tws\n\nRoot:\t/r\n\nView:\n\t//a/... //ws/a/...\n\t//b/... //ws/b/...\n"
    # A single text stands for a list of one.
    assert zv.format_spec("client", {"View": "//a/... //ws/..."}) == "View:\n\t//a/... //ws/...\n"


@pytest.mark.parametrize("form,message", [
    ({"Client": "ws", "View": ["//a/... //ws/...", 5]},
     "Spec field 'View' must contain only str or bytes, not int"),
    ({"Client": 7}, "Spec field 'Client' must be str or bytes, not int"),
    ({"View": {"a": 1}}, "Spec field 'View' must be str, bytes or list, not dict"),
])
def test_format_spec_names_the_field_of_the_wrong_type(form, message):
    with pytest.raises(TypeError) as raised:
        ZV.ZV().format_spec("client", form)
    assert str(raised.value) == message


def test_unknown_form_type_and_bad_form_text():
    zv = ZV.ZV()
    with pytest.raises(ZV.ZVException, match="No spec definition for nosuch objects."):
        zv.parse_spec("nosuch", "X: y\n")
    with pytest.raises(ZV.ZVException, match="No spec definition for nosuch objects."):
        zv.format_spec("nosuch", {})
    with pytest.raises(ZV.ZVException, match="Unknown field name 'Bogus'"):
        zv.parse_spec("client", "Client: ws\nBogus: x\n")
    zv.exception_level = 0
    assert zv.parse_spec("nosuch", "X: y\n") is False
    assert zv.parse_spec("client", "Client: ws\nBogus: x\n") is False


def test_a_form_that_cannot_be_written_keeps_the_fixed_text_before_the_reason():
    zv = ZV.ZV()
    zv.define_spec("broken", "Name;code:1;type:bogus;;")
    with pytest.raises(ZV.ZVException) as raised:
        zv.format_spec("broken", {"Name": "n"})
    assert raised.value.args[0][0] == ("[ZV.format_spec()] Error converting hash to a string."
                                       "Unknown type 'bogus' for field 'Name'.")
    zv.exception_level = 0
    assert zv.format_spec("broken", {"Name": "n"}) is None


def test_define_spec_adds_a_form_type():
    zv = ZV.ZV()
    definition = "Name;code:1;rq;len:32;;Pieces;code:2;type:wlist;words:1;;"
    assert zv.define_spec("widget", definition) is True
    spec = zv.parse_spec("widget", "Name: w1\nPieces:\n\tbolt\n\tnut\n")
    assert spec == {"Name": "w1", "Pieces": ["bolt", "nut"]}
    assert zv.format_spec("widget", spec) == "Name:\tw1\n\nPieces:\n\tbolt\n\tnut\n"


@pytest.fixture
def field_maps(monkeypatch):
    """Puts a ZV.Spec in place that records the field map of each form made; returns that list."""
    made = []

    class Recording(dict):
        def __init__(self, fields):
            dict.__init__(self)
            made.append(fields)

    monkeypatch.setattr(ZV, "Spec", Recording)
    return made


def test_form_objects_are_made_with_the_field_map(field_maps):
    made = field_maps
    spec = ZV.ZV().parse_spec("job", "Job: j1\nStatus: open\nUser: u\nDescription:\n\tx\n")
    assert isinstance(spec, ZV.Spec)
    assert made == [{"job": "Job", "status": "Status", "user": "User", "date": "Date",
                     "description": "Description"}]


BUILT_IN = ["branch", "change", "client", "depot", "group", "hotfiles", "job", "label", "ldap",
            "protect", "remote", "repo", "server", "spec", "stream", "triggers", "typemap", "user"]


def test_every_built_in_form_type_has_a_field_map(field_maps):
    made = field_maps
    zv = ZV.ZV()
    for form_type in BUILT_IN:
        assert zv.parse_spec(form_type, "") == {}
    assert len(made) == len(BUILT_IN)
    for fields in made:
        assert fields and all(key == value.lower() for key, value in fields.items())
    assert made[BUILT_IN.index("client")]["view"] == "View"


def test_form_objects_without_the_package_class(monkeypatch, capfd):
    zv = ZV.ZV()
    text = "Job: j1\nStatus: open\nUser: u\nDescription:\n\tx\n"
    # Without the package a form is still a mapping of its fields.
    monkeypatch.setitem(sys.modules, "ZV", None)
    form = zv.parse_spec("job", text)
    assert type(form) is dict and form["Job"] == "j1"
    assert capfd.readouterr().err == "Cannot find module ZV, using <dict> instead of ZV.Spec\n"
    monkeypatch.undo()

    class Refusing(dict):
        def __init__(self, fields):
            raise LookupError("no forms today")

    monkeypatch.setattr(ZV, "Spec", Refusing)
    with pytest.raises(LookupError, match="no forms today"):
        zv.parse_spec("job", text)
    assert capfd.readouterr().out == "WARNING : could not find spec !!!\n"


def tagged(*records):
    return Scenario().on("user-fstat", *[send("client-FstatInfo", vars=r) for r in records])


def test_tagged_output_becomes_dicts_with_lists(serve):
    server = serve(tagged([["depotFile0", "//depot/a"], ["depotFile1", "//depot/b"],
                           ["rev0", "3"], ["desc", "one"], ["desc", "two"],
                           ["attr-tag12", "kept"], ["otherOpen0,0", "x"], ["otherOpen0,1", "y"],
                           ["late3", "third"]]))
    zv = ZV.ZV(port="127.0.0.1:%d" % server.port, user="tester")
    zv.connect()
    assert zv.run("fstat") == [{
        "depotFile": ["//depot/a", "//depot/b"],
        "rev": ["3"],
        "desc": "one",
        "descs": "two",
        "attr-tag12": "kept",
        "otherOpen": [["x", "y"]],
        "late": [None, None, None, "third"],
    }]


@pytest.mark.parametrize("encoding,value", [
    ("", "caf\u00e9"),
    ("raw", b"caf\xc3\xa9"),
    ("latin-1", "caf\u00c3\u00a9"),
])
def test_tagged_values_follow_the_encoding(serve, encoding, value):
    server = serve(tagged([["name", "caf\u00e9"]]))
    zv = ZV.ZV(port="127.0.0.1:%d" % server.port, user="tester")
    zv.encoding = encoding
    zv.connect()
    assert zv.run("fstat") == [{"name": value}]


def test_a_far_index_is_kept_whole_not_padded(serve):
    server = serve(tagged([["x4000000000", "far"]]))
    zv = ZV.ZV(port="127.0.0.1:%d" % server.port, user="tester")
    zv.exception_level = 1
    zv.connect()
    assert zv.run("fstat") == [{"x4000000000": "far"}]
    assert len(zv.warnings) == 1 and "x4000000000" in zv.warnings[0]


def test_client_form_fetched_changed_and_saved_through_the_server(serve, tmp_path):
    depot = tmp_path / "depot"
    depot.mkdir()
    (depot / "a.txt").write_text("a\n")
    server = serve(depot=str(depot))
    zv = ZV.ZV(port="127.0.0.1:%d" % server.port, user="tester", client="ws")
    zv.connect()
    [spec] = zv.run("client", "-o")
    assert isinstance(spec, ZV.Spec)
    assert spec["Client"] == "ws"
    assert spec["View"] == ["//depot/... //ws/..."]

    spec["View"].append("-//depot/a.txt //ws/a.txt")
    spec["Description"] = "Changed.\n"
    zv.input = spec
    assert zv.run("client", "-i") == ["Client ws saved."]

    [again] = zv.run("client", "-o")
    assert again["View"] == spec["View"]
    assert again["Description"] == "Changed.\n"
    # The text form of the same client parses to the same fields.
    zv.tagged = 0
    text = "\n".join(zv.run("client", "-o"))
    assert zv.parse_spec("client", text) == again
