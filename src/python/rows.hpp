// Method rows: a method's name, docstring, hold and parameters as data, bound
// to one typed body. The body's parameter types are the signature; the row's
// parameter kinds are checked against them when the row is built, so a row and
// a body that disagree do not compile:
//
//   method<&add_result_to_py>("add", "add files", S,
//                             {text_list("path_list"), text("rgx"), integer("pending", -1)})
//
// with  Outcome add_result_to_py(Client&, std::vector<std::string>, std::string, std::int64_t).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/args.hpp"
#include "python/guard.hpp"
#include "python/yx.hpp"

namespace rir::py {

// The kind of argument that converts to each parameter type.
template <class T>
struct KindOf;
template <>
struct KindOf<std::string> : std::integral_constant<Kind, Kind::text> {};
template <>
struct KindOf<std::optional<std::string>> : std::integral_constant<Kind, Kind::opt_text> {};
template <>
struct KindOf<std::vector<std::string>> : std::integral_constant<Kind, Kind::text_list> {};
template <>
struct KindOf<std::vector<std::int64_t>> : std::integral_constant<Kind, Kind::int_list> {};
template <>
struct KindOf<bool> : std::integral_constant<Kind, Kind::boolean> {};
template <>
struct KindOf<std::int64_t> : std::integral_constant<Kind, Kind::integer> {};

namespace rows_detail {

template <class... A>
struct ParamTypes {
  using Tuple = std::tuple<std::remove_cvref_t<A>...>;
  static constexpr std::size_t arity = sizeof...(A);
  static constexpr std::array<Kind, sizeof...(A)> kinds{KindOf<std::remove_cvref_t<A>>::value...};
};

// A body either takes the client first (methods) or not (static methods,
// module functions, the constructor).
template <class F>
struct BodyTraits;
template <class... A>
struct BodyTraits<Outcome (*)(Client&, A...)> : ParamTypes<A...> {
  static constexpr bool takes_client = true;
};
template <class... A>
struct BodyTraits<Outcome (*)(A...)> : ParamTypes<A...> {
  static constexpr bool takes_client = false;
};

// Reached only at compile time, where calling it stops the build.
inline void row_and_body_disagree() {}

template <auto Fn>
consteval std::array<Param, kMaxParams> checked_params(std::initializer_list<Param> params, std::size_t required) {
  using T = BodyTraits<decltype(Fn)>;
  if (params.size() != T::arity || params.size() > kMaxParams || required > params.size()) row_and_body_disagree();
  std::array<Param, kMaxParams> out{};
  std::size_t i = 0;
  for (const Param& p : params) {
    if (p.kind != T::kinds[i]) row_and_body_disagree();
    out[i++] = p;
  }
  return out;
}

// Moves each converted argument into the body's parameter of the same position.
template <auto Fn>
Outcome invoke(Client* client, Args& args) {
  using T = BodyTraits<decltype(Fn)>;
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> Outcome {
    if constexpr (T::takes_client)
      return Fn(*client, args.take<std::tuple_element_t<I, typename T::Tuple>>(I)...);
    else
      return Fn(args.take<std::tuple_element_t<I, typename T::Tuple>>(I)...);
  }(std::make_index_sequence<T::arity>{});
}

}  // namespace rows_detail

// How the interpreter calls a method.
enum class Call : std::uint8_t {
  static_noargs,  // on the class or an object; no receiver
  noargs,         // the interpreter refuses any argument
  fast,           // fast call with keywords, parsed by the row's ArgDescriptor
};

// The body a row runs once its receiver, hold and arguments stand: the
// client's fields (null for a static method) and the converted arguments.
using Body = Outcome (*)(Client* client, Args& args);

struct MethodRow {
  const char* name;
  const char* description;  // the docstring after the text signature
  Call call;
  HoldKind hold;
  std::array<Param, kMaxParams> params;
  std::size_t required;
  Body body;
  const char* signature;  // a text signature other than the one the parameters give, or null
};

// A method of YX. A body without the client is a static method; one without
// parameters takes no arguments at all.
template <auto Fn>
consteval MethodRow method(const char* name, const char* description, HoldKind hold,
                           std::initializer_list<Param> params = {}, std::size_t required = 0,
                           const char* signature = nullptr) {
  using T = rows_detail::BodyTraits<decltype(Fn)>;
  const Call call = !T::takes_client ? Call::static_noargs : T::arity == 0 ? Call::noargs : Call::fast;
  if (call == Call::static_noargs && T::arity != 0) rows_detail::row_and_body_disagree();
  return {name,
          description,
          call,
          hold,
          rows_detail::checked_params<Fn>(params, required),
          required,
          &rows_detail::invoke<Fn>,
          signature};
}

// A module function (or the constructor): no receiver, no hold.
struct FunctionRow {
  const char* name;
  const char* description;
  std::array<Param, kMaxParams> params;
  std::size_t required;
  Outcome (*body)(Args& args);
};

template <auto Fn>
consteval FunctionRow function(const char* name, const char* description, std::initializer_list<Param> params,
                               std::size_t required = 0) {
  static_assert(!rows_detail::BodyTraits<decltype(Fn)>::takes_client, "a function has no receiver");
  return {name, description, rows_detail::checked_params<Fn>(params, required), required,
          [](Args& args) { return rows_detail::invoke<Fn>(nullptr, args); }};
}

// The text signature, "\n--\n\n" and the description.
std::string method_doc(const char* owner, const MethodRow& row);
std::string function_doc(const FunctionRow& row);
ArgDescriptor arg_descriptor(const char* owner, const MethodRow& row);
ArgDescriptor arg_descriptor(const FunctionRow& row);

}  // namespace rir::py
