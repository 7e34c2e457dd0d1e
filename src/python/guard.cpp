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

// The exception a signal handler raised during this thread's call.
struct PendingSignal {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
};
thread_local PendingSignal t_pending;

}  // namespace

// Runs the handlers of signals that arrived, with the lock taken back for
// that moment; keeps the exception of one that raised.
class ReleasedLock::SignalCheck final : public Interruption {
 public:
  explicit SignalCheck(PyThreadState*& saved) : saved_(saved) {}

  bool requested() override {
    PyEval_RestoreThread(saved_);
    const bool raised = PyErr_CheckSignals() != 0;
    if (raised) {
      PendingSignal& p = t_pending;
      Py_CLEAR(p.type);
      Py_CLEAR(p.value);
      Py_CLEAR(p.traceback);
      PyErr_Fetch(&p.type, &p.value, &p.traceback);
    }
    saved_ = PyEval_SaveThread();
    return raised;
  }

 private:
  PyThreadState*& saved_;
};

ReleasedLock::ReleasedLock() {
  // Python runs signal handlers on the main thread only, so a call from any
  // other thread is never interrupted, as for the interpreter's own calls.
  if (_PyOS_IsMainThread()) {
    check_ = std::make_unique<SignalCheck>(saved_);
    scope_.emplace(check_.get());
  }
  saved_ = PyEval_SaveThread();
}

ReleasedLock::~ReleasedLock() {
  scope_.reset();
  PyEval_RestoreThread(saved_);
}

bool restore_signal_exception() {
  PendingSignal& p = t_pending;
  if (p.type == nullptr) return false;
  PyErr_Restore(std::exchange(p.type, nullptr), std::exchange(p.value, nullptr), std::exchange(p.traceback, nullptr));
  return true;
}

std::unexpected<Failure> raise(PyObject* type, const std::string& text) {
  Ref value = Ref::steal(decode(text));
  if (value) PyErr_SetObject(type, value.get());
  return python_error();
}

Outcome to_str(std::string_view text) { return checked(decode(text)); }

PyObject* internal_fault_type() {
  static PyObject* type = nullptr;  // lives as long as the process
  // A failed creation leaves null here, so the next call tries again.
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
