// The shared upload path, and the controls that only C++ callers hand to
// submit and shelve add: progress reports and the stop flag.
#include "client/upload.hpp"
#include "client/upload_ahead.hpp"
#include "client/upload_digests.hpp"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/shelve.hpp"
#include "client/submit.hpp"
#include "local/file_util.hpp"
#include "local/temp_dir.hpp"
#include "loopback_server.hpp"
#include "protocol/hex_digest.hpp"
#include "protocol/message.hpp"

namespace rir {
namespace {

using testing::TempDir;

std::vector<const std::string*> pointers(const std::vector<std::optional<std::string>>& paths) {
  std::vector<const std::string*> out;
  for (const auto& p : paths) out.push_back(p ? &*p : nullptr);
  return out;
}

TEST(DigestQueue, HandsOutEachFilesDigestsInListOrder) {
  TempDir t;
  std::vector<std::optional<std::string>> paths;
  for (int i = 0; i < 40; ++i) {
    if (i % 7 == 3) {
      paths.emplace_back();  // never read
    } else {
      paths.push_back(t.write("f" + std::to_string(i), std::string(i * 1000, static_cast<char>('a' + i % 26))));
    }
  }
  paths[5] = t / "missing";
  paths[11] = t / "late";  // appears after the queue started, before its turn
  DigestQueue queue(pointers(paths));
  for (std::size_t k = 0; k < paths.size(); ++k) {
    if (!paths[k]) continue;
    if (k == 11) t.write("late", "here now");
    auto got = queue.take(k);
    if (k == 5) {
      EXPECT_EQ(got.error(), os_error_text(ENOENT));
      continue;
    }
    ASSERT_TRUE(got) << k << ": " << got.error();
    EXPECT_EQ(*got, *upload_digests_of_file(*paths[k])) << k;
  }
}

TEST(DigestQueue, LeavesEarlyWithoutTakingEverything) {
  TempDir t;
  std::vector<std::optional<std::string>> paths;
  for (int i = 0; i < 200; ++i) paths.push_back(t.write("f" + std::to_string(i), std::string(20000, 'x')));
  DigestQueue queue(pointers(paths));
  EXPECT_TRUE(queue.take(0));
}

// The pieces a reader gives, one per refill, and how it ends.
std::vector<std::string> pieces_of(BufferedReader& reader) {
  std::vector<std::string> pieces;
  for (;;) {
    auto chunk = reader.fill_buf();
    if (!chunk) return pieces.push_back("error: " + chunk.error()), pieces;
    if (chunk->empty()) return pieces;
    pieces.emplace_back(chunk->data(), chunk->size());
    reader.consume(chunk->size());
  }
}

std::string noise(std::size_t n, unsigned start) {
  std::string s(n, '\0');
  unsigned x = start * 2654435761u + 1;
  for (char& c : s) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  return s;
}

// Streams made ahead are the files' own compressing readers' bytes in the
// same pieces, taken in list order; a file too large to hold is left to the
// taker, and the failures come at the file's turn.
TEST(CompressAhead, EachFilesStreamAtItsTurn) {
  TempDir t;
  struct Case {
    std::string name;
    std::string content;
    enum { made, left, open_fails, read_fails } outcome;
  };
  std::vector<Case> cases = {
      {"empty", "", Case::made},
      {"small", "some words and some words", Case::made},
      {"incompressible", noise(300000, 1), Case::made},
      {"just below the bound", std::string(kHeldFileSize - 1, 'a'), Case::made},
      {"at the bound", noise(kHeldFileSize, 2), Case::left},
      {"missing", "", Case::open_fails},
      {"a folder", "", Case::read_fails},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    if (c.outcome == Case::open_fails)
      paths.push_back(t / c.name);
    else if (c.outcome == Case::read_fails)
      std::filesystem::create_directory(paths.emplace_back(t / c.name));
    else
      paths.push_back(t.write(c.name, c.content));
  }
  std::vector<CompressAhead::File> files;
  for (std::size_t k = 0; k < paths.size(); ++k) files.push_back({10 + 2 * k, &paths[k]});
  CompressAhead ahead(files);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    auto made = ahead.take(10 + 2 * k);
    if (cases[k].outcome == Case::open_fails) {
      EXPECT_EQ(made.error(), os_error_text(ENOENT));
      continue;
    }
    ASSERT_TRUE(made) << made.error();
    if (cases[k].outcome == Case::left) {
      EXPECT_FALSE(*made);
      continue;
    }
    ASSERT_TRUE(*made);
    auto own = open_compressed_reader(paths[k]);
    ASSERT_TRUE(own);
    const auto want = pieces_of(*own);
    EXPECT_EQ(pieces_of((*made)->reader), want);
    if (cases[k].outcome == Case::read_fails) {
      EXPECT_EQ(want, (std::vector<std::string>{"error: " + os_error_text(EISDIR)}));
      EXPECT_EQ((*made)->digest, "");
    } else {
      std::string bytes;
      for (const auto& piece : want) bytes += piece;
      EXPECT_EQ((*made)->digest, blake3_hex(bytes));
    }
  }
}

// The taker and the queue must agree on every file; a queue whose threads
// are waiting for room, or still reading, ends when it is dropped.
// `count` files of `size` bytes of noise, each at its position in the list.
struct NoiseFiles {
  NoiseFiles(const TempDir& t, int count, std::size_t size) {
    for (int i = 0; i < count; ++i) paths.push_back(t.write("f" + std::to_string(i), noise(size, i)));
    for (std::size_t k = 0; k < paths.size(); ++k) files.push_back({k, &paths[k]});
  }
  std::vector<std::string> paths;
  std::vector<CompressAhead::File> files;
};

TEST(CompressAhead, RefusesAnotherFileAndEndsWhenDropped) {
  TempDir t;
  const NoiseFiles noisy(t, 200, 200000);
  const auto& files = noisy.files;
  {
    CompressAhead ahead(files);
    EXPECT_EQ(ahead.take(1).error(), "Any { .. }");
    EXPECT_TRUE(ahead.take(0));
    EXPECT_EQ(ahead.take(0).error(), "Any { .. }");
  }
  CompressAhead untouched(files);
}

// More than the bound holds, taken slowly: threads kept back by the bound are
// woken when room is made or when their file is the next one taken.
TEST(CompressAhead, EveryStreamArrivesThroughTheBound) {
  TempDir t;
  const NoiseFiles noisy(t, 80, 250000);
  CompressAhead ahead(noisy.files);
  for (std::size_t k = 0; k < noisy.paths.size(); ++k) {
    if (k % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto made = ahead.take(k);
    ASSERT_TRUE(made && *made) << k;
  }
}

using Server = testing::LoopbackServer;

struct Discard final : ByteSink {
  Result<void> write(const void*, std::size_t) override { return {}; }
  Result<void> flush() override { return {}; }
};

// The workspace query of the prelude, answered with a root and "//p/... --> /...".
Server::Handler workspace(const std::string& root) { return testing::workspace_query(root); }

// Takes uploads until the client stops sending: a Send envelope, and when it
// is an announcement of content, the stream and the answer byte.
void take_uploads(TcpStream& s, bool announced_by_index, std::size_t uploads) {
  for (std::size_t i = 0; i < uploads; ++i) {
    auto msg = recv_msg(s);
    if (!msg) return;
    if (announced_by_index || msg->detail.find("\"hash\"") != std::string::npos) {
      Discard sink;
      if (!recv_file(s, sink) || !recv_framed(s)) return;
    }
  }
}

struct Recorded {
  std::vector<std::string> events;
  ProgressSender sender() {
    return [this](TransferProgress p) {
      if (auto* u = std::get_if<ProgressUpdate>(&p))
        events.push_back(std::to_string(u->done) + "/" + std::to_string(u->total));
      else
        events.push_back("end");
    };
  }
  // The same, and it sets `stop` once the first file is counted.
  ProgressSender sender_stopping_after_first(StopFlag& stop) {
    return [record = sender(), &stop](TransferProgress p) {
      record(p);
      if (auto* u = std::get_if<ProgressUpdate>(&p); u != nullptr && u->done == 1) stop = true;
    };
  }
};

TEST(SubmitControls, ProgressAndAStopAfterTheFirstFile) {
  TempDir t;
  const std::string a = t.write("a.txt", "first"), b = t.write("b.txt", "second");
  Server server({workspace(t.path()), [](TcpStream& s) {
                   (void)recv_framed(s);
                   (void)send_msg(s, MsgFlag::Recv, R"([{"id":1,"file":"//p/a.txt"},{"id":2,"file":"//p/b.txt"}])");
                   (void)recv_msg(s);
                   (void)send_msg(s, MsgFlag::Ok, "");
                   (void)send_msg(s, MsgFlag::Recv, "[false,false]");
                   take_uploads(s, false, 2);
                 }});
  Recorded progress;
  StopFlag stop = false;
  ProgressSender sender = progress.sender_stopping_after_first(stop);
  auto r = cmd_submit(server.address(), "u", "", "ws", {}, "", "", -1, &sender, &stop);
  EXPECT_EQ(r.error(), "get stop signal");
  EXPECT_EQ(progress.events, (std::vector<std::string>{"0/2", "1/2", "end"}));
  EXPECT_EQ(is_readonly(a), true);  // counted and set read-only before the stop
  EXPECT_EQ(is_readonly(b), false);
}

TEST(SubmitControls, AStopBeforeHashingSendsNoProgress) {
  TempDir t;
  t.write("a.txt", "first");
  Server server({workspace(t.path()), [](TcpStream& s) {
                   (void)recv_framed(s);
                   (void)send_msg(s, MsgFlag::Recv, R"([{"id":1,"file":"//p/a.txt"}])");
                   (void)recv_msg(s);  // the client has gone
                 }});
  Recorded progress;
  ProgressSender sender = progress.sender();
  StopFlag stop = true;
  EXPECT_EQ(cmd_submit(server.address(), "u", "", "ws", {}, "", "", -1, &sender, &stop).error(), "get stop signal");
  EXPECT_TRUE(progress.events.empty());
}

TEST(SubmitControls, NothingAcceptedReportsZeroOfZeroAndTheEnd) {
  TempDir t;
  Server server({workspace(t.path()), [](TcpStream& s) {
                   (void)recv_framed(s);
                   (void)send_msg(s, MsgFlag::Recv, "[]");
                   (void)recv_msg(s);
                   (void)send_msg(s, MsgFlag::Ok, "");
                   (void)send_msg(s, MsgFlag::Recv, "[]");
                   (void)send_msg(s, MsgFlag::Recv, R"({"change":5,"op":"","path_list":[]})");
                 }});
  Recorded progress;
  ProgressSender sender = progress.sender();
  auto r = cmd_submit(server.address(), "u", "", "ws", {}, "", "", -1, &sender, nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->change, 5);
  EXPECT_EQ(progress.events, (std::vector<std::string>{"0/0", "end"}));
}

// Sends collected during the upload step have all left when a local failure
// ends it: here the second file vanishes once the step has begun, after its
// IdHash went into the buffer.
TEST(SubmitControls, CollectedSendsLeaveBeforeALocalFailure) {
  TempDir t;
  t.write("a.txt", "first");
  const std::string b = t.write("b.txt", "second");
  std::vector<std::string> seen;
  ProgressSender removing = [&](TransferProgress p) {
    if (auto* u = std::get_if<ProgressUpdate>(&p); u != nullptr && u->done == 0) std::filesystem::remove(b);
  };
  {
    Server server({workspace(t.path()), [&](TcpStream& s) {
                     (void)recv_framed(s);
                     (void)send_msg(s, MsgFlag::Recv, R"([{"id":1,"file":"//p/a.txt"},{"id":2,"file":"//p/b.txt"}])");
                     (void)recv_msg(s);
                     (void)send_msg(s, MsgFlag::Ok, "");
                     (void)send_msg(s, MsgFlag::Recv, "[true,false]");
                     for (auto msg = recv_msg(s); msg; msg = recv_msg(s)) seen.push_back(msg->detail.substr(0, 8));
                   }});
    auto r = cmd_submit(server.address(), "u", "", "ws", {}, "", "", -1, &removing, nullptr);
    EXPECT_EQ(r.error(), os_error_text(ENOENT));
  }  // the server has read everything
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"id":1,)", R"({"id":2,)"}));
}

TEST(ShelveAddControls, ProgressCountsEveryPositionAndAStopEndsAfterOne) {
  TempDir t;
  t.write("a.txt", "first");
  t.write("b.txt", "second");
  Server server({workspace(t.path()), [](TcpStream& s) {
                   (void)recv_framed(s);
                   (void)send_msg(s, MsgFlag::Recv, R"(["//p/a.txt","//p/b.txt"])");
                   (void)recv_msg(s);
                   (void)send_msg(s, MsgFlag::Ok, "");
                   (void)send_msg(s, MsgFlag::Recv, "[true,false]");
                 }});
  Recorded progress;
  StopFlag stop = false;
  ProgressSender sender = progress.sender_stopping_after_first(stop);
  auto r = cmd_shelve_add(server.address(), "u", "", "ws", 1, {"//p/a.txt", "//p/b.txt"}, "", &sender, &stop);
  EXPECT_EQ(r.error(), "get stop signal");
  EXPECT_EQ(progress.events, (std::vector<std::string>{"0/2", "1/2", "end"}));
}

}  // namespace
}  // namespace rir
