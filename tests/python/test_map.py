"""View maps for Python: ZVAPI.ZVMap and the package's Map, their text forms, translation both ways
against a reference matcher written here from the wildcard rules, reverse and join."""

import random
import re

import pytest

import ZV
import ZVAPI

METHOD_DOCS = {
    "insert": "Insert left hand, right hand, and the maptype ('', '+', '-')",
    "clear": "Clears out the map.",
    "translate": "Translates the passed arguments using the map and returns a string",
    "translate_array": "Translates the passed arguments using the map and returns an array",
    "count": "Returns number of entries in the maps",
    "reverse": "Swap the left and right sides of the map",
    "lhs": "Returns a list containing the LHS",
    "rhs": "Returns a list containing the RHS",
    "as_array": "Returns the map contents as a list",
    "join": "Joins two maps together and returns a third",
    "set_case_sensitivity":
        "Sets whether the map is case sensitive (True) or case insensitive (False)",
}


def make(*lines, kind=ZV.Map):
    m = kind()
    for line in lines:
        m.insert(*line) if isinstance(line, tuple) else m.insert(line)
    return m


def test_the_module_lists_the_type_and_the_package_derives_from_it():
    assert "ZVMap" in dir(ZVAPI)
    assert ZVAPI.ZVMap.__doc__ == "ZVMap - client mapping interface"
    assert ZVAPI.ZVMap.__name__ == "ZVMap" and ZVAPI.ZVMap.__module__ == "ZVAPI"
    assert {name: getattr(ZVAPI.ZVMap, name).__doc__ for name in METHOD_DOCS} == METHOD_DOCS
    assert issubclass(ZV.Map, ZVAPI.ZVMap) and ZV.Map is not ZVAPI.ZVMap
    # Any constructor arguments are accepted and ignored; a new map is empty.
    assert ZVAPI.ZVMap(1, x=2).count() == 0


# Every method's argument checks, with the texts the argument parser gives.
m0 = ZV.Map()
ARGUMENT_ERRORS = [
    (lambda: m0.insert(), TypeError, "function takes at least 1 argument (0 given)"),
    (lambda: m0.insert("a", "b", "c"), TypeError, "function takes at most 2 arguments (3 given)"),
    (lambda: m0.insert(1), TypeError, "argument 1 must be str, not int"),
    (lambda: m0.insert("a", b"b"), TypeError, "argument 2 must be str, not bytes"),
    (lambda: m0.clear(1), TypeError, "ZVMap.clear() takes no arguments (1 given)"),
    (lambda: m0.translate(), TypeError, "function takes at least 1 argument (0 given)"),
    (lambda: m0.translate("a", 1, 2), TypeError, "function takes at most 2 arguments (3 given)"),
    (lambda: m0.translate(None), TypeError, "argument 1 must be str, not None"),
    (lambda: m0.translate("a", "1"), TypeError,
     "'str' object cannot be interpreted as an integer"),
    (lambda: m0.translate("a", 256), OverflowError, "unsigned byte integer is greater than maximum"),
    (lambda: m0.translate("a", -1), OverflowError, "unsigned byte integer is less than minimum"),
    (lambda: m0.translate_array(b"a"), TypeError, "argument 1 must be str, not bytes"),
    (lambda: m0.translate_array("a", 300), OverflowError,
     "unsigned byte integer is greater than maximum"),
    (lambda: m0.count(1), TypeError, "ZVMap.count() takes no arguments (1 given)"),
    (lambda: m0.reverse(1), TypeError, "ZVMap.reverse() takes no arguments (1 given)"),
    (lambda: m0.lhs(1), TypeError, "ZVMap.lhs() takes no arguments (1 given)"),
    (lambda: m0.rhs(1), TypeError, "ZVMap.rhs() takes no arguments (1 given)"),
    (lambda: m0.as_array(1), TypeError, "ZVMap.as_array() takes no arguments (1 given)"),
    (lambda: ZV.Map.join(m0), TypeError, "function takes exactly 2 arguments (1 given)"),
    (lambda: ZV.Map.join(m0, "x"), TypeError, "argument 2 must be ZVAPI.ZVMap, not str"),
    (lambda: ZVAPI.ZVMap.join(object(), m0), TypeError,
     "argument 1 must be ZVAPI.ZVMap, not object"),
    (lambda: m0.set_case_sensitivity(), TypeError, "function takes exactly 1 argument (0 given)"),
    (lambda: m0.set_case_sensitivity(1), TypeError, "argument 1 must be bool, not int"),
    # Embedded NULs would cut a pattern short; lone surrogates have no UTF-8 form.
    (lambda: m0.insert("//a/\0b"), ValueError, "embedded null character"),
    (lambda: m0.insert("//a/...", "//b/\0..."), ValueError, "embedded null character"),
    (lambda: m0.translate("//a/\0"), ValueError, "embedded null character"),
    (lambda: m0.translate_array("\0", 0), ValueError, "embedded null character"),
    (lambda: m0.insert("//a/\udcff"), UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\udcff' in position 4: surrogates not allowed"),
    (lambda: m0.insert("//a", "\ud800"), UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"),
    (lambda: m0.translate("\udcff"), UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\udcff' in position 0: surrogates not allowed"),
]


@pytest.mark.parametrize("call,kind,text", ARGUMENT_ERRORS)
def test_argument_errors(call, kind, text):
    with pytest.raises(kind) as caught:
        call()
    assert type(caught.value) is kind and str(caught.value) == text
    assert m0.count() == 0


# Inserted texts and what the map holds afterwards: (lhs, rhs, as_array) per line.
INSERTS = [
    (["//depot/... //ws/..."], [("//depot/...", "//ws/...", "//depot/... //ws/...")]),
    # The right side is a copy of the left taken before the prefix is removed (a lone exclusion
    # line excludes nothing and is gone once read, so one line maps onto such right sides).
    (["//depot/... -//depot/...", "-//depot/x/..."],
     [("//depot/...", "-//depot/...", "//depot/... -//depot/..."),
      ("-//depot/x/...", "-//depot/x/...", "-//depot/x/... -//depot/x/...")]),
    # Quotes keep blanks and are not copied; blanks outside them after the first are dropped.
    (['"//depot/a b/..." //ws/x y z'],
     [('"//depot/a b/..."', "//ws/xyz", '"//depot/a b/..." "//ws/xyz"')]),
    (['"+//d/a b/..." "//w/c d/..."'],
     [('"+//d/a b/..."', '"//w/c d/..."', '"+//d/a b/..." "//w/c d/..."')]),
    (["&//d/... //w/..."], [("&//d/...", "//w/...", "&//d/... //w/...")]),
    # Two texts: leading blanks and tabs skipped, later ones and trailing ones kept; a prefix
    # on either side sets the type, the right one last.
    ([(" \t//d/a b/...", "//w/c d/... ")],
     [('"//d/a b/..."', '"//w/c d/... "', '"//d/a b/..." "//w/c d/... "')]),
    (["//d/... //w/...", ("//d/x", "-//w/x")], [("//d/...", "//w/...", "//d/... //w/..."),
                                                   ("-//d/x", "//w/x", "-//d/x //w/x")]),
    ([("-//d/x", "+//w/x")], [("+//d/x", "//w/x", "+//d/x //w/x")]),
    ([("&//d/...", "//w/...")], [("&//d/...", "//w/...", "&//d/... //w/...")]),
    ([('"+//d/a-b"', "//w/&x")], [("+//d/a-b", "//w/&x", "+//d/a-b //w/&x")]),
    ([("//d/é/...", "//w/ü/...")], [("//d/é/...", "//w/ü/...", "//d/é/... //w/ü/...")]),
]


@pytest.mark.parametrize("lines,expected", INSERTS)
def test_insert_and_read_back(lines, expected):
    m = make(*lines)
    assert m.count() == len(expected)
    assert m.lhs() == [e[0] for e in expected]
    assert m.rhs() == [e[1] for e in expected]
    assert m.as_array() == [e[2] for e in expected]
    assert all(m.insert(*(line if isinstance(line, tuple) else (line,))) is None
               for line in lines)


def test_repr_and_str():
    m = ZV.Map()
    assert repr(m) == str(m) == "ZV.Map object: (empty)"
    m.insert('"//d/a b/..." //w/...')
    m.insert("-//d/a b/x/...", "//w/x/...")
    assert repr(m) == str(m) == ("ZV.Map object: \n\t//d/a b/... //w/...\n"
                                 "\t-//d/a b/x/... //w/x/...\n")
    assert m.clear() is None
    assert m.count() == 0 and m.as_array() == [] and repr(m) == "ZV.Map object: (empty)"


def test_disambiguation_shows_in_what_is_read_back():
    m = make("//depot/... //ws/...", "//depot/x/... //ws/y/...")
    assert m.as_array() == ["//depot/... //ws/...", "-//depot/y/... //ws/y/...",
                            "-//depot/x/... //ws/x/...", "//depot/x/... //ws/y/..."]
    assert m.translate("//depot/x/f") == "//ws/y/f"
    assert m.translate("//depot/y/f") is None
    assert make("-//depot/...").count() == 0


TRANSLATIONS = [
    # (lines, path, direction, translate, translate_array)
    (["//depot/... //ws/..."], "//depot/a/b", 1, "//ws/a/b", ["//ws/a/b"]),
    (["//depot/... //ws/..."], "//ws/a/b", 0, "//depot/a/b", ["//depot/a/b"]),
    (["//depot/... //ws/..."], "//ws/a/b", True, None, None),
    (["//depot/... //ws/..."], "//other/a", 1, None, None),
    (["//d/%%1/%%2 //w/%%2/%%1"], "//d/a/b", 1, "//w/b/a", ["//w/b/a"]),
    (["//d/*.c //w/src/*.c"], "//w/src/x.c", 0, "//d/x.c", ["//d/x.c"]),
    (["//d/... //w/...", "&//d/... //v/..."], "//d/f", 1, "//w/f", ["//v/f", "//w/f"]),
    (["&//d/... //v/..."], "//d/f", 1, "//v/f", ["//v/f"]),
    ([("//d/a b/...", "//w/é/...")], "//d/a b/x", 1, "//w/é/x", ["//w/é/x"]),
]


@pytest.mark.parametrize("lines,path,direction,single,every", TRANSLATIONS)
def test_translate(lines, path, direction, single, every):
    m = make(*lines)
    assert m.translate(path, direction) == single
    assert m.translate_array(path, direction) == every
    if direction == 1:
        assert m.translate(path) == single and m.translate_array(path) == every


def test_case_sensitivity():
    m = make("//Depot/... //ws/...")
    m.set_case_sensitivity(True)
    assert m.translate("//depot/A") is None and m.translate("//Depot/A") == "//ws/A"
    m.set_case_sensitivity(False)
    assert m.translate("//DEPOT/A") == "//ws/A"
    assert m.reverse().translate("//DEPOT/A", 0) == "//ws/A"
    # Copies keep the setting.
    m.set_case_sensitivity(True)
    assert m.reverse().translate("//depot/A", 0) is None
    assert m.reverse().translate("//Depot/A", 0) == "//ws/A"
    assert m.reverse().reverse().translate("//depot/A") is None


class Sub(ZV.Map):
    def __init__(self, *args):
        raise AssertionError("reverse must not call init")


def test_reverse_gives_the_receivers_type_and_leaves_it_unchanged():
    m = make("//depot/... //ws/...", "-//depot/x/...", "+//d2/... //ws/y/...")
    before = m.as_array()
    r = m.reverse()
    assert type(r) is ZV.Map and r is not m
    assert r.as_array() == ["//ws/... //depot/...", "-//ws/x/... //depot/x/...",
                            "+//ws/y/... //d2/..."]
    assert m.as_array() == before

    sub = Sub.__new__(Sub)
    sub.insert("//a/... //b/...")
    sub.note = "kept apart"
    reversed_sub = sub.reverse()
    assert type(reversed_sub) is Sub and reversed_sub.as_array() == ["//b/... //a/..."]
    assert not hasattr(reversed_sub, "note")
    assert type(ZVAPI.ZVMap().reverse()) is ZVAPI.ZVMap


def test_join_makes_its_result_with_the_package_map():
    first = make("//depot/... //ws/...", kind=ZVAPI.ZVMap)
    second = make("//ws/... /home/u/...", kind=ZVAPI.ZVMap)
    joined = ZVAPI.ZVMap.join(first, second)
    assert type(joined) is ZV.Map
    assert joined.as_array() == ["//depot/... /home/u/..."]
    assert joined.translate("//depot/a/b") == "/home/u/a/b"
    # The inputs are unchanged; a subclass can call it too.
    assert first.as_array() == ["//depot/... //ws/..."]
    assert type(ZV.Map.join(first, joined)) is ZV.Map
    assert ZV.Map.join(first, ZV.Map()).count() == 0


def test_join_result_from_a_replaced_package_map(monkeypatch):
    first, second = make("//a/... //b/..."), make("//b/... //c/...")
    made = []

    class Recorder(ZV.Map):
        def __init__(self, *args):
            made.append(args)
            self.insert("//old/... //old/...")

    monkeypatch.setattr(ZV, "Map", Recorder)
    joined = ZVAPI.ZVMap.join(first, second)
    assert type(joined) is Recorder and made == [()]
    assert joined.as_array() == ["//a/... //c/..."]

    monkeypatch.setattr(ZV, "Map", lambda: object())
    with pytest.raises(TypeError) as caught:
        ZVAPI.ZVMap.join(first, second)
    assert str(caught.value) == "ZV.Map() did not return a ZV.Map object"

    def failing():
        raise LookupError("no map today")

    monkeypatch.setattr(ZV, "Map", failing)
    with pytest.raises(LookupError, match="^no map today$"):
        ZVAPI.ZVMap.join(first, second)

    monkeypatch.delattr(ZV, "Map")
    with pytest.raises(AttributeError) as caught:
        ZVAPI.ZVMap.join(first, second)
    assert str(caught.value) == "Could not find class ZV.Map"


def test_a_join_too_wild_raises_the_package_exception():
    first = make("//a/... //b/*x*x*x*x*x*x*")
    second = make("//b/*y*y*y*y*y*y* //c/*y*y*y*y*y*y*")
    with pytest.raises(ZV.ZVException) as caught:
        ZV.Map.join(first, second)
    assert caught.value.args == ("Excessive combinations of wildcard ... in path and maps.",)
    assert first.count() == 1 and second.count() == 1


# A reference matcher written from the wildcard rules: "..." matches any run of bytes, "*" and
# "%%n" any run without '/'. Among all ways to match, each wildcard from left to right takes the
# longest text that still lets the rest match, which is how a backtracking regular expression
# with greedy groups chooses. Stars and dots pair by their order of appearance on the two sides,
# positional wildcards by their digit.
TOKEN = re.compile(r"\.\.\.|\*|%%[0-9]")


class Pattern:
    def __init__(self, text, folded):
        self.slots = []
        parts, stars, dots, at = [], 0, 0, 0
        for m in TOKEN.finditer(text):
            parts.append(re.escape(text[at:m.start()]))
            token = m.group()
            if token == "...":
                self.slots.append(("dots", dots))
                dots += 1
                parts.append("(.*)")
            else:
                if token == "*":
                    self.slots.append(("star", stars))
                    stars += 1
                else:
                    self.slots.append(("pos", token[2]))
                parts.append("([^/]*)")
            at = m.end()
        parts.append(re.escape(text[at:]))
        self.literals = re.split(TOKEN, text)
        self.regex = re.compile("".join(parts), re.DOTALL | (re.IGNORECASE | re.ASCII
                                                              if folded else 0))

    def match(self, path):
        m = self.regex.fullmatch(path)
        return dict(zip(self.slots, m.groups())) if m else None

    def expand(self, values):
        out = [self.literals[0]]
        for slot, literal in zip(self.slots, self.literals[1:]):
            out.append(values[slot])
            out.append(literal)
        return "".join(out)


class Reference:
    """Later lines win: the newest line whose near side matches the path maps it, unless that line
    excludes, or a newer line's far side matches the translation (that line claims it). Overlay
    lines ("+") add to what older lines map and take nothing from them."""

    def __init__(self, lines, folded):
        self.lines = [(Pattern(l, folded), Pattern(r, folded), kind) for l, r, kind in lines]

    def translate(self, path, forward):
        near, far = (0, 1) if forward else (1, 0)
        for i in range(len(self.lines) - 1, -1, -1):
            values = self.lines[i][near].match(path)
            if values is None:
                continue
            if self.lines[i][2] == "-":
                return None
            out = self.lines[i][far].expand(values)
            if any(later[2] != "+" and later[far].match(out) is not None
                   for later in self.lines[i + 1:]):
                return None
            return out
        return None


WILDCARDS = ["...", "*", "%%1", "%%2"]


def random_line(rng):
    """One line whose two sides use the same wildcards, each wildcard in a segment of its own
    (so none is next to another), in any order on the right."""
    tokens = rng.sample(WILDCARDS, rng.choice([0, 1, 1, 2, 2]))
    if tokens.count("*") > 1:
        tokens = tokens[:1]
    letters = "aAbB"

    def side(root, wild):
        segments = [rng.choice(letters) for _ in range(rng.randint(0, 2))]
        for w in wild:
            segments.insert(rng.randint(0, len(segments)),
                            rng.choice(["", rng.choice(letters)]) + w)
        return root + "/".join(segments)

    right = tokens[:]
    rng.shuffle(right)
    kind = rng.choice(["", "", "+", "-"])
    return side(rng.choice(["//d/", "//d/a"]), tokens), side(rng.choice(["//w/", "//w/b"]),
                                                             right), kind


def random_path(rng, lines):
    """A path made from one side of a line with random fill, sometimes bent a little or in
    another case."""
    left, right, _ = rng.choice(lines)
    pattern = rng.choice([left, right])
    letters = "abAB"

    def fill(m):
        n = rng.randint(0, 3)
        chars = letters + ("/" if m.group() == "..." else "")
        return "".join(rng.choice(chars) for _ in range(n))

    path = TOKEN.sub(fill, pattern)
    if rng.random() < 0.2:
        i = rng.randrange(len(path))
        path = path[:i] + rng.choice(letters + "/") + path[i + 1:]
    if rng.random() < 0.3:
        path = path.swapcase()
    return path


def test_translate_and_reverse_agree_with_the_reference_on_random_maps():
    rng = random.Random(2026)
    mismatches = []
    paths_checked = reversed_checked = 0
    for n in range(500):
        folded = n % 2 == 1
        lines = [random_line(rng) for _ in range(rng.randint(1, 4))]
        m = ZV.Map()
        m.set_case_sensitivity(not folded)
        for left, right, kind in lines:
            m.insert(kind + left, right)
        reference = Reference(lines, folded)
        # A reversed copy is read back line by line and settled again. The exclusions made for an
        # overlay line hidden by a newer one then act on both sides, so only maps without
        # overlays keep their exact meaning through the copy.
        reversed_map = None if any(kind == "+" for _, _, kind in lines) else m.reverse()
        for _ in range(20):
            path = random_path(rng, lines)
            paths_checked += 1
            for forward in (1, 0):
                want = reference.translate(path, forward)
                got = [m.translate(path, forward), m.translate_array(path, forward)]
                expected = [want, None if want is None else [want]]
                if reversed_map:
                    reversed_checked += 1
                    got.append(reversed_map.translate(path, 1 - forward))
                    expected.append(want)
                if got != expected:
                    mismatches.append((lines, folded, path, forward, expected, got))
    assert paths_checked == 10000 and reversed_checked > 8000
    assert mismatches[:5] == []
