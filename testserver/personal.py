"""Personal-server mode, started as `zvd` (a launcher script that runs
`python3 <repo>/testserver --zvd ARGS`), and the remote side of a clone (CloneSource).

`zvd -r ROOT [-xn|-xne|-xnn] [-u USER] [-C0|-C1|-C2] [-q] [-Joff]` creates ROOT and its state
file and exits 0; with ZVD_INIT_FAIL set it prints that text and exits 3 instead.
`zvd -i [-J off|-Joff|-vTEXT] -r ROOT` serves one connection on standard input and output:
info, server -i, switch, remote -i, remote -o NAME, remotes, fetch, counter NAME and login -s.
Each command's reply is tagged. The state lives in ROOT/state.json (every connection is a new process). Every start and every
command is logged as a JSON line {"argv": [...]} or {"cmd": NAME, "args": [...]} to $ZVD_LOG
(default ROOT/zvd.log). ZVD_FETCH="CHANGES:REVISIONS" gives what fetch reports and sets the
"maxCommitChange" counter to CHANGES (default 0:0); the command named by ZVD_FAIL_COMMAND answers
an error instead; when the client asks for progress, fetch
reports one update per revision, ZVD_FETCH_PACE seconds apart (default 0.05).

CloneSource(dir, remotes={name: {field: value}}, allow_fetch="2", logged_in=True, login_prompt=TEXT)
is a Depot that also answers info with allowFetch (left out when None), remotes, remote -o NAME and
login -s; when not logged in, remotes and login answer the error TEXT."""

import json
import urllib.parse
import os
import sys

from .depot import Command, Depot, SERVER_VERSION
from .msgcodes import marshal

FAILED = 3 << 28 | 1  # an inline message of severity "failed"
INFO = 1 << 28 | 1


def _log(entry):
    path = os.environ.get("ZVD_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


def _text_error(cmd, text, code=FAILED):
    cmd.send("client-Message", marshal([{"code": code, "fmt": text}], []))


def parse_form(text):
    """Form text as (field, value) pairs in order: list fields give one pair per line."""
    out = []
    field, lines = None, []

    def flush():
        if field is not None:
            out.append((field, lines))

    for line in text.split("\n"):
        if line[:1] == "\t":
            lines.append(line[1:])
        elif ":" in line and line.strip():
            flush()
            name, _, rest = line.partition(":")
            field, lines = name.strip(), ([rest.strip()] if rest.strip() else [])
    flush()
    return out


class PersonalServer(Depot):
    """The commands of a personal server whose state is ROOT/state.json."""

    def __init__(self, root):  # pylint: disable=super-init-not-called
        self.root = root
        self.path = os.path.join(root, "state.json")

    def load(self):
        with open(self.path, encoding="utf-8") as f:
            return json.load(f)

    def save(self, state):
        with open(self.path, "w", encoding="utf-8") as f:
            json.dump(state, f)

    def run(self, conn, msg):
        cmd = Command(conn, msg, self)
        cmd.tagged = True
        name = msg.func[len("user-"):]
        _log({"cmd": name, "args": cmd.args})
        state = self.load()
        if name == os.environ.get("ZVD_FAIL_COMMAND"):
            return _text_error(cmd, "%s refused by request." % name)
        handler = getattr(self, "cmd_" + name, None)
        if handler is None:
            return _text_error(cmd, "Unknown command.")
        handler(cmd, state)
        self.save(state)

    def cmd_info(self, cmd, state):
        out = [("userName", state["user"]), ("clientName", cmd.var("client") or ""),
               ("serverRoot", self.root), ("serverVersion", SERVER_VERSION),
               ("caseHandling", {"-C0": "sensitive", "-C1": "insensitive",
                                 "-C2": "hybrid"}.get(state["case"], "sensitive"))]
        if state["unicode"]:
            out.append(("unicode", "enabled"))
        cmd.stat(out)

    def _form_in(self, cmd):
        cmd.send("client-InputData", [("confirm", "dm-SpecIn")])
        reply = cmd.wait("dm-SpecIn")
        return reply.get("data", b"").decode("utf-8", "surrogateescape")

    def cmd_server(self, cmd, state):
        text = self._form_in(cmd)
        state["server"] = parse_form(text)
        cmd.info("Server %s saved." % dict(state["server"]).get("ServerID", [""])[0])

    def cmd_switch(self, cmd, state):
        state["streams"].append(cmd.args[-1] if cmd.args else "")
        cmd.info("%s - created" % (cmd.args[-1] if cmd.args else ""))

    def cmd_remote(self, cmd, state):
        opts, rest = cmd.options("io", "")
        if "i" in opts:
            fields = parse_form(self._form_in(cmd))
            rid = dict(fields).get("RemoteID", [""])
            rid = rid[0] if rid else ""
            state["remotes"][rid] = fields
            return cmd.info("Remote %s saved." % rid)
        fields = state["remotes"].get(rest[0] if rest else "")
        if fields is None:
            return _text_error(cmd, "Remote '%s' doesn't exist." % (rest[0] if rest else ""))
        out = [("specFormatted", "")]
        for name, lines in fields:
            if name in ("DepotMap", "ArchiveLimits"):
                out += [("%s%d" % (name, i), v) for i, v in enumerate(lines)]
            elif name == "Description":
                out.append((name, "".join(line + "\n" for line in lines)))
            else:
                out.append((name, lines[0] if lines else ""))
        if not any(n == "LastPush" for n, _ in fields):
            out.append(("LastPush", "0"))
        cmd.stat(out)

    def cmd_remotes(self, cmd, state):
        for rid in sorted(state["remotes"]):
            cmd.stat([("RemoteID", rid)])

    def cmd_fetch(self, cmd, state):
        changes, _, revs = os.environ.get("ZVD_FETCH", "0:0").partition(":")
        total = int(revs or "0")
        if cmd.var("progress") not in (None, "", "0"):  # one update per revision, paced
            cmd.send("client-Progress", [("handle", "fetch"), ("type", "0"),
                                         ("desc", "Fetching"), ("units", "2"),
                                         ("total", str(total))])
            pace = float(os.environ.get("ZVD_FETCH_PACE", "0.05"))
            for i in range(total):
                cmd.sleep(pace)
                cmd.send("client-Progress", [("handle", "fetch"), ("update", str(i + 1))])
            cmd.send("client-Progress", [("handle", "fetch"), ("update", str(total)),
                                         ("done", "0")])
        state["counters"]["maxCommitChange"] = changes
        cmd.stat([("changeCount", changes), ("totalFileCount", str(total))])

    def cmd_counter(self, cmd, state):
        name = cmd.args[0] if cmd.args else ""
        cmd.stat([("counter", name), ("value", state["counters"].get(name, "0"))])

    def cmd_login(self, cmd, state):
        cmd.info("User %s ticket expires in 12 hours." % state["user"])


def zvd_main(argv):
    _log({"argv": argv})
    args = list(argv)
    opts = {"serve": False, "root": None, "user": "", "case": "", "charset": "-xnn"}
    while args:
        a = args.pop(0)
        if a == "-i":
            opts["serve"] = True
        elif a == "-r":
            opts["root"] = args.pop(0) if args else None
        elif a == "-u":
            opts["user"] = args.pop(0) if args else ""
        elif a == "-J":
            args.pop(0) if args else None
        elif a in ("-xn", "-xne", "-xnn"):
            opts["charset"] = a
        elif a.startswith("-C"):
            opts["case"] = a
        # -q, -Joff and -vTEXT change nothing here
    root = opts["root"]
    if not root:
        sys.stderr.write("zvd: -r ROOT is required\n")
        return 2
    if os.environ.get("ZVD_LOG") is None:
        os.environ["ZVD_LOG"] = os.path.join(root, "zvd.log")
    if not opts["serve"]:
        fail = os.environ.get("ZVD_INIT_FAIL")
        if fail:
            print(fail, flush=True)
            return 3
        os.makedirs(root, exist_ok=True)
        user = opts["user"]
        if opts["charset"] == "-xne":
            user = urllib.parse.unquote(user, errors="surrogateescape")
        PersonalServer(root).save({"user": user, "case": opts["case"],
                                   "unicode": opts["charset"] != "-xnn", "server": None,
                                   "streams": [], "remotes": {}, "counters": {}})
        return 0
    from .scenario import Scenario
    from .server import Server
    server = Server(Scenario(), transport="stdio", once=True, idle=30,
                    depot=PersonalServer(root))
    server._listen()
    try:
        server.serve(30)
    finally:
        server.stop()
    return 0


def main(argv):
    """`--zvd ARGS` runs the stand-in; `--clone-source CONFIG` serves a CloneSource over TCP,
    CONFIG a JSON object {"root", "remotes", "allow_fetch", "logged_in", "msgcodes"}, and
    prints its port on the first line."""
    if argv[0] == "--zvd":
        return zvd_main(argv[1:])
    with open(argv[1], encoding="utf-8") as f:
        config = json.load(f)
    from .scenario import Scenario
    from .server import Server
    source = CloneSource(config["root"], config.get("remotes"), config.get("allow_fetch", "2"),
                         config.get("logged_in", True),
                         login_prompt=config.get("login_prompt",
                                                 "Your session has expired, please login again."))
    server = Server(Scenario(), msgcodes=config.get("msgcodes"), idle=30, depot=source,
                    record=config.get("record"))
    server._listen()
    print(server.port, flush=True)
    try:
        server.serve(30)
    except KeyboardInterrupt:
        pass
    finally:
        server.stop()
    return 0


class CloneSource(Depot):
    """A depot-mode server that is also the remote side of a clone."""

    COMMANDS = Depot.COMMANDS + ("remotes", "remote", "login")

    def __init__(self, root, remotes=None, allow_fetch="2", logged_in=True, delay=0.2,
                 login_prompt="Your session has expired, please login again."):
        super().__init__(root, delay)
        self.remotes = remotes or {}
        self.allow_fetch = allow_fetch
        self.logged_in = logged_in
        self.login_prompt = login_prompt

    def run(self, conn, msg):
        if msg.func == "user-info":
            cmd = Command(conn, msg, self)
            cmd.tagged = True
            out = [("userName", cmd.var("user") or ""), ("serverAddress", "127.0.0.1"),
                   ("serverVersion", SERVER_VERSION), ("caseHandling", "sensitive")]
            if self.allow_fetch is not None:
                out.append(("allowFetch", self.allow_fetch))
            return cmd.stat(out)
        return super().run(conn, msg)

    def _login_prompt(self, cmd):
        if self.logged_in:
            return False
        _text_error(cmd, self.login_prompt)
        return True

    def cmd_login(self, cmd):
        if not self._login_prompt(cmd):
            cmd.info("User %s ticket expires in 12 hours." % (cmd.var("user") or ""))

    def cmd_remotes(self, cmd):
        if self._login_prompt(cmd):
            return
        _, rest = cmd.options("E", "")
        for rid in sorted(self.remotes):
            if not rest or rest[-1] == rid:
                cmd.stat([("RemoteID", rid)])

    def cmd_remote(self, cmd):
        _, rest = cmd.options("o", "")
        spec = self.remotes.get(rest[0] if rest else "")
        if spec is None:
            return _text_error(cmd, "Remote doesn't exist.")
        cmd.stat([("specFormatted", "")] + list(spec.items() if isinstance(spec, dict) else spec))
