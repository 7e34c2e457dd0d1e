// Command results as Python values. A record becomes a dict through one table
// of keys declared as data, in the order the dict shows them:
//
//   constexpr auto kUser = dict_table(key("name", &UserQueryItem::name), ...,
//                                     key("time", &UserQueryItem::time, time_text));
//   return from_result(cmd_user_query(...), [](const UserQueryItem& u) { return to_dict(u, kUser); });
//
// An optional field shows None when absent, or leaves its key out with
// `.omit_absent()`; a conversion that takes the optional itself decides alone.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/error.hpp"
#include "python/guard.hpp"

namespace rir::py {

inline Outcome to_py(const std::string& text) { return to_str(text); }
inline Outcome to_py(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
inline Outcome to_py(std::int64_t value) { return checked(PyLong_FromLongLong(value)); }
inline Outcome to_py(std::uint64_t value) { return checked(PyLong_FromUnsignedLongLong(value)); }

template <class T>
Outcome to_py(const std::optional<T>& value);
template <class T>
Outcome to_py(const std::vector<T>& values);
template <class... T>
Outcome to_py(const std::tuple<T...>& items);
template <class A, class B>
Outcome to_py(const std::pair<A, B>& items);

// A list of each element converted by `each`, in order.
template <class T, class Each>
Outcome to_list(const std::vector<T>& values, Each&& each) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return python_error();
  for (std::size_t i = 0; i < values.size(); ++i) {
    Outcome item = each(values[i]);
    if (!item) return item;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item->release());
  }
  return list;
}

template <class T>
Outcome to_py(const std::optional<T>& value) {
  if (!value) return Ref::borrow(Py_None);
  return to_py(*value);
}

template <class T>
Outcome to_py(const std::vector<T>& values) {
  return to_list(values, [](const T& v) { return to_py(v); });
}

template <class Tuple>
Outcome tuple_to_py(const Tuple& items) {
  constexpr std::size_t n = std::tuple_size_v<Tuple>;
  Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(n)));
  if (!tuple) return python_error();
  Outcome done = std::move(tuple);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto put = [&](std::size_t i, const auto& value) {
      if (!done) return;
      Outcome item = to_py(value);
      if (!item) done = std::unexpected(item.error());
      else PyTuple_SET_ITEM(done->get(), static_cast<Py_ssize_t>(i), item->release());
    };
    (put(I, std::get<I>(items)), ...);
  }(std::make_index_sequence<n>{});
  return done;
}

template <class... T>
Outcome to_py(const std::tuple<T...>& items) {
  return tuple_to_py(items);
}
template <class A, class B>
Outcome to_py(const std::pair<A, B>& items) {
  return tuple_to_py(items);
}

// A millisecond time as local date-time text; one that cannot be shown ends the call.
Outcome time_text(std::int64_t ms);

// The command's value built into a Python value, or its error text raised as `Exception`.
template <class T, class Make>
Outcome from_result(Result<T> result, Make&& make) {
  if (!result) return error_text(std::move(result.error()));
  return make(*result);
}

// A value that shows as it stands: a text as a str, a number as an int, a
// list of them as a list, a pair as a tuple.
template <class T>
Outcome value_result(Result<T> result) {
  return from_result(std::move(result), [](const T& value) { return to_py(value); });
}
inline Outcome text_result(Result<std::string> result) { return value_result(std::move(result)); }

namespace convert_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

struct Plain {
  template <class T>
  Outcome operator()(const T& value) const {
    return to_py(value);
  }
};

}  // namespace convert_detail

// One key of a dict: the field it shows and how.
template <class R, class M, class Conv>
struct DictKey {
  const char* name;
  M R::*member;
  Conv conv;
  bool omit = false;  // an absent optional leaves the key out

  constexpr DictKey omit_absent() const {
    DictKey k = *this;
    k.omit = true;
    return k;
  }

  Outcome value_of(const R& record) const {
    const M& v = record.*member;
    if constexpr (std::is_invocable_v<const Conv&, const M&>) {
      return conv(v);
    } else {
      static_assert(convert_detail::is_optional<M>::value, "the conversion does not take this field");
      if (!v) return Ref::borrow(Py_None);
      return conv(*v);
    }
  }
  bool absent_in(const R& record) const {
    if constexpr (convert_detail::is_optional<M>::value)
      return omit && !(record.*member).has_value();
    else
      return false;
  }
};

template <class R, class M>
constexpr DictKey<R, M, convert_detail::Plain> key(const char* name, M R::*member) {
  return {name, member, {}};
}
template <class R, class M, class Conv>
constexpr DictKey<R, M, Conv> key(const char* name, M R::*member, Conv conv) {
  return {name, member, conv};
}

template <class... K>
struct DictTable {
  std::tuple<K...> keys;
};
template <class... K>
constexpr DictTable<K...> dict_table(K... keys) {
  return {{keys...}};
}

// Inserts the table's keys into `dict`, in table order.
template <class R, class... K>
PyResult<void> fill_dict(PyObject* dict, const R& record, const DictTable<K...>& table) {
  PyResult<void> done;
  std::apply(
      [&](const auto&... k) {
        auto put = [&](const auto& one) {
          if (!done || one.absent_in(record)) return;
          Outcome value = one.value_of(record);
          if (!value)
            done = std::unexpected(value.error());
          else if (PyDict_SetItemString(dict, one.name, value->get()) != 0)
            done = python_error();
        };
        (put(k), ...);
      },
      table.keys);
  return done;
}

template <class R, class... K>
Outcome to_dict(const R& record, const DictTable<K...>& table) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return python_error();
  if (auto r = fill_dict(dict.get(), record, table); !r) return std::unexpected(r.error());
  return dict;
}

template <class R, class... K>
Outcome to_list(const std::vector<R>& records, const DictTable<K...>& table) {
  return to_list(records, [&](const R& r) { return to_dict(r, table); });
}

}  // namespace rir::py
