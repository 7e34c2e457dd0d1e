// Request records and the one compact writer behind every JSON text the client
// sends. Each record lists its fields once, in wire order, in `fields()`; the
// writer and `make_request` both work from that list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/command.hpp"
#include "protocol/json_writer.hpp"
#include "protocol/normalize.hpp"

namespace rir {

// Normalised, then every trailing "/" removed ("/" alone becomes "").
std::string normalize_root(std::string_view root);

using FieldFix = std::string (*)(std::string_view);

// One field of a record: its JSON key, its member and how make_request cleans it.
template <class R, class T>
struct Field {
  // A view, not a copy: the key must outlive the Field, which string literals such as those made
  // by the macros below do.
  std::string_view key;
  T R::*member;
  // Null means the member is left exactly as given; apply_fix tests for that before calling.
  FieldFix fix;
};

// Any type with a static fields() counts as a record. append_value uses this to choose the object
// form, so records can nest inside lists or other records.
template <class R>
concept Record = requires { R::fields(); };

namespace record_detail {

// The two types that a FieldFix can work on. Lists of strings are not among them, so their
// elements are never normalised by make_request.
template <class T>
constexpr bool is_text = std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>;

template <class R, class T>
constexpr Field<R, T> plain(std::string_view key, T R::*member) {
  return {key, member, nullptr};
}

// Marks a text for cleaning by make_request. The fix runs there and not in the writer, so a record
// built by hand is written uncleaned.
template <class R, class T>
constexpr Field<R, T> fixed(std::string_view key, T R::*member, FieldFix fix = &normalize_text) {
  static_assert(is_text<T>, "only texts are normalised");
  return {key, member, fix};
}

// Puts user, host and uid, all normalised, ahead of the record's own fields. R must be named by
// the caller because an empty pack gives nothing to deduce it from.
template <class R, class... F>
constexpr auto with_identity(F... rest) {
  return std::tuple{fixed("user", &R::user), fixed("host", &R::host), fixed("uid", &R::uid), rest...};
}

// Tells vectors apart so that append_value can write them as arrays and recurse into their
// elements.
template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};

void append_int(std::string& out, std::int64_t value);

// Picks the JSON form from the exact C++ type at compile time and appends to out, recursing for
// lists and records. Since the types must match exactly, a plain int or an optional integer is
// refused rather than converted.
template <class T>
void append_value(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    append_json_string(out, value);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    // An absent text is still written, as null, so a record's keys are the same whatever its
    // values.
    if (value) append_json_string(out, *value);
    else out += "null";
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    append_int(out, value);
  } else if constexpr (is_vector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : value) {  // vector<bool> yields plain bools here
      // The comma goes before each element but the first, so an empty list gives [] and two
      // numbers give [1,2] with no trailing comma.
      if (!first) out += ',';
      first = false;
      append_value(out, e);
    }
    out += ']';
  } else if constexpr (Record<T>) {
    out += '{';
    bool first = true;
    auto write = [&](const auto& f) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, f.key);
      out += ':';
      append_value(out, value.*(f.member));
    };
    // The comma fold runs left to right, so the keys come out in the order of fields(). That order
    // is the wire order; reordering a fields() list changes the message.
    std::apply([&](const auto&... f) { (write(f), ...); }, T::fields());
    out += '}';
  } else {
    // The condition depends on T, so it fails only when this branch is instantiated for an
    // unsupported type, not whenever the template is parsed.
    static_assert(!sizeof(T*), "no JSON form for this type");
  }
}

// Cleans one member in place. For members that are not text the body compiles to nothing, which
// lets make_request run it over the whole field list.
template <class R, class T>
void apply_fix(R& r, const Field<R, T>& f) {
  if constexpr (is_text<T>) {
    if (!f.fix) return;
    auto& v = r.*(f.member);
    // The fix reads a view of the old text and returns a new string, so the source stays intact
    // until the assignment. An absent optional is skipped and stays absent.
    if constexpr (std::is_same_v<T, std::string>) v = f.fix(v);
    else if (v) *v = f.fix(*v);
  }
}

}  // namespace record_detail

// Compact JSON of a record, or of a list of bools, integers, texts or records.
template <class T>
std::string to_json(const T& value) {
  // Unlike make_request this changes no value: what the record holds is what gets written.
  std::string out;
  record_detail::append_value(out, value);
  return out;
}

// Builds a record from all its fields in order, normalising those marked so.
template <Record R, class... A>
R make_request(A&&... fields) {
  // Only the number of arguments is checked against fields(). Two neighbouring strings given in
  // the wrong order still compile and end up under each other's keys.
  static_assert(sizeof...(A) == std::tuple_size_v<decltype(R::fields())>, "give every field, in order");
  // Aggregate initialisation follows the order in which members are declared, while the check
  // above uses fields(). The two orders must therefore agree in every record. The braces also
  // refuse narrowing conversions.
  R r{std::forward<A>(fields)...};
  std::apply([&r](const auto&... f) { (record_detail::apply_fix(r, f), ...); }, R::fields());
  return r;
}

// 0x02, the command code, then the record's JSON: the first message of a connection.
template <Record R>
std::string request_message(CommandCode code, const R& record) {
  // The braces build a string of exactly two characters. With an InfoRequest of u, h and i, the
  // message is those two bytes followed by {"user":"u","host":"h","uid":"i"}, with no length or
  // terminator added here.
  std::string out{static_cast<char>(kRequestMark), static_cast<char>(code)};
  record_detail::append_value(out, record);
  return out;
}

// F: written as given. N: normalised. Both stringise the member, so key == member name.
#define RIR_F(m) ::rir::record_detail::plain(#m, &S::m)
// Uses the name S, so each fields() must declare that alias for its own record first. Works only
// on text members; fixed() stops the build for others.
#define RIR_N(m) ::rir::record_detail::fixed(#m, &S::m)
// May be given no arguments, which leaves just the three identity fields.
#define RIR_ID(...) ::rir::record_detail::with_identity<S>(__VA_ARGS__)

struct AddRequest {
  std::string user, host, uid;
  std::string workspace;
  // Integers and bools here have no default, so a record declared without an initialiser holds
  // indeterminate values in them. make_request avoids that by demanding every field.
  std::int64_t pending;
  std::vector<std::string> arc_file_list;
  std::string rgx;
  static constexpr auto fields() {
    using S = AddRequest;
    return RIR_ID(RIR_N(workspace), RIR_F(pending), RIR_F(arc_file_list), RIR_F(rgx));
  }
};

// change_new, change_edit, change_delete, change_list, change_list_status.
struct ChangeRequest {
  std::string user, host, uid;
  std::string workspace;
  std::vector<std::int64_t> change_list;
  std::string desc;
  std::int64_t status;
  std::string query_user, query_workspace, query_host;
  std::int64_t max_number, offset;
  bool descending;
  static constexpr auto fields() {
    using S = ChangeRequest;
    // The three query_ texts are normalised like the identity fields, while desc goes out exactly
    // as given.
    return RIR_ID(RIR_N(workspace), RIR_F(change_list), RIR_F(desc), RIR_F(status), RIR_N(query_user),
                  RIR_N(query_workspace), RIR_N(query_host), RIR_F(max_number), RIR_F(offset),
                  RIR_F(descending));
  }
};

struct ChangelistQueryRequest {
  std::string user, host, uid;
  // An empty list is still sent, as [], and the key is never left out.
  std::vector<std::int64_t> change_list;
  static constexpr auto fields() {
    using S = ChangelistQueryRequest;
    return RIR_ID(RIR_F(change_list));
  }
};

struct DeleteRequest {
  std::string user, host, uid;
  std::string workspace;
  std::int64_t pending;
  std::vector<std::string> path_list;
  std::string rgx;
  static constexpr auto fields() {
    using S = DeleteRequest;
    // Same shape as AddRequest except for the key path_list where that one has arc_file_list; the
    // member name decides the key.
    return RIR_ID(RIR_N(workspace), RIR_F(pending), RIR_F(path_list), RIR_F(rgx));
  }
};

struct EditRequest {
  std::string user, host, uid;
  std::string workspace;
  std::int64_t pending;
  std::vector<std::string> path_list;
  std::string rgx;
  static constexpr auto fields() {
    using S = EditRequest;
    return RIR_ID(RIR_N(workspace), RIR_F(pending), RIR_F(path_list), RIR_F(rgx));
  }
};

// Has no workspace field, unlike the add, delete and edit requests.
struct EraseRequest {
  std::string user, host, uid;
  std::vector<std::string> arc_path_list;
  std::string rgx;
  static constexpr auto fields() {
    using S = EraseRequest;
    return RIR_ID(RIR_F(arc_path_list), RIR_F(rgx));
  }
};

struct FindRequest {
  std::string user, host, uid;
  std::string name, path;
  bool include_deleted;
  std::string rgx;
  std::int64_t max_number;
  bool descending;
  static constexpr auto fields() {
    using S = FindRequest;
    // name and path are normalised but rgx is not, since rewriting a pattern could change what it
    // matches.
    return RIR_ID(RIR_N(name), RIR_N(path), RIR_F(include_deleted), RIR_F(rgx), RIR_F(max_number),
                  RIR_F(descending));
  }
};

// group_add, group_delete, group_edit, group_query, group_list.
struct GroupRequest {
  std::string user, host, uid;
  std::string grp_name;
  // Absent and empty differ on the wire: an absent email is written as null, an empty one as "".
  std::optional<std::string> email, desc, groups;
  static constexpr auto fields() {
    using S = GroupRequest;
    return RIR_ID(RIR_N(grp_name), RIR_N(email), RIR_F(desc), RIR_N(groups));
  }
};

struct HistoryRequest {
  std::string user, host, uid;
  std::string workspace, file;
  std::int64_t max_number, offset;
  bool descending;
  static constexpr auto fields() {
    using S = HistoryRequest;
    // file is a single text and so can be normalised here, unlike the path lists of other
    // requests.
    return RIR_ID(RIR_N(workspace), RIR_N(file), RIR_F(max_number), RIR_F(offset), RIR_F(descending));
  }
};

struct InfoRequest {
  std::string user, host, uid;
  static constexpr auto fields() {
    using S = InfoRequest;
    // Only the identity fields are sent.
    return RIR_ID();
  }
};

struct LockRequest {
  std::string user, host, uid;
  std::string workspace;
  std::vector<std::string> path_list;
  std::vector<std::int64_t> pending_list;
  std::string rgx;
  static constexpr auto fields() {
    using S = LockRequest;
    return RIR_ID(RIR_N(workspace), RIR_F(path_list), RIR_F(pending_list), RIR_F(rgx));
  }
};

// login and connect.
struct LoginRequest {
  std::string user, host, uid;
  std::string passwd;
  static constexpr auto fields() {
    using S = LoginRequest;
    // The password is written unchanged apart from JSON escaping, because normalising could turn
    // it into a different password.
    return RIR_ID(RIR_F(passwd));
  }
};

struct LogoutRequest {
  std::string user, host, uid;
  static constexpr auto fields() {
    using S = LogoutRequest;
    return RIR_ID();
  }
};

struct LsRequest {
  std::string user, host, uid;
  std::string workspace;
  std::vector<std::string> path_list;
  // Declared together but written as three separate keys in this same order.
  bool ls_dir, recur, indel;
  std::string rgx;
  static constexpr auto fields() {
    using S = LsRequest;
    return RIR_ID(RIR_N(workspace), RIR_F(path_list), RIR_F(ls_dir), RIR_F(recur), RIR_F(indel), RIR_F(rgx));
  }
};

struct PendingRequest {
  std::string user, host, uid;
  std::string workspace;
  // Spelled without an underscore, unlike pending_list in other records. The member name becomes
  // the JSON key, so tidying the name would change the message.
  std::vector<std::int64_t> pendinglist;
  std::vector<std::string> path_list;
  std::int64_t new_pending;
  std::string rgx;
  static constexpr auto fields() {
    using S = PendingRequest;
    return RIR_ID(RIR_N(workspace), RIR_F(pendinglist), RIR_F(path_list), RIR_F(new_pending), RIR_F(rgx));
  }
};

struct PendinglistQueryRequest {
  std::string user, host, uid;
  std::vector<std::int64_t> pending_list;
  static constexpr auto fields() {
    using S = PendinglistQueryRequest;
    return RIR_ID(RIR_F(pending_list));
  }
};

// privilege_add, privilege_delete_by_id, privilege_edit, privilege_query_by_id, privilege_list.
struct PrivilegeRequest {
  std::string user, host, uid;
  std::int64_t id;
  std::string group_name, permission, path;
  std::string comment;
  static constexpr auto fields() {
    using S = PrivilegeRequest;
    // comment is free text and is sent as given; the three texts before it are normalised.
    return RIR_ID(RIR_F(id), RIR_N(group_name), RIR_N(permission), RIR_N(path), RIR_F(comment));
  }
};

struct RevertRequest {
  std::string user, host, uid;
  std::string workspace;
  std::vector<std::string> path_list;
  std::vector<std::int64_t> pending_list;
  std::string rgx;
  static constexpr auto fields() {
    using S = RevertRequest;
    return RIR_ID(RIR_N(workspace), RIR_F(path_list), RIR_F(pending_list), RIR_F(rgx));
  }
};

// shelve_add, shelve_query, shelve_delete, shelve_get.
struct ShelveRequest {
  std::string user, host, uid;
  std::string workspace;
  std::vector<std::string> arc_list;
  std::string rgx;
  std::int64_t pending;
  std::vector<std::int64_t> pending_list;
  static constexpr auto fields() {
    using S = ShelveRequest;
    // Carries both a single pending and a pending_list; both are always written, whichever command
    // the record is sent with.
    return RIR_ID(RIR_N(workspace), RIR_F(arc_list), RIR_F(rgx), RIR_F(pending), RIR_F(pending_list));
  }
};

struct StatusRequest {
  std::string user, host, uid;
  std::string workspace;
  std::vector<std::string> path_list;
  std::string rgx;
  static constexpr auto fields() {
    using S = StatusRequest;
    return RIR_ID(RIR_N(workspace), RIR_F(path_list), RIR_F(rgx));
  }
};

struct SubmitRequest {
  std::string user, host, uid;
  std::string workspace;
  std::vector<std::string> path_list;
  std::string desc, rgx;
  std::int64_t pending;
  static constexpr auto fields() {
    using S = SubmitRequest;
    // desc and rgx keep their exact text, and pending comes last here, whereas AddRequest has it
    // right after workspace.
    return RIR_ID(RIR_N(workspace), RIR_F(path_list), RIR_F(desc), RIR_F(rgx), RIR_F(pending));
  }
};

// The server expects `workspace` after `force` here.
struct SyncRequest {
  std::string user, host, uid;
  std::vector<std::int64_t> change_list;
  bool force;
  std::string workspace;
  std::vector<std::string> path_list;
  std::string rgx;
  static constexpr auto fields() {
    using S = SyncRequest;
    return RIR_ID(RIR_F(change_list), RIR_F(force), RIR_N(workspace), RIR_F(path_list), RIR_F(rgx));
  }
};

struct UnlockRequest {
  std::string user, host, uid;
  std::string workspace;
  bool force;
  std::vector<std::string> path_list;
  std::vector<std::int64_t> pending_list;
  std::string rgx;
  static constexpr auto fields() {
    using S = UnlockRequest;
    // force follows workspace here, the reverse of SyncRequest, so the two lists cannot be copied
    // from one another.
    return RIR_ID(RIR_N(workspace), RIR_F(force), RIR_F(path_list), RIR_F(pending_list), RIR_F(rgx));
  }
};

// user_add, user_delete, user_edit, user_query, user_list.
struct UserRequest {
  std::string user, host, uid;
  std::string username;
  std::optional<std::string> fullname, passwd, new_passwd, groups, email, desc;
  static constexpr auto fields() {
    using S = UserRequest;
    // Neither password is normalised, for the same reason as in LoginRequest. Absent optionals are
    // written as null.
    return RIR_ID(RIR_N(username), RIR_N(fullname), RIR_F(passwd), RIR_F(new_passwd), RIR_N(groups),
                  RIR_N(email), RIR_F(desc));
  }
};

// workspace_add, workspace_delete, workspace_edit, workspace_query, workspace_list.
struct WorkspaceRequest {
  std::string user, host, uid;
  std::string name, new_name, root;
  std::string mapping, desc;
  std::int64_t lock, max_number, offset;
  bool descending;
  static constexpr auto fields() {
    using S = WorkspaceRequest;
    // root is spelled out because RIR_N always uses normalize_text, and this field must also lose
    // its trailing slashes.
    return RIR_ID(RIR_N(name), RIR_N(new_name), ::rir::record_detail::fixed("root", &S::root, &normalize_root),
                  RIR_F(mapping), RIR_F(desc), RIR_F(lock), RIR_F(max_number), RIR_F(offset),
                  RIR_F(descending));
  }
};

// Sent inside a submit exchange; nothing is normalised.
struct IdHash {
  std::int64_t id;
  std::string hash;
  std::int64_t modified;
  static constexpr auto fields() {
    using S = IdHash;
    // Built without RIR_ID, so no identity fields appear: an example is
    // {"id":7,"hash":"ab","modified":0}.
    return std::tuple{RIR_F(id), RIR_F(hash), RIR_F(modified)};
  }
};

// Sent inside a shelve-add exchange (and read back by shelve get).
struct IndexPath {
  std::int64_t index;
  std::string path;
  static constexpr auto fields() {
    using S = IndexPath;
    // A list of these passed to to_json gives, for example, [{"index":0,"path":"a"}].
    return std::tuple{RIR_F(index), RIR_F(path)};
  }
};

#undef RIR_F
#undef RIR_N
#undef RIR_ID

}  // namespace rir
