"""A scripted stand-in for an alternate-sync agent (Python's standard library only).

    python3 testserver/altsyncagent.py --script SCRIPT.json --log LOG [--pipe PATH] [ARGS...]

Reads one request a line (standard input, or the FIFO PATH.in with --pipe, replying on PATH.out),
appends each line's bytes as they came to LOG, and answers from the script. LOG also gets
"# start" followed by the JSON list of the agent's arguments and "# pid N" at every start ("# listening" once a
--pipe agent waits for its client), and "# eof" when its input ends. The request {"altSync":"quit"}
is logged and ends the agent with status 0; "# exit N" notes every end the script asks for.

The script is a JSON object from request kind (the request's "altSync" member; "*" for any other
kind) to a reply or a list of replies taken in turn, the last one repeating; a kind without one is
answered {"result":"success"}. {"runs": [SCRIPT, ...]} gives one script per start of the agent
(counted from LOG; the last repeats). A reply is:
- "pass": the line {"result":"pass"}; any other JSON object: that object, compactly;
- {"raw": TEXT}: the line TEXT as it is (for malformed replies);
- {"flood": true}: bytes without a newline, without end, until the client stops reading ("# flood
  ended" and status 3);
- {"exit": N}: no reply, the agent exits with status N; {"reply": R, "exit": N} replies R first;
- {"batch": {"result": true, "skip": [i...], "fail": {"i": TEXT}}} (to "syncBatch"): "result" and
  one {"index", "result"} element per file of the request, false with "error" TEXT for the
  "fail" ones and none at all for the "skip" ones.
"""

import argparse
import json
import os
import re
import select
import sys


def kind_of(line):
    try:
        return json.loads(line.decode("utf-8", "surrogateescape")).get("altSync")
    except (ValueError, AttributeError):
        m = re.search(rb'"altSync":"([^"]*)"', line)
        return m.group(1).decode("ascii", "replace") if m else None


def batch_reply(spec, line):
    try:
        files = json.loads(line.decode("utf-8", "surrogateescape")).get("files", [])
    except ValueError:
        files = []
    skip = set(spec.get("skip", []))
    fail = {int(k): v for k, v in spec.get("fail", {}).items()}
    results = []
    for i in range(len(files)):
        if i in skip:
            continue
        if i in fail:
            results.append({"index": i, "result": False, "error": fail[i]})
        else:
            results.append({"index": i, "result": True})
    return {"result": spec.get("result", True), "results": results}


class Agent:
    def __init__(self, script, log, argv):
        self.log = log
        runs = script.get("runs") if isinstance(script, dict) else None
        starts = self._starts()
        if runs:
            script = runs[min(starts, len(runs) - 1)]
        self.script = script
        self.taken = {}
        self.note("# start " + json.dumps(argv))
        self.note("# pid %d" % os.getpid())

    def _starts(self):
        try:
            with open(self.log, "rb") as f:
                return sum(1 for l in f if l.startswith(b"# start "))
        except OSError:
            return 0

    def note(self, text):
        self.record(text.encode())

    def record(self, data):
        with open(self.log, "ab") as f:
            f.write(data + b"\n")

    def reply_for(self, kind):
        replies = self.script.get(kind, self.script.get("*", {"result": "success"}))
        if not isinstance(replies, list):
            return replies
        if not replies:
            return {"result": "success"}
        n = self.taken.get(kind, 0)
        self.taken[kind] = n + 1
        return replies[min(n, len(replies) - 1)]

    def answer(self, line, write):
        """Handles one request line; returns an exit status to stop with, or None."""
        self.record(line)
        kind = kind_of(line)
        if kind == "quit":
            return 0
        reply = self.reply_for(kind)
        code = None
        if isinstance(reply, dict) and "exit" in reply:
            code = int(reply["exit"])
            if "reply" not in reply:
                return code
            reply = reply["reply"]
        if isinstance(reply, dict) and reply.get("flood"):
            chunk = b"x" * 65536
            try:
                while True:
                    write(chunk)
            except OSError:
                self.note("# flood ended")
                os._exit(3)
        if reply == "pass":
            out = b'{"result":"pass"}'
        elif isinstance(reply, dict) and "raw" in reply:
            out = reply["raw"].encode("utf-8", "surrogateescape")
        elif isinstance(reply, dict) and "batch" in reply:
            out = json.dumps(batch_reply(reply["batch"], line), separators=(",", ":")).encode()
        else:
            out = json.dumps(reply, separators=(",", ":")).encode()
        write(out + b"\n")
        return code


def lines(fd):
    """The lines arriving on fd, waiting with poll (a FIFO with no writer yet reads as ended)."""
    buf = b""
    poller = select.poll()
    poller.register(fd, select.POLLIN)
    while True:
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            yield line
        poller.poll()
        data = os.read(fd, 65536)
        if not data:
            if buf:
                yield buf
            return
        buf += data


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--script", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--pipe")
    args, rest = p.parse_known_args(argv)
    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)
    agent = Agent(script, args.log, sys.argv[1:] if argv is None else argv)

    if args.pipe:
        for suffix in (".in", ".out"):
            if not os.path.exists(args.pipe + suffix):
                os.mkfifo(args.pipe + suffix, 0o600)
        fd = os.open(args.pipe + ".in", os.O_RDONLY | os.O_NONBLOCK)
        os.set_blocking(fd, True)
        agent.note("# listening")
        out = []

        def write(data):
            if not out:
                out.append(os.open(args.pipe + ".out", os.O_WRONLY))
            while data:
                data = data[os.write(out[0], data):]
    else:
        fd = sys.stdin.buffer.fileno()

        def write(data):
            sys.stdout.buffer.write(data)
            sys.stdout.buffer.flush()

    for line in lines(fd):
        code = agent.answer(line, write)
        if code is not None:
            agent.note("# exit %d" % code)
            return code
    agent.note("# eof")
    return 0


if __name__ == "__main__":
    sys.exit(main())
