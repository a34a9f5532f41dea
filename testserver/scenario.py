"""What the server does: its protocol values, the steps it runs for each user-<command> function,
and connection faults. Built from a dict (the same shape as the JSON file) or with the helpers."""

import json

DEFAULT_PROTOCOL = {"server2": "50"}

FAULTS = ("drop", "badcheck", "badlength", "truncate", "delay")
STEPS = ("send", "error", "wait", "reply", "delay", "compress", "drop", "prompt", "handle_error",
         "pieces", "transfer", "login", "passwd", "sso", "receive", "receive_files", "burst")


class ScenarioError(ValueError):
    pass


def pairs(value):
    """Variables as (name, value) pairs from a dict or a list of [name, value]; order is kept."""
    if value is None:
        return []
    if isinstance(value, dict):
        return list(value.items())
    return [tuple(p) for p in value]


def _check_fault(f):
    if not isinstance(f, dict) or f.get("fault") not in FAULTS:
        raise ScenarioError("fault must be one of %s: %r" % (", ".join(FAULTS), f))
    if f.get("dir", "send") not in ("send", "recv"):
        raise ScenarioError("fault dir is send or recv: %r" % f)
    if f.get("dir") == "recv" and f["fault"] not in ("drop", "delay"):
        raise ScenarioError("only drop and delay apply to received messages: %r" % f)
    return f


def _check_step(s):
    kinds = [k for k in STEPS if k in s]
    if len(kinds) != 1:
        raise ScenarioError("a step has exactly one of %s: %r" % (", ".join(STEPS), s))
    if "fault" in s:
        _check_fault(s["fault"])
    if "burst" in s:
        if not isinstance(s["burst"], list):
            raise ScenarioError("a burst is a list of steps: %r" % s)
        for inner in s["burst"]:
            # Nothing in a burst may wait for the client: its messages are not out yet.
            if not any(k in inner for k in ("send", "error", "delay")) or "flow" in inner:
                raise ScenarioError("a burst holds send (without flow), error and delay steps: %r"
                                    % inner)
            _check_step(inner)
    return s


class Scenario:
    def __init__(self, data=None):
        data = dict(data or {})
        self.protocol = dict(DEFAULT_PROTOCOL)
        proto = data.pop("protocol", {})
        self.send_protocol = proto is not None
        self.protocol.update(proto or {})
        self.idle = float(data.pop("idle", 30))
        self.faults = [_check_fault(f) for f in data.pop("faults", [])]
        self.commands = {"user-discover": {"steps": [], "release": True}}
        for func, entry in data.pop("commands", {}).items():
            if isinstance(entry, list):
                entry = {"steps": entry}
            self.commands[func] = {
                "steps": [_check_step(s) for s in entry.get("steps", [])],
                "release": entry.get("release", True),
            }
        if data:
            raise ScenarioError("unknown scenario keys: %s" % ", ".join(sorted(data)))

    @classmethod
    def load(cls, path):
        with open(path, encoding="utf-8") as f:
            return cls(json.load(f))

    def on(self, func, *steps, release=True):
        """Runs `steps` for the function `func` (e.g. "user-info"), then "release" unless told not."""
        self.commands[func] = {"steps": [_check_step(s) for s in steps], "release": release}
        return self

    def protocol_vars(self):
        """The server's "protocol" variables: a None value leaves the variable out."""
        return [(n, v) for n, v in self.protocol.items() if v is not None]


def send(func, vars=None, args=(), repeat=1, index=None, flow=None, fault=None, errors2=None):
    """Sends `func` with `vars`, then `errors2` (name to messages, or to {"messages", "args"}: each
    an error in the packed marshalled form), then positional `args`. `repeat` sends it that many times, with
    variable `index` set to the count when named; `flow` (True or {"lowmark", "himark"}) paces the
    repeats with flush1/flush2; `fault` corrupts this message (see FAULTS)."""
    s = {"send": func}
    if vars:
        s["vars"] = vars if isinstance(vars, list) else dict(vars)
    if errors2:
        s["errors2"] = errors2 if isinstance(errors2, list) else dict(errors2)
    if args:
        s["args"] = list(args)
    if repeat != 1:
        s["repeat"] = repeat
    if index:
        s["index"] = index
    if flow:
        s["flow"] = flow
    if fault:
        s["fault"] = fault
    return s


def error(names, args=None, func="client-Message"):
    """Sends an error: `names` is one message ("MsgRpc::NotZV" or {"code", "fmt"}) or a list."""
    s = {"error": names, "func": func}
    if args:
        s["args"] = args
    return s


def prompt(vars, answer, confirm="dm-Prompted", timeout=None):
    """Sends "client-Prompt" with `vars` and "confirm", waits for the reply and checks its "data"
    against what a user typing `answer` makes the client send; the verdict follows as
    "client-OutputInfo": "prompt ok" or "prompt mismatch: expected ... got ..."."""
    s = {"prompt": vars if isinstance(vars, list) else dict(vars), "answer": answer,
         "confirm": confirm}
    if timeout is not None:
        s["timeout"] = timeout
    return s


def handle_error(names, args=None):
    """Sends "client-HandleError" whose "data" is the error in the decimal marshalled form."""
    s = {"handle_error": names}
    if args:
        s["args"] = args
    return s


def pieces(value, handle="var", piece=4, order=None, **overrides):
    """Sends `value` as "client-WriteVarPartial" pieces of `piece` bytes in `order` (indexes of
    the pieces); `size`, `count` and `offsets` ({index: offset}) override what is announced."""
    s = {"pieces": {"value": value, "handle": handle, "piece": piece, **overrides}}
    if order is not None:
        s["pieces"]["order"] = list(order)
    return s


def login(vars=None, password="", password2="", access_token=None, confirm="dm-Login",
          **extra):
    """Sends "client-Crypto" with `vars`, a fresh "token" challenge and "confirm", waits for the
    reply and checks its tokens against `password` (and `password2`, `access_token`); the verdict
    follows as "client-OutputInfo": "login ok" or "login mismatch: ..."."""
    s = {"login": dict(vars or {}), "password": password, "password2": password2,
         "confirm": confirm, **extra}
    if access_token is not None:
        s["access_token"] = access_token
    return s


def passwd(value, vars=None, key=None):
    """Sends "client-SetPassword" with `vars` and "data" `value`; with `key` (the password text,
    or True for the digest the last "digest" prompt left) the value goes scrambled."""
    s = {"passwd": dict(vars or {}), "value": value}
    if key is not None:
        s["key"] = key
    return s


def sso(vars=None, confirm="dm-SSO"):
    """Sends "client-SSO" with `vars` and "confirm" and waits for the reply."""
    return {"sso": dict(vars or {}), "confirm": confirm}


def receive_files(vars, files=(), fail=()):
    """Sends "client-ReceiveFiles" with `vars` (token, peer, fileCount, ..., confirm); the
    transmit connections that follow share `files` ([path, content] pairs) and are checked."""
    return {"receive_files": {"vars": vars if isinstance(vars, list) else dict(vars),
                              "files": [list(f) for f in files], "fail": list(fail)}}


def wait(func, timeout=None):
    s = {"wait": func}
    if timeout is not None:
        s["timeout"] = timeout
    return s


def reply(funcs, timeout=None):
    """Waits for the client's answer under any one of `funcs` (a name or a list: say, the confirm
    and the decline function); when none comes within `timeout` the session goes on."""
    s = {"reply": funcs if isinstance(funcs, str) else list(funcs)}
    if timeout is not None:
        s["timeout"] = timeout
    return s


def delay(seconds):
    return {"delay": seconds}


def compress():
    return {"compress": True}


def burst(*steps):
    """The messages of `steps` go out in one write when the last of them is made, so that a client
    receives them all at once."""
    return {"burst": list(steps)}


def drop():
    return {"drop": True}


def fault(kind, message=None, dir="send", **extra):
    f = {"fault": kind, "dir": dir, **extra}
    if message is not None:
        f["message"] = message
    return f
