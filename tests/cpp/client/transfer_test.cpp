// The pieces that sync and shelve get share: temporary files, the download
// chain, placement, the job queue and the worker thread; and sync's progress
// and stop flag, which Python never supplies, against a small in-process server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <csignal>
#include <functional>

#include "client/download.hpp"
#include "client/job_queue.hpp"
#include "client/shelve_get.hpp"
#include "client/sync.hpp"
#include "client/worker.hpp"
#include "local/temp_dir.hpp"
#include "protocol/base64.hpp"
#include "protocol/interrupt.hpp"
#include "protocol/message.hpp"
#include "protocol/wire_bytes.hpp"

namespace rir {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TempFile, TakesTheFirstFreeNameOfTheCounterSequence) {
  TempDir dir;
  const std::string target = dir / "t.txt";
  const mode_t mask = ::umask(022);
  auto first = create_temp_file(target);
  ::umask(mask);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->path, target + ".yxt");
  struct stat st {};
  ASSERT_EQ(::stat(first->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // 0666 before the umask

  // A dangling link counts as taken and is never written through.
  fs::create_symlink(dir / "nowhere", target + ".yxt0");
  auto next = create_temp_file(target);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->path, target + ".yxt1");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  EXPECT_FALSE(create_temp_file(dir / "missing/t.txt"));
  EXPECT_EQ(create_temp_file(std::string("a\0b", 3)).error(), os_error_text(EINVAL));
}

TEST(TempFile, ANameTooLongForItsSuffixGivesWayToAShorterOne) {
  for (std::size_t length : {252u, 253u, 255u}) {
    SCOPED_TRACE(length);
    TempDir dir;
    // Multi-byte characters, so that the cut must not split one.
    std::string name(length % 2, 'x');
    while (name.size() < length) name += "\xc3\xa9";
    const std::string target = dir / name;
    auto first = create_temp_file(target);
    ASSERT_TRUE(first) << first.error();
    const std::string file = fs::path(first->path).filename().string();
    EXPECT_EQ(fs::path(first->path).parent_path(), fs::path(dir.path()));
    EXPECT_LE(file.size(), 255u);
    EXPECT_TRUE(validate_utf8(file));
    EXPECT_TRUE(file.ends_with(".yxt"));
    // The shorter name follows the same rule: taken, it moves on to the counter.
    auto next = create_temp_file(target);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->path, first->path + "0");
  }
  // A folder path too long for any name still fails with the system's text.
  TempDir dir;
  std::string deep = dir.path();
  while (deep.size() < 4200) deep += "/" + std::string(200, 'd');
  EXPECT_EQ(create_temp_file(deep + "/t").error(), os_error_text(ENAMETOOLONG));
}

TEST(TempDownload, ReplacesTheTargetInOneRename) {
  TempDir dir;
  const std::string target = dir.write("t.txt", "old");
  ::chmod(target.c_str(), 0444);
  TempDownload temp(dir.write("t.txt.yxt", "new"));
  ASSERT_TRUE(temp.place(target));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_TRUE(temp.path().empty());
  EXPECT_FALSE(fs::exists(target + ".yxt"));
}

TEST(TempDownload, PlacingOnlyWhereNothingIsNeverReplaces) {
  TempDir dir;
  TempDownload fresh(dir.write("a.txt.yxt", "new"));
  EXPECT_TRUE(fresh.place_if_free(dir / "a.txt"));
  EXPECT_EQ(read_file(dir / "a.txt"), "new");
  EXPECT_FALSE(fs::exists(dir / "a.txt.yxt"));

  // A name taken meanwhile, even by a dangling link, stays; the file waits
  // for the ordinary placing, or goes with its object.
  fs::create_symlink(dir / "nowhere", dir / "b.txt");
  TempDownload late(dir.write("b.txt.yxt", "new"));
  EXPECT_FALSE(late.place_if_free(dir / "b.txt"));
  EXPECT_TRUE(fs::is_symlink(dir / "b.txt"));
  ASSERT_TRUE(late.place(dir / "b.txt"));
  EXPECT_EQ(read_file(dir / "b.txt"), "new");
  {
    TempDownload dropped(dir.write("c.txt.yxt", "new"));
    EXPECT_FALSE(dropped.place_if_free(dir / "b.txt"));
  }
  EXPECT_FALSE(fs::exists(dir / "c.txt.yxt"));
  EXPECT_EQ(read_file(dir / "b.txt"), "new");
}

TEST(TempDownload, AFailedRenameKeepsTheOldCopyAndRemovesItself) {
  TempDir dir;
  const std::string target = dir / "t.txt";
  dir.write("t.txt/inside", "kept");
  TempDownload temp(dir.write("t.txt.yxt", "new"));
  EXPECT_EQ(temp.place(target).error(), os_error_text(EISDIR));
  EXPECT_EQ(read_file(target + "/inside"), "kept");
  EXPECT_FALSE(fs::exists(target + ".yxt"));
}

TEST(TempDownload, OneNeverPlacedLeavesNothing) {
  TempDir dir;
  const std::string path = dir.write("t.txt.yxt", "x");
  { TempDownload temp(path); }
  EXPECT_FALSE(fs::exists(path));
  TempDownload moved_from(dir.write("u.yxt", "x"));
  TempDownload kept(std::move(moved_from));
  EXPECT_TRUE(fs::exists(dir / "u.yxt"));
}

TEST(JobQueue, FirstInFirstOutUntilEitherSideCloses) {
  JobQueue<int> q;
  int a = 1, b = 2;
  EXPECT_TRUE(q.push(std::move(a)));
  EXPECT_TRUE(q.push(std::move(b)));
  q.close_sending();
  EXPECT_EQ(q.pop(), 1);
  EXPECT_EQ(q.pop(), 2);
  EXPECT_EQ(q.pop(), std::nullopt);

  JobQueue<std::string> r;
  std::string job = "left";
  EXPECT_TRUE(r.push(std::move(job)));
  EXPECT_EQ(r.close_receiving(), std::deque<std::string>{"left"});
  std::string refused = "refused";
  EXPECT_FALSE(r.push(std::move(refused)));
  EXPECT_EQ(refused, "refused");  // stays with the caller
}

TEST(Worker, AFaultInsideEndsAsAnyAndDropsWhatIsQueued) {
  TempDir dir;
  JobQueue<TempDownload> jobs;
  std::atomic<bool> go{false};
  Worker<TempDownload, int> worker(jobs, [&]() -> Result<int> {
    while (!go) std::this_thread::yield();
    throw std::runtime_error("inside");
  });
  ASSERT_TRUE(jobs.push(TempDownload(dir.write("a.yxt", "x"))));
  go = true;
  EXPECT_EQ(worker.finish().error(), "Any { .. }");
  EXPECT_FALSE(fs::exists(dir / "a.yxt"));
  EXPECT_FALSE(jobs.push(TempDownload(dir.write("b.yxt", "x"))));
  EXPECT_FALSE(fs::exists(dir / "b.yxt"));
}

TEST(Worker, LeavingTheScopeEndsTheQueueAndJoins) {
  JobQueue<int> jobs;
  std::atomic<int> taken{0};
  {
    Worker<int, int> worker(jobs, [&]() -> Result<int> {
      while (jobs.pop()) ++taken;
      return taken.load();
    });
    for (int i = 0; i < 100; ++i) {
      int job = i;
      ASSERT_TRUE(jobs.push(std::move(job)));
    }
  }
  EXPECT_EQ(taken, 100);  // every queued job was taken before the scope ended
}

// ---- the download chain ------------------------------------------------------------

// Full data frames of the bytes, then the end frame with the true digest and total.
std::string file_stream(std::string_view bytes) {
  std::string wire;
  for (std::size_t at = 0; at < bytes.size(); at += kMaxFramePayload)
    wire += data_frame(1, bytes.substr(at, kMaxFramePayload));
  return wire + end_frame(1, blake3_hex(bytes), bytes.size());
}

std::string compress(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 1));
  return out;
}

// The peer sends the wire bytes from a thread of its own, then closes.
struct Peer {
  Pair pair = socket_pair();
  std::thread sender;
  explicit Peer(std::string wire, std::function<void()> midway = {}) {
    sender = std::thread([this, wire = std::move(wire), midway = std::move(midway)] {
      const std::size_t half = midway ? wire.size() / 2 : wire.size();
      (void)pair.peer.write_all(wire.data(), half);
      if (midway) {
        midway();
        (void)pair.peer.write_all(wire.data() + half, wire.size() - half);
      }
      pair.peer.close();
    });
  }
  ~Peer() {
    pair.ours.close();  // a receiver that gave up unblocks the sender
    sender.join();
  }
};

// One download through the chain, placed at `target` once whole; the text
// of the download, or of the chain when the content never became whole.
Result<void> fetch(DownloadChain& chain, TcpStream& stream, const std::string& target) {
  auto temp = chain.download(stream, target);
  if (!temp) return fail(std::move(temp.error()));
  if (!temp->whole()) return chain.settle();
  return temp->place(target);
}

Result<void> fetch_wire(bool helpers, std::string wire, const std::string& target) {
  DownloadChain chain(helpers);
  Peer peer(std::move(wire));
  return fetch(chain, peer.pair.ours, target);
}

// Both ways of running the stages: on helper threads, and one calling the
// next on the calling thread.
class Chain : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Ways, Chain, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "helpers" : "one_thread"; });

TEST_P(Chain, RoundTripReplacesTheTarget) {
  TempDir dir;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3 * 1024 * 1024 + 5}}) {
    SCOPED_TRACE(size);
    const std::string data = pattern(size, 7);
    const std::string target = dir.write("out", "old content that must go");
    auto r = fetch_wire(GetParam(), file_stream(compress(data)), target);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(target), data);
    EXPECT_EQ(fs::directory_iterator(dir.path())->path(), fs::path(target));  // nothing left beside it
  }
}

TEST_P(Chain, DecoderFailuresSurface) {
  TempDir dir;
  const std::string out = dir / "out";
  const std::string good = compress(pattern(200000, 5));
  std::string damaged = good;
  for (std::size_t i = 100; i < damaged.size() - 10; i += 97) damaged[i] = static_cast<char>(~damaged[i]);
  struct Case {
    const char* name;
    std::string compressed;
    std::string error;  // "?" for any text
  } cases[] = {
      {"not zstd", "this is not zstd data", ZSTD_getErrorString(ZSTD_error_prefix_unknown)},
      // The digest matches (the damage happened before sending), the decoder does not.
      {"damaged block", damaged, "?"},
      // A frame cut short would otherwise leave a silently truncated file.
      {"cut inside a frame", good.substr(0, good.size() / 2), "incomplete zstd frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = fetch_wire(GetParam(), file_stream(c.compressed), out);
    ASSERT_FALSE(r);
    if (std::string_view(c.error) != "?") {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(r.error().empty());
    EXPECT_TRUE(fs::is_empty(dir.path()));  // the partial file is gone
  }
  // Two frames back to back decode as their concatenation.
  auto r = fetch_wire(GetParam(), file_stream(good + compress("tail")), out);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(out), pattern(200000, 5) + "tail");
}

// The first failure in the stream wins: a decoder or write failure met at a
// data frame is the download's text, whatever the frames after it hold.
TEST_P(Chain, AFailureAtAFrameWinsOverWhatFollowsIt) {
  TempDir dir;
  const std::string not_zstd = data_frame(1, "this is not zstd data");
  const std::string unknown = ZSTD_getErrorString(ZSTD_error_prefix_unknown);
  struct Case {
    const char* name;
    std::string wire;
  } cases[] = {
      {"an invalid size next", not_zstd + header(1, 0, 8193)},
      {"a wrong digest next", not_zstd + data_frame(1, "more") + end_frame(1, kEmptyDigest, 25)},
      {"a wrong total next", not_zstd + end_frame(1, kEmptyDigest, 1)},
      {"the end of the connection next", not_zstd + header(1, 0, 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = fetch_wire(GetParam(), c.wire, dir / "out");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), unknown);
  }

  // A write failure (the file may not grow) over a later digest failure.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small{1 << 20, old.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  const std::string big = compress(std::string(8 << 20, 'z'));
  std::string wire = file_stream(big);
  char& digit = wire[wire.size() - 8 - 128];  // the digest text's first digit
  digit = digit == '0' ? '1' : '0';
  auto r = fetch_wire(GetParam(), wire, dir / "big");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, SIG_DFL);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), os_error_text(EFBIG));
}

TEST(Chain, AnEarlierDownloadsFailureWinsOverLaterOnes) {
  TempDir dir;
  DownloadChain chain;
  const std::string good = file_stream(compress(pattern(100000, 3)));
  Peer peer(file_stream("this is not zstd data") + good + good);
  auto first = chain.download(peer.pair.ours, dir / "a");
  ASSERT_TRUE(first) << first.error();  // its content was received whole
  EXPECT_FALSE(first->whole());
  EXPECT_TRUE(chain.failed());
  // Later downloads, and later failures of the caller's own, give way to it.
  const std::string unknown = ZSTD_getErrorString(ZSTD_error_prefix_unknown);
  auto second = chain.download(peer.pair.ours, dir / "b");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), unknown);
  EXPECT_EQ(chain.earliest("get stop signal"), unknown);
  EXPECT_EQ(chain.settle().error(), unknown);
  first = TempDownload();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Chain, ACallOffEndsTheDownloadInFlight) {
  TempDir dir;
  DownloadChain chain;
  Peer peer(file_stream(compress(pattern(4 << 20, 2))), [&] { chain.cancel(); });
  auto r = chain.download(peer.pair.ours, dir / "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "download called off");
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // Everything after it is called off as well, and nothing is created.
  Peer next(file_stream(compress("x")));
  EXPECT_EQ(chain.download(next.pair.ours, dir / "b").error(), "download called off");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Chain, WhatIsHeldAheadStaysUnderTheBound) {
  TempDir dir;
  DownloadChain chain;
  // Decoding far outruns writing here: 48 MiB out of a few KiB.
  Peer peer(file_stream(compress(std::string(std::size_t{48} << 20, 'z'))));
  auto r = fetch(chain, peer.pair.ours, dir / "a");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::file_size(dir / "a"), std::size_t{48} << 20);
  EXPECT_GT(chain.peak_held(), 0u);
  EXPECT_LE(chain.peak_held(), kHeldBound);
}

// ---- sync's progress and stop flag ------------------------------------------------

std::string le64(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}
std::string text(const std::string& t) { return le64(t.size()) + t; }

// id, arc, local; no version; a recorded time only when given; content or a removal.
std::string record(std::int64_t id, const std::string& local, std::optional<std::int64_t> mod_time, bool content) {
  std::string r = le64(static_cast<std::uint64_t>(id)) + text("//p/" + std::to_string(id)) + text(local) + '\0';
  r += mod_time ? '\1' + le64(static_cast<std::uint64_t>(*mod_time)) : std::string(1, '\0');
  r += '\0';
  r += content ? std::string("\1\1") + text("h") : std::string(1, '\0');
  return r;
}

struct Server {
  int fd = -1;
  int port = 0;
  std::thread thread;
  Server() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Server() {
    if (thread.joinable()) thread.join();
    ::close(fd);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
  // The handlers serve consecutive connections, each after its request.
  template <class... F>
  void serve(F... handlers) {
    thread = std::thread([this, handlers...] { (serve_one(handlers), ...); });
  }
  template <class F>
  void serve_one(F f) {
    TcpStream s(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(recv_framed(s));
    f(s);
    char byte;
    while (::recv(s.fd(), &byte, 1, 0) > 0) {
    }
  }
};

TEST(SyncProgress, UpdatesPerJobThenTheEnd) {
  TempDir dir;
  const std::string kept = dir.write("kept.txt", "mine");
  const std::string source = dir.write("source", "content");
  const std::string list = le64(3) + record(1, dir / "a.txt", std::nullopt, true) +
                           record(2, kept, std::nullopt, true) + record(3, dir / "gone.txt", std::nullopt, false);
  Server server;
  server.serve([&](TcpStream& s) {
    ASSERT_TRUE(send_msg(s, MsgFlag::Recv, encode_base64(list)));
    auto marks = recv_msg(s);
    ASSERT_TRUE(marks);
    EXPECT_EQ(marks->detail, "[false,true,false]");
    for (int id : {1, 2, 3}) {
      ASSERT_TRUE(send_msg(s, MsgFlag::Recv, std::to_string(id)));
      if (id == 1) {
        ASSERT_TRUE(send_file_path(s, source));
      }
    }
  });
  std::vector<TransferProgress> seen;
  std::mutex m;
  ProgressSender progress = [&](TransferProgress p) {
    std::lock_guard lock(m);
    seen.push_back(p);
  };
  auto r = cmd_sync(server.address(), "u", "t", "ws", {"//p/"}, {}, false, "", &progress);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 1u);
  EXPECT_EQ(read_file(dir / "a.txt"), "content");
  // The marked file makes no job, so the count stops below the total.
  ASSERT_EQ(seen.size(), 4u);
  auto update = [](const TransferProgress& p) { return std::get<ProgressUpdate>(p); };
  EXPECT_EQ(update(seen[0]).done, 0u);
  EXPECT_EQ(update(seen[1]).done, 1u);
  EXPECT_EQ(update(seen[2]).done, 2u);
  EXPECT_EQ(update(seen[2]).total, 3u);
  EXPECT_TRUE(std::holds_alternative<ProgressEnd>(seen[3]));
}

TEST(SyncProgress, AnEmptyListIsZeroOfZeroThenTheEnd) {
  Server server;
  server.serve([&](TcpStream& s) {
    ASSERT_TRUE(send_msg(s, MsgFlag::Recv, encode_base64(le64(0))));
    auto marks = recv_msg(s);
    ASSERT_TRUE(marks);
    EXPECT_EQ(marks->detail, "[]");
  });
  std::vector<TransferProgress> seen;
  ProgressSender progress = [&](TransferProgress p) { seen.push_back(p); };
  auto r = cmd_sync(server.address(), "u", "t", "ws", {}, {7}, false, "", &progress);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->empty());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(std::get<ProgressUpdate>(seen[0]).total, 0u);
  EXPECT_TRUE(std::holds_alternative<ProgressEnd>(seen[1]));
}

TEST(SyncStop, ASetFlagEndsTheCommandBeforeTheNextFile) {
  TempDir dir;
  Server server;
  server.serve([&](TcpStream& s) {
    ASSERT_TRUE(send_msg(s, MsgFlag::Recv, encode_base64(le64(1) + record(1, dir / "a.txt", std::nullopt, true))));
  });
  StopFlag stop{true};
  EXPECT_EQ(cmd_sync(server.address(), "u", "t", "ws", {"//p/"}, {}, true, "", nullptr, &stop).error(),
            "get stop signal");
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
}

TEST(SyncStop, AFlagSetDuringADownloadEndsTheCommandAfterThatFile) {
  TempDir dir;
  const std::string source = dir.write("source", pattern(2 << 20, 6));
  StopFlag stop{false};
  Server server;
  server.serve([&](TcpStream& s) {
    const std::string list = le64(2) + record(1, dir / "a", std::nullopt, true) + record(2, dir / "b", std::nullopt, true);
    ASSERT_TRUE(send_msg(s, MsgFlag::Recv, encode_base64(list)));
    ASSERT_TRUE(send_msg(s, MsgFlag::Recv, "1"));
    // Set once the client is past the flag's test for this file.
    while (!fs::exists(dir / "a.yxt")) std::this_thread::yield();
    stop = true;
    ASSERT_TRUE(send_file_path(s, source));
    (void)send_msg(s, MsgFlag::Recv, "2");  // the client may have gone
  });
  EXPECT_EQ(cmd_sync(server.address(), "u", "t", "ws", {"//p/"}, {}, true, "", nullptr, &stop).error(),
            "get stop signal");
  EXPECT_TRUE(read_file(dir / "a") == pattern(2 << 20, 6));
  EXPECT_FALSE(fs::exists(dir / "b"));
}

// A download that fails on its helper ends the command with its text, after
// the files before it are placed and before anything after it is.
TEST(SyncFailure, ADecoderFailureEndsTheQueueAtItsFile) {
  TempDir dir;
  const std::string good = dir.write("source", pattern(300000, 4));
  std::string list = le64(3);
  for (int id : {1, 2, 3}) list += record(id, dir / ("f" + std::to_string(id)), std::nullopt, true);
  Server server;
  server.serve([&](TcpStream& s) {
    ASSERT_TRUE(send_msg(s, MsgFlag::Recv, encode_base64(list)));
    ASSERT_TRUE(send_msg(s, MsgFlag::Recv, "1"));
    ASSERT_TRUE(send_file_path(s, good));
    ASSERT_TRUE(send_msg(s, MsgFlag::Recv, "2"));
    const std::string wire = file_stream("this is not zstd data");
    ASSERT_TRUE(s.write_all(wire.data(), wire.size()));
    // The client may have gone by now.
    (void)send_msg(s, MsgFlag::Recv, "3");
    (void)send_file_path(s, good);
  });
  auto r = cmd_sync(server.address(), "u", "t", "ws", {"//p/"}, {}, true, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ZSTD_getErrorString(ZSTD_error_prefix_unknown));
  EXPECT_TRUE(read_file(dir / "f1") == pattern(300000, 4));
  EXPECT_FALSE(fs::exists(dir / "f2"));
  EXPECT_FALSE(fs::exists(dir / "f3"));
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_FALSE(e.path().string().contains(".yxt"));
}

}  // namespace
}  // namespace rir

namespace rir {
namespace {

// The prelude's workspace: //p/... under the folder.
auto workspace_reply(const std::string& root) {
  return [root](TcpStream& s) {
    std::string item = R"({"id":1,"name":"ws","root":")" + root +
                       R"(","mapping":"//p/... --> /...","description":"","lock":0,"user":"u","host":"h","time":0})";
    ASSERT_TRUE(send_msg(s, MsgFlag::Ok, item));
  };
}

TEST(ShelveGetProgress, CountsEveryElementThenTheEnd) {
  TempDir dir;
  const std::string source = dir.write("source", "content");
  Server server;
  server.serve(workspace_reply(dir / "ws"), [&](TcpStream& s) {
    ASSERT_TRUE(send_msg(s, MsgFlag::Recv, R"([null,"//p/a.txt"])"));
    ASSERT_TRUE(send_msg(s, MsgFlag::Recv, R"({"index":1,"path":"//p/a.txt"})"));
    ASSERT_TRUE(send_file_path(s, source));
  });
  std::vector<TransferProgress> seen;
  ProgressSender progress = [&](TransferProgress p) { seen.push_back(p); };
  auto r = cmd_shelve_get(server.address(), "u", "t", "ws", 3, {"//p/"}, "", false, &progress);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (std::vector<ShelvedFile>{{"//p/a.txt", dir / "ws/a.txt"}}));
  ASSERT_EQ(seen.size(), 4u);
  for (std::uint64_t k = 0; k < 3; ++k) {
    EXPECT_EQ(std::get<ProgressUpdate>(seen[k]).done, k);
    EXPECT_EQ(std::get<ProgressUpdate>(seen[k]).total, 2u);
  }
  EXPECT_TRUE(std::holds_alternative<ProgressEnd>(seen[3]));
}

TEST(ShelveGetStop, TestedAfterEachElement) {
  TempDir dir;
  const std::string source = dir.write("source", "content");
  Server server;
  server.serve(workspace_reply(dir / "ws"), [&](TcpStream& s) {
    ASSERT_TRUE(send_msg(s, MsgFlag::Recv, R"(["//p/a.txt","//p/b.txt"])"));
    ASSERT_TRUE(send_msg(s, MsgFlag::Recv, R"({"index":0,"path":""})"));
    ASSERT_TRUE(send_file_path(s, source));
  });
  StopFlag stop{true};
  EXPECT_EQ(cmd_shelve_get(server.address(), "u", "t", "ws", 3, {"//p/"}, "", false, nullptr, &stop).error(),
            "get stop signal");
  // The element before the test is still placed.
  EXPECT_EQ(read_file(dir / "ws/a.txt"), "content");
  EXPECT_FALSE(fs::exists(dir / "ws/b.txt"));
}

}  // namespace
}  // namespace rir

namespace rir {
namespace {

// Says yes once the server has got to the point it sets.
struct WhenSet final : Interruption {
  std::atomic<bool> set{false};
  bool requested() override { return set; }
};

TEST(SyncInterrupted, EndsInsideAStreamWithNoTemporaryLeftAndTheWorkerJoined) {
  TempDir dir;
  const std::string old_a = dir.write("a.txt", "old a");
  const std::string source = dir.write("source", std::string(100000, 'n'));
  std::string random(1 << 20, '\0');
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::string compressed(ZSTD_compressBound(random.size()), '\0');
  compressed.resize(ZSTD_compress(compressed.data(), compressed.size(), random.data(), random.size(), 1));
  const std::string list =
      le64(2) + record(1, old_a, std::nullopt, true) + record(2, dir / "b.bin", std::nullopt, true);
  WhenSet check;
  bool saw_end = false;
  Server server;
  server.serve([&](TcpStream& s) {
    ASSERT_TRUE(send_msg(s, MsgFlag::Recv, encode_base64(list)));  // forced: no marks come back
    ASSERT_TRUE(send_msg(s, MsgFlag::Recv, "1"));
    ASSERT_TRUE(send_file_path(s, source));
    ASSERT_TRUE(send_msg(s, MsgFlag::Recv, "2"));
    // Part of the second stream, then silence.
    std::string frame = std::string{'\1', '\0'} + le64(8192) + compressed.substr(0, 8192);
    std::reverse(frame.begin() + 2, frame.begin() + 10);  // the header's size is big-endian
    ASSERT_TRUE(s.write_all(frame.data(), frame.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    check.set = true;
    // The client's shutdown ends the connection; a time report may come first.
    char byte;
    while (::recv(s.fd(), &byte, 1, 0) > 0) {
    }
    saw_end = true;
  });
  Result<std::vector<SyncedFile>> r;
  {
    InterruptScope scope(&check);
    r = cmd_sync(server.address(), "u", "t", "ws", {"//p/"}, {}, true, "");
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kInterruptedText);
  const std::string a = read_file(old_a);
  EXPECT_TRUE(a == "old a" || a == std::string(100000, 'n')) << "placed whole or left as it was";
  EXPECT_FALSE(fs::exists(dir / "b.bin"));
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().string().find(".yxt"), std::string::npos) << e.path();
  server.thread.join();
  EXPECT_TRUE(saw_end);
}

}  // namespace
}  // namespace rir
