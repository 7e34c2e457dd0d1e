/*
 * Builds the Python class YX as a heap type and supplies what its methods and properties share:
 * the type check, the holds and the docstrings. An access from Python goes through receiver, then
 * Hold::take, and only then reaches the client's texts; the hold ends with its scope. new_yx and
 * receiver both depend on g_type, so create_yx_type has to succeed first. The hold count is a
 * plain integer, so changes to it rely on the interpreter lock.
 */
#include "python/yx.hpp"

#include <cstddef>
#include <new>

#include "python/func/func.hpp"
#include "python/methods.hpp"
#include "python/rows.hpp"

namespace rir::py {

namespace {

PyTypeObject* g_type = nullptr;  // one per process, never released

// Supplies parsing rules and the body only. Its empty description is not shown to users, because
// the class docstring is written out in create_yx_type.
constexpr FunctionRow kConstructor =
    function<&construct_yx>("YX", "", {text("port"), text("user"), text("workspace"), text("password")});

PyObject* yx_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> Outcome {
    auto parsed = parse_tuple(arg_descriptor(kConstructor), args, kwargs);
    if (!parsed) return std::unexpected(parsed.error());
    return kConstructor.body(*parsed);
  });
}

// Undoes new_yx in reverse. The type is read first because self is gone after tp_free, and the
// destructor is called by hand because tp_free releases memory without running it.
void yx_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<YxObject*>(self)->client.~Client();
  type->tp_free(self);
  Py_DECREF(type);  // instances of a heap type hold their type
}

// The closure of a property is the offset of its field in Client.
std::string& field(YxObject* obj, void* closure) {
  return *reinterpret_cast<std::string*>(reinterpret_cast<char*>(&obj->client) + reinterpret_cast<std::size_t>(closure));
}

// Fails with "Already mutably borrowed" while an exclusive hold is out, for example during
// connect.
PyObject* get_field(PyObject* self, void* closure) {
  return guarded([&]() -> Outcome {
    auto obj = receiver(self, "property");
    if (!obj) return std::unexpected(obj.error());
    auto hold = Hold::take(*obj, HoldKind::shared);
    if (!hold) return std::unexpected(hold.error());
    return to_str(field(*obj, closure));
  });
}

int set_field(PyObject* self, PyObject* value, void* closure) {
  return guarded_status([&]() -> PyResult<void> {
    auto obj = receiver(self, "property");
    if (!obj) return std::unexpected(obj.error());
    auto hold = Hold::take(*obj, HoldKind::exclusive);
    if (!hold) return std::unexpected(hold.error());
    // The interpreter calls the setter with a null value for "del obj.port".
    if (value == nullptr) return raise(PyExc_AttributeError, "can't delete attribute");
    // Converted before the assignment, so a value that is refused leaves the old text in place.
    auto converted = as_text(value);
    if (!converted) return std::unexpected(converted.error());
    field(*obj, closure) = std::move(*converted);
    return {};
  });
}

// Measures the distance on a real object, because offsetof needs a member's name and cannot take a
// pointer to member.
void* offset_of(std::string Client::*member) {
  static const Client probe{};
  return reinterpret_cast<void*>(reinterpret_cast<const char*>(&(probe.*member)) -
                                 reinterpret_cast<const char*>(&probe));
}

// Static because the property descriptors keep pointers into this table. The password and uid
// fields have no entry and so no property.
PyGetSetDef* getsets() {
  static PyGetSetDef defs[] = {
      {"port", get_field, set_field, "", offset_of(&Client::port)},
      {"user", get_field, set_field, "", offset_of(&Client::user)},
      {"workspace", get_field, set_field, "", offset_of(&Client::workspace)},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  return defs;
}

}  // namespace

// With two shared holds the count is 2 and an exclusive request fails; at -1 both kinds fail. The
// Hold keeps a plain pointer without a reference, so the object must outlive it.
PyResult<Hold> Hold::take(YxObject* obj, HoldKind kind) {
  if (kind == HoldKind::exclusive) {
    if (obj->holds != 0) return raise(PyExc_RuntimeError, "Already borrowed");
    obj->holds = -1;
  } else {
    if (obj->holds < 0) return raise(PyExc_RuntimeError, "Already mutably borrowed");
    ++obj->holds;
  }
  return Hold(obj);
}

// A Hold that was moved from has a null pointer and gives nothing back. The sign of the count
// tells which kind is ending: -1 goes to 0, 2 goes to 1.
Hold::~Hold() {
  if (obj_ == nullptr) return;
  if (obj_->holds < 0)
    obj_->holds = 0;
  else
    --obj_->holds;
}

PyTypeObject* yx_type() { return g_type; }

PyResult<PyTypeObject*> create_yx_type() {
  if (g_type != nullptr) return g_type;
  // The slot array may be local, but the method and property tables it points to must last as long
  // as the type.
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("YX(port, user, workspace, password, /)\n--\n\n")},
      {Py_tp_new, reinterpret_cast<void*>(yx_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(yx_dealloc)},
      {Py_tp_methods, yx_method_defs()},
      {Py_tp_getset, getsets()},
      {0, nullptr},
  };
  // Not a base type: the class cannot be subclassed. Created as "rir.YX" so that
  // it gets its __module__ (a dotless name draws a deprecation warning), then
  // named plain "YX".
  PyType_Spec sig{"rir.YX", sizeof(YxObject), 0, Py_TPFLAGS_DEFAULT, slots};
  PyObject* type = PyType_FromSpec(&sig);
  if (type == nullptr) return python_error();
  Ref name = Ref::steal(PyUnicode_FromString("YX"));
  if (!name || PyObject_SetAttrString(type, "__name__", name.get()) != 0) {
    Py_DECREF(type);
    return python_error();
  }
  // Set only once the type is complete, and takes over its one reference. After a failure above it
  // stays null, so a later call starts afresh.
  g_type = reinterpret_cast<PyTypeObject*>(type);
  return g_type;
}

// The result is the same object with no reference added, so it is valid only while the caller
// keeps self alive.
PyResult<YxObject*> receiver(PyObject* self, const char* what) {
  if (g_type == nullptr || self == nullptr || !PyObject_TypeCheck(self, g_type))
    return raise(PyExc_TypeError, std::string(what) + " requires a 'YX' object but received '" +
                                      (self != nullptr ? Py_TYPE(self)->tp_name : "nothing") + "'");
  return reinterpret_cast<YxObject*>(self);
}

Outcome new_yx(Client client) {
  if (g_type == nullptr) return internal_fault("the class YX is not initialised");
  PyObject* self = g_type->tp_alloc(g_type, 0);
  if (self == nullptr) return python_error();
  auto* obj = reinterpret_cast<YxObject*>(self);
  // tp_alloc returns zeroed memory, not a constructed Client, so the fields are built in place.
  new (&obj->client) Client(std::move(client));
  obj->holds = 0;
  return Ref::steal(self);
}

namespace {

std::string doc_of(const std::string& signature, const char* description) {
  return signature + "\n--\n\n" + description;
}

// "name(self, a, b, /)", or "name(a, b, /)" without a receiver.
std::string signature_of(const char* name, bool with_self, const std::array<Param, kMaxParams>& params) {
  // Unused places in the parameter array have a null name and are skipped. The lock row gives
  // "lock(self, path_list, pending_list, rgx, /)".
  std::string sig = std::string(name) + "(";
  if (with_self) sig += "self, ";
  for (const Param& p : params)
    if (p.name != nullptr) sig += std::string(p.name) + ", ";
  return sig + "/)";
}

}  // namespace

std::string method_doc(const char* owner, const MethodRow& row) {
  // A row's own signature wins. new_with_default needs one, as it has neither receiver nor
  // parameters and would otherwise read "new_with_default(/)".
  if (row.signature != nullptr) return doc_of(row.signature, row.description);
  return doc_of(signature_of(row.name, owner != nullptr && row.call != Call::static_noargs, row.params),
                row.description);
}

std::string function_doc(const FunctionRow& row) {
  return doc_of(signature_of(row.name, false, row.params), row.description);
}

ArgDescriptor arg_descriptor(const char* owner, const MethodRow& row) {
  return ArgDescriptor{owner, row.name, row.params, row.required};
}

ArgDescriptor arg_descriptor(const FunctionRow& row) { return ArgDescriptor{nullptr, row.name, row.params, row.required}; }

}  // namespace rir::py
