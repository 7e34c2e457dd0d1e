/*
 * Sends the five workspace commands, each as one WorkspaceRequest answered by one reply. Every
 * command names just the fields it uses and the shared defaults fill the rest, so the request has
 * the same shape whichever command sends it. Add, delete and edit return the reply's text, while
 * query and list parse it into items. Unlike the user commands, these pass the after_connect
 * choice for the host name.
 */
#include "client/workspace.hpp"

#include "client/command.hpp"

namespace rir {

namespace {

constexpr std::string_view kTarget = "vurozi::workspace";
constexpr auto kAfter = HostName::after_connect;

// The request the five workspace commands share; each fills what it does not
// use with these values.
struct WorkspaceFields {
  // Plain views, not optionals: a field a command leaves out goes as an empty string, the same as
  // one its caller passes empty. The callers use designated initializers, which must follow the
  // order of declaration here.
  std::string_view name{}, new_name{}, root{}, mapping{}, desc{};
  // These defaults are sent too: a delete, for example, carries lock 0, max_number 500 and offset
  // 0. Only list sets the paging values itself.
  std::int64_t lock = 0, max_number = 500, offset = 0;
  bool descending = false;
};

// The callable holds views, those inside f included, and copies them into strings when it is
// called with the host. The callers' text must therefore outlive that call.
auto workspace_request(std::string_view user, std::string_view uid, WorkspaceFields f) {
  return [=](std::string host) {
    return make_request<WorkspaceRequest>(std::string(user), std::move(host), std::string(uid), std::string(f.name),
                                          std::string(f.new_name), std::string(f.root), std::string(f.mapping),
                                          std::string(f.desc), f.lock, f.max_number, f.offset, f.descending);
  };
}

}  // namespace

Result<std::string> cmd_workspace_add(std::string_view address, std::string_view user, std::string_view uid,
                                      std::string_view name, std::string_view root, std::string_view mapping,
                                      std::string_view desc, std::int64_t lock) {
  return Command::one_reply_text(
      address, kTarget, CommandCode::workspace_add, kAfter,
      workspace_request(user, uid, {.name = name, .root = root, .mapping = mapping, .desc = desc, .lock = lock}));
}

Result<std::string> cmd_workspace_delete(std::string_view address, std::string_view user, std::string_view uid,
                                         std::string_view name) {
  return Command::one_reply_text(address, kTarget, CommandCode::workspace_delete, kAfter,
                                 workspace_request(user, uid, {.name = name}));
}

Result<std::string> cmd_workspace_edit(std::string_view address, std::string_view user, std::string_view uid,
                                       std::string_view name, std::string_view new_name, std::string_view root,
                                       std::string_view mapping, std::string_view desc, std::int64_t lock) {
  // Both names travel: name says which workspace is meant, new_name is passed as given. Root,
  // mapping, desc and lock also go with their given values, so an edit has no way to mark one of
  // them as left out.
  return Command::one_reply_text(address, kTarget, CommandCode::workspace_edit, kAfter,
                                 workspace_request(user, uid,
                                                   {.name = name, .new_name = new_name, .root = root,
                                                    .mapping = mapping, .desc = desc, .lock = lock}));
}

Result<WorkspaceItem> cmd_workspace_query(std::string_view address, std::string_view user, std::string_view uid,
                                          std::string_view name) {
  return Command::one_reply_as<WorkspaceItem>(address, kTarget, CommandCode::workspace_query, kAfter,
                                              workspace_request(user, uid, {.name = name}));
}

Result<std::vector<WorkspaceItem>> cmd_workspace_list(std::string_view address, std::string_view user,
                                                      std::string_view uid, std::int64_t max_number,
                                                      std::int64_t offset, bool descending) {
  // No name is set, so it goes empty. The caller's three values replace the defaults: max_number
  // 20 with offset 40, for example, is sent just so, and the 500 plays no part.
  return Command::one_reply_as<std::vector<WorkspaceItem>>(
      address, kTarget, CommandCode::workspace_list, kAfter,
      workspace_request(user, uid, {.max_number = max_number, .offset = offset, .descending = descending}));
}

}  // namespace rir
