// Module initialisation: once per process, the "yx" folder, the logger, then
// the class YX and the function hash.
#include "python/py.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "local/platform/config_dir.hpp"
#include "local/file_util.hpp"
#include "local/path.hpp"
#include "python/func/func.hpp"
#include "python/guard.hpp"
#include "client/log.hpp"
#include "protocol/network.hpp"
#include "python/rows.hpp"
#include "python/yx.hpp"

#ifdef RIR_STATIC_CRYPTO
#include <openssl/crypto.h>
#endif

namespace rir::py {

namespace {

// Set by the first init_module that gets as far as creating its module object. A later step that
// fails does not clear it, so a second import in the same process gets ImportError.
std::atomic<bool> g_initialised{false};

// The method table is null because init_module attaches hash and YX itself, which also enters
// their names in __all__.
PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "rir", "A Python module for yurvex client.", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The count of required arguments stays at its default of 0, so both may be omitted. Building the
// row also checks at compile time that hash_to_py takes exactly two texts.
constexpr FunctionRow kHash = function<&hash_to_py>(
    "hash",
    "get file's hash value, method can be 'sha1', 'sha256', 'sha512', 'hash', default is "
    "'sha256'\ndefault:\n    file_path = \"\"\n    method = \"sha256\"",
    {text("file_path"), text("method", "sha256")});

// In this calling convention args holds nargs positional values followed by the keyword values,
// whose names are in kwnames. The first parameter is the module, which is not needed here.
PyObject* hash_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> Outcome {
    auto parsed = parse_fast(arg_descriptor(kHash), args, nargs, kwnames);
    if (!parsed) return std::unexpected(parsed.error());
    return kHash.body(*parsed);
  });
}

// Both objects are static because the function object keeps a pointer to the definition, and the
// definition points into the text.
PyMethodDef* hash_def() {
  static const std::string doc = function_doc(kHash);
  // The cast hides the real parameter list, so the flags are what tells the interpreter how to
  // call hash_entry. Change the two together.
  static PyMethodDef def = {"hash", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&hash_entry)),
                            METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
  return &def;
}

// The log folder exists afterwards, unless its path names something already there.
PyResult<std::string> log_folder() {
  auto folder = yx_folder_path();
  if (!folder) return internal_fault(folder.error());
  if (!path_exists(*folder)) {
    if (auto made = create_private_folders(*folder); !made)
      return internal_fault("failed to create log path " + *folder +
                            ", make sure you have write permission to the path.: " + made.error());
  }
  return *folder;
}

// RIR_RECV_IDLE_TIMEOUT: seconds (fractions allowed) that one wait for bytes
// from the server may last; unset, empty or 0 leaves waits unbounded.
PyResult<void> read_receive_idle_timeout() {
  const char* text = std::getenv("RIR_RECV_IDLE_TIMEOUT");
  if (text == nullptr || *text == '\0') return {};
  char* end = nullptr;
  // strtod stops at the first character it cannot use, so "2.5" ends at the terminator while "5s"
  // leaves end at the "s" and is refused.
  const double seconds = std::strtod(text, &end);
  // strtod also accepts "inf" and "nan", hence the finite check. The upper bound keeps the
  // milliseconds at 1e12 or less, well inside 64 bits.
  if (*end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > 1e9)
    return raise(PyExc_ImportError,
                 std::string("RIR_RECV_IDLE_TIMEOUT must be a number of seconds, not '") + text + "'");
  // Rounding up keeps a tiny wait from becoming 0, which would mean unbounded: 0.0004 seconds
  // gives 0.4 and then 1 ms.
  set_receive_idle_timeout(std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000))));
  return {};
}

// RIR_LOG_STDOUT=0 keeps the log lines off standard output, so that a program's
// own output stays its own; the log file gets every line either way.
bool log_to_stdout() {
  const char* value = std::getenv("RIR_LOG_STDOUT");
  return value == nullptr || std::strcmp(value, "0") != 0;
}

// Creates the list when the module has none. Only AttributeError counts as "none"; another error
// is passed on.
PyResult<void> add_to_all(PyObject* module, PyObject* name) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return python_error();
    PyErr_Clear();
    all = Ref::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) != 0) return python_error();
  }
  if (!PyList_Check(all.get()) || PyList_Append(all.get(), name) != 0) {
    PyErr_Clear();
    return internal_fault("failed to append to __all__");
  }
  return {};
}

PyResult<void> add_named(PyObject* module, const char* attr, PyObject* value, PyObject* name) {
  if (auto r = add_to_all(module, name); !r) return r;
  if (PyObject_SetAttrString(module, attr, value) != 0) return python_error();
  return {};
}

// The settings and the logger come before the class and the function, so a bad timeout or an
// unusable log folder fails the import early. On each early return the Ref releases the module.
Outcome init_module() {
  Ref module = Ref::steal(PyModule_Create2(&g_module, 1013));
  if (!module) return python_error();
  if (g_initialised.exchange(true))
    return raise(PyExc_ImportError, "rir may be initialised only once per interpreter process");
#ifdef RIR_STATIC_CRYPTO
  // Our own libcrypto, linked in: the target machine's OpenSSL configuration is not ours to read.
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) return internal_fault("failed to initialize libcrypto");
#endif

  if (auto r = read_receive_idle_timeout(); !r) return std::unexpected(r.error());
  auto folder = log_folder();
  if (!folder) return std::unexpected(folder.error());
  if (auto r = install_logger(*folder + "/rir.log", log_to_stdout()); !r)
    return internal_fault(r.error());

  auto type = create_yx_type();
  if (!type) return std::unexpected(type.error());
  Ref yx_name = Ref::steal(PyUnicode_FromString("YX"));
  if (!yx_name) return python_error();
  if (auto r = add_named(module.get(), "YX", reinterpret_cast<PyObject*>(*type), yx_name.get()); !r)
    return std::unexpected(r.error());

  Ref module_name = Ref::steal(PyModule_GetNameObject(module.get()));
  if (!module_name) return python_error();
  Ref hash = Ref::steal(PyCFunction_NewEx(hash_def(), module.get(), module_name.get()));
  if (!hash) return python_error();
  // The name is read back from the function object, so the entry in __all__ matches the name in
  // hash_def.
  Ref hash_name = Ref::steal(PyObject_GetAttrString(hash.get(), "__name__"));
  if (!hash_name) return python_error();
  if (auto r = add_named(module.get(), "hash", hash.get(), hash_name.get()); !r) return std::unexpected(r.error());
  return module;
}

}  // namespace

}  // namespace rir::py

// The import system looks this symbol up as PyInit_ plus the module name, so it must change along
// with the name in g_module.
PyMODINIT_FUNC PyInit_rir() {
  return rir::py::guarded([] { return rir::py::init_module(); });
}
