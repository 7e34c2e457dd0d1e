// Downloads end to end over loopback through the platform layer: the
// exclusive temporary file, the one rename over a read-only old copy, the
// read-only attribute, and the time reports on the worker's duplicate socket.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>

#include "client/shelve_get.hpp"
#include "client/submit.hpp"
#include "client/sync.hpp"
#include "local/digest.hpp"
#include "local/file_util.hpp"
#include "local/temp_dir.hpp"
#include "loopback_server.hpp"
#include "protocol/base64.hpp"

namespace rir {
namespace {

using testing::LoopbackServer;
using testing::TempDir;

// A file that cannot be opened gives an empty string, so comparing with non-empty text also proves
// that the file is there.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The sync list: its count, then per file the id, both paths, no version, the
// recorded local time when there is one, and content to fetch.
std::string sync_list(const std::vector<std::pair<std::string, std::optional<std::int64_t>>>& files) {
  // Eight bytes, lowest first: 3 becomes a byte 3 followed by seven zero bytes. Strings carry
  // their length in this form in front.
  auto u64 = [](std::uint64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
  };
  auto str = [&](const std::string& t) { return u64(t.size()) + t; };
  std::string list = u64(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [local, time] = files[i];
    list += u64(i + 1) + str("//p/" + std::to_string(i + 1)) + str(local) + '\0';
    // The zero byte is built with a count because the literal "\0" would convert to an empty
    // string and shift every field after it.
    list += time ? '\1' + u64(static_cast<std::uint64_t>(*time)) : std::string(1, '\0');
    list += '\0' + std::string("\1\1") + str("h");
  }
  return encode_base64(list);
}

TEST(LoopbackTransfer, SyncReplacesAReadOnlyCopyAndReportsTheNewTimes) {
  TempDir dir;
  const std::string a = dir.write("a.txt", "old");
  // Renaming over a file needs write permission on its folder, not on the file, so the read-only
  // copy can still be replaced.
  ASSERT_TRUE(set_readonly(a, true));
  const std::string b = dir / "b.txt";
  // Takes the first temporary name, so the download of b.txt has to move on to b.txt.yxt0. The
  // checks below want this file untouched and that one gone.
  const std::string stale = dir.write("b.txt.yxt", "stale");  // left by a run that failed
  const std::string source_a = dir.write("src-a", "new a"), source_b = dir.write("src-b", "new b");
  std::vector<std::string> reported;
  // Starts as a failure and lives outside the block, so the result can be checked after the server
  // is gone.
  Result<std::vector<SyncedFile>> r = fail("not run");
  {
    LoopbackServer server({[&](TcpStream& s) {
      // A failed ASSERT returns from this handler only, not from the test; the client then finds
      // its connection ended early.
      ASSERT_TRUE(recv_framed(s));
      // The recorded time of a.txt is its present one, and b.txt does not exist yet, so neither
      // counts as changed locally and both marks come back false.
      ASSERT_TRUE(send_msg(s, MsgFlag::Recv, sync_list({{a, *modified_ms(a)}, {b, std::nullopt}})));
      auto marks = recv_msg(s);
      ASSERT_TRUE(marks);
      EXPECT_EQ(marks->detail, "[false,false]");
      for (const auto& [id, source] : {std::pair{1, source_a}, std::pair{2, source_b}}) {
        ASSERT_TRUE(send_msg(s, MsgFlag::Recv, std::to_string(id)));
        ASSERT_TRUE(send_file_path(s, source));
      }
      // The worker's reports, through its duplicate of the connection.
      while (auto msg = recv_msg(s)) reported.push_back(msg->detail);
    }});
    r = cmd_sync(server.address(), "u", "t", "ws", {"//p/"}, {}, false, "");
  }  // the server has read everything once it is gone
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ(contents(a), "new a");
  EXPECT_EQ(contents(b), "new b");
  EXPECT_EQ(is_readonly(a), true);
  EXPECT_EQ(is_readonly(b), true);
  EXPECT_EQ(contents(stale), "stale");
  EXPECT_FALSE(path_exists(b + ".yxt0"));
  // One report per file, in list order, each holding the modification time that the placed file
  // has on disk.
  EXPECT_EQ(reported, (std::vector<std::string>{std::to_string(*modified_ms(a)), std::to_string(*modified_ms(b))}));
}

TEST(LoopbackTransfer, ShelveGetLeavesItsFilesWritable) {
  TempDir dir;
  const std::string source = dir.write("source", "shelved");
  // The command asks for its workspace on a connection of its own first, so that handler comes
  // before the transfer's.
  LoopbackServer server({testing::workspace_query(dir / "ws"), [&](TcpStream& s) {
                           ASSERT_TRUE(recv_framed(s));
                           ASSERT_TRUE(send_msg(s, MsgFlag::Recv, R"(["//p/d/a.txt"])"));
                           ASSERT_TRUE(send_msg(s, MsgFlag::Recv, R"({"index":0,"path":""})"));
                           ASSERT_TRUE(send_file_path(s, source));
                           // Reads on until the client closes, so that the server does not end the
                           // connection first.
                           while (recv_msg(s)) {
                           }
                         }});
  auto r = cmd_shelve_get(server.address(), "u", "t", "ws", 3, {"//p/"}, "", false);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  // The result pairs the path on the server with the local one; the second is where the file was
  // placed.
  const std::string placed = r->front().second;
  EXPECT_EQ(contents(placed), "shelved");
  EXPECT_EQ(is_readonly(placed), false);
}

// Counts the bytes handed to it and drops them, as the test only asks whether content arrived.
struct Collect final : ByteSink {
  std::size_t bytes = 0;
  Result<void> write(const void*, std::size_t n) override {
    bytes += n;
    return {};
  }
  Result<void> flush() override { return {}; }
};

TEST(LoopbackTransfer, SubmitSendsTheContentIdUploadsAndLeavesTheFileReadOnly) {
  TempDir dir;
  // Lies in the folder given to workspace_query below, so that //p/a.txt maps to it.
  const std::string file = dir.write("ws/a.txt", std::string(100000, 'z') + "end");
  std::string ids;
  std::size_t uploaded = 0;
  Result<InfoHeader> r = fail("not run");
  {
    LoopbackServer server({testing::workspace_query(dir / "ws"), [&](TcpStream& s) {
                             ASSERT_TRUE(recv_framed(s));
                             ASSERT_TRUE(send_msg(s, MsgFlag::Recv, R"([{"id":1,"file":"//p/a.txt"}])"));
                             auto sent = recv_msg(s);
                             ASSERT_TRUE(sent);
                             // Written on the server's side and read only after the block has
                             // ended the server, so the two do not overlap.
                             ids = sent->detail;
                             ASSERT_TRUE(send_msg(s, MsgFlag::Ok, ""));
                             // One answer for the one id sent; after false the client goes on to
                             // upload the content.
                             ASSERT_TRUE(send_msg(s, MsgFlag::Recv, "[false]"));
                             ASSERT_TRUE(recv_msg(s));  // the id, content id and time
                             Collect sink;
                             ASSERT_TRUE(recv_file(s, sink));
                             uploaded = sink.bytes;
                             ASSERT_TRUE(recv_framed(s));  // the recheck
                             ASSERT_TRUE(send_msg(s, MsgFlag::Recv, R"({"change":5,"op":"","path_list":[]})"));
                           }});
    r = cmd_submit(server.address(), "u", "t", "ws", {"//p/a.txt"}, "d", "", -1);
  }
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->change, 5);
  // Submitting leaves the content alone, so hashing the file afterwards gives the id that was
  // sent, here as a JSON list of one string.
  EXPECT_EQ(ids, "[\"" + *hash_file(file, "hash") + "\"]");
  EXPECT_GT(uploaded, 0u);
  EXPECT_EQ(is_readonly(file), true);
}

}  // namespace
}  // namespace rir
