"""One client connection: a reader thread that frames, records and queues incoming messages, a
writer thread that frames, compresses and corrupts outgoing ones, and the session that runs the
scenario between them. Leans on wire (framing), scenario (steps) and msgcodes (errors)."""

import queue
import sys
import threading
import time
import zlib

from . import auth, handlers, peers, receive, transfer, wire
from .msgcodes import marshal
from .scenario import pairs


class Dropped(Exception):
    """The connection ended; the session stops."""


class _End:
    def __init__(self, reason):
        self.reason = reason


class _Input:
    """Incoming bytes, inflated once the peer has switched its sending side to compression."""

    def __init__(self, recv):
        self.recv = recv
        self.buf = bytearray()
        self.inflater = None
        self.ended = False

    def start_inflate(self):
        if self.inflater is not None:
            return
        self.inflater = zlib.decompressobj(-15)
        raw, self.buf = bytes(self.buf), bytearray()
        self._feed(raw)

    def _feed(self, data):
        if self.inflater is None:
            self.buf += data
            return
        try:
            self.buf += self.inflater.decompress(data)
        except zlib.error as e:
            self.ended = "inflate failed: %s" % e
            return
        if self.inflater.eof:  # the end of the compressed stream is the end of the connection
            self.ended = True

    def read(self, n):
        """Exactly n bytes, or fewer at end of stream."""
        while len(self.buf) < n and not self.ended:
            data = self.recv(1 << 16)
            if not data:
                break
            self._feed(data)
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out


class Connection:
    def __init__(self, cid, stream, scenario, recorder, msgcodes, depot=None, transfers=None):
        self.cid = cid
        self.transfers = transfers if transfers is not None else peers.Transfers()
        self.client_protocol = []  # the variables of the client's last "protocol" message
        self.depot = depot
        self.stream = stream
        self.scenario = scenario
        self.recorder = recorder
        self.msgcodes = msgcodes
        self.inbound = queue.Queue()
        self.outbound = queue.Queue()
        self.pending = []
        self.protocol_sent = False
        self.fsend = 0  # flow control of our own bursts, as the client library counts its own
        self.frecv = 0
        self.faults = {}
        for f in scenario.faults:
            if "conn" in f and int(f["conn"]) != cid:
                continue
            self.faults.setdefault((f.get("dir", "send"), int(f.get("message", 1))), f)
        self.done = threading.Event()
        self.end_reason = None
        self.last_digest = b""  # the password digest the client holds, as prompts leave it

    # -- threads --------------------------------------------------------------------------------

    def run(self):
        self.recorder.event(self.cid, "connect")
        reader = threading.Thread(target=self._guard, args=(self._reader,), daemon=True,
                                  name="zvts-read-%d" % self.cid)
        writer = threading.Thread(target=self._guard, args=(self._writer,), daemon=True,
                                  name="zvts-write-%d" % self.cid)
        reader.start()
        writer.start()
        try:
            self._session()
        except Dropped:
            pass
        except Exception as e:  # a scenario fault (say, an unknown message name): drop, say why
            self.end_reason = "server error: %s: %s" % (type(e).__name__, e)
            print("testserver: connection %d: %s" % (self.cid, self.end_reason), file=sys.stderr)
        finally:
            self.outbound.put(None)
            writer.join(self.scenario.idle)
            self.stream.close()
            reader.join(5)
            self.recorder.event(self.cid, "end", reason=self.end_reason or "closed")
            self.done.set()

    def close(self):
        self.stream.close()

    def _guard(self, work):
        """A fault of our own in a reader or writer ends the connection instead of hanging it."""
        try:
            work()
        except Exception as e:
            self.end_reason = self.end_reason or "server error: %s: %s" % (type(e).__name__, e)
            print("testserver: connection %d: %s" % (self.cid, self.end_reason), file=sys.stderr)
            self.inbound.put(_End(self.end_reason))
            self.stream.close()

    def _reader(self):
        inp = _Input(self.stream.recv)
        seq = 0
        while True:
            head = inp.read(5)
            if len(head) < 5:
                if isinstance(inp.ended, str):
                    self.inbound.put(_End(inp.ended))
                    return
                self.inbound.put(_End("eof" if not head else "eof in header"))
                return
            try:
                length = wire.read_header(head)
            except wire.WireError as e:
                self.inbound.put(_End("bad header: %s" % e))
                return
            body = inp.read(length)
            if len(body) < length:
                self.inbound.put(_End(inp.ended if isinstance(inp.ended, str) else "eof in body"))
                return
            try:
                msg = wire.Message(wire.parse_body(body))
            except wire.WireError as e:
                self.inbound.put(_End("bad body: %s" % e))
                return
            seq += 1
            self.recorder.message(self.cid, seq, msg)
            if msg.func in ("compress1", "compress2"):
                inp.start_inflate()  # every byte after this message is compressed
            fault = self.faults.get(("recv", seq))
            if fault and fault["fault"] == "delay":
                time.sleep(float(fault.get("seconds", 0.5)))
            if fault and fault["fault"] == "drop":  # the message is not acted on
                self.inbound.put(_End("fault: drop after received message %d" % seq))
                self.stream.close()
                return
            self.inbound.put(msg)

    def _writer(self):
        deflater = None
        count = 0
        out = []
        size = 0
        held = False  # inside a burst: written when it ends

        def emit(data):
            nonlocal size
            out.append(deflater.compress(data) if deflater else data)
            size += len(data)

        def write():
            nonlocal size
            if deflater:
                out.append(deflater.flush(zlib.Z_FULL_FLUSH))
            data = b"".join(out)
            out.clear()
            size = 0
            if data:
                self.stream.sendall(data)

        try:
            while True:
                item = self.outbound.get()
                while True:
                    if item is None:
                        write()
                        return
                    if item[0] == "compress":
                        write()
                        deflater = zlib.compressobj(-1, zlib.DEFLATED, -15, 8)
                    elif item[0] == "drop":
                        write()
                        self.stream.close()
                        return
                    elif item[0] in ("hold", "go"):
                        held = item[0] == "hold"
                    else:
                        count += 1
                        fault = item[2] or self.faults.get(("send", count))
                        if fault and not self._emit_faulty(fault, item[1], emit, write, count):
                            return
                        if not fault:
                            emit(wire.frame(item[1]))
                    if size > (1 << 18):
                        write()
                    try:
                        item = self.outbound.get_nowait()
                    except queue.Empty:
                        break
                if not held:
                    write()
        except OSError:
            self.stream.close()

    def _emit_faulty(self, fault, body, emit, write, count):
        """Writes message `count` as the fault says; False when the connection is gone."""
        kind = fault["fault"]
        if kind == "delay":
            write()
            time.sleep(float(fault.get("seconds", 0.5)))
            emit(wire.frame(body))
        elif kind == "badcheck":
            emit(wire.header(len(body), wire.check_byte(len(body)) ^ 0x01) + body)
        elif kind == "badlength":
            length = int(fault.get("length", wire.SEND_LIMIT))
            emit(wire.header(length) + body)
        elif kind == "truncate":
            keep = int(fault.get("keep", len(body) // 2))
            emit(wire.frame(body)[:5 + keep])
        if kind in ("truncate", "drop"):
            if kind == "drop":
                emit(wire.frame(body))
            write()
            self.end_reason = "fault: %s at sent message %d" % (kind, count)
            self.stream.close()
            return False
        return True

    # -- session --------------------------------------------------------------------------------

    def _next(self, timeout):
        """The next message, deferred ones first; raises Dropped at the end or on timeout."""
        if self.pending:
            return self.pending.pop(0)
        try:
            item = self.inbound.get(timeout=timeout)
        except queue.Empty:
            self.end_reason = self.end_reason or "idle for %gs" % timeout
            raise Dropped() from None
        if isinstance(item, _End):
            self.end_reason = self.end_reason or item.reason
            raise Dropped()
        return item

    def _session(self):
        while True:
            msg = self._next(self.scenario.idle)
            if self._builtin(msg):
                continue
            func = msg.func or ""
            if func.startswith("user-"):
                self._command(func, msg)

    def _builtin(self, msg):
        func = msg.func
        if func == "flush1":
            self.send("flush2", msg.copy_vars())
        elif func == "flush2":
            try:
                self.frecv -= int(msg.get("fseq", b"0"))
            except ValueError:
                pass
        elif func == "compress1":
            self.send("compress2")
            self.outbound.put(("compress",))
        elif func == "protocol":
            self.client_protocol = [(n, v) for n, v in msg.vars if n != b"func"]
        elif func not in ("compress2", "protocol", "release", "release2"):
            return False
        return True

    def _command(self, func, msg=None):
        entry = self.scenario.commands.get(func)
        if entry is None and func == "user-transmit":  # a run of a parallel transfer
            peers.serve_transmit(self, msg)
            self.send("release")
            return
        if entry is None and self.depot is not None:  # a scenario's own steps come first
            self.depot.run(self, msg)
            self.send("release")
            return
        entry = entry or {"steps": [], "release": True}
        for step in entry["steps"]:
            self._step(step)
        if entry["release"]:
            self.send("release")

    def _step(self, step):
        if "conn" in step and int(step["conn"]) != self.cid:
            return
        if "send" in step:
            self._send_step(step)
        elif "error" in step:
            self.send(step.get("func", "client-Message"), self._error_vars(step))
        elif "wait" in step:
            self._pump(float(step.get("timeout", self.scenario.idle)), want=step["wait"])
        elif "reply" in step:
            names = step["reply"]
            self.await_any([names] if isinstance(names, str) else names,
                           float(step.get("timeout", self.scenario.idle)))
        elif "delay" in step:
            time.sleep(float(step["delay"]))
        elif "compress" in step:
            self.send("compress1")
            self.outbound.put(("compress",))
        elif "drop" in step:
            self.end_reason = "scenario: drop"
            self.outbound.put(("drop",))
            raise Dropped()
        elif "prompt" in step:
            self._prompt_step(step)
        elif "handle_error" in step:
            names = step["handle_error"]
            names = names if isinstance(names, list) else [names]
            messages = [self.msgcodes.lookup(n) if isinstance(n, str) else n for n in names]
            args = [(wire.from_text(n), wire.from_text(v)) for n, v in pairs(step.get("args"))]
            self.send("client-HandleError", [(b"data", handlers.marshal0(messages, args))])
        elif "pieces" in step:
            for variables in handlers.var_pieces(step["pieces"]):
                self.send("client-WriteVarPartial", variables)
        elif "transfer" in step:
            timeout = float(step.get("timeout", self.scenario.idle))
            transfer.send_file(self, step["transfer"], timeout)
        elif "login" in step:
            self._login_step(step)
        elif "passwd" in step:
            self._passwd_step(step)
        elif "sso" in step:
            confirm = step.get("confirm", "dm-SSO")
            variables = [(wire.from_text(n), wire.from_text(v)) for n, v in pairs(step["sso"])]
            self.send("client-SSO", variables + [(b"confirm", confirm.encode())])
            self._pump(float(step.get("timeout", self.scenario.idle)), want=confirm)
        elif "receive" in step:
            timeout = float(step.get("timeout", self.scenario.idle))
            receive.receive_file(self, step["receive"], timeout)
        elif "receive_files" in step:
            peers.receive_files(self, step)
        elif "burst" in step:
            self.outbound.put(("hold",))
            try:
                for inner in step["burst"]:
                    self._step(inner)
            finally:
                self.outbound.put(("go",))

    def _level(self):
        proto = dict(self.scenario.protocol_vars())
        try:
            return int(proto.get("server2", proto.get("server", 0)))
        except ValueError:
            return 0

    def _prompt_step(self, step):
        variables = [(wire.from_text(n), wire.from_text(v)) for n, v in pairs(step["prompt"])]
        confirm = step.get("confirm", "dm-Prompted")
        self.send("client-Prompt", variables + [(b"confirm", confirm.encode())])
        reply = self._pump(float(step.get("timeout", self.scenario.idle)), want=confirm)
        got = reply.get("data", b"")
        want, digest = handlers.expected_response(dict(variables), wire.from_text(step["answer"]),
                                                  self._level(), reply, self.last_digest)
        if digest is not None:
            self.last_digest = digest
        if got == want:
            verdict = b"prompt ok"
        else:
            verdict = ("prompt mismatch: expected %s got %s" %
                       (wire.to_text(want), wire.to_text(got))).encode()
        self.send("client-OutputInfo", [(b"data", verdict)])

    def own_address(self):
        """This end of the connection as "address:port", as the client sees its peer; None over
        standard input and output."""
        sock = getattr(self.stream, "sock", None)
        try:
            host, port = sock.getsockname()[:2]
        except (AttributeError, OSError, ValueError, TypeError):
            return None
        return ("%s:%d" % (host, port)).encode()

    def _login_step(self, step):
        variables = [(wire.from_text(n), wire.from_text(v)) for n, v in pairs(step["login"])]
        confirm = step.get("confirm", "dm-Login")
        given = dict(variables)
        challenge = given.get(b"token") or auth.challenge()
        variables = [(n, v) for n, v in variables if n != b"token"]
        self.send("client-Crypto", variables + [(b"token", challenge),
                                                (b"confirm", confirm.encode())])
        reply = self._pump(float(step.get("timeout", self.scenario.idle)), want=confirm)
        daddr = self.own_address() or reply.get("daddr")
        if "port" in step.get("relay", {}):
            daddr = wire.from_text(step["relay"]["port"])
        access = step.get("access_token")
        want = auth.tokens(challenge, wire.from_text(step.get("password", "")),
                           wire.from_text(step.get("password2", "")), self._level(), daddr,
                           b"truncate" in given and not step.get("translated"),
                           access is not None)
        problems = []
        for name in ("token", "token2"):
            if reply.get(name) != want.get(name):
                problems.append("%s expected %s got %s" % (
                    name, wire.to_text(want.get(name) or b"(none)"),
                    wire.to_text(reply.get(name) or b"(none)")))
        if access is not None:
            expected = auth.access_token(challenge, wire.from_text(access))
            if reply.get("accessToken") != expected:
                problems.append("accessToken expected %s got %s" % (
                    wire.to_text(expected), wire.to_text(reply.get("accessToken") or b"(none)")))
        elif reply.get("accessToken") is not None:
            problems.append("an accessToken nobody asked for")
        relay = step.get("relay")
        if relay is not None:  # a relaying client's digest of its server name and password
            name, password = (wire.from_text(relay.get(k, "")) for k in ("svrname", "password"))
            expected = handlers.md5_hex(name + password + challenge + self.own_address())
            if reply.get("dhash0") != expected:
                problems.append("dhash0 expected %s got %s" % (
                    wire.to_text(expected), wire.to_text(reply.get("dhash0") or b"(none)")))
        if daddr is not None and reply.get("daddr") != daddr:
            problems.append("daddr expected %s got %s" % (
                wire.to_text(daddr), wire.to_text(reply.get("daddr") or b"(none)")))
        verdict = "login ok" if not problems else "login mismatch: " + "; ".join(problems)
        self.send("client-OutputInfo", [(b"data", verdict.encode())])

    def _passwd_step(self, step):
        variables = [(wire.from_text(n), wire.from_text(v)) for n, v in pairs(step["passwd"])]
        value = wire.from_text(step["value"])
        key = step.get("key")
        if key is not None:
            key = self.last_digest if key is True else auth.password_digest(wire.from_text(key))
            digest, value = auth.scrambled_ticket(value, key)
            variables.append((b"digest", digest))
        self.last_digest = b""  # the client forgets its digest on every new password
        self.send("client-SetPassword", variables + [(b"data", value)])

    def _pump(self, timeout, want=None, until=None):
        """Handles incoming messages until one named `want` arrives (returned) or `until()` holds
        after a built-in one; others are deferred to the session. Drops the line on timeout."""
        for i, m in enumerate(self.pending):
            if want is not None and m.func == want:
                return self.pending.pop(i)
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            item = None
            if left > 0:
                try:
                    item = self.inbound.get(timeout=left)
                except queue.Empty:
                    pass
            if item is None:
                self.end_reason = "timeout waiting for %s" % (want or "flush2")
                self.outbound.put(("drop",))
                raise Dropped()
            if isinstance(item, _End):
                self.end_reason = self.end_reason or item.reason
                raise Dropped()
            if want is not None and item.func == want:
                return item
            if not self._builtin(item):
                self.pending.append(item)
            elif until is not None and until():
                return None

    def await_any(self, names, timeout):
        """Handles incoming messages until one whose function is among `names` arrives (returned);
        others are deferred to the session. None when none comes in time: the line stays up."""
        for i, m in enumerate(self.pending):
            if m.func in names:
                return self.pending.pop(i)
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                item = self.inbound.get(timeout=left)
            except queue.Empty:
                return None
            if isinstance(item, _End):
                self.end_reason = self.end_reason or item.reason
                raise Dropped()
            if item.func in names:
                return item
            if not self._builtin(item):
                self.pending.append(item)

    def _send_step(self, step):
        base = [(wire.from_text(n), wire.from_text(v)) for n, v in pairs(step.get("vars"))]
        for name, text in pairs(step.get("errors2")):
            full = isinstance(text, dict) and "messages" in text
            messages = text["messages"] if full else text
            messages = messages if isinstance(messages, list) else [messages]
            messages = [self.msgcodes.lookup(n) if isinstance(n, str) else n for n in messages]
            args = [(wire.from_text(n), wire.from_text(v))
                    for n, v in pairs(text.get("args") if full else None)]
            base.append((wire.from_text(name), handlers.marshal2(messages, args)))
        base += [(b"", wire.from_text(a)) for a in step.get("args", [])]
        flow = step.get("flow")
        if flow is True:
            flow = {}
        lowmark = int(flow.get("lowmark", 700)) if flow is not None else 0
        himark = int(flow.get("himark", 2000)) if flow is not None else 0
        for i in range(int(step.get("repeat", 1))):
            variables = list(base)
            if step.get("index"):
                variables.append((wire.from_text(step["index"]), str(i).encode()))
            n = self.send(step["send"], variables, step.get("fault"))
            if flow is None:
                continue
            self.fsend += n
            self.frecv += n
            if self.fsend > lowmark:
                self.fsend += 60
                self.frecv += 60
                self.send("flush1", [(b"himark", str(himark).encode()),
                                     (b"fseq", str(self.fsend).encode())])
                self.fsend = 0
            if self.frecv > himark:
                self._pump(self.scenario.idle, until=lambda: self.frecv <= himark)

    def _error_vars(self, step):
        names = step["error"]
        if not isinstance(names, list):
            names = [names]
        messages = [self.msgcodes.lookup(n) if isinstance(n, str) else n for n in names]
        return [(wire.from_text(n), wire.from_text(v))
                for n, v in marshal(messages, pairs(step.get("args")))]

    def send(self, func, variables=(), fault=None):
        """Queues one message; "func" goes last unless the variables hold it. Returns its size."""
        if not self.protocol_sent and func != "protocol" and self.scenario.send_protocol:
            self.send("protocol", [(wire.from_text(n), wire.from_text(v))
                                   for n, v in self.scenario.protocol_vars()])
        self.protocol_sent = True
        variables = list(variables)
        if not any(n == b"func" for n, _ in variables):
            variables.append((b"func", func.encode()))
        body = wire.encode_body(variables)
        self.outbound.put(("msg", body, fault))
        return len(body) + 5
