// Argument descriptors and the six kinds of argument. A method's parameters
// are data (name, kind, default); one engine fills, checks and converts them.
#pragma once

#include "python/guard.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace rir::py {

enum class Kind : std::uint8_t { text, opt_text, text_list, int_list, boolean, integer };

struct Param {
  const char* name = nullptr;
  Kind kind = Kind::text;
  const char* text_default = "";
  std::int64_t int_default = 0;
};

// Optional texts default to None, lists to empty, flags to false.
constexpr Param text(const char* name, const char* def = "") { return {name, Kind::text, def, 0}; }
constexpr Param opt_text(const char* name) { return {name, Kind::opt_text, "", 0}; }
constexpr Param text_list(const char* name) { return {name, Kind::text_list, "", 0}; }
constexpr Param int_list(const char* name) { return {name, Kind::int_list, "", 0}; }
constexpr Param boolean(const char* name) { return {name, Kind::boolean, "", 0}; }
constexpr Param integer(const char* name, std::int64_t def = 0) { return {name, Kind::integer, "", def}; }

inline constexpr std::size_t kMaxParams = 7;

// Parameters in order; the first `required` must be given. Every parameter
// may come by position or by keyword.
struct ArgDescriptor {
  const char* owner = nullptr;  // "YX", or null for a module function
  const char* method = nullptr;
  std::array<Param, kMaxParams> params{};
  std::size_t required = 0;

  constexpr std::size_t count() const {
    std::size_t n = 0;
    while (n < kMaxParams && params[n].name != nullptr) ++n;
    return n;
  }
};

using Value = std::variant<std::string, std::optional<std::string>, std::vector<std::string>,
                           std::vector<std::int64_t>, bool, std::int64_t>;

// The converted arguments, by parameter position.
class Args {
 public:
  Args() = default;
  explicit Args(std::vector<Value> values) : values_(std::move(values)) {}

  const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  const std::optional<std::string>& opt_text(std::size_t i) const {
    return std::get<std::optional<std::string>>(values_.at(i));
  }
  const std::vector<std::string>& text_list(std::size_t i) const {
    return std::get<std::vector<std::string>>(values_.at(i));
  }
  const std::vector<std::int64_t>& int_list(std::size_t i) const {
    return std::get<std::vector<std::int64_t>>(values_.at(i));
  }
  bool boolean(std::size_t i) const { return std::get<bool>(values_.at(i)); }
  std::int64_t integer(std::size_t i) const { return std::get<std::int64_t>(values_.at(i)); }
  // The value moved out, for a typed body's parameter.
  template <class T>
  T take(std::size_t i) {
    return std::get<T>(std::move(values_.at(i)));
  }

 private:
  std::vector<Value> values_;
};

// The fast-call convention: positional values, then the keyword values whose
// names are in `kwnames`.
PyResult<Args> parse_fast(const ArgDescriptor& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// The classic convention of a constructor: a tuple and a dict (either may be null).
PyResult<Args> parse_tuple(const ArgDescriptor& sig, PyObject* args, PyObject* kwargs);

// One value of a kind; a TypeError here is the unprefixed one.
PyResult<Value> convert(Kind kind, PyObject* value);
PyResult<std::string> as_text(PyObject* value);

}  // namespace rir::py
