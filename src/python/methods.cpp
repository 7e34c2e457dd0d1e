// The methods of YX, one row each, in table order. A method is added by one
// row here and its result function under func/.
#include "python/methods.hpp"

#include <array>
#include <deque>
#include <string>
#include <utility>

#include "python/func/func.hpp"
#include "python/rows.hpp"
#include "python/yx.hpp"

namespace rir::py {

namespace {

// Shared holds may overlap on one object, while an exclusive one needs the object free. In the
// table, connect and login are the exclusive rows.
constexpr auto S = HoldKind::shared;
constexpr auto X = HoldKind::exclusive;

// A row's position is the template index that ties it to its entry function, its docstring and its
// table slot. The hold of new_with_default is never taken, because run returns before that step
// for a static method.
constexpr MethodRow kRows[] = {
    method<&new_with_default_to_py>("new_with_default", "use default login session", S, {}, 0, "new_with_default()"),
    method<&connect_to_py>("connect", "connect to server", X, {}, 0, "connect($self)"),
    method<&add_result_to_py>("add", "add files", S, {text_list("path_list"), text("rgx"), integer("pending", -1)}),
    method<&delete_result_to_py>("delete", "delete files", S,
                                 {text_list("path_list"), text("rgx"), integer("pending", -1)}),
    method<&edit_result_to_py>("edit", "edit files", S, {text_list("path_list"), text("rgx"), integer("pending", -1)}),
    // erase, change_new, change_edit, change_delete, change_list, change_list_status,
    // changelist_query, find, group_add, group_delete, group_edit, group_query, group_list,
    // history, info
    method<&lock_result_to_py>("lock", "lock files", S, {text_list("path_list"), int_list("pending_list"), text("rgx")}),
    method<&login_to_py>("login", "login", X, {text("passwd")}),
    method<&logout_to_py>("logout", "logout", S),
    method<&ls_result_to_py>("ls", "list files or directories", S,
                             {text_list("path_list"), boolean("ls_dir"), boolean("recur"), boolean("include_deleted"),
                              text("rgx")}),
    // pending, pendinglist_query, privilege_add, privilege_edit, privilege_delete_by_id,
    // privilege_query_by_id, privilege_list
    method<&revert_result_to_py>("revert", "revert files", S,
                                 {text_list("path_list"), int_list("pending_list"), text("rgx")}),
    // shelve_add, shelve_query, shelve_delete, shelve_get
    method<&status_result_to_py>("status", "get status of files", S, {text_list("path_list"), text("rgx")}),
    // submit
    method<&sync_result_to_py>("sync", "sync files", S,
                               {text_list("path_list"), int_list("change_list"), boolean("force"), text("rgx")}),
    method<&unlock_result_to_py>("unlock", "unlock files", S,
                                 {text_list("path_list"), int_list("pending_list"), boolean("force"), text("rgx")}),
    // user_add, user_delete, user_edit, user_query, user_list, workspace_add, workspace_delete,
    // workspace_edit, workspace_query, workspace_list
};

// Sizes the table and drives its filling, so a new row needs no count changed by hand.
constexpr std::size_t kCount = std::size(kRows);

// Steps shared by every method: receiver, hold, arguments, body.
PyObject* run(const MethodRow& row, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> Outcome {
    // A static method has no object, so the body gets a null client. That works because invoke
    // dereferences the client only for bodies that take one.
    if (row.call == Call::static_noargs) {
      Args none;
      return row.body(nullptr, none);
    }
    auto obj = receiver(self, row.name);
    if (!obj) return std::unexpected(obj.error());
    // Taken before the arguments are parsed, so a busy object reports the borrow error even if the
    // arguments are wrong too. It stays until the lambda returns and so covers the body.
    auto hold = Hold::take(*obj, row.hold);
    if (!hold) return std::unexpected(hold.error());
    Args parsed;
    // For a noargs row parsed stays empty, which fits a body with no parameters beyond the client.
    if (row.call == Call::fast) {
      auto r = parse_fast(arg_descriptor("YX", row), args, nargs, kwnames);
      if (!r) return std::unexpected(r.error());
      parsed = std::move(*r);
    }
    return row.body(&(*obj)->client, parsed);
  });
}

// A PyCFunction carries no pointer to its row, so each row gets its own instantiation with the
// index built in.
template <std::size_t I>
PyObject* fast_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return run(kRows[I], self, args, nargs, kwnames);
}

// The interpreter passes null as the second argument here, and for a static method as self too.
template <std::size_t I>
PyObject* noargs_entry(PyObject* self, PyObject*) {
  return run(kRows[I], self, nullptr, 0, nullptr);
}

template <class F>
PyCFunction as_cfunction(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The flags must match the entry's parameter list, since as_cfunction erases it. Only the pointer
// to doc's characters is kept, so the string must outlive the table.
template <std::size_t I>
PyMethodDef make_def(const std::string& doc) {
  const MethodRow& row = kRows[I];
  switch (row.call) {
    case Call::static_noargs: return {row.name, as_cfunction(&noargs_entry<I>), METH_NOARGS | METH_STATIC, doc.c_str()};
    case Call::noargs: return {row.name, as_cfunction(&noargs_entry<I>), METH_NOARGS, doc.c_str()};
    case Call::fast: break;
  }
  return {row.name, as_cfunction(&fast_entry<I>), METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
}

template <std::size_t... I>
void fill(std::array<PyMethodDef, kCount + 1>& defs, std::deque<std::string>& docs, std::index_sequence<I...>) {
  ((docs.push_back(method_doc("YX", kRows[I])), defs[I] = make_def<I>(docs.back())), ...);
  // The entry with a null name marks the end of the table for the interpreter.
  defs[kCount] = {nullptr, nullptr, 0, nullptr};
}

}  // namespace

PyMethodDef* yx_method_defs() {
  // A short std::string may keep its characters inside itself, so a container that moved its
  // elements while growing would leave earlier definitions pointing at stale memory.
  static std::deque<std::string> docs;  // a deque keeps each text in place
  static std::array<PyMethodDef, kCount + 1> defs = [] {
    std::array<PyMethodDef, kCount + 1> d{};
    fill(d, docs, std::make_index_sequence<kCount>{});
    return d;
  }();
  return defs.data();
}

}  // namespace rir::py
