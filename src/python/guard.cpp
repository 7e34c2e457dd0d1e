#include "python/guard.hpp"

#include <unistd.h>

#include "protocol/file_io.hpp"

namespace rir::py {

namespace {

// Error texts and property values may carry bytes from outside (a path from
// the environment, a store row another program wrote): what is not UTF-8
// becomes U+FFFD, so that the intended exception or value still arrives.
PyObject* decode(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

}  // namespace

std::unexpected<Failure> raise(PyObject* type, const std::string& text) {
  Ref value = Ref::steal(decode(text));
  if (value) PyErr_SetObject(type, value.get());
  return python_error();
}

Outcome to_str(std::string_view text) { return checked(decode(text)); }

PyObject* internal_fault_type() {
  static PyObject* type = nullptr;  // lives as long as the process
  if (type == nullptr)
    type = PyErr_NewExceptionWithDoc("rir.InternalFault", "A fault that ended the call.", PyExc_BaseException,
                                     nullptr);
  return type;
}

void set_failure(Failure failure) {
  if (auto* text = std::get_if<ErrorText>(&failure)) {
    raise(PyExc_Exception, text->text);
  } else if (auto* fault = std::get_if<InternalFaultText>(&failure)) {
    // Straight to the descriptor: the fault must show even if Python's streams are gone.
    const std::string line = "rir: internal fault: " + fault->text + "\n";
    (void)write_fd_all(STDERR_FILENO, line.data(), line.size());
    if (PyObject* type = internal_fault_type()) raise(type, fault->text);
  } else if (!PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, "error return without exception set");
  }
}

}  // namespace rir::py
