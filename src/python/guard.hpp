// The entry guard: every entry from Python runs its body through `guarded`,
// which turns the body's outcome into the interpreter's convention.
#pragma once

#include "python/py.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "protocol/interrupt.hpp"

namespace rir::py {

// The Python error indicator is already set.
struct PythonError {};
// A command's or the module's error text: raised as `Exception(text)`.
struct ErrorText {
  std::string text;
};
// A fault that ends the call: raised as `InternalFault(text)`.
struct InternalFaultText {
  std::string text;
};

using Failure = std::variant<PythonError, ErrorText, InternalFaultText>;

template <class T>
using PyResult = std::expected<T, Failure>;
using Outcome = PyResult<Ref>;

inline std::unexpected<Failure> python_error() { return std::unexpected(Failure{PythonError{}}); }
inline std::unexpected<Failure> error_text(std::string text) {
  return std::unexpected(Failure{ErrorText{std::move(text)}});
}
inline std::unexpected<Failure> internal_fault(std::string text) {
  return std::unexpected(Failure{InternalFaultText{std::move(text)}});
}
// Sets `type(text)` and reports it as already set. Like to_str, decodes bytes
// that are not UTF-8 as U+FFFD.
std::unexpected<Failure> raise(PyObject* type, const std::string& text);

// A new reference, or a failure when the interpreter could not make one.
inline Outcome checked(PyObject* o) {
  if (o == nullptr) return python_error();
  return Ref::steal(o);
}
// A C++ text as a Python str, for error texts and properties.
Outcome to_str(std::string_view text);

// The exception type of internal faults, created on first need; a borrowed
// reference, or null with the creation's error set.
PyObject* internal_fault_type();

// Sets the Python exception of a failure; the fault text also goes to standard error.
void set_failure(Failure failure);

// The interpreter lock released for the extent of a scope. On the main
// thread, the scope's waits and long loops run the signal handlers (taking
// the lock for that moment only); the first handler that raises ends them,
// and its exception is the one the entry raises, whatever the body gives.
class ReleasedLock {
 public:
  ReleasedLock();
  ~ReleasedLock();
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;

  class SignalCheck;

 private:
  PyThreadState* saved_;
  std::unique_ptr<SignalCheck> check_;
  std::optional<InterruptScope> scope_;
};

// f() run with the lock released: f must not touch Python objects, which
// holds for everything of the client and local layers.
template <class F>
decltype(auto) without_lock(F&& f) {
  ReleasedLock released;
  return std::forward<F>(f)();
}

// Whether a signal handler raised during this thread's call; then its
// exception is set again and the call's outcome is dropped.
bool restore_signal_exception();

// Runs body (a callable giving an Outcome); a new reference, or null with the
// exception set. C++ exceptions end as internal faults.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    Outcome outcome = body();
    if (restore_signal_exception()) return nullptr;
    if (outcome) return outcome->release();
    set_failure(std::move(outcome.error()));
  } catch (const std::exception& e) {
    if (!restore_signal_exception()) set_failure(InternalFaultText{e.what()});
  } catch (...) {
    if (!restore_signal_exception()) set_failure(InternalFaultText{"unknown fault"});
  }
  return nullptr;
}

// The same for the entries that answer 0 or -1 (property setters).
template <class Body>
int guarded_status(Body&& body) noexcept {
  PyObject* done = guarded([&]() -> Outcome {
    PyResult<void> outcome = body();
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return Ref::borrow(Py_None);
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

}  // namespace rir::py
