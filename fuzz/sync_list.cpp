// The sync file list over any bytes. A list that decodes, written out again,
// must give back exactly the bytes it was read from.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "protocol/network.hpp"
#include "protocol/sync_file.hpp"

namespace rir::fuzz {
namespace {

// The server's side of the format: little-endian, tag bytes before optionals.
struct Writer {
  std::string out;
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
  }
  void text(const std::string& s) {
    u64(s.size());
    out += s;
  }
  template <class T, class F>
  void optional(const std::optional<T>& v, F&& write) {
    out += static_cast<char>(v.has_value());
    if (v) write(*v);
  }
};

std::string encode(const std::vector<SyncFile>& files) {
  Writer w;
  w.u64(files.size());
  for (const SyncFile& f : files) {
    w.u64(static_cast<std::uint64_t>(f.id));
    w.text(f.arc_file);
    w.text(f.client_file);
    auto i64 = [&](std::int64_t v) { w.u64(static_cast<std::uint64_t>(v)); };
    w.optional(f.version, i64);
    w.optional(f.mod_time, i64);
    w.optional(f.size, [&](const auto& inner) { w.optional(inner, [&](std::uint64_t v) { w.u64(v); }); });
    w.optional(f.hash, [&](const auto& inner) { w.optional(inner, [&](const std::string& s) { w.text(s); }); });
  }
  return w.out;
}

}  // namespace
}  // namespace rir::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rir;
  std::string_view bytes = fuzz::as_text(data, size);
  auto files = decode_sync_file_list(bytes);
  if (!files) return 0;
  for (const SyncFile& f : *files) {
    fuzz::check(validate_utf8(f.arc_file) && validate_utf8(f.client_file), "a path is not UTF-8");
    if (f.has_content()) fuzz::check(validate_utf8(**f.hash).has_value(), "a hash is not UTF-8");
  }
  fuzz::check(bytes.starts_with(fuzz::encode(*files)), "the list written again differs from its bytes");
  return 0;
}
