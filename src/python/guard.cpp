#include "python/guard.hpp"

#include <unistd.h>

namespace rir::py {

namespace {

// Straight to the descriptor: the fault must show even if Python's streams are gone.
void write_stderr(const std::string& line) {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::unexpected<Failure> raise(PyObject* type, const std::string& text) {
  Ref value = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
  if (value) PyErr_SetObject(type, value.get());
  return python_error();
}

Outcome to_str(std::string_view text) {
  return checked(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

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
    write_stderr("rir: internal fault: " + fault->text + "\n");
    if (PyObject* type = internal_fault_type()) raise(type, fault->text);
  } else if (!PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, "error return without exception set");
  }
}

}  // namespace rir::py
