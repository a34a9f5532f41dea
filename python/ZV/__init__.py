"""ZV: the Python face of the ZV client. The extension module ZVAPI does the work; this package
binds the classes the module looks up at start-up, then derives its client class from
ZVAPI.ZVAdapter. The three classes must exist before ZVAPI is imported."""


class ZVException(Exception):
    """Raised for refusals and command failures. Its one argument is the text or, above api_level
    67, the list [text, errors, warnings, messages]."""


class OutputHandler:
    """Base of output handlers. Each method gets one item and returns a combination of HANDLED
    (keep the item out of the results) and CANCEL (stop the command); REPORT keeps it."""

    REPORT = 0
    HANDLED = 1
    CANCEL = 2

    def outputText(self, text):
        return OutputHandler.REPORT

    def outputInfo(self, info):
        return OutputHandler.REPORT

    def outputBinary(self, data):
        return OutputHandler.REPORT

    def outputStat(self, stat):
        return OutputHandler.REPORT

    def outputMessage(self, message):
        return OutputHandler.REPORT


class Progress:
    """Base of progress objects; a true result of update() cancels the command."""

    def init(self, type):
        pass

    def setDescription(self, description, units):
        pass

    def setTotal(self, total):
        pass

    def update(self, position):
        return False

    def done(self, fail):
        pass


class Spec(dict):
    """A form: a dict of its fields under the names the form definition writes. Made with the map
    from each lower-cased field name to that name."""

    def __init__(self, fields):
        dict.__init__(self)
        self.fields = dict(fields)


import ZVAPI  # noqa: E402  (after the classes ZVAPI looks up)


class Map(ZVAPI.ZVMap):
    """A view map: lines of a left and a right pattern, each including, excluding ("-"),
    overlaying ("+") or ambiguous ("&"). ZVMap.join makes its results with this class."""


class ZV(ZVAPI.ZVAdapter):
    """The client: settings as attributes (or keywords), connect(), run(), disconnect()."""
