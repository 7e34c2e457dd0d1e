// Errors are values: every fallible operation returns its result or one text.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace rir {

template <class T>
using Result = std::expected<T, std::string>;

// Shorthand for the failing branch: `return fail("invalid size.");`
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The error record of the network operations and the login stores.
struct YxError {
  std::string detail;

  // What a Python caller sees: the detail alone.
  const std::string& display() const { return detail; }
  // `YxError { detail: "..." }`, used only inside internal-fault texts.
  std::string debug() const;
};

template <class T>
using YxResult = std::expected<T, YxError>;

inline std::unexpected<YxError> yx_fail(std::string text) { return std::unexpected(YxError{std::move(text)}); }

// The operating system's text for an errno value.
std::string os_error_text(int errnum);

// The text quoted with backslash escapes, as the debug forms show it.
std::string debug_quote(std::string_view text);

}  // namespace rir
