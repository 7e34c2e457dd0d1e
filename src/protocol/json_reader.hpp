// The typed JSON reader behind every reply record and payload.
//
// The C++ type picks the rule: std::string (text), std::int64_t, std::uint64_t,
// bool, std::optional<T> (null or T; a missing key in an object form),
// std::vector<T> (an array of T), std::pair<A, B> (an array of exactly two),
// an enumeration with a JsonEnumOf specialisation (a variant name), and
// records. A record lists its fields once:
//
//   struct FindItem {
//     std::string path;
//     bool latest_is_deleted = false;
//     static constexpr std::string_view json_name = "FindItem";
//     static constexpr auto fields() {
//       return std::tuple{json_field("path", &FindItem::path),
//                         json_field("latest_is_deleted", &FindItem::latest_is_deleted)};
//     }
//   };
//
// and is read from an object (any key order, undeclared keys skipped, a
// duplicate key or a missing required one failing) or from an array of one
// element per field in declaration order. A field is required unless it is an
// optional. One engine (json_reader.cpp) applies the rules; the templates here
// only describe the types to it.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/error.hpp"

namespace rir {

namespace json_detail {
template <class T> inline constexpr bool is_optional_v = false;
template <class T> inline constexpr bool is_optional_v<std::optional<T>> = true;
}  // namespace json_detail

// One field of a reply record: its key, its member, and whether the key must be present.
template <class R, class M>
struct JsonField {
  std::string_view key;
  M R::*member;
  bool required;
};

template <class R, class M>
constexpr JsonField<R, M> json_field(std::string_view key, M R::*member) {
  return {key, member, !json_detail::is_optional_v<M>};
}

// How the reader knows a record: its name in failure descriptions ("struct
// <name>") and its field table. A record with `json_name` and `fields()` needs
// nothing more; one declared elsewhere is described by specialising this.
template <class R> struct JsonRecordOf;
template <class R>
  requires requires { R::json_name; R::fields(); }
struct JsonRecordOf<R> {
  static constexpr std::string_view name = R::json_name;
  static constexpr auto fields() { return R::fields(); }
};

template <class R>
concept JsonRecord = requires {
  { JsonRecordOf<R>::name } -> std::convertible_to<std::string_view>;
  JsonRecordOf<R>::fields();
};

// An enumeration read as one of its variant names: a string holding the name,
// or an object whose only key is the name and whose value is null.
// Specialise with: name, names (array of std::string_view), from_index(i).
template <class E> struct JsonEnumOf;

template <class E>
concept JsonEnum = std::is_enum_v<E> && requires(std::size_t i) {
  { JsonEnumOf<E>::name } -> std::convertible_to<std::string_view>;
  JsonEnumOf<E>::names.size();
  { JsonEnumOf<E>::from_index(i) } -> std::same_as<E>;
};

namespace json_detail {

enum class Kind : std::uint8_t { Text, Int64, Uint64, Bool, Optional, List, BoolList, Record, Pair, Enum };

struct TypeDesc;
using DescFn = const TypeDesc& (*)();

struct FieldDesc {
  std::string_view key;
  bool required;
  void* (*locate)(void* record);
  DescFn type;
};

// What the engine knows of one C++ type. Inner types are reached through
// functions so that a record may hold a list of itself.
struct TypeDesc {
  Kind kind;
  std::string_view name = {};               // Record, Enum
  DescFn inner = nullptr;                   // Optional, List
  void* (*emplace)(void*) = nullptr;        // Optional: engage; List: append; returns the new value
  const FieldDesc* fields = nullptr;        // Record, Pair
  std::size_t field_count = 0;
  const std::string_view* names = nullptr;  // Enum
  std::size_t name_count = 0;
  void (*set_variant)(void*, std::size_t) = nullptr;
};

template <class T> struct Describe;
template <class T> const TypeDesc& desc_of() { return Describe<T>::desc; }

template <> struct Describe<std::string> { static constexpr TypeDesc desc{Kind::Text}; };
template <> struct Describe<std::int64_t> { static constexpr TypeDesc desc{Kind::Int64}; };
template <> struct Describe<std::uint64_t> { static constexpr TypeDesc desc{Kind::Uint64}; };
template <> struct Describe<bool> { static constexpr TypeDesc desc{Kind::Bool}; };
// std::vector<bool> has no addressable elements; the engine appends to it itself.
template <> struct Describe<std::vector<bool>> { static constexpr TypeDesc desc{Kind::BoolList}; };

template <class T>
struct Describe<std::optional<T>> {
  static void* emplace(void* p) { return &static_cast<std::optional<T>*>(p)->emplace(); }
  static constexpr TypeDesc desc{.kind = Kind::Optional, .inner = &desc_of<T>, .emplace = &emplace};
};

template <class T>
struct Describe<std::vector<T>> {
  static void* emplace(void* p) { return &static_cast<std::vector<T>*>(p)->emplace_back(); }
  static constexpr TypeDesc desc{.kind = Kind::List, .inner = &desc_of<T>, .emplace = &emplace};
};

template <class A, class B>
struct Describe<std::pair<A, B>> {
  static void* first(void* p) { return &static_cast<std::pair<A, B>*>(p)->first; }
  static void* second(void* p) { return &static_cast<std::pair<A, B>*>(p)->second; }
  static constexpr std::array<FieldDesc, 2> fields{{{"", true, &first, &desc_of<A>},
                                                    {"", true, &second, &desc_of<B>}}};
  static constexpr TypeDesc desc{.kind = Kind::Pair, .fields = fields.data(), .field_count = 2};
};

template <JsonRecord R>
struct Describe<R> {
  static constexpr auto table = JsonRecordOf<R>::fields();
  static constexpr std::size_t count = std::tuple_size_v<decltype(table)>;
  static_assert(count > 0 && count <= 64, "a record has 1 to 64 fields");

  template <std::size_t I>
  static void* locate(void* p) {
    return &(static_cast<R*>(p)->*(std::get<I>(table).member));
  }

  template <std::size_t I>
  static constexpr FieldDesc field_desc() {
    const auto& f = std::get<I>(table);
    using M = std::remove_cvref_t<decltype(std::declval<R&>().*(f.member))>;
    bool required;
    if constexpr (requires { f.required; }) required = f.required;
    else required = !is_optional_v<M>;
    return {f.key, required, &locate<I>, &desc_of<M>};
  }

  template <std::size_t... I>
  static constexpr std::array<FieldDesc, count> make(std::index_sequence<I...>) {
    return {field_desc<I>()...};
  }

  static constexpr std::array<FieldDesc, count> fields = make(std::make_index_sequence<count>{});
  static constexpr TypeDesc desc{.kind = Kind::Record, .name = JsonRecordOf<R>::name,
                                 .fields = fields.data(), .field_count = count};
};

template <JsonEnum E>
struct Describe<E> {
  static void set(void* p, std::size_t i) { *static_cast<E*>(p) = JsonEnumOf<E>::from_index(i); }
  static constexpr TypeDesc desc{.kind = Kind::Enum, .name = JsonEnumOf<E>::name,
                                 .names = JsonEnumOf<E>::names.data(),
                                 .name_count = JsonEnumOf<E>::names.size(), .set_variant = &set};
};

// Reads `text` into `*target`, which must hold a value-initialised object of
// the described type. Returns the failure description, or nothing on success.
std::optional<std::string> read_into(std::string_view text, void* target, const TypeDesc& desc);

}  // namespace json_detail

// Reads one JSON value of type T from the whole text (white space around it
// allowed). On failure: the reader's description, ending " at line L column C".
template <class T>
Result<T> read_json(std::string_view text) {
  T value{};
  if (auto failure = json_detail::read_into(text, &value, json_detail::desc_of<T>()))
    return fail(std::move(*failure));
  return value;
}

template <JsonRecord R>
Result<R> read_record(std::string_view text) {
  return read_json<R>(text);
}

template <JsonRecord R>
Result<std::vector<R>> read_list(std::string_view text) {
  return read_json<std::vector<R>>(text);
}

}  // namespace rir
