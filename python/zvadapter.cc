// ZVAdapter: translates attribute access, keyword construction and method calls into the settings
// and operations of the instance's PythonClientAPI.
#include "python/zvadapter.h"

namespace {

PyObject *AdapterNew(PyTypeObject *type, PyObject *, PyObject *)
{
    auto *self = reinterpret_cast<ZVAdapterObject *>(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    self->api = nullptr;
    return reinterpret_cast<PyObject *>(self);
}

void AdapterDealloc(PyObject *obj)
{
    Py_TYPE(obj)->tp_free(obj);
}

PyObject *AdapterRepr(PyObject *)
{
    return PyUnicode_FromString("ZVAdapter");
}

} // namespace

PyTypeObject ZVAdapterType = {
    // PyVarObject_HEAD_INIT spelt out: its trailing comma does not mix with designators.
    .ob_base = {.ob_base = {.ob_refcnt = 1, .ob_type = nullptr}, .ob_size = 0},
    .tp_name = "ZVAPI.ZVAdapter",
    .tp_basicsize = sizeof(ZVAdapterObject),
    .tp_dealloc = AdapterDealloc,
    .tp_repr = AdapterRepr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "ZVAdapter - base class for ZV",
    .tp_new = AdapterNew,
};
