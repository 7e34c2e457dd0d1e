#include "client/download.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/worker.hpp"
#include "local/file_util.hpp"
#include "local/path.hpp"
#include "protocol/interrupt.hpp"

namespace rir {

// ---- BlockPool ----------------------------------------------------------------

std::optional<Block> BlockPool::get(std::size_t capacity, bool receiving) {
  std::unique_lock lock(mutex_);
  std::size_t& used = used_[receiving];
  const std::size_t share = receiving ? bound_ - reserve_ : reserve_;
  if (!wait_interruptible(freed_, lock, [&] { return stopped_ || used == 0 || used + capacity <= share; }) ||
      stopped_)
    return std::nullopt;
  used += capacity;
  Block block;
  if (capacity == kReusedSize && !idle_.empty()) {
    block = std::move(idle_.back());
    idle_.pop_back();
  } else {
    // Idle blocks give way to what is needed now.
    while (!idle_.empty() && allocated() > bound_) idle_.pop_back();
    block.capacity = capacity;
  }
  block.received = receiving;
  peak_ = std::max(peak_, allocated());
  lock.unlock();
  if (!block.data) {
    try {
      block.data = std::make_unique_for_overwrite<char[]>(capacity);
    } catch (...) {
      put(std::move(block));  // gives its share back
      throw;
    }
  }
  return block;
}

void BlockPool::put(Block block) noexcept {
  if (block.capacity == 0) return;
  {
    std::lock_guard lock(mutex_);
    used_[block.received] -= block.capacity;
    if (block.data && block.capacity == kReusedSize && !stopped_ && allocated() + kReusedSize <= bound_) {
      block.size = 0;
      idle_.push_back(std::move(block));
    }
  }
  freed_.notify_all();
}

void BlockPool::stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  freed_.notify_all();
}

std::size_t BlockPool::peak() const noexcept {
  std::lock_guard lock(mutex_);
  return peak_;
}

namespace {

using Task = std::move_only_function<void()>;

// Compressed blocks go on at this size; the decoded ones too.
constexpr std::size_t kBlockSize = BlockPool::kReusedSize;
// A block starts this small and doubles, so that a small file holds little.
constexpr std::size_t kFirstBlock = std::size_t{16} << 10;
// Decoders and writers are apart, so that a decoder waiting for room never
// waits on itself; a file that came in one block is decoded and written by
// whichever helper's turn it is.
constexpr std::size_t kDecoders = 2;
constexpr std::size_t kWriters = 2;
constexpr std::size_t kHelpers = kDecoders + kWriters;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// What a download says when it gave up because another one failed or the
// command called everything off; never reported, since that other failure,
// or the call-off, comes first.
constexpr const char* kCalledOff = "download called off";
// A name cut to this many bytes leaves room for ".yxt" and any counter
// within the usual 255-byte limit of a name.
constexpr std::size_t kShortNameBytes = 240;

// One thread running its tasks in the order given. It runs every task it was
// given before it ends, so each one gives back what it holds.
class Helper {
 public:
  explicit Helper(const char* name) : thread_(start_thread([this, name] {
#ifndef _WIN32
    ::pthread_setname_np(::pthread_self(), name);
#endif
#ifdef SCHED_BATCH
    // A helper woken for the next block waits for a free core instead of
    // taking the one of the thread that woke it: on a busy machine that
    // thread (the receiver, the decoder) is the one the transfer waits for.
    sched_param batch{};
    (void)::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &batch);
#endif
    run();
  })) {}
  ~Helper() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  void post(Task task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

  ZstdDecoder decoder;  // used only by this helper's tasks

 private:
  void run() noexcept {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !tasks_.empty() || closing_; });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  bool closing_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

// The position of the last folder separator, or npos.
std::size_t last_separator(const std::string& target) {
#ifdef _WIN32
  return target.find_last_of("/\\");
#else
  return target.rfind('/');
#endif
}

Result<void> create_parent_folders(const std::string& target) {
  const auto cut = last_separator(target);
  if (cut == std::string::npos || cut == 0) return {};
  const std::string parent = target.substr(0, cut);
  if (path_exists(parent)) return {};
  return create_folders(parent, false);
}

// The target's name cut to kShortNameBytes, not inside a UTF-8 sequence.
std::string shortened(const std::string& target) {
  const std::size_t slash = last_separator(target);
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::size_t cut = start + kShortNameBytes;
  if (cut >= target.size()) return target;
  while (cut > start && (static_cast<unsigned char>(target[cut]) & 0xC0) == 0x80) --cut;
  return target.substr(0, cut);
}

}  // namespace

// ---- One download in flight -------------------------------------------------------

// The writing stage: the download's temporary file, made on a helper when
// the download starts (or by the stage itself, when it comes first), so that
// the receiving side never waits for the file system.
class DownloadFile final : public ByteSink {
 public:
  explicit DownloadFile(DownloadState& state) : state_(state) {}
  Result<void> write(const void* data, std::size_t n) override;
  Result<void> flush() override { return {}; }
  Result<void> finish() override;

 private:
  DownloadState& state_;
};

struct DownloadState : std::enable_shared_from_this<DownloadState> {
  DownloadState(DownloadChain& chain, std::size_t index, std::string target, Helper& decoder, Helper& writer)
      : chain(chain), index(index), target(std::move(target)), decoder(&decoder), writer(writer) {}

  // Makes the temporary file, once, unless its download was given up; its
  // name is kept for placing it or removing it.
  Result<void> open_file() {
    std::lock_guard lock(file_mutex);
    if (sink) return {};
    if (abandoned) return rir::fail(kCalledOff);
    auto made = create_download_file(target);
    if (!made) return rir::fail(std::move(made.error()));
    temp_path = std::move(made->path);
    sink.emplace(std::move(made->file));
    return {};
  }
  // The name of the whole file, once; the file is the caller's from then on.
  std::string take_path() {
    std::lock_guard lock(file_mutex);
    return std::exchange(temp_path, {});
  }
  // Nobody will place the file: it goes, or is never made.
  void abandon() noexcept {
    std::lock_guard lock(file_mutex);
    abandoned = true;
    if (!temp_path.empty()) (void)remove_file(std::exchange(temp_path, {}));
  }

  // True when this download's work is to be dropped: it failed, an earlier
  // one failed, or everything was called off.
  bool dropping() const noexcept {
    return failed.load(std::memory_order_acquire) || chain.cancelled_.load(std::memory_order_acquire) ||
           chain.first_failed_.load(std::memory_order_acquire) < index;
  }

  // The first failure of this download's stages is the one kept; a stage
  // that only saw the download being dropped reports nothing.
  void fail(std::string text) {
    if (text == kCalledOff) return drop();
    {
      std::lock_guard lock(mutex);
      if (failed.load()) return;
      error = std::move(text);
      failed.store(true, std::memory_order_release);
    }
    std::size_t first = chain.first_failed_.load();
    while (index < first && !chain.first_failed_.compare_exchange_weak(first, index)) {
    }
  }
  // Work given up for another's sake: not whole, but nothing to report.
  void drop() {
    std::lock_guard lock(mutex);
    if (failed.load()) return;
    error = kCalledOff;
    failed.store(true, std::memory_order_release);
  }

  std::string error_text() {
    std::lock_guard lock(mutex);
    return error;
  }

  // Runs `body` on a helper as part of this download; the download settles
  // once the receiving side has closed it and its last task has run.
  void post(Helper& to, std::function<void()> body) {
    {
      std::lock_guard lock(mutex);
      ++outstanding;
    }
    to.post([self = shared_from_this(), body = std::move(body)]() mutable noexcept {
      try {
        body();
      } catch (...) {
        self->fail(kWorkerFault);
      }
      self->task_done();
    });
  }
  void task_done() {
    std::lock_guard lock(mutex);
    if (--outstanding == 0 && closed) settle_locked();
  }
  // The receiving side posts nothing more.
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    if (outstanding == 0) settle_locked();
  }
  void settle_locked() {
    settled = true;
    settled_cv.notify_all();
  }
  // True when whole; false when failed, dropped, or the wait was interrupted.
  bool wait() {
    std::unique_lock lock(mutex);
    if (!wait_interruptible(settled_cv, lock, [this] { return settled; })) return false;
    return !failed.load();
  }
  bool is_whole_now() {
    std::lock_guard lock(mutex);
    return settled && !failed.load();
  }

  DownloadChain& chain;
  const std::size_t index;
  const std::string target;
  // Stages: the decoder's used only on `decoder`, the file only on `writer`,
  // or both on `decoder` for a file that came in one block (`at_once`).
  // Both are settled before the first task is posted.
  DownloadFile file{*this};
  Helper* decoder;
  Helper& writer;
  bool at_once = false;

  std::mutex mutex;
  std::condition_variable settled_cv;
  std::atomic<bool> failed{false};
  std::string error;
  std::size_t outstanding = 0;
  bool closed = false;
  bool settled = false;
  // The file, made once (open_file) and written by one stage at a time.
  std::mutex file_mutex;
  std::optional<FileSink> sink;
  std::string temp_path;
  bool abandoned = false;
};

Result<void> DownloadFile::write(const void* data, std::size_t n) {
  if (auto opened = state_.open_file(); !opened) return opened;
  return state_.sink->write(data, n);
}

Result<void> DownloadFile::finish() {
  if (auto opened = state_.open_file(); !opened) return opened;
  return state_.sink->finish();
}

namespace {

// The connector between two stages on two threads: bytes written here
// collect in a block, which goes to the next stage's helper when it is full
// (and at finish). A failure downstream is seen at the next write or flush.
class HandOff final : public ByteSink {
 public:
  using Stage = std::function<Result<void>(DownloadState&, const Block&)>;
  using End = std::function<Result<void>(DownloadState&)>;

  // `at_once`, when given, takes the whole file if it ends within its first block.
  HandOff(DownloadState& state, Helper& to, BlockPool& pool, bool receiving, Stage stage, End end,
          Helper* at_once = nullptr)
      : state_(state),
        to_(&to),
        at_once_(at_once),
        pool_(pool),
        receiving_(receiving),
        stage_(std::move(stage)),
        end_(std::move(end)) {}
  ~HandOff() override { pool_.put(std::move(block_)); }

  Result<void> write(const void* data, std::size_t n) override {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
      if (auto s = stopped(); !s) return s;
      if (block_.size == block_.capacity && !grow(n)) return stopped_text();
      const std::size_t k = std::min(n, block_.capacity - block_.size);
      std::memcpy(block_.data.get() + block_.size, p, k);
      block_.size += k;
      p += k;
      n -= k;
      if (block_.size == kBlockSize) pass_on();
    }
    return {};
  }
  // The decoder makes its bytes straight into the block.
  std::span<char> room() override {
    if (state_.dropping()) return {};
    if (block_.size == block_.capacity && !grow(1)) return {};
    return {block_.data.get() + block_.size, block_.capacity - block_.size};
  }
  Result<void> commit(std::size_t n) override {
    block_.size += n;
    if (block_.size == kBlockSize) pass_on();
    return stopped();
  }
  // Blocks go on when full: a download is read only once it is whole, and
  // the next stage's failures are still seen here after every frame.
  Result<void> flush() override { return stopped(); }
  // The rest and the end go on; the outcome comes through the state.
  Result<void> finish() override {
    if (at_once_ && !passed_on_) {
      state_.decoder = to_ = at_once_;
      state_.at_once = true;
    }
    if (block_.size) pass_on();
    state_.post(*to_, [end = end_, &state = state_] {
      if (state.dropping()) return state.drop();
      if (auto e = end(state); !e) state.fail(std::move(e.error()));
    });
    return {};
  }
  // The receiving side failed: what it passed on still goes through the
  // stages, whose failure may come first in the stream, but nothing ends.
  void abandon() {
    if (block_.size) pass_on();
  }

 private:
  Result<void> stopped() {
    if (!state_.dropping()) return {};
    return stopped_text();
  }
  Result<void> stopped_text() { return fail(kCalledOff); }

  // Room for at least one more byte: the block doubles up to kBlockSize;
  // after a full one the next starts at that size.
  bool grow(std::size_t wanted) {
    const std::size_t capacity =
        std::min(kBlockSize, std::max({first_, 2 * block_.capacity, block_.size + wanted}));
    auto bigger = pool_.get(capacity, receiving_);
    if (!bigger) return false;
    if (block_.size) std::memcpy(bigger->data.get(), block_.data.get(), block_.size);
    bigger->size = block_.size;
    pool_.put(std::exchange(block_, std::move(*bigger)));
    return true;
  }

  void pass_on() {
    if (block_.size == kBlockSize) first_ = kBlockSize;
    passed_on_ = true;
    auto block = std::make_shared<Block>(std::exchange(block_, Block{}));
    state_.post(*to_, [stage = stage_, block, &state = state_, &pool = pool_] {
      if (state.dropping()) {
        state.drop();
      } else if (auto w = stage(state, *block); !w) {
        state.fail(std::move(w.error()));
      }
      pool.put(std::move(*block));
    });
  }

  DownloadState& state_;
  Helper* to_;
  Helper* const at_once_;
  bool passed_on_ = false;
  BlockPool& pool_;
  const bool receiving_;
  Stage stage_;
  End end_;
  Block block_;
  std::size_t first_ = kFirstBlock;
};

}  // namespace

// ---- The helpers of one command ---------------------------------------------------

struct DownloadChain::Helpers {
  // Decoders first, then writers.
  std::array<Helper, kHelpers> all{Helper("rir-decode"), Helper("rir-decode"), Helper("rir-write"),
                                   Helper("rir-write")};
};

DownloadChain::DownloadChain(bool helpers) : use_helpers_(helpers), first_failed_(kNone) {}

DownloadChain::~DownloadChain() {
  // Normally all has settled; otherwise the helpers drop what is left.
  cancel();
  helpers_.reset();
}

bool DownloadChain::failed() const noexcept { return first_failed_.load(std::memory_order_acquire) != kNone; }

void DownloadChain::cancel() noexcept {
  cancelled_.store(true, std::memory_order_release);
  pool_.stop();
}

std::optional<std::string> DownloadChain::first_failure() {
  for (auto& state : in_flight_) {
    const bool whole = state->wait();
    // An interrupted call ends at once: the helpers drop what is left.
    if (interruption_seen()) {
      cancel();
      return kInterruptedText;
    }
    if (whole) continue;
    std::string text = state->error_text();
    if (text != kCalledOff) return text;
  }
  if (interruption_seen()) {
    cancel();
    return kInterruptedText;
  }
  return std::nullopt;
}

std::string DownloadChain::earliest(std::string own) { return first_failure().value_or(std::move(own)); }

Result<void> DownloadChain::settle() {
  if (auto text = first_failure()) return fail(std::move(*text));
  in_flight_.clear();
  return {};
}

Result<TempDownload> DownloadChain::download(TcpStream& stream, const std::string& target) {
  if (has_nul(target)) return fail(earliest(os_error_text(EINVAL)));
  if (use_helpers_) {
    while (!in_flight_.empty() && in_flight_.front()->is_whole_now()) in_flight_.pop_front();
    // Each download in flight keeps its file open.
    while (in_flight_.size() >= kMaxOpenDownloads && in_flight_.front()->wait()) in_flight_.pop_front();
    if (failed() || cancelled_.load() || interruption_seen()) return fail(earliest(kCalledOff));
  }
  if (!use_helpers_) {
    auto temp = create_download_file(target);
    if (!temp) return fail(std::move(temp.error()));
    // Made before the stages, so that a failed transfer removes the file.
    TempDownload download(std::move(temp->path));
    if (auto r = receive_inline(stream, std::move(temp->file)); !r) return fail(std::move(r.error()));
    return download;
  }
  // Made before the stages, so that a failed transfer removes the file.
  TempDownload download;
  if (auto r = receive_threaded(stream, target, download); !r) return fail(earliest(std::move(r.error().detail)));
  return download;
}

Result<void> DownloadChain::receive_inline(TcpStream& stream, UniqueFd file) {
  FileSink sink(std::move(file));
  auto decode = ZstdDecodeSink::create(decoder_, sink);
  if (!decode) return fail(std::move(decode.error()));
  if (auto r = recv_file(stream, **decode); !r) return fail(std::move(r.error().detail));
  // Flush, a stream that ended inside a zstd frame, close: each fails here.
  return (*decode)->finish();
}

YxResult<void> DownloadChain::receive_threaded(TcpStream& stream, const std::string& target, TempDownload& download) {
  if (!helpers_) helpers_ = std::make_unique<Helpers>();
  const std::size_t index = next_index_++;
  auto& all = helpers_->all;
  auto state =
      std::make_shared<DownloadState>(*this, index, target, all[index % kDecoders], all[kDecoders + index % kWriters]);
  in_flight_.push_back(state);
  download.attach(state);
  // The file exists from the start, as when the receiving side made it.
  state->post(state->writer, [&st = *state] {
    if (st.dropping()) return st.drop();
    if (auto opened = st.open_file(); !opened) st.fail(std::move(opened.error()));
  });

  // The decoding stage and its connector to the writer, made by the
  // decoder's helper at the file's first block (it decodes one file after
  // another with its own context) and gone at the file's end.
  struct Decoding {
    std::unique_ptr<HandOff> to_writer;
    std::unique_ptr<ZstdDecodeSink> sink;

    Result<void> start(DownloadState& s) {
      if (sink) return {};
      if (!s.at_once)
        to_writer = std::make_unique<HandOff>(
            s, s.writer, s.chain.pool_, false,
            [](DownloadState& st, const Block& b) { return st.file.write(b.data.get(), b.size); },
            [](DownloadState& st) { return st.file.finish(); });
      auto made = ZstdDecodeSink::create(s.decoder->decoder, to_writer ? static_cast<ByteSink&>(*to_writer) : s.file);
      if (!made) return fail(std::move(made.error()));
      sink = std::move(*made);
      return {};
    }
  };
  auto decoding = std::make_shared<Decoding>();
  HandOff to_decoder(
      *state, *state->decoder, pool_, true,
      [decoding](DownloadState& s, const Block& b) -> Result<void> {
        if (auto started = decoding->start(s); !started) return started;
        return decoding->sink->write(b.data.get(), b.size);
      },
      [decoding](DownloadState& s) -> Result<void> {
        if (auto started = decoding->start(s); !started) return started;
        auto finished = decoding->sink->finish();
        decoding->sink.reset();
        decoding->to_writer.reset();
        return finished;
      },
      &all[index % kHelpers]);
  auto received = recv_file(stream, to_decoder);
  if (received) {
    (void)to_decoder.finish();
  } else {
    to_decoder.abandon();
  }
  state->close();
  return received;
}

// ---- Temporary files --------------------------------------------------------------

TempDownload& TempDownload::operator=(TempDownload&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::exchange(other.path_, {});
    state_ = std::move(other.state_);
  }
  return *this;
}

TempDownload::~TempDownload() { discard(); }

void TempDownload::discard() noexcept {
  if (state_) state_->abandon();
  if (!path_.empty()) (void)remove_file(path_);
}

bool TempDownload::whole() const { return !state_ || state_->wait(); }

bool TempDownload::whole_now() const { return !state_ || state_->is_whole_now(); }

std::string TempDownload::take_path() {
  return path_.empty() && state_ ? state_->take_path() : std::exchange(path_, {});
}

bool TempDownload::place_if_free(const std::string& target) {
  std::string temp = take_path();
  if (move_exclusive_path(temp, target) == 0) return true;
  path_ = std::move(temp);  // removed with this object unless placed after all
  return false;
}

Result<void> TempDownload::place(const std::string& target) {
  const std::string temp = take_path();
  if (has_nul(target)) {
    if (auto removed = remove_file(temp); !removed) return removed;
    return fail(os_error_text(EINVAL));
  }
  if (replace_path(temp, target) == 0) return {};
  const int rename_errno = errno;
  if (auto removed = remove_file(temp); !removed) return removed;
  return fail(os_error_text(rename_errno));
}

namespace {

// The exclusive creation of create_temp_file, failing with the errno of its
// last try.
std::expected<TempFile, int> try_temp_file(const std::string& target) {
  if (has_nul(target)) return std::unexpected(EINVAL);
  std::string stem = target;
  std::int32_t counter = 0;
  std::string name = temp_download_base(stem);
  bool cut = false;
  for (;;) {
    const int fd = open_path(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile{std::move(name), UniqueFd(fd)};
    const int error = errno;
    if (error == ENAMETOOLONG && !cut && (stem = shortened(target)) != target) {
      cut = true;
      counter = 0;
      name = temp_download_base(stem);
      continue;
    }
    if (error != EEXIST) return std::unexpected(error);
    name = first_free_name(temp_download_base(stem), counter);
  }
}

}  // namespace

Result<TempFile> create_temp_file(const std::string& target) {
  auto made = try_temp_file(target);
  if (!made) return fail(os_error_text(made.error()));
  return std::move(*made);
}

Result<TempFile> create_download_file(const std::string& target) {
  auto made = try_temp_file(target);
  // Missing folders show in the first try, which spares every file of a
  // folder that exists a lookup of it.
  if (!made && made.error() == ENOENT) {
    if (auto folders = create_parent_folders(target); !folders) return fail(std::move(folders.error()));
    made = try_temp_file(target);
  }
  if (!made) return fail(os_error_text(made.error()));
  return std::move(*made);
}

}  // namespace rir
