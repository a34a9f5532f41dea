"""Depot mode: the server answers a few commands from a directory of files, served as //depot/...,
and keeps the client workspaces that "client -i" saves (in memory, for the life of the server).

Commands: info, client -o [name], client -i, clients, files, fstat [-Ol], print [-q], verify
(digests every file, slowly, reporting progress when the client asks for it), delete (removes the
workspace copies, every depot file counting as synced), login [-s] (for the users of the
directory's ".passwords" file) and discover. Each
answers tagged output (client-FstatInfo) when the command carries "tag", text otherwise; errors
go out as catalog messages from the message-code table. A scenario step list for a command still
takes precedence, so a test can replace one command and keep the rest.

Paths are matched against the list of regular files under the directory (symbolic links and
dot-files left out); an argument never becomes a filesystem path itself."""

import hashlib
import hmac
import os
import queue
import re
import threading
import time

from . import auth, receive, reconcile, transfer
from .connection import Dropped, _End
from .msgcodes import FAILED, INFO, marshal

# The server's own definition of the client form (the same one the Python module carries).
CLIENT_SPECDEF = (
    "Client;code:301;rq;ro;seq:1;len:32;;Update;code:302;type:date;ro;seq:2;fmt:L;len:20;;"
    "Access;code:303;type:date;ro;seq:4;fmt:L;len:20;;Owner;code:304;seq:3;fmt:R;len:32;;"
    "Host;code:305;seq:5;fmt:R;len:32;;Description;code:306;type:text;len:128;;"
    "Root;code:307;rq;type:line;len:64;;AltRoots;code:308;type:llist;len:64;;"
    "Options;code:309;type:line;len:64;val:noallwrite/allwrite,noclobber/clobber,"
    "nocompress/compress,unlocked/locked,nomodtime/modtime,normdir/rmdir,noaltsync/altsync;;"
    "SubmitOptions;code:313;type:select;fmt:L;len:25;val:submitunchanged/submitunchanged+reopen/"
    "revertunchanged/revertunchanged+reopen/leaveunchanged/leaveunchanged+reopen;;"
    "LineEnd;code:310;type:select;fmt:L;len:12;val:local/unix/mac/win/share;;"
    "Stream;code:314;type:line;len:64;;StreamAtChange;code:316;type:line;len:64;;"
    "ServerID;code:315;type:line;ro;len:64;;"
    "Type;code:318;type:select;len:10;val:writeable/readonly/graph/partitioned/partitioned-jnl;;"
    "Backup;code:319;type:select;len:10;val:enable/disable;;"
    "View;code:311;fmt:C;type:wlist;words:2;len:64;;ChangeView;code:317;type:llist;len:64;;"
    "LimitView;code:320;fmt:C;type:llist;len:64;;")

CLIENT_COMMENT = (
    "# A Zorvane client form.\n"
    "#\n"
    "#  Client:      The client name.\n"
    "#  Update:      The date this client was last modified.\n"
    "#  Access:      The date this client was last used in any way.\n"
    "#  Owner:       The user who created this client.\n"
    "#  Host:        If set, restricts access to the named host.\n"
    "#  Description: A short description of the client (optional).\n"
    "#  Root:        The base directory of the client workspace.\n"
    "#  Options:     Client options.\n"
    "#  SubmitOptions: What happens to unchanged files on submit.\n"
    "#  LineEnd:     Text file line endings on client: local/unix/mac/win/share.\n"
    "#  View:        Lines to map depot files into the client workspace.\n"
    "#\n"
    "# Use 'zv help client' to see more about client views and options.\n")

SERVER_VERSION = "ZVD/LINUX26X86_64/2026.2/3151160 (2026/12/10)"
CHUNK = 64 * 1024  # print sends file contents in pieces of this size
PROGRESS_TYPE = 0  # a general progress report, counted in files
PROGRESS_UNITS = 2
PASSWORDS = ".passwords"  # lines of user ":" the upper-case hex MD5 of the password

# The login command's answers (no catalog entries: the client only shows them).
LOGGED_IN = {"code": (1 << 28) | (1 << 24) | (7 << 10) | 901, "fmt": "User %user% logged in."}
TICKET_VALID = {"code": (1 << 28) | (1 << 24) | (7 << 10) | 902,
                "fmt": "User %user% ticket is valid."}
BAD_PASSWORD = {"code": (3 << 28) | (7 << 16) | (7 << 10) | 903,
                "fmt": "Password invalid."}
NO_TICKET = {"code": (3 << 28) | (1 << 24) | (7 << 16) | (7 << 10) | 904,
             "fmt": "Your session for user '%user%' has expired, please login again."}


class Field:
    def __init__(self, text):
        parts = text.split(";")
        self.tag = parts[0]
        keys = dict(p.split(":", 1) if ":" in p else (p, "") for p in parts[1:] if p)
        self.type = keys.get("type", "word")
        self.required = "rq" in keys
        self.values = keys.get("val", "")

    @property
    def is_list(self):
        return self.type in ("wlist", "llist")

    @property
    def is_block(self):
        return self.type in ("text", "bulk")


def parse_specdef(specdef):
    return [Field(f) for f in specdef.split(";;") if f]


CLIENT_FIELDS = parse_specdef(CLIENT_SPECDEF)


class FormError(Exception):
    """Form text the server refuses: `names` are the catalog messages, `args` their arguments."""

    def __init__(self, names, **args):
        super().__init__(names)
        self.names = names
        self.args_ = args


def format_form(fields, values, comment=""):
    """Form text of `values` (tag -> str, or list of str for list fields) in field order."""
    out = [comment] if comment else []
    for f in fields:
        v = values.get(f.tag)
        if v is None or v == [] or v == "":
            continue
        if out:
            out.append("\n")
        if f.is_list:
            out.append("%s:\n" % f.tag + "".join("\t%s\n" % line for line in v))
        elif f.is_block:
            lines = v[:-1].split("\n") if v.endswith("\n") else v.split("\n")
            out.append("%s:\n" % f.tag + "".join("\t%s\n" % line for line in lines))
        else:
            out.append("%s:\t%s\n" % (f.tag, v))
    return "".join(out)


def parse_form(fields, text):
    """Values of form text: a tag at the margin, its value after the colon or on the indented
    lines below (a text block keeps its lines whole, after their first blank); "#" comments are
    dropped. Raises FormError for what the server refuses."""
    by_tag = {f.tag.lower(): f for f in fields}
    values = {}
    field = None
    for line in text.split("\n"):
        if field is not None and field.is_block and (line[:1] in (" ", "\t") or not line):
            values[field.tag].append(line[1:])
            continue
        if line[:1] in (" ", "\t"):
            body = line.split("#", 1)[0].strip()
            if field is None or not body:
                continue
            if field.is_list:
                values[field.tag].append(body)
            elif values[field.tag]:
                raise FormError(["MsgDb::Field2Many"], field=field.tag)
            else:
                values[field.tag] = [body]
            continue
        stripped = line.split("#", 1)[0].rstrip()
        if not stripped:
            continue
        tag, colon, rest = stripped.partition(":")
        if not colon or not tag or tag != tag.strip():
            raise FormError(["MsgDb::Syntax"], value=stripped)
        field = by_tag.get(tag.lower())
        if field is None:
            raise FormError(["MsgDb::FieldUnknown"], field=tag)
        if field.tag in values:
            raise FormError(["MsgDb::Field2Many"], field=field.tag)
        rest = rest.strip()
        values[field.tag] = [rest] if rest else []
    out = {}
    for tag, lines in values.items():
        f = by_tag[tag.lower()]
        if f.is_block:
            while lines and not lines[-1].strip():
                lines.pop()
            out[tag] = "".join(line + "\n" for line in lines)
        elif f.is_list:
            out[tag] = lines
        else:
            out[tag] = lines[0] if lines else ""
    for f in fields:
        if f.required and not out.get(f.tag):
            raise FormError(["MsgDb::FieldMissing"], field=f.tag)
        if f.type == "select" and out.get(f.tag) and f.values:
            match = [a for a in f.values.split("/") if a.lower() == out[f.tag].lower()]
            if not match:
                raise FormError(["MsgDb::FieldBadVal"], field=f.tag, text=f.values)
            out[f.tag] = match[0]
    return out


def check_name(name):
    """A workspace name the server accepts, or FormError naming the rule it breaks."""
    for bad, msg in (("/", "MsgDm::IdHasSlash"), ("@", "MsgDm::IdHasRev"),
                     ("#", "MsgDm::IdHasRev"), (",", "MsgDm::IdHasComma"),
                     ("%", "MsgDm::IdHasPercent"), ("*", "MsgDm::IdWild"),
                     ("...", "MsgDm::IdWild")):
        if bad in name:
            raise FormError([msg], id=name)
    if name.startswith("-"):
        raise FormError(["MsgDm::IdHasDash"], id=name)
    if name.isdigit():
        raise FormError(["MsgDm::IdNumber"], id=name)
    if any(c.isspace() for c in name):
        raise FormError(["MsgDm2::IdHasWhitespace"], id=name)
    if any(ord(c) < 32 for c in name):
        raise FormError(["MsgDm::IdNonPrint"], id=name)


def date_text(t):
    return time.strftime("%Y/%m/%d %H:%M:%S", time.gmtime(t))


class DepotFile:
    def __init__(self, depot_path, path):
        self.depot_path = depot_path
        self.path = path
        st = os.stat(path)
        self.size = st.st_size
        self.mtime = int(st.st_mtime)
        self._data = None

    @property
    def data(self):
        if self._data is None:
            with open(self.path, "rb") as f:
                self._data = f.read()
        return self._data

    @property
    def type(self):
        data = self.data
        if b"\0" in data:
            return "binary"
        try:
            data.decode("utf-8")
        except UnicodeDecodeError:
            return "binary"
        return "text"

    def describe(self):
        return "%s#1 - add change 1 (%s)" % (self.depot_path, self.type)

    def rev_vars(self):
        return [("depotFile", self.depot_path), ("rev", "1"), ("change", "1"),
                ("action", "add"), ("type", self.type), ("time", str(self.mtime))]


def pattern(arg):
    """The regular expression of a depot path argument: "..." any text, "*" within one name;
    a revision suffix (#n, @n) is ignored, as every file has one revision."""
    arg = re.split(r"[#@]", arg, maxsplit=1)[0]
    out = []
    i = 0
    while i < len(arg):
        if arg.startswith("...", i):
            out.append(".*")
            i += 3
        elif arg[i] == "*":
            out.append("[^/]*")
            i += 1
        else:
            out.append(re.escape(arg[i]))
            i += 1
    return re.compile("".join(out) + r"\Z", re.DOTALL)


class Depot:
    """Depot(root, delay=0.2): serves the regular files under `root` as //depot/<relative path>.
    `delay` is how long verify spends on each file, so that a test can break it."""

    def __init__(self, root, delay=0.2):
        self.root = os.path.abspath(root)
        if not os.path.isdir(self.root):
            raise ValueError("depot directory %s does not exist" % root)
        self.delay = float(delay)
        self.clients = {}  # name -> form values, as saved by "client -i"
        self.submitted = {}  # depot path -> content taken by "submit"; the files stay untouched
        self.tickets = {}  # user -> the ticket its last login was given
        self.lock = threading.Lock()
        self.started = time.time()

    COMMANDS = ("info", "client", "clients", "files", "fstat", "print", "verify", "delete",
                "resolve", "login", "sync", "submit", "reconcile")

    def files(self):
        out = []
        for top, dirs, names in os.walk(self.root):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(names):
                path = os.path.join(top, name)
                if name.startswith(".") or os.path.islink(path) or not os.path.isfile(path):
                    continue
                rel = os.path.relpath(path, self.root).replace(os.sep, "/")
                f = DepotFile("//depot/" + rel, path)
                with self.lock:
                    data = self.submitted.get(f.depot_path)
                if data is not None:
                    f._data, f.size = data, len(data)
                out.append(f)
        return out

    def run(self, conn, msg):
        """Runs the user-<command> `msg` on connection `conn`; the caller sends "release"."""
        cmd = Command(conn, msg, self)
        name = msg.func[len("user-"):]
        if name == "discover":
            return
        if name not in self.COMMANDS:
            cmd.error(["MsgServer::BadCommand"])
            return
        getattr(self, "cmd_" + name)(cmd)

    # -- commands -------------------------------------------------------------------------------

    def cmd_info(self, cmd):
        client = cmd.var("client")
        with self.lock:
            form = self.clients.get(client)
        facts = [
            ("userName", "User name", cmd.var("user")),
            ("clientName", "Client name", client),
            ("clientHost", "Client host", cmd.var("host")),
            ("clientRoot", "Client root", form["Root"] if form else None),
            ("clientCwd", "Current directory", cmd.var("cwd")),
            ("serverAddress", "Server address", "127.0.0.1:%d" % cmd.conn_port()),
            ("serverRoot", "Server root", self.root),
            ("serverDate", "Server date", time.strftime("%Y/%m/%d %H:%M:%S %z %Z")),
            ("serverUptime", "Server uptime", "%02d:%02d:%02d" % uptime(self.started)),
            ("serverVersion", "Server version", SERVER_VERSION),
            ("serverLicense", "Server license", "none"),
            ("caseHandling", "Case Handling", "sensitive"),
        ]
        facts = [f for f in facts if f[2]]
        if cmd.tagged:
            cmd.stat([(tag, value) for tag, _, value in facts])
        else:
            for _, label, value in facts:
                cmd.info("%s: %s" % (label, value))

    def cmd_client(self, cmd):
        opts, rest = cmd.options("oi", "")
        if "i" in opts and "o" not in opts and not rest:
            return self._client_in(cmd)
        if "o" in opts and "i" not in opts and len(rest) <= 1:
            return self._client_out(cmd, rest[0] if rest else cmd.var("client"))
        cmd.error(["MsgServer::BadCommand"])

    def _client_out(self, cmd, name):
        if not name:
            return cmd.error(["MsgRpc::NoPoss"])
        try:
            check_name(name)
        except FormError as e:
            return cmd.error(e.names, e.args_)
        with self.lock:
            form = self.clients.get(name)
        if form is None:  # a new workspace: the defaults the server would offer
            now = date_text(time.time())
            user = cmd.var("user") or "unknown"
            form = {"Client": name, "Update": now, "Access": now, "Owner": user,
                    "Host": cmd.var("host"), "Description": "Created by %s.\n" % user,
                    "Root": cmd.var("cwd") or "/",
                    "Options": "noallwrite noclobber nocompress unlocked nomodtime normdir "
                               "noaltsync",
                    "SubmitOptions": "submitunchanged", "LineEnd": "local",
                    "View": ["//depot/... //%s/..." % name]}
        if not cmd.tagged:
            return cmd.info(format_form(CLIENT_FIELDS, form, CLIENT_COMMENT))
        out = [("specdef", CLIENT_SPECDEF), ("specFormatted", "")]
        for f in CLIENT_FIELDS:
            value = form.get(f.tag)
            if f.is_list:
                out += [("%s%d" % (f.tag, i), v) for i, v in enumerate(value or [])]
            elif value:
                out.append((f.tag, value))
        cmd.stat(out)

    def _client_in(self, cmd):
        cmd.send("client-InputData", [("specdef", CLIENT_SPECDEF), ("confirm", "dm-SpecIn")])
        reply = cmd.wait("dm-SpecIn")
        text = reply.get("data", b"").decode("utf-8", "replace")
        try:
            form = parse_form(CLIENT_FIELDS, text)
            check_name(form["Client"])
        except FormError as e:
            return cmd.error(["MsgServer::ErrorInSpec"] + e.names, {"domain": "client", **e.args_})
        now = date_text(time.time())
        form["Update"] = form["Access"] = now
        form.setdefault("Owner", cmd.var("user"))
        with self.lock:
            self.clients[form["Client"]] = form
        cmd.message(["MsgDm::DomainSave"], {"domainType": "Client", "domainName": form["Client"]})

    def cmd_clients(self, cmd):
        with self.lock:
            forms = [self.clients[n] for n in sorted(self.clients)]
        for form in forms:
            if cmd.tagged:
                cmd.stat([(n, v) for n, v in (
                    ("client", form["Client"]), ("Update", form.get("Update", "")),
                    ("Access", form.get("Access", "")), ("Owner", form.get("Owner", "")),
                    ("Options", form.get("Options", "")),
                    ("SubmitOptions", form.get("SubmitOptions", "")),
                    ("LineEnd", form.get("LineEnd", "")), ("Root", form["Root"]),
                    ("Host", form.get("Host", "")),
                    ("Description", form.get("Description", ""))) if v])
            else:
                cmd.info("Client %s %s root %s '%s'" % (
                    form["Client"], form.get("Update", "")[:10], form["Root"],
                    form.get("Description", "").replace("\n", " ")))

    def _matching(self, cmd, args):
        """The files matching `args` (all when none), in depot order, each once; an argument that
        matches nothing is reported as a missing file."""
        files = self.files()
        if not args:
            return files
        chosen = []
        for arg in args:
            rx = pattern(arg)
            hits = [f for f in files if rx.match(f.depot_path)]
            if not hits:
                cmd.error(["MsgClient::NoSuchFile"], {"file": arg})
            chosen += [f for f in hits if f not in chosen]
        return chosen

    def cmd_files(self, cmd):
        _, args = cmd.options("", "")
        for f in self._matching(cmd, args):
            if cmd.tagged:
                cmd.stat(f.rev_vars())
            else:
                cmd.info(f.describe())

    def cmd_fstat(self, cmd):
        opts, args = cmd.options("", "O")
        if not args:
            return cmd.error(["MsgRpc::NoPoss"])
        longer = "l" in opts.get("O", "")
        for f in self._matching(cmd, args):
            out = [("depotFile", f.depot_path), ("headAction", "add"), ("headType", f.type),
                   ("headTime", str(f.mtime)), ("headRev", "1"), ("headChange", "1"),
                   ("headModTime", str(f.mtime))]
            if longer:
                out += [("fileSize", str(f.size)),
                        ("digest", hashlib.md5(f.data).hexdigest().upper())]
            cmd.stat(out)  # fstat output is always tagged

    def cmd_print(self, cmd):
        opts, args = cmd.options("q", "")
        if not args:
            return cmd.error(["MsgRpc::NoPoss"])
        for f in self._matching(cmd, args):
            if "q" not in opts:
                if cmd.tagged:
                    cmd.stat(f.rev_vars() + [("fileSize", str(f.size))])
                else:
                    cmd.info(f.describe())
            func = "client-OutputBinary" if f.type == "binary" else "client-OutputText"
            data = f.data
            for start in range(0, len(data), CHUNK):
                cmd.send(func, [("data", data[start:start + CHUNK])])

    def cmd_verify(self, cmd):
        _, args = cmd.options("", "")
        files = self._matching(cmd, args)
        progress = cmd.var("progress") not in (None, "", "0")
        handle = "verify"
        if progress:
            cmd.send("client-Progress", [("handle", handle), ("type", str(PROGRESS_TYPE)),
                                         ("desc", "Verifying"), ("units", str(PROGRESS_UNITS)),
                                         ("total", str(len(files)))])
        for i, f in enumerate(files):
            cmd.sleep(self.delay)
            digest = hashlib.md5(f.data).hexdigest().upper()
            if cmd.tagged:
                cmd.stat(f.rev_vars() + [("fileSize", str(f.size)), ("digest", digest)])
            else:
                cmd.info("%s %s" % (f.describe(), digest))
            if progress:
                cmd.send("client-Progress", [("handle", handle), ("update", str(i + 1))])
        if progress:
            cmd.send("client-Progress", [("handle", handle), ("update", str(len(files))),
                                         ("done", "0")])


    def cmd_delete(self, cmd):
        """Each matching file's workspace copy (under the saved workspace's Root, else the command's
        cwd) is removed with "client-DeleteFile"; a confirmed one is opened for delete."""
        _, args = cmd.options("", "")
        if not args:
            return cmd.error(["MsgRpc::NoPoss"])
        with self.lock:
            form = self.clients.get(cmd.var("client"))
        root = (form["Root"] if form else cmd.var("cwd") or "/").rstrip("/")
        options = form.get("Options", "").split() if form is not None else []
        for f in self._matching(cmd, args):
            local = root + "/" + f.depot_path[len("//depot/"):]
            variables = [("path", local), ("handle", "delete"), ("confirm", "dm-DeleteFile"),
                         ("decline", "dm-DeleteFileFailed")]
            if "rmdir" in options:
                variables.append(("rmdir", "rmdir"))
            if "altsync" in options:  # the client's agent learns of the removal
                variables.append(("altSync", "delete"))
            cmd.send("client-DeleteFile", variables)
            answer = cmd.conn.await_any(["dm-DeleteFile", "dm-DeleteFileFailed"],
                                        cmd.conn.scenario.idle)
            if answer is not None and answer.func == "dm-DeleteFile":
                cmd.info("%s#1 - opened for delete" % f.depot_path)

    def cmd_sync(self, cmd):
        """Each matching file is written into the workspace (under the saved workspace's Root, else
        the command's cwd) with "client-OpenFile", "client-WriteFile" and "client-CloseFile", read
        only, with its digest and time, then acknowledged; a confirmed one is reported added."""
        _, args = cmd.options("", "")
        with self.lock:
            form = self.clients.get(cmd.var("client"))
        root = (form["Root"] if form else cmd.var("cwd") or "/").rstrip("/")
        for f in self._matching(cmd, args):
            local = root + "/" + f.depot_path[len("//depot/"):]
            open_vars = [(b"type", b"0" if f.type == "text" else b"1"),
                         (b"time", str(f.mtime).encode()),
                         (b"digest", hashlib.md5(f.data).hexdigest().upper().encode())]
            transfer.send_whole(cmd.conn, local.encode("utf-8", "surrogateescape"), b"sync",
                                f.data, open_vars)
            cmd.send("client-Ack", [("handle", "sync"), ("confirm", "dm-Synced"),
                                    ("decline", "dm-SyncFailed")])
            answer = cmd.conn.await_any(["dm-Synced", "dm-SyncFailed"], cmd.conn.scenario.idle)
            if answer is not None and answer.func == "dm-Synced":
                cmd.info("%s#1 - added as %s" % (f.depot_path, local))

    def cmd_submit(self, cmd):
        """Each matching file's workspace copy is asked for with "client-SendFile" (the depot's
        MD5 as "serverDigest", so an unchanged file is not sent); what arrives replaces the
        depot file's content for later commands (kept as long as the server; the directory is
        never written). Text: "//depot/a - submitted (N bytes)" or "//depot/a - unchanged"."""
        _, args = cmd.options("", "d")
        if not args:
            return cmd.error(["MsgRpc::NoPoss"])
        with self.lock:
            form = self.clients.get(cmd.var("client"))
        root = (form["Root"] if form else cmd.var("cwd") or "/").rstrip("/")
        for f in self._matching(cmd, args):
            local = root + "/" + f.depot_path[len("//depot/"):]
            digest = hashlib.md5(f.data).hexdigest().upper()
            step = {"path": local, "report": False,
                    "vars": [["serverDigest", digest], ["type", "0" if f.type == "text" else "1"],
                             ["depotFile", f.depot_path]]}
            _, data, verdict = receive.receive_file(cmd.conn, step, cmd.conn.scenario.idle)
            if verdict == "same":
                cmd.info("%s - unchanged" % f.depot_path)
            elif data is not None and verdict.endswith("md5 ok"):
                with self.lock:
                    self.submitted[f.depot_path] = data
                cmd.info("%s - submitted (%d bytes)" % (f.depot_path, len(data)))
            else:
                cmd.info("%s - not submitted" % f.depot_path)

    def cmd_reconcile(self, cmd):
        """The client's edited, deleted and new files (testserver/reconcile.py)."""
        reconcile.cmd_reconcile(self, cmd)

    RESOLVE_MODES = {"am": "auto", "as": "safe", "af": "force"}

    def cmd_resolve(self, cmd):
        """Each matching file whose workspace copy (placed as for delete) differs from the depot
        file is one conflict without common text: theirs is the depot file, yours the copy. The
        client merges it ("-am", "-as", "-af": automatically) and the answer is reported."""
        opts, args = cmd.options("", "a")
        auto = self.RESOLVE_MODES.get("a" + opts["a"]) if "a" in opts else None
        with self.lock:
            form = self.clients.get(cmd.var("client"))
        root = (form["Root"] if form else cmd.var("cwd") or "/").rstrip("/")
        done = 0
        for f in self._matching(cmd, args):
            local = root + "/" + f.depot_path[len("//depot/"):]
            try:
                with open(local, "rb") as w:
                    yours = w.read()
            except OSError:
                continue
            theirs = f.data
            if yours == theirs:
                continue
            done += 1
            handle = "merge%d" % done
            cmd.send("client-OpenMerge3", [
                ("path", local), ("handle", handle), ("baseName", f.depot_path),
                ("theirName", f.depot_path + "#1"), ("yourName", local)])
            for bits, data in ((17, b""), (26, theirs), (28, yours), (15, b"")):
                cmd.send("client-WriteMerge", [("handle", handle), ("data", data),
                                               ("bits", str(bits))])
            close = [("handle", handle), ("mergeConfirm", "dm-MergeYes"),
                     ("mergeDecline", "dm-MergeNo")]
            if auto:
                close.append(("mergeAuto", auto))
            cmd.send("client-CloseMerge", close)
            answer = cmd.conn.await_any(["dm-MergeYes", "dm-MergeNo"], cmd.conn.scenario.idle)
            if answer is not None and answer.func == "dm-MergeYes":
                how = (answer.get("mergeHow") or b"merged").decode("utf-8", "replace")
                cmd.info("%s - resolved (%s)" % (local, how))
            else:
                cmd.info("%s - resolve skipped" % local)
        if not done:
            cmd.info("No file(s) to resolve.")

    def password_digests(self):
        """user -> the MD5 of its password (bytes), from the .passwords file."""
        out = {}
        try:
            with open(os.path.join(self.root, PASSWORDS), encoding="utf-8") as f:
                for line in f:
                    user, sep, digest = line.strip().partition(":")
                    if sep and auth.is_digest(digest.encode()):
                        out[user] = digest.upper().encode()
        except FileNotFoundError:
            pass
        return out

    def cmd_login(self, cmd):
        """login: a password prompt with a digest challenge, then a ticket sent scrambled under
        the password's digest. login -s: a "client-Crypto" challenge checked against the ticket."""
        opts, _ = cmd.options("s", "")
        user = cmd.var("user") or ""
        level = cmd.conn._level()
        daddr = cmd.conn.own_address()
        if "s" in opts:
            with self.lock:
                ticket = self.tickets.get(user)
            challenge = auth.challenge()
            cmd.send("client-Crypto", [("token", challenge), ("user", user),
                                       ("confirm", "dm-LoginCheck")])
            reply = cmd.wait("dm-LoginCheck")
            want = ticket and auth.tokens(challenge, ticket, level=level,
                                          daddr=daddr or reply.get("daddr"))["token"]
            if not want or not hmac.compare_digest(reply.get("token", b""), want):
                return cmd.send_message([NO_TICKET], {"user": user})
            return cmd.send_message([TICKET_VALID], {"user": user})
        stored = self.password_digests().get(user)
        digest = auth.challenge()
        cmd.send("client-Prompt", [("data", "Enter password: "), ("noecho", ""),
                                   ("digest", digest), ("confirm", "dm-Login")])
        reply = cmd.wait("dm-Login")
        want = stored and handlers_md5(stored + digest)
        daddr = daddr or reply.get("daddr")
        if want and level >= 29 and daddr:
            want = handlers_md5(want + daddr)
        if not want or not hmac.compare_digest(reply.get("data", b""), want):
            return cmd.send_message([BAD_PASSWORD])
        ticket = auth.challenge()
        with self.lock:
            self.tickets[user] = ticket
        scrambled_digest, data = auth.scrambled_ticket(ticket, stored)
        cmd.send("client-SetPassword", [("data", data), ("digest", scrambled_digest),
                                        ("data2", "login"), ("user", user)])
        cmd.send_message([LOGGED_IN], {"user": user})


def handlers_md5(data):
    return hashlib.md5(data).hexdigest().upper().encode()


def uptime(started):
    s = int(time.time() - started)
    return s // 3600, s // 60 % 60, s % 60


class Command:
    """One user-<command> as a depot command sees it: its arguments and variables as text, and
    the ways to answer on the connection."""

    def __init__(self, conn, msg, depot):
        self.conn = conn
        self.msg = msg
        self.depot = depot
        self.args = [a.decode("utf-8", "surrogateescape") for a in msg.args]
        self.tagged = msg.get("tag") is not None

    def var(self, name):
        v = self.msg.get(name)
        return None if v is None else v.decode("utf-8", "replace")

    def conn_port(self):
        sock = getattr(self.conn.stream, "sock", None)
        try:
            return sock.getsockname()[1]
        except (AttributeError, OSError, IndexError):
            return 0

    def options(self, flags, valued):
        """Leading options: single letters in `flags`, letters in `valued` taking the rest of the
        word or the next argument ("-Ol"). Returns ({letter: value or True}, other arguments)."""
        opts = {}
        args = list(self.args)
        while args and args[0].startswith("-") and len(args[0]) > 1:
            word = args.pop(0)[1:]
            if word[0] in valued:
                opts[word[0]] = word[1:] or (args.pop(0) if args else "")
            else:
                for letter in word:
                    opts[letter] = True
        return opts, args

    # -- answering --------------------------------------------------------------------------------

    def send(self, func, variables):
        self.conn.send(func, [(_b(n), _b(v)) for n, v in variables])

    def stat(self, variables):
        self.send("client-FstatInfo", variables)

    def info(self, text, level="0"):
        self.send("client-OutputInfo", [("data", text), ("level", level)])

    def message(self, names, args=None, severity=INFO):
        """The severity travels in each message's code; it is given only for the plain-text form
        of a server without a message-code table."""
        messages = [self.conn.msgcodes.lookup(n, severity) for n in names]
        self.send("client-Message", marshal(messages, list((args or {}).items())))

    def error(self, names, args=None):
        self.message(names, args, FAILED)

    def send_message(self, messages, args=None):
        """Messages given inline ({"code", "fmt"}), not by catalog name."""
        self.send("client-Message", marshal(messages, list((args or {}).items())))

    def wait(self, func):
        """The client's reply `func`; the connection is dropped when it does not come."""
        return self.conn._pump(self.conn.scenario.idle, want=func)

    def sleep(self, seconds):
        """Waits, answering flushes, and stops the command when the client goes away (a break)."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            try:
                item = self.conn.inbound.get(timeout=left)
            except queue.Empty:
                return
            if isinstance(item, _End):
                self.conn.end_reason = self.conn.end_reason or item.reason
                raise Dropped()
            if not self.conn._builtin(item):
                self.conn.pending.append(item)


def _b(x):
    if isinstance(x, (bytes, bytearray)):
        return bytes(x)
    return str(x).encode("utf-8", "surrogateescape")
