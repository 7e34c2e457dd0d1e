// The shared upload path, and the controls that only C++ callers hand to
// submit and shelve add: progress reports and the stop flag.
#include "client/upload.hpp"
#include "client/upload_digests.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/shelve.hpp"
#include "client/submit.hpp"
#include "local/file_util.hpp"
#include "local/temp_dir.hpp"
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

// A scripted server on loopback: the n-th accepted connection is served by the
// n-th handler on one thread, in order.
class Server {
 public:
  explicit Server(std::vector<std::function<void(TcpStream&)>> handlers) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "cannot listen";
    address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    thread_ = std::thread([this, handlers = std::move(handlers)] {
      for (const auto& handle : handlers) {
        TcpStream s(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (!s.is_open()) return;
        handle(s);
      }
    });
  }
  ~Server() {
    thread_.join();
    ::close(fd_);
  }
  const std::string& address() const { return address_; }

 private:
  int fd_ = -1;
  std::string address_;
  std::thread thread_;
};

struct Discard final : ByteSink {
  Result<void> write(const void*, std::size_t) override { return {}; }
  Result<void> flush() override { return {}; }
};

// The workspace query of the prelude, answered with a root and "//p/... --> /...".
std::function<void(TcpStream&)> workspace(const std::string& root) {
  return [root](TcpStream& s) {
    (void)recv_framed(s);
    std::string json = R"({"id":1,"name":"ws","root":")" + root +
                       R"(","mapping":"//p/... --> /...","description":"","lock":0,"user":"u","host":"h","time":0})";
    (void)send_msg(s, MsgFlag::Ok, json);
  };
}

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
