"""Call signatures of the module's functions and methods (CPython's text signatures, read by help()
and inspect.signature, with the doc texts after them unchanged), and the stub file ZVAPI.pyi held
to what the module really has."""

import ast
import inspect
import os
import pydoc

import pytest

import ZVAPI

STUB = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                    "python", "ZVAPI.pyi")

# Every callable's doc text, exactly as the module documents it.
DOCS = {
    "identify": "Identify module version",
    "dvcs_init": "Initialize local server",
    "dvcs_clone": "Clone local server",
    "ZVAdapter": "ZVAdapter - base class for ZV",
    "ZVAdapter.connect": "Connects to the Zorvane Server",
    "ZVAdapter.connected": "Checks whether we are (still) connected",
    "ZVAdapter.disconnect": "Closes the connection to the Zorvane Server",
    "ZVAdapter.env": "Get values from the Zorvane environment",
    "ZVAdapter.set_env":
        "Set values in the registry (if available on the platform) for the Zorvane environment",
    "ZVAdapter.set_var":
        "Set a per-command server variable (e.g. limitMap0) on the underlying client",
    "ZVAdapter.run": "Runs a command",
    "ZVAdapter.format_spec": "Converts a dictionary-based form into a string",
    "ZVAdapter.parse_spec": "Converts a string form into a dictionary",
    "ZVAdapter.define_spec": "Sets the internal spec for parsing and formating",
    "ZVAdapter.protocol":
        "Sets a server protocol variable to the given value or gets the protocol level",
    "ZVAdapter.disable_tmp_cleanup":
        "Makes ZVPython thread safe by disabling cleanup of temporary resources",
    "ZVAdapter.is_ignored":
        "Returns True if the specified file path will be ignored by the current ignore file",
    "ZVAdapter.set_tunable": "Sets a tunable to the specified value",
    "ZVAdapter.get_tunable": "Returns the value for this tunable or 0",
    "ZVAdapter.setbreak": "Set the break callback",
    "ZVAdapter.__convert": "Converts a Unicode string into a Zorvane-converted String",
    "ZVMap": "ZVMap - client mapping interface",
    "ZVMap.insert": "Insert left hand, right hand, and the maptype ('', '+', '-')",
    "ZVMap.clear": "Clears out the map.",
    "ZVMap.translate": "Translates the passed arguments using the map and returns a string",
    "ZVMap.translate_array": "Translates the passed arguments using the map and returns an array",
    "ZVMap.count": "Returns number of entries in the maps",
    "ZVMap.reverse": "Swap the left and right sides of the map",
    "ZVMap.lhs": "Returns a list containing the LHS",
    "ZVMap.rhs": "Returns a list containing the RHS",
    "ZVMap.as_array": "Returns the map contents as a list",
    "ZVMap.join": "Joins two maps together and returns a third",
    "ZVMap.set_case_sensitivity":
        "Sets whether the map is case sensitive (True) or case insensitive (False)",
    "ZVMergeData.run_merge": "Runs the merge tool with this data",
    "ZVMessage": "ZVMessage - errors and warnings",
}


def lookup(dotted):
    obj = ZVAPI
    for part in dotted.split("."):
        obj = getattr(obj, part)
    return obj


def runtime_parameters(obj):
    """(name, kind, default) of each parameter, the bound first one (self) left out."""
    params = list(inspect.signature(obj).parameters.values())
    if params and params[0].name == "self":
        params = params[1:]
    return [(p.name, p.kind, p.default) for p in params]


def stub_parameters(node, method):
    """The same for a function of the stub; a method's first parameter (self, cls) is left out."""
    a = node.args
    positional = [(x, inspect.Parameter.POSITIONAL_ONLY) for x in a.posonlyargs] + \
        [(x, inspect.Parameter.POSITIONAL_OR_KEYWORD) for x in a.args]
    defaults = [inspect.Parameter.empty] * (len(positional) - len(a.defaults)) + \
        [ast.literal_eval(d) for d in a.defaults]
    out = [(x.arg, kind, d) for (x, kind), d in zip(positional, defaults)]
    if a.vararg:
        out.append((a.vararg.arg, inspect.Parameter.VAR_POSITIONAL, inspect.Parameter.empty))
    for x, d in zip(a.kwonlyargs, a.kw_defaults):
        out.append((x.arg, inspect.Parameter.KEYWORD_ONLY,
                    inspect.Parameter.empty if d is None else ast.literal_eval(d)))
    if a.kwarg:
        out.append((a.kwarg.arg, inspect.Parameter.VAR_KEYWORD, inspect.Parameter.empty))
    return out[1:] if method else out


def stub():
    """{"name" or "Class.name": function node} and {class name: attribute names}."""
    functions, attributes = {}, {}
    for node in ast.parse(open(STUB, encoding="utf-8").read()).body:
        if isinstance(node, ast.FunctionDef):
            functions[node.name] = node
        elif isinstance(node, ast.ClassDef):
            attributes[node.name] = set()
            for item in node.body:
                if isinstance(item, ast.AnnAssign):
                    attributes[node.name].add(item.target.id)
                elif isinstance(item, ast.FunctionDef):
                    if any(isinstance(d, ast.Name) and d.id == "property"
                           for d in item.decorator_list):
                        attributes[node.name].add(item.name)
                    else:
                        functions[node.name + "." + item.name] = item
    return functions, attributes


def test_help_shows_the_signature_of_run():
    text = pydoc.render_doc(ZVAPI.ZVAdapter.run, renderer=pydoc.plaintext)
    assert "run(self, command, /, *args)\n    Runs a command" in text


@pytest.mark.parametrize("dotted", sorted(DOCS))
def test_every_callable_has_a_signature_and_its_doc_text(dotted):
    obj = lookup(dotted)
    inspect.signature(obj)  # raises ValueError without a text signature
    assert obj.__doc__ == DOCS[dotted]


def test_signatures_name_the_arguments():
    assert str(inspect.signature(ZVAPI.ZVAdapter().run)) == "(command, /, *args)"
    assert str(inspect.signature(ZVAPI.ZVMap.translate)) == "(self, path, direction=1, /)"
    # The keywords the signature names are the ones the function takes: all but port given, the
    # call gets as far as asking for the port.
    given = dict(user="u", client="c", directory="pd", depth=1, verbose=True, remote="r",
                 file="//d/...", noarchive=False, progress=None)
    assert set(inspect.signature(ZVAPI.dvcs_clone).parameters) == set(given) | {"port"}
    with pytest.raises(RuntimeError, match="Need to specify ZVPORT to clone"):
        ZVAPI.dvcs_clone(**given)


def test_the_stub_has_every_callable_with_the_module_s_parameters():
    functions, _ = stub()
    # __convert keeps its two underscores at run time, which a class body in the stub would mangle.
    wanted = {d for d in DOCS if d != "ZVAdapter.__convert"}
    named = {d.rsplit(".", 1)[0] if d.endswith(".__init__") else d for d in functions}
    assert named == wanted
    for dotted, node in sorted(functions.items()):
        cls, _, name = dotted.rpartition(".")
        obj = lookup(cls) if name == "__init__" else lookup(dotted)
        assert stub_parameters(node, bool(cls)) == runtime_parameters(obj), dotted


def test_the_stub_has_every_adapter_attribute():
    _, attributes = stub()
    assert attributes["ZVAdapter"] == set(ZVAPI.ZVAdapter().__members__)
