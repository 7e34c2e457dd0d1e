/*
 * Turns the arguments of a Python call into a list of C++ values, guided by an ArgDescriptor. Both
 * entry points first place borrowed object pointers into one slot per parameter, positional ones
 * before keywords, then check that the required slots are filled, and only then convert. A missing
 * argument or a wrong name is thus reported before a wrong type. Failures travel back as
 * unexpected results, mostly with a Python exception already set.
 */
#include "python/args.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace rir::py {

namespace {

// The borrowed value given for each parameter, or null.
using Slots = std::array<PyObject*, kMaxParams>;

// Gives "Owner.method()" or, without an owner, "method()", for use at the front of error messages.
std::string qualified(const ArgDescriptor& sig) {
  std::string name = sig.owner != nullptr ? std::string(sig.owner) + "." + sig.method : std::string(sig.method);
  return name + "()";
}

std::unexpected<Failure> type_error(const std::string& text) { return raise(PyExc_TypeError, text); }

const char* type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

// Finds the parameter index for a keyword by a linear search over the names.
PyResult<std::size_t> find_param(const ArgDescriptor& sig, PyObject* key) {
  Py_ssize_t len = 0;
  const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &len) : nullptr;
  if (name == nullptr) {
    // Two cases give a null name: a str that cannot be encoded as UTF-8, such as one with a lone
    // surrogate, leaves an exception set that must be kept; a key that is not a str leaves none.
    if (PyErr_Occurred()) return python_error();
    return type_error(qualified(sig) + " keywords must be strings");
  }
  const std::string_view wanted(name, static_cast<std::size_t>(len));
  for (std::size_t i = 0; i < sig.count(); ++i)
    if (wanted == sig.params[i].name) return i;
  return type_error(qualified(sig) + " got an unexpected keyword argument '" + std::string(wanted) + "'");
}

PyResult<void> fill_positional(const ArgDescriptor& sig, Slots& slots, PyObject* const* args, Py_ssize_t nargs) {
  const std::size_t count = sig.count();
  if (nargs < 0 || static_cast<std::size_t>(nargs) > count)
    return type_error(qualified(sig) + " takes at most " + std::to_string(count) + " argument" +
                      (count == 1 ? "" : "s") + " (" + std::to_string(nargs) + " given)");
  // Stores the pointers without taking references, so the caller's arguments must stay alive until
  // conversion is done. The check above keeps the index within the descriptor's count, which must
  // itself not exceed kMaxParams.
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[static_cast<std::size_t>(i)] = args[i];
  return {};
}

PyResult<void> fill_keyword(const ArgDescriptor& sig, Slots& slots, PyObject* key, PyObject* value) {
  auto index = find_param(sig, key);
  if (!index) return std::unexpected(index.error());
  // A filled slot means the parameter already has a value. Positions are shown from 1, so index 0
  // is reported as position 1.
  if (slots[*index] != nullptr)
    return type_error("argument for " + qualified(sig) + " given by name ('" + sig.params[*index].name +
                      "') and position (" + std::to_string(*index + 1) + ")");
  slots[*index] = value;
  return {};
}

PyResult<void> check_required(const ArgDescriptor& sig, const Slots& slots) {
  std::string missing;
  std::size_t n = 0;
  // Required parameters are the first sig.required entries, so optional ones must come after them
  // in a descriptor. All gaps are collected, giving for example "missing 2 required arguments:
  // 'a', 'b'".
  for (std::size_t i = 0; i < sig.required; ++i) {
    if (slots[i] != nullptr) continue;
    missing += (n++ == 0 ? "'" : ", '") + std::string(sig.params[i].name) + "'";
  }
  if (n == 0) return {};
  return type_error(qualified(sig) + " missing " + std::to_string(n) + " required argument" + (n == 1 ? "" : "s") +
                    ": " + missing);
}

// Each kind must yield the same alternative of Value that convert yields for it, so that readers
// of Args need not know whether the argument was given.
Value default_value(const Param& p) {
  switch (p.kind) {
    case Kind::text: return std::string(p.text_default);
    case Kind::opt_text: return std::optional<std::string>{};
    case Kind::text_list: return std::vector<std::string>{};
    case Kind::int_list: return std::vector<std::int64_t>{};
    case Kind::boolean: return false;
    case Kind::integer: return p.int_default;
  }
  return std::string();
}

// A TypeError becomes a new one with the parameter named in front.
std::unexpected<Failure> prefix_type_error(const char* name) {
  // Other exceptions, such as an OverflowError from a large integer, pass through unchanged.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return python_error();
  PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
  // Fetching clears the pending exception, so that PyObject_Str can run cleanly, and hands over
  // three references, which the Refs below release.
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  Ref t = Ref::steal(type), v = Ref::steal(value), tb = Ref::steal(trace);
  Ref text = Ref::steal(v ? PyObject_Str(v.get()) : PyUnicode_FromString(""));
  if (!text) return python_error();
  PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, text.get());
  return python_error();
}

PyResult<Args> convert_all(const ArgDescriptor& sig, const Slots& slots) {
  std::vector<Value> values;
  values.reserve(sig.count());
  for (std::size_t i = 0; i < sig.count(); ++i) {
    const Param& p = sig.params[i];
    // Null means not given. An explicit None is a real object and goes to convert, which accepts
    // it for opt_text.
    if (slots[i] == nullptr) {
      values.push_back(default_value(p));
      continue;
    }
    auto value = convert(p.kind, slots[i]);
    if (!value) {
      if (std::holds_alternative<PythonError>(value.error())) return prefix_type_error(p.name);
      return std::unexpected(value.error());
    }
    values.push_back(std::move(*value));
  }
  return Args(std::move(values));
}

PyResult<std::int64_t> as_integer(PyObject* value) {
  // Accepts ints and objects with __index__, and refuses floats instead of truncating them. A bool
  // is an int in Python, so True becomes 1.
  Ref index = Ref::steal(PyNumber_Index(value));
  if (!index) return python_error();
  const long long n = PyLong_AsLongLong(index.get());
  // -1 is also a valid result, so only a pending exception tells an error from the number.
  if (n == -1 && PyErr_Occurred()) return python_error();
  return static_cast<std::int64_t>(n);
}

// A str is a sequence of str, which is never what a caller means by a list.
template <class T, class Each>
PyResult<std::vector<T>> as_list(PyObject* value, const char* element, Each each) {
  if (PyUnicode_Check(value)) return type_error(std::string("expected a list of ") + element + ", got str");
  if (!PySequence_Check(value))
    return type_error(std::string("expected a sequence of ") + element + ", got " + type_name(value));
  std::vector<T> out;
  // Only a capacity hint, and a length may lie: a failed or huge one must not
  // fail the call, so the reservation is capped.
  constexpr Py_ssize_t kMaxReserve = 4096;
  const Py_ssize_t hint = PySequence_Size(value);
  if (hint < 0)
    PyErr_Clear();
  else
    out.reserve(static_cast<std::size_t>(std::min(hint, kMaxReserve)));
  Ref iter = Ref::steal(PyObject_GetIter(value));
  if (!iter) return python_error();
  // PyIter_Next returns a new reference, which the Ref releases after each round. It returns null
  // both at the end and on an error, hence the check after the loop.
  while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
    auto converted = each(item.get());
    if (!converted) return std::unexpected(converted.error());
    out.push_back(std::move(*converted));
  }
  if (PyErr_Occurred()) return python_error();
  return out;
}

}  // namespace

PyResult<std::string> as_text(PyObject* value) {
  if (!PyUnicode_Check(value)) return type_error(std::string("expected str, got ") + type_name(value));
  Py_ssize_t len = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &len);
  if (data == nullptr) return python_error();
  // The length is passed along, so embedded zero characters are kept. The copy no longer depends
  // on the Python object.
  return std::string(data, static_cast<std::size_t>(len));
}

PyResult<Value> convert(Kind kind, PyObject* value) {
  // Lifts a typed result into a Value, passing an error on unchanged.
  auto wrap = [](auto r) -> PyResult<Value> {
    if (!r) return std::unexpected(r.error());
    return Value(std::move(*r));
  };
  switch (kind) {
    case Kind::text: return wrap(as_text(value));
    case Kind::opt_text:
      if (value == Py_None) return Value(std::optional<std::string>{});
      if (auto t = as_text(value); t) return Value(std::optional<std::string>(std::move(*t)));
      else return std::unexpected(t.error());
    case Kind::text_list: return wrap(as_list<std::string>(value, "str", as_text));
    case Kind::int_list: return wrap(as_list<std::int64_t>(value, "int", as_integer));
    case Kind::boolean:
      // Only True and False are accepted; 1, 0 or other truthy objects are a TypeError.
      if (!PyBool_Check(value)) return type_error(std::string("expected bool, got ") + type_name(value));
      return Value(value == Py_True);
    case Kind::integer: return wrap(as_integer(value));
  }
  return type_error("unknown argument kind");
}

// Takes the vectorcall layout: nargs positional values, then one value for each name in kwnames,
// in the same order. kwnames may be null when there are no keywords.
PyResult<Args> parse_fast(const ArgDescriptor& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Slots slots{};
  if (auto r = fill_positional(sig, slots, args, nargs); !r) return std::unexpected(r.error());
  const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t i = 0; i < nkw; ++i)
    if (auto r = fill_keyword(sig, slots, PyTuple_GET_ITEM(kwnames, i), args[nargs + i]); !r)
      return std::unexpected(r.error());
  if (auto r = check_required(sig, slots); !r) return std::unexpected(r.error());
  return convert_all(sig, slots);
}

// Takes the classic tuple and dict form, either of which may be null, and then follows the same
// steps as parse_fast.
PyResult<Args> parse_tuple(const ArgDescriptor& sig, PyObject* args, PyObject* kwargs) {
  Slots slots{};
  const Py_ssize_t nargs = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
  PyObject* const* items = args != nullptr ? &PyTuple_GET_ITEM(args, 0) : nullptr;
  if (auto r = fill_positional(sig, slots, items, nargs); !r) return std::unexpected(r.error());
  if (kwargs != nullptr) {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    // Key and value are borrowed from the dict, which must not change during the loop; the slots
    // go on pointing at its values afterwards.
    while (PyDict_Next(kwargs, &pos, &key, &value))
      if (auto r = fill_keyword(sig, slots, key, value); !r) return std::unexpected(r.error());
  }
  if (auto r = check_required(sig, slots); !r) return std::unexpected(r.error());
  return convert_all(sig, slots);
}

}  // namespace rir::py
