"""Resolving from Python: the resolver's answers to content merges and action resolves, the
merge-data objects during and after their resolve, the merge tool they run, and the merge's own
dialogue answered from the input, which ends when the input does."""

import os
import stat

import pytest

import ZV
import ZVAPI
from testserver import send

# Blocks of a three-way merge: your change "Y" and their change "T" apart, no conflict.
APART = [(15, "a\n"), (12, "Y\n"), (15, "b\n"), (10, "T\n")]


def merge_steps(path, blocks=APART, open_func="client-OpenMerge3", close=None, **open_vars):
    vars = {"path": path, "handle": "m", "baseName": "//depot/f#1", "theirName": "//depot/f#2",
            "yourName": "ws/f", **open_vars}
    steps = [send(open_func, vars)]
    for bits, data in blocks:
        steps.append(send("client-WriteMerge", {"handle": "m", "data": data, "bits": str(bits)}))
    steps.append(send("client-CloseMerge", {"handle": "m", "mergeConfirm": "dm-MergeYes",
                                            "mergeDecline": "dm-MergeNo", **(close or {})}))
    return steps


def replies(srv):
    srv.wait_ended(1)
    return [(m["func"], dict(m["vars"]).get("mergeHow")) for m in srv.messages()
            if m["func"] in ("dm-MergeYes", "dm-MergeNo")]


@pytest.fixture
def workfile(tmp_path):
    path = os.path.join(os.getcwd(), "f")
    with open(path, "w") as f:
        f.write("a\nY\nb\n")
    return path


class Resolver:
    def __init__(self, answer, during=None):
        self.answer = answer
        self.during = during
        self.seen = []

    def resolve(self, data):
        self.seen.append(data)
        if self.during:
            self.during(data)
        return self.answer

    def actionResolve(self, data):
        return self.resolve(data)


@pytest.mark.parametrize("answer, reply, content", [
    ("at", ("dm-MergeYes", "theirs"), "a\nb\nT\n"),
    ("ay", ("dm-MergeYes", "yours"), "a\nY\nb\n"),
    ("am", ("dm-MergeYes", "merged"), "a\nY\nb\nT\n"),
    ("ae", ("dm-MergeYes", "edit"), "a\nY\nb\nT\n"),
    ("s", ("dm-MergeNo", None), "a\nY\nb\n"),
    ("q", ("dm-MergeNo", None), "a\nY\nb\n"),
])
def test_resolver_answers(command_client, workfile, answer, reply, content):
    zv, srv = command_client(*merge_steps(workfile))
    zv.resolver = Resolver(answer)
    zv.run("cmd")
    zv.disconnect()
    assert replies(srv) == [reply]
    with open(workfile) as f:
        assert f.read() == content


@pytest.mark.parametrize("answer, warning", [
    ("e", r"\[ZV::Resolve\] Illegal response : 'e', skipping resolve"),
    ("", r"\[ZV::Resolve\] Illegal response : '', skipping resolve"),
    (2, r"\[ZV::Resolve\] Illegal response : Expected String"),
])
def test_answers_a_resolver_may_not_give_quit(command_client, workfile, answer, warning):
    zv, srv = command_client(*merge_steps(workfile))
    zv.resolver = Resolver(answer)
    with pytest.warns(UserWarning, match=warning):
        zv.run("cmd")
    zv.disconnect()
    assert replies(srv) == [("dm-MergeNo", None)]


def test_merge_data_during_and_after_its_resolve(command_client, workfile):
    during = {}

    def look(data):
        during.update(your_path=data.your_path, their_path=data.their_path,
                      base_path=data.base_path, result_path=data.result_path, repr=repr(data))
        with open(data.result_path) as f:
            during["result"] = f.read()

    zv, srv = command_client(*merge_steps(workfile))
    resolver = Resolver("am", look)
    zv.resolver = resolver
    zv.run("cmd")
    data = resolver.seen[0]
    assert type(data) is ZVAPI.ZVMergeData
    assert during["your_path"] == workfile
    for name in ("their_path", "base_path", "result_path"):
        assert os.path.dirname(during[name]) == os.path.dirname(workfile)
    assert during["result"] == "a\nY\nb\nT\n"
    assert "\tresultFile: " + during["result_path"] + "\n" in during["repr"]

    # Names and hint outlive the resolve; what needs the merge does not.
    assert (data.your_name, data.their_name, data.base_name) == ("ws/f", "//depot/f#2",
                                                                 "//depot/f#1")
    assert data.merge_hint == "am"
    for name in ("your_path", "their_path", "base_path", "result_path"):
        with pytest.raises(ZV.ZVException, match="ZVMergeData is only valid during its resolve"):
            getattr(data, name)
    with pytest.raises(ZV.ZVException, match="ZVMergeData is only valid during its resolve"):
        data.run_merge()
    assert repr(data) == ("ZVMergeData\n\tyourName: ws/f\n\ttheirName: //depot/f#2\n"
                          "\tbaseName: //depot/f#1\n")


def test_merge_data_names_are_those_of_its_own_merge(command_client, tmp_path, workfile):
    # A second merge opened before the first is decided must not lend it its names.
    other = os.path.join(os.getcwd(), "g")
    with open(other, "w") as f:
        f.write("a\n")
    steps = merge_steps(workfile)
    second = merge_steps(other, blocks=[(15, "a\n")], baseName="B2", theirName="T2",
                         yourName="Y2")
    for s in second:
        s["vars"]["handle"] = "m2"
    steps = steps[:-1] + second + steps[-1:]
    zv, srv = command_client(*steps)
    resolver = Resolver("s")
    zv.resolver = resolver
    zv.run("cmd")
    assert [d.your_name for d in resolver.seen] == ["Y2", "ws/f"]


def tool(tmp_path, body):
    path = tmp_path / "merge.sh"
    path.write_text("#!/bin/sh\n" + body + "\n")
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return str(path)


@pytest.mark.parametrize("body, ran", [('cp "$2" "$4"', True), ("exit 1", False)])
def test_run_merge_runs_the_merge_tool(command_client, workfile, tmp_path, monkeypatch, body,
                                       ran):
    monkeypatch.setenv("ZVMERGE", tool(tmp_path, body))
    outcome = []
    zv, srv = command_client(*merge_steps(workfile))
    zv.resolver = Resolver("ae", lambda d: outcome.append(d.run_merge()))
    zv.run("cmd")
    zv.disconnect()
    assert outcome == [ran]
    with open(workfile) as f:
        # The tool copied theirs into the result, which was then accepted.
        assert f.read() == ("a\nb\nT\n" if ran else "a\nY\nb\nT\n")


def test_two_way_merge_data(command_client, tmp_path, workfile, monkeypatch):
    monkeypatch.setenv("ZVMERGE", tool(tmp_path, "exit 0"))
    seen = {}

    def look(data):
        seen.update(base=data.base_path, result=data.result_path, ran=data.run_merge(),
                    hint=data.merge_hint)

    zv, srv = command_client(*merge_steps(workfile, blocks=[(0, "new\n")],
                                          open_func="client-OpenMerge2"))
    zv.resolver = Resolver("at", look)
    zv.run("cmd")
    zv.disconnect()
    # Without a base or a result there is nothing to run the tool on.
    assert seen == {"base": None, "result": None, "ran": False, "hint": "s"}
    assert replies(srv) == [("dm-MergeYes", "theirs")]


@pytest.mark.parametrize("given, reply", [
    (["s"], ("dm-MergeNo", None)),
    (["", "ignored"], ("dm-MergeYes", "merged")),
    # "at" over your change asks for a confirmation the input no longer has.
    (["at"], ("dm-MergeNo", None)),
    # An answer the dialogue refuses, repeated for ever, ends it too.
    ("x", ("dm-MergeNo", None)),
])
def test_the_dialogue_answered_from_the_input(command_client, workfile, given, reply):
    zv, srv = command_client(*merge_steps(workfile))
    zv.input = given
    zv.run("cmd")
    zv.disconnect()
    assert replies(srv) == [reply]


def test_no_resolver_and_no_input_skips(command_client, workfile):
    zv, srv = command_client(*merge_steps(workfile))
    with pytest.warns(UserWarning, match=r"Resolve called with no resolver and no input"):
        zv.run("cmd")
    zv.disconnect()
    assert replies(srv) == [("dm-MergeNo", None)]


def info(fmt):
    return {"code": (1 << 28) | (7 << 10) | 1, "fmt": fmt}


ACTION_TEXTS = {
    "rActionType": info("filetype resolve"), "rPromptType": info("type: %t%"),
    "rActionTheirs": info("take their type"), "rPromptTheirs": info("at: %t%"),
    "rActionYours": info("keep your type"), "rPromptYours": info("ay: %t%"),
    "rOptTheirs": info("at"), "rOptYours": info("ay"), "rOptMerge": info("am"),
    "rOptSkip": info("s"), "rOptHelp": info("?"), "rOptAuto": info("a"),
    "rUserPrompt": info("Accept (%d%): "), "rUserHelp": info("help"),
    "rUserError": info("bad: %a%"),
}


def action_steps():
    return [send("client-OutputInfo", {"level": "0", "data": "before"}),
            send("client-ActionResolve", {"rAutoResult": "rOptTheirs", "confirm": "dm-Yes",
                                          "decline": "dm-No"}, errors2=ACTION_TEXTS)]


def action_replies(srv):
    srv.wait_ended(1)
    return [(m["func"], dict(m["vars"]).get("rUserResult")) for m in srv.messages()
            if m["func"] in ("dm-Yes", "dm-No")]


@pytest.mark.parametrize("answer, reply", [
    ("at", ("dm-Yes", "rOptTheirs")),
    (b"ay", ("dm-Yes", "rOptYours")),
    ("s", ("dm-No", "rOptSkip")),
])
def test_action_resolver(command_client, answer, reply):
    zv, srv = command_client(*action_steps())
    seen = {}

    def look(data):
        seen.update(type=data.type, theirs=data.their_action, yours=data.yours_action,
                    merge=data.merge_action, hint=data.merge_hint, info=data.info)

    resolver = Resolver(answer, look)
    zv.resolver = resolver
    zv.run("cmd")
    zv.disconnect()
    assert action_replies(srv) == [reply]
    assert seen == {"type": "filetype resolve", "theirs": "take their type",
                    "yours": "keep your type", "merge": "", "hint": "at", "info": "before"}
    data = resolver.seen[0]
    assert type(data) is ZVAPI.ZVActionMergeData
    with pytest.raises(ZV.ZVException,
                       match="ZVActionMergeData is only valid during its resolve"):
        data.type
    assert data.merge_hint == "at"
    assert repr(data) == "ZVActionMergeData\n\thint: at\n"


def test_an_action_resolver_may_not_answer_edit(command_client):
    zv, srv = command_client(*action_steps())
    zv.resolver = Resolver("ae")
    with pytest.warns(UserWarning, match=r"Illegal response : 'ae', skipping resolve"):
        zv.run("cmd")
    zv.disconnect()
    assert action_replies(srv) == [("dm-No", "rOptSkip")]


def test_the_action_dialogue_answered_from_the_input(command_client):
    zv, srv = command_client(*action_steps())
    zv.input = ["zz", ""]
    zv.run("cmd")
    zv.disconnect()
    assert action_replies(srv) == [("dm-Yes", "rOptTheirs")]


@pytest.mark.parametrize("name", ["ZVMergeData", "ZVActionMergeData"])
def test_merge_data_types_are_made_only_by_the_module(name):
    t = getattr(ZVAPI, name)
    assert t.__name__ == name and t.__module__ == "ZVAPI"
    with pytest.raises(TypeError):
        t()
    with pytest.raises(TypeError):
        type("Sub", (t,), {})


@pytest.mark.parametrize("args, answer, content, report", [
    ([], "at", "theirs\n", "resolved (theirs)"),
    ([], "ay", "yours\n", "resolved (yours)"),
    (["-as"], None, "yours\n", "resolve skipped"),
])
def test_resolve_against_the_depot(serve, tmp_path, args, answer, content, report):
    depot = tmp_path / "depot"
    depot.mkdir()
    (depot / "f").write_text("theirs\n")
    (depot / "same").write_text("same\n")
    local = os.path.join(os.getcwd(), "f")
    with open(local, "w") as f:
        f.write("yours\n")
    with open(os.path.join(os.getcwd(), "same"), "w") as f:
        f.write("same\n")
    srv = serve(depot=str(depot))
    zv = ZV.ZV(port="127.0.0.1:%d" % srv.port)
    zv.exception_level = 0
    zv.connect()
    seen = []
    if answer:
        zv.resolver = Resolver(answer, lambda d: seen.append((d.their_name, d.your_name)))
    out = zv.run("resolve", *args)
    zv.disconnect()
    assert out == ["Diff chunks: 0 yours + 0 theirs + 0 both + 1 conflicting",
                   local + " - " + report]
    assert seen == ([("//depot/f#1", local)] if answer else [])
    with open(local) as f:
        assert f.read() == content
