"""The record of a run: one JSON object a line for every message received and for each connection's
start and end, kept in memory and, when a path is given, appended to a file as it happens.

Message line: {"conn": 1, "seq": 3, "func": "user-info", "vars": [["name", "value"], ...]}
with every variable in body order (positional arguments have the name ""), "func" included.
Event line:   {"conn": 1, "event": "connect"} or {"conn": 1, "event": "end", "reason": "eof"}.
Names and values are text: valid UTF-8 as it is, anything else "b64:" + base64 (see wire.to_text).
"""

import json
import threading

from . import wire


class Recorder:
    def __init__(self, path=None):
        self.lines = []
        self._lock = threading.Lock()
        self._cond = threading.Condition(self._lock)
        self._file = open(path, "a", encoding="utf-8") if path else None

    def _put(self, obj):
        text = json.dumps(obj, ensure_ascii=False)
        with self._cond:
            self.lines.append(obj)
            if self._file:
                self._file.write(text + "\n")
                self._file.flush()
            self._cond.notify_all()

    def message(self, cid, seq, msg):
        self._put({"conn": cid, "seq": seq, "func": None if msg.get(b"func") is None
                   else wire.to_text(msg.get(b"func")),
                   "vars": [[wire.to_text(n), wire.to_text(v)] for n, v in msg.vars]})

    def event(self, cid, name, **extra):
        self._put({"conn": cid, "event": name, **extra})

    def wait_for(self, predicate, timeout):
        """Waits until predicate(lines) is true; returns its last value."""
        with self._cond:
            return self._cond.wait_for(lambda: predicate(self.lines), timeout)

    def close(self):
        with self._lock:
            if self._file:
                self._file.close()
                self._file = None
