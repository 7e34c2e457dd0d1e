/*
 * Decodes the binary file list of a sync in one forward pass over the input. The list function
 * reads the count and then asks for one record at a time, and each record pulls its fields in
 * their fixed order from a shared cursor. The first error at any level is passed straight up, and
 * the records read so far are dropped.
 */
#include "protocol/sync_file.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "protocol/network.hpp"

namespace rir {

namespace {

// Never trust the count for an up-front reservation: a short input with a
// huge count must fail at the first missing record, not exhaust memory.
inline constexpr std::uint64_t kMaxReserve = 4096;

// Cursor over borrowed bytes, which must outlive it. pos_ never exceeds the size, because each
// read checks what is left before moving on; the subtractions of pos_ from the size rely on that.
class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : b_(bytes) {}

  Result<std::uint64_t> u64(const char* what) {
    if (auto r = need(8, what); !r) return std::unexpected(r.error());
    std::uint64_t v = 0;
    // Goes from the last byte to the first, so the first ends up lowest: 02 01 followed by six
    // zero bytes gives 258, on any host byte order.
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b_[pos_ + i]);
    pos_ += 8;
    return v;
  }

  Result<std::int64_t> i64(const char* what) {
    auto v = u64(what);
    if (!v) return std::unexpected(v.error());
    return static_cast<std::int64_t>(*v);
  }

  Result<std::string> text(const char* what) {
    auto len = u64(what);
    if (!len) return std::unexpected(len.error());
    // Compared with the bytes left, in 64 bits and before the cast, so a huge length can neither
    // wrap an addition nor be cut down to a small one.
    if (*len > b_.size() - pos_) return fail(end_text(*len, what));
    std::string_view s = b_.substr(pos_, static_cast<std::size_t>(*len));
    if (auto u = validate_utf8(s); !u)
      return fail(std::string("invalid utf-8 in ") + what + " at offset " + std::to_string(pos_) + ": " + u.error());
    pos_ += s.size();
    return std::string(s);
  }

  // One tag byte: 0 absent, 1 present.
  Result<bool> tag(const char* what) {
    if (auto r = need(1, what); !r) return std::unexpected(r.error());
    auto t = static_cast<unsigned char>(b_[pos_]);
    if (t > 1)
      return fail("invalid option tag " + std::to_string(t) + " for " + what + " at offset " + std::to_string(pos_) +
                  ", expected 0 or 1");
    ++pos_;
    return t == 1;
  }

  // Calls value only after a tag of 1; after 0 no further bytes are read for the field.
  template <class T, class F>
  Result<std::optional<T>> optional(const char* what, F&& value) {
    auto present = tag(what);
    if (!present) return std::unexpected(present.error());
    if (!*present) return std::optional<T>();
    auto v = value();
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }

 private:
  std::string end_text(std::uint64_t n, const char* what) const {
    return "unexpected end of input: " + std::string(what) + " needs " + std::to_string(n) + " bytes at offset " +
           std::to_string(pos_) + ", " + std::to_string(b_.size() - pos_) + " left";
  }
  Result<void> need(std::size_t n, const char* what) const {
    if (b_.size() - pos_ < n) return fail(end_text(n, what));
    return {};
  }

  std::string_view b_;
  std::size_t pos_ = 0;
};

// The order of the reads is the format itself. Fields have no names in the data, so swapping two
// reads would misread everything after them.
Result<SyncFile> decode_record(Decoder& d) {
  SyncFile f;
  auto id = d.i64("id");
  if (!id) return std::unexpected(id.error());
  f.id = *id;
  auto arc = d.text("arc_file");
  if (!arc) return std::unexpected(arc.error());
  f.arc_file = std::move(*arc);
  auto client = d.text("client_file");
  if (!client) return std::unexpected(client.error());
  f.client_file = std::move(*client);
  auto version = d.optional<std::int64_t>("version", [&] { return d.i64("version"); });
  if (!version) return std::unexpected(version.error());
  f.version = *version;
  auto mod_time = d.optional<std::int64_t>("mod_time", [&] { return d.i64("mod_time"); });
  if (!mod_time) return std::unexpected(mod_time.error());
  f.mod_time = *mod_time;
  // Two nested tags: 0 leaves the outer level absent, 1 0 gives an outer level with nothing
  // inside, and 1 1 is followed by the value. hash below works the same way.
  auto size = d.optional<std::optional<std::uint64_t>>(
      "size", [&] { return d.optional<std::uint64_t>("size", [&] { return d.u64("size"); }); });
  if (!size) return std::unexpected(size.error());
  f.size = *size;
  auto hash = d.optional<std::optional<std::string>>(
      "hash", [&] { return d.optional<std::string>("hash", [&] { return d.text("hash"); }); });
  if (!hash) return std::unexpected(hash.error());
  f.hash = std::move(*hash);
  return f;
}

}  // namespace

Result<std::vector<SyncFile>> decode_sync_file_list(std::string_view bytes) {
  Decoder d(bytes);
  auto count = d.u64("record count");
  if (!count) return std::unexpected(count.error());
  std::vector<SyncFile> files;
  // Only the reservation is capped; longer lists still load, with the vector growing as needed.
  files.reserve(static_cast<std::size_t>(std::min(*count, kMaxReserve)));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto f = decode_record(d);
    if (!f) return std::unexpected(f.error());
    files.push_back(std::move(*f));
  }
  return files;
}

}  // namespace rir
