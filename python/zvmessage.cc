// ZVMessage: a static, not subclassable type over a PythonMessage. An instance made by calling
// the type holds no message and reads as an empty one (severity 0, no text, no arguments).
#include "python/zvmessage.h"

#include <cstring>

#include "python/specmgr.h"
#include "support/strbuf.h"

namespace {

// Bytes that are not valid UTF-8 are replaced, so repr() and str() still give a text for them.
PyObject *DecodeText(const StrBuf &text)
{
    return PyUnicode_DecodeUTF8(text.Text(), text.Length(), "replace");
}

} // namespace

PythonMessage::PythonMessage(const Error &e, zvpy::SpecMgr *specMgr) : err(e)
{
    // A null specMgr, as for the shared empty message, leaves the encoding unset.
    if (specMgr)
        encoding.Set(specMgr->GetEncoding());
}

PyObject *PythonMessage::getSeverity() const
{
    return PyLong_FromLong(err.GetSeverity());
}

PyObject *PythonMessage::getGeneric() const
{
    return PyLong_FromLong(err.GetGeneric());
}

PyObject *PythonMessage::getMsgid() const
{
    // Only the first id is reported; 0 stands for a message without one.
    const ErrorId *id = err.GetId(0);
    return PyLong_FromLong(id ? id->UniqueCode() : 0);
}

PyObject *PythonMessage::getText() const
{
    StrBuf text;
    err.Fmt(text, EF_PLAIN);
    return DecodeText(text);
}

PyObject *PythonMessage::getDict()
{
    // An Error without an argument dictionary gives a new empty dict, so the program need not test
    // for None.
    StrDict *args = err.GetDict();
    if (!args)
        return PyDict_New();
    // A form manager of the message's own: the adapter's may be gone by now.
    zvpy::SpecMgr specMgr(nullptr);
    specMgr.SetEncoding(encoding.Text());
    return specMgr.StrDictToDict(args);
}

PyObject *PythonMessage::getRepr() const
{
    StrBuf text;
    err.Fmt(text, EF_PLAIN);
    // With generic code 17 and severity 3 the result is [Gen:17/Sev:3]: followed by the plain
    // text.
    StrBuf repr;
    repr.Append("[Gen:");
    repr << err.GetGeneric();
    repr.Append("/Sev:");
    repr << err.GetSeverity();
    repr.Append("]: ");
    repr.Append(&text);
    return DecodeText(repr);
}

namespace {

// Attribute getters, by name.
struct MessageAttribute
{
    const char *name;
    PyObject *(*get)(PythonMessage &m);
};

// Lambdas without captures convert to the plain function pointers of the struct. The message text
// has no row here; str() gives it.
const MessageAttribute messageAttributes[] = {
    {"severity", [](PythonMessage &m) { return m.getSeverity(); }},
    {"generic", [](PythonMessage &m) { return m.getGeneric(); }},
    {"msgid", [](PythonMessage &m) { return m.getMsgid(); }},
    {"dict", [](PythonMessage &m) { return m.getDict(); }},
};

PythonMessage &MessageOf(PyObject *self)
{
    // Built on first use and shared by every instance without a message. The getters thus need no
    // null test, but they must not change the message they read.
    static PythonMessage empty{Error(), nullptr};
    PythonMessage *m = reinterpret_cast<ZVMessageObject *>(self)->msg;
    return m ? *m : empty;
}

PyObject *ZVMessage_new(PyTypeObject *type, PyObject *, PyObject *)
{
    PyObject *self = type->tp_alloc(type, 0);
    // Null marks an instance without a message; MessageOf and the dealloc both accept it.
    if (self)
        reinterpret_cast<ZVMessageObject *>(self)->msg = nullptr;
    return self;
}

// Arguments are accepted and ignored, here as in ZVMessage_new.
int ZVMessage_init(PyObject *, PyObject *, PyObject *)
{
    return 0;
}

void ZVMessage_dealloc(PyObject *self)
{
    // Deleting null does nothing, which covers instances made by calling the type.
    delete reinterpret_cast<ZVMessageObject *>(self)->msg;
    Py_TYPE(self)->tp_free(self);
}

PyObject *ZVMessage_repr(PyObject *self)
{
    return MessageOf(self).getRepr();
}

PyObject *ZVMessage_str(PyObject *self)
{
    return MessageOf(self).getText();
}

// Names in the table win over the generic look-up, and the getter runs again at each access.
PyObject *ZVMessage_getattro(PyObject *self, PyObject *name)
{
    if (PyUnicode_Check(name)) {
        const char *n = PyUnicode_AsUTF8(name);
        if (!n)
            return nullptr;
        for (const MessageAttribute &a : messageAttributes)
            if (!std::strcmp(n, a.name))
                return a.get(MessageOf(self));
    }
    return PyObject_GenericGetAttr(self, name);
}

} // namespace

PyTypeObject ZVMessageType = [] {
    // Filled field by field: every slot not named here stays zero.
    PyTypeObject t{};
    t.ob_base.ob_base.ob_refcnt = 1;
    t.tp_name = "ZVAPI.ZVMessage";
    t.tp_basicsize = sizeof(ZVMessageObject);
    t.tp_dealloc = ZVMessage_dealloc;
    t.tp_repr = ZVMessage_repr;
    t.tp_str = ZVMessage_str;
    t.tp_getattro = ZVMessage_getattro;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_doc = "ZVMessage()\n--\n\nZVMessage - errors and warnings";
    t.tp_init = ZVMessage_init;
    // This slot is what lets Python code call the type; NewZVMessage does not go through it.
    t.tp_new = ZVMessage_new;
    return t;
}();

PyObject *NewZVMessage(const Error &e, zvpy::SpecMgr *specMgr)
{
    ZVMessageObject *self = PyObject_New(ZVMessageObject, &ZVMessageType);
    if (!self)
        return nullptr;
    // PyObject_New leaves msg indeterminate, so it is set before the object can reach MessageOf or
    // the dealloc.
    self->msg = new PythonMessage(e, specMgr);
    return reinterpret_cast<PyObject *>(self);
}
