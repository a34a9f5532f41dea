"""ZVAdapter: keyword construction, the attribute tables as Python sees them, argument checks of
the methods and their error texts. Nothing here needs a server except where it says so."""

import gc
import weakref

import pytest

import ZV
import ZVAPI
from conftest import command_vars

INT_NAMES = ["tagged", "api_level", "maxresults", "maxscanrows", "maxlocktime", "maxopenfiles",
             "maxmemory", "exception_level", "debug", "track", "streams", "graph", "case_folding",
             "rpc_retries"]
STRING_NAMES = ["charset", "client", "zvconfig_file", "zvenviro_file", "cwd", "host",
                "ignore_file", "language", "port", "prog", "ticket_file", "password",
                "_password2", "access_token", "user", "version", "PATCHLEVEL", "OS", "encoding"]
OBJECT_NAMES = ["input", "resolver", "handler", "progress", "errors", "warnings", "messages",
                "zvconfig_files", "track_output", "__members__", "server_level",
                "server_case_insensitive", "server_unicode", "logger"]


@pytest.fixture
def zv():
    return ZV.ZV()


def test_members_list_every_table_in_order(zv):
    assert zv.__members__ == INT_NAMES + STRING_NAMES + OBJECT_NAMES
    assert len(zv.__members__) == 47


def test_defaults(zv, hermetic):
    assert (zv.tagged, zv.api_level, zv.exception_level, zv.streams, zv.graph) == (1, 101, 2, 1, 1)
    assert (zv.maxresults, zv.track, zv.rpc_retries, zv.debug) == (0, 0, 0, 0)
    assert zv.prog == "unnamed zv-python script"
    assert (zv.PATCHLEVEL, zv.OS) == ("3176729", "DARWIN109X86_64")
    assert zv.version == "" and zv.encoding == "" and zv.access_token == ""
    assert zv.ticket_file == str(hermetic / ".zvtickets")
    assert zv.errors == [] and zv.warnings == [] and zv.messages == [] and zv.track_output == []
    assert zv.input is None and zv.handler is None and zv.progress is None


def test_every_name_reads_back_with_its_kind(zv):
    facts = {"server_level", "server_case_insensitive", "server_unicode"}
    for name in INT_NAMES:
        assert type(getattr(zv, name)) is int, name
    for name in STRING_NAMES:
        assert getattr(zv, name) is None or type(getattr(zv, name)) is str, name
    for name in set(OBJECT_NAMES) - facts:
        getattr(zv, name)
    for name in facts:
        with pytest.raises(ZV.ZVException, match="^Not connected to a Zorvane server$"):
            getattr(zv, name)


# (name, value set, value read back)
INT_ROUND_TRIP = [("tagged", 5, 1), ("tagged", 0, 0), ("api_level", 70, 70),
                  ("maxresults", 10, 10), ("maxscanrows", 11, 11), ("maxlocktime", 12, 12),
                  ("maxopenfiles", 13, 13), ("maxmemory", 14, 14), ("exception_level", 1, 1),
                  ("debug", 1, 1), ("track", 3, 1), ("streams", 0, 0), ("graph", 0, 0),
                  ("rpc_retries", 3, 3), ("maxresults", True, 1), ("maxresults", -2**31, -2**31),
                  ("maxresults", 2**31 - 1, 2**31 - 1)]


@pytest.mark.parametrize("name,value,read", INT_ROUND_TRIP)
def test_integer_attributes(zv, name, value, read):
    setattr(zv, name, value)
    assert getattr(zv, name) == read


def test_case_folding_is_process_wide():
    first, second = ZV.ZV(), ZV.ZV()
    before = first.case_folding
    try:
        first.case_folding = 1
        assert second.case_folding == 1
        first.case_folding = 0
        assert second.case_folding == 0
    finally:
        first.case_folding = before


STRING_ROUND_TRIP = [("client", "ws1"), ("host", "h1"), ("language", "fr"), ("port", "ssl:x:1"),
                     ("prog", "my tool"), ("password", "s3cret"), ("access_token", "tok"),
                     ("user", "alice"), ("version", "1.2"), ("encoding", "latin-1"),
                     ("charset", "utf8"), ("charset", "none"), ("ignore_file", ".zvignore"),
                     ("user", "äöü")]


@pytest.mark.parametrize("name,value", STRING_ROUND_TRIP)
def test_string_attributes(zv, name, value):
    setattr(zv, name, value)
    assert getattr(zv, name) == value


def test_path_attributes(zv, tmp_path):
    zv.cwd = str(tmp_path)
    assert zv.cwd == str(tmp_path)
    zv.ticket_file = str(tmp_path / "t")
    assert zv.ticket_file == str(tmp_path / "t")
    zv.zvenviro_file = str(tmp_path / "enviro")
    assert zv.zvenviro_file == str(tmp_path / "enviro")


def test_none_sets_the_empty_text(zv):
    zv.version = "x"
    zv.version = None
    assert zv.version == ""
    default = ZV.ZV().client
    zv.client = "ws1"
    zv.client = None
    assert zv.client == default


def test_object_attributes(zv):
    zv.input = ["a", "b"]
    assert zv.input == ["a", "b"]
    resolver = object()
    zv.resolver = resolver
    assert zv.resolver is resolver
    handler, progress = ZV.OutputHandler(), ZV.Progress()
    zv.handler = handler
    zv.progress = progress
    assert zv.handler is handler and zv.progress is progress
    zv.handler = None
    zv.progress = None
    assert zv.handler is None and zv.progress is None
    logger = object()
    zv.logger = logger
    assert zv.logger is logger


def test_an_adapter_held_by_its_own_objects_is_collected():
    class Handler(ZV.OutputHandler):
        def __init__(self, zv):
            self.zv = zv

    zv = ZV.ZV()
    zv.handler = Handler(zv)
    zv.input = [zv]
    zv.logger = zv
    zv.setbreak(lambda adapter=zv: adapter.connected())
    gone = weakref.ref(zv)
    del zv
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize("name,value,text", [
    ("handler", object(), "Iterator must be an instance of ZV.Iterator."),
    ("progress", object(), "Progress must be an instance of ZV.Progress."),
])
def test_handler_and_progress_must_be_package_instances(zv, name, value, text):
    with pytest.raises(TypeError, match="^%s$" % text.replace(".", r"\.")):
        setattr(zv, name, value)


# (action on the adapter, exception class, exact text)
REFUSALS = [
    (lambda z: setattr(z, "nosuch", 1), AttributeError, "No integer attribute with name nosuch"),
    (lambda z: setattr(z, "nosuch", "x"), AttributeError, "No string attribute with name nosuch"),
    (lambda z: setattr(z, "nosuch", None), AttributeError,
     "No string attribute with name nosuch"),
    (lambda z: setattr(z, "user", 7), AttributeError, "No integer attribute with name user"),
    (lambda z: setattr(z, "tagged", "1"), AttributeError, "No string attribute with name tagged"),
    (lambda z: setattr(z, "PATCHLEVEL", "1"), AttributeError,
     "No string attribute with name PATCHLEVEL"),
    (lambda z: setattr(z, "_password2", "x"), AttributeError,
     "No string attribute with name _password2"),
    (lambda z: setattr(z, "maxresults", 2**31), OverflowError,
     "Value out of range for attribute : maxresults"),
    (lambda z: setattr(z, "maxresults", -2**31 - 1), OverflowError,
     "Value out of range for attribute : maxresults"),
    (lambda z: setattr(z, "port", 2.5), AttributeError, "Cannot set attribute : port with value 2.5"),
    (lambda z: setattr(z, "user", b"bob"), AttributeError,
     "Cannot set attribute : user with value b'bob'"),
    (lambda z: setattr(z, "errors", []), AttributeError,
     "Cannot set attribute : errors with value []"),
    (lambda z: setattr(z, "password", 1.5), AttributeError, "Cannot set attribute : password"),
    (lambda z: setattr(z, "access_token", b"tok"), AttributeError,
     "Cannot set attribute : access_token"),
    (lambda z: delattr(z, "user"), AttributeError, "Cannot delete attribute : user"),
    (lambda z: delattr(z, "nosuch"), AttributeError, "Cannot delete attribute : nosuch"),
    (lambda z: setattr(z, "rpc_retries", -1), ZV.ZVException, "rpc_retries can't be negative."),
    (lambda z: ZVAPI.ZVAdapter.__getattribute__(z, 5), TypeError,
     "expected str or bytes, not int"),
    (lambda z: ZVAPI.ZVAdapter.__setattr__(z, 5, 1), TypeError, "Attribute name must be a string"),
    (lambda z: z.env(5), TypeError, "expected str or bytes, not int"),
    (lambda z: z.run(), IndexError, "tuple index out of range"),
    (lambda z: z.run(5), TypeError, "Command must be a string"),
    (lambda z: z.format_spec("job", []), TypeError, "Second argument needs to be a dictionary"),
    (lambda z: z.setbreak(5), TypeError, "parameter must be callable"),
    (lambda z: z.get_tunable("nosuch"), TypeError, "Unknown tunable 'nosuch'"),
    (lambda z: z.set_tunable("nosuch", "1"), TypeError, "Unknown tunable 'nosuch'"),
]


@pytest.mark.parametrize("action,kind,text", REFUSALS)
def test_refusals(zv, action, kind, text):
    with pytest.raises(kind) as caught:
        action(zv)
    assert str(caught.value) == text


def test_a_refused_int_too_large_for_64_bits_passes_the_conversion_error_on(zv):
    with pytest.raises(OverflowError):
        zv.maxresults = 2**70
    assert zv.maxresults == 0


class Leaky:
    """A value whose str() is the secret itself."""

    def __str__(self):
        return "hunter2"


@pytest.mark.parametrize("name", ["password", "access_token"])
def test_secrets_never_appear_in_an_error_text(zv, name):
    setattr(zv, name, "hunter2")
    for value in (Leaky(), ["hunter2"], b"hunter2", 3.5):
        with pytest.raises(AttributeError) as caught:
            setattr(zv, name, value)
        assert "hunter2" not in str(caught.value)
        assert str(caught.value) == "Cannot set attribute : " + name
    assert getattr(zv, name) == "hunter2"


def test_a_value_whose_str_fails_is_left_out_of_the_text(zv):
    class Bad:
        def __str__(self):
            raise RuntimeError("no")

    with pytest.raises(AttributeError) as caught:
        zv.port = Bad()
    assert str(caught.value) == "Cannot set attribute : port"


def test_subclass_attributes_cannot_be_stored_but_methods_are_found():
    class Mine(ZV.ZV):
        label = "class level"

        def hello(self):
            return "hi " + self.user

    m = Mine(user="bob")
    assert m.hello() == "hi bob" and m.label == "class level"
    assert repr(m) == "ZVAdapter" and repr(ZVAPI.ZVAdapter()) == "ZVAdapter"
    with pytest.raises(AttributeError, match="No string attribute with name label"):
        m.label = "instance"


def test_keywords_set_their_settings_and_skip_other_values():
    z = ZV.ZV("positional", port="ssl:h:1", user="bob", tagged=0, handler=object(), client=None,
              maxresults=True)
    assert (z.port, z.user, z.tagged, z.handler, z.maxresults) == ("ssl:h:1", "bob", 0, None, 1)


@pytest.mark.parametrize("keywords,kind,text", [
    ({"nosuch": 1}, AttributeError, "No integer keyword with name nosuch"),
    ({"nosuch": "x"}, AttributeError, "No string keyword with name nosuch"),
    ({"tagged": "x"}, AttributeError, "No string keyword with name tagged"),
    ({"maxresults": 2**31}, OverflowError, "Value out of range for keyword : maxresults"),
    ({"rpc_retries": -1}, ZV.ZVException, "rpc_retries can't be negative."),
    ({"charset": "nosuch"}, ZV.ZVException,
     "[ZV.charset] Unknown or unsupported charset: nosuch"),
])
def test_keyword_refusals(keywords, kind, text):
    with pytest.raises(kind) as caught:
        ZV.ZV(**keywords)
    value = caught.value.args[0]
    assert (value[0] if isinstance(value, list) else value) == text


# Lone surrogates cannot become UTF-8: the encoding error goes out and nothing is passed on.
SURROGATE = "a\udcffb"


@pytest.mark.parametrize("action", [
    lambda z: setattr(z, "user", SURROGATE),
    lambda z: ZV.ZV(user=SURROGATE),
    lambda z: z.run("info", SURROGATE),
    lambda z: z.run(SURROGATE),
    lambda z: z.env(SURROGATE),
    lambda z: z.set_var("x", SURROGATE),
    lambda z: z.protocol(SURROGATE),
])
def test_lone_surrogates_raise_the_encoding_error(zv, action):
    zv.user = "before"
    with pytest.raises(UnicodeEncodeError):
        action(zv)
    assert zv.user == "before"


@pytest.mark.parametrize("action", [
    lambda z: setattr(z, "user", "a\0b"),
    lambda z: z.run("info", "a\0b"),
    lambda z: z.run("info", b"a\0b"),
    lambda z: z.env("ZV\0USER"),
])
def test_embedded_nul_is_refused_not_cut_short(zv, action):
    zv.user = "before"
    with pytest.raises(ValueError):
        action(zv)
    assert zv.user == "before"


def test_unknown_charset_at_construction_fails_without_a_stray_exception(monkeypatch,
                                                                          run_python):
    monkeypatch.setenv("ZVCHARSET", "nosuch")
    out = run_python("import ZV, sys\n"
                     "try:\n    ZV.ZV()\nexcept ZV.ZVException as e:\n    print(e.args[0][0])\n"
                     "print(sys.exc_info()[0])")
    assert out.stdout.splitlines() == ["[ZV.charset] Unknown or unsupported charset: nosuch",
                                       "None"], out.stderr


def test_unknown_charset_at_level_0_warns_and_keeps_the_charset(zv):
    zv.charset = "utf8"
    zv.exception_level = 0
    with pytest.warns(UserWarning, match="Unknown or unsupported charset: nosuch"):
        zv.charset = "nosuch"
    assert zv.charset == "utf8"


def test_tunables(zv):
    name = "net.maxwait"
    before = zv.get_tunable(name)
    try:
        assert zv.set_tunable(name, "37") == before
        assert zv.get_tunable(name) == 37
        assert ZV.ZV().get_tunable(name) == 37
        assert zv.set_tunable(name, str(before)) == 37
    finally:
        zv.set_tunable(name, str(before))


@pytest.mark.parametrize("call", [lambda z: z.get_tunable("security.digest"),
                                  lambda z: z.set_tunable("security.digest", "md5")])
def test_string_tunables_are_refused_not_read_as_numbers(zv, call):
    with pytest.raises(TypeError, match="^Tunable 'security.digest' holds a string, not a number$"):
        call(zv)


@pytest.mark.parametrize("value", ["5,rpc=9", "abc", "", "5x"])
def test_a_tunable_value_must_be_a_number_and_nothing_more(zv, value):
    before = zv.get_tunable("net.maxwait"), zv.get_tunable("rpc")
    with pytest.raises(ValueError, match="^Value for tunable 'net.maxwait' is not a number$"):
        zv.set_tunable("net.maxwait", value)
    assert (zv.get_tunable("net.maxwait"), zv.get_tunable("rpc")) == before


def test_a_tunable_value_may_carry_a_unit(zv):
    before = zv.get_tunable("net.maxwait")
    try:
        zv.set_tunable("net.maxwait", "2k")
        assert zv.get_tunable("net.maxwait") == 2048
    finally:
        zv.set_tunable("net.maxwait", str(before))


# (charset, text, bytes wanted): the oracle is Python's own codecs.
CONVERSIONS = [("utf8", "é€", "é€".encode("utf-8")),
               ("iso8859-1", "café", "café".encode("latin-1")),
               ("shiftjis", "日本", "日本".encode("shift_jis"))]


@pytest.mark.parametrize("charset,text,wanted", CONVERSIONS)
def test_convert(zv, charset, text, wanted):
    assert getattr(zv, "__convert")(charset, text) == wanted


@pytest.mark.parametrize("charset,text,message", [
    ("nosuch", "x", "Unknown or unsupported charset: nosuch"),
    ("iso8859-1", "€", "Translation of file content failed"),
])
def test_convert_failures(zv, charset, text, message):
    convert = getattr(zv, "__convert")
    with pytest.raises(ZV.ZVException) as caught:
        convert(charset, text)
    assert caught.value.args[0][0] == "[ZV.__convert] " + message
    zv.exception_level = 0
    with pytest.warns(UserWarning, match=message):
        assert convert(charset, text) is None


def test_settings_store(zv, hermetic):
    assert zv.env("ZVUSER") is None
    assert zv.set_env("ZVUSER", "carol") is True
    assert zv.env("ZVUSER") == "carol"
    assert zv.env(b"ZVUSER") == "carol"
    assert "ZVUSER=carol" in (hermetic / ".zvenviro").read_text()


def test_forms_without_a_server(zv):
    fields = {"Job": "job000001", "Status": "open", "User": "bob", "Description": "text\n"}
    text = zv.format_spec("job", fields)
    assert "Job:\tjob000001" in text
    form = zv.parse_spec("job", text)
    assert isinstance(form, ZV.Spec)
    assert {k: form[k] for k in ("Job", "Status", "User")} == {"Job": "job000001",
                                                               "Status": "open", "User": "bob"}
    assert zv.define_spec("thing", "Name;code:1;rq;;Items;code:2;type:wlist;;") is True
    thing = zv.parse_spec("thing", "Name: x\n\nItems:\n\ta\n\tb\n")
    assert thing["Name"] == "x" and thing["Items"] == ["a", "b"]


@pytest.mark.parametrize("call,where", [(lambda z: z.parse_spec("nosuch", "x"), "parse_spec"),
                                        (lambda z: z.format_spec("nosuch", {}), "format_spec")])
def test_forms_of_an_unknown_type(zv, call, where):
    with pytest.raises(ZV.ZVException) as caught:
        call(zv)
    assert caught.value.args[0][0] == "[ZV.%s()] No spec definition for nosuch objects." % where
    zv.exception_level = 0
    assert call(zv) is False


def test_format_spec_field_of_the_wrong_type_raises_type_error(zv):
    with pytest.raises(TypeError, match="View"):
        zv.format_spec("client", {"Client": "c", "Root": "/r", "View": ["//a/... //c/...", 5]})


def test_is_ignored(zv, tmp_path):
    (tmp_path / ".ignore").write_text("*.o\n")
    zv.cwd = str(tmp_path)
    zv.ignore_file = ".ignore"
    assert zv.is_ignored(str(tmp_path / "x.o")) is True
    assert zv.is_ignored(str(tmp_path / "x.c")) is False


def test_run_passes_each_argument_as_text(connect):
    from testserver import Scenario

    zv, server = connect(Scenario())
    zv.run("files", 5, b"raw", "\u00e9", 2.5)
    (args,) = [[v for n, v in vs if n == ""] for vs in command_vars(server, "user-files")]
    assert args == ["5", "raw", "\u00e9", "2.5"]


def test_disable_tmp_cleanup_takes_any_arguments(zv):
    assert zv.disable_tmp_cleanup(1, x=2) is None


def test_method_docs():
    assert ZVAPI.ZVAdapter.run.__doc__ == "Runs a command"
    assert ZVAPI.ZVAdapter.get_tunable.__doc__ == "Returns the value for this tunable or 0"


def test_config_files_of_the_current_directory(monkeypatch, hermetic, tmp_path):
    import os

    config = os.path.join(os.getcwd(), ".zvconfig")
    with open(config, "w") as f:
        f.write("ZVUSER=fromconfig\n")
    monkeypatch.setenv("ZVCONFIG", ".zvconfig")
    zv = ZV.ZV()
    assert zv.user == "fromconfig" and zv.env("ZVUSER") == "fromconfig"
    assert zv.zvconfig_file == config and zv.zvconfig_files == [config]
    # A new working folder brings its own configuration to the settings store.
    other = tmp_path / "other"
    other.mkdir()
    (other / ".zvconfig").write_text("ZVUSER=other\n")
    zv.cwd = str(other)
    assert zv.env("ZVUSER") == "other"


def test_charset_from_the_settings_at_construction(monkeypatch):
    monkeypatch.setenv("ZVCHARSET", "utf8")
    assert ZV.ZV().charset == "utf8"
