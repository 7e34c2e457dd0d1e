/*
 * Checks the decoder of the binary sync file list and the base64 codec that can carry such a list
 * as text. Bytes assembles input by hand, the record helpers and list_of turn it into whole lists,
 * and the tests compare the decoded fields or the error text, byte offsets included. The layout
 * they pin is a 64-bit count, then per record an id, two length-prefixed texts and the optional
 * fields version, mod_time, size and hash. An optional field starts with a tag byte, and size and
 * hash carry a second tag inside the first. No state is shared between tests, so their order does
 * not matter.
 */
#include "protocol/sync_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>

using rir::SyncFile;

namespace {

// Builds list bytes field by field, little-endian, as the server writes them.
struct Bytes {
  std::string b;
  Bytes& u64(std::uint64_t v) {
    // The cast keeps only the low byte of each shift, so 0x0102 is written as 02 01 and then six
    // zero bytes.
    for (int i = 0; i < 8; ++i) b += static_cast<char>(v >> (8 * i));
    return *this;
  }
  // The length goes first as eight bytes and no terminator follows, so an empty text still takes 8
  // bytes.
  Bytes& text(std::string_view s) {
    u64(s.size());
    b += s;
    return *this;
  }
  // Any byte is accepted, not just 0 and 1, so that the tests can also write tags the decoder must
  // refuse.
  Bytes& tag(std::uint8_t t) {
    b += static_cast<char>(t);
    return *this;
  }
};

// Empty texts, every optional absent.
std::string minimal_record(std::int64_t id) {
  return Bytes{}.u64(static_cast<std::uint64_t>(id)).text("").text("").tag(0).tag(0).tag(0).tag(0).b;
}

// Both texts of 10 bytes, version and time present, hash present with 40 bytes.
std::string full_record() {
  return Bytes{}
      .u64(static_cast<std::uint64_t>(-3))
      .text("//depot/ab")
      .text("/w/abc.txt")
      .tag(1).u64(static_cast<std::uint64_t>(-1))
      .tag(1).u64(1700000000123)
      .tag(0)
      .tag(1).tag(1).text(std::string(40, 'f'))
      .b;
}

// The error text, or "" on success.
template <class T>
std::string err(const rir::Result<T>& r) {
  // error() is read only from a failed result. An unexpected success gives "", which then differs
  // from the message the caller expects.
  return r ? std::string() : r.error();
}

// The count is independent of the records, which lets a test announce more records than the bytes
// hold.
std::string list_of(std::uint64_t count, std::string_view records) { return Bytes{}.u64(count).b + std::string(records); }

}  // namespace

TEST(SyncFileList, RecordSizesAndFields) {
  // 8 for the id, 8 for each empty text's length and 4 tags make 28. The full record is 8 + 18 +
  // 18 + 9 + 9 + 1 + 50 = 113, where the 50 are two tags, a length and 40 hash bytes.
  ASSERT_EQ(minimal_record(0).size(), 28u);
  ASSERT_EQ(full_record().size(), 113u);

  auto files = rir::decode_sync_file_list(list_of(2, minimal_record(7) + full_record()));
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 2u);
  // The empty braces are absent outer optionals, not present fields with an absent value inside.
  EXPECT_EQ((*files)[0], (SyncFile{7, "", "", {}, {}, {}, {}}));
  const SyncFile& f = (*files)[1];
  EXPECT_EQ(f.id, -3);
  EXPECT_EQ(f.arc_file, "//depot/ab");
  EXPECT_EQ(f.client_file, "/w/abc.txt");
  EXPECT_EQ(f.version, -1);
  EXPECT_EQ(f.mod_time, 1700000000123);
  EXPECT_EQ(f.size, std::nullopt);
  EXPECT_EQ(f.hash, std::optional<std::optional<std::string>>(std::string(40, 'f')));
  // Content follows from a hash that is present and has a value; the minimal record has no hash
  // field at all and so has no content.
  EXPECT_TRUE(f.has_content());
  EXPECT_FALSE((*files)[0].has_content());
}

TEST(SyncFileList, EmptyAndTrailingBytes) {
  auto empty = rir::decode_sync_file_list(std::string(8, '\0'));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto plain = rir::decode_sync_file_list(list_of(1, full_record()));
  // Decoding stops after the announced count, so bytes behind the last record neither fail nor
  // change the result.
  auto extra = rir::decode_sync_file_list(list_of(1, full_record()) + "trailing junk");
  ASSERT_TRUE(plain);
  ASSERT_TRUE(extra);
  EXPECT_EQ(*plain, *extra);
}

TEST(SyncFileList, TwiceOptionalForms) {
  // size: absent, present-absent, present-present; hash likewise.
  auto rec = [](std::string size, std::string hash) {
    // size and hash arrive as ready-made bytes, so each case can spell out its own tags; version
    // and mod_time stay absent.
    return Bytes{}.u64(1).text("a").text("b").tag(0).tag(0).b + size + hash;
  };
  struct Case {
    std::string size, hash;
    std::optional<std::optional<std::uint64_t>> want_size;
    std::optional<std::optional<std::string>> want_hash;
  };
  // A bare nullopt empties the outer optional, while an empty inner optional gives a present outer
  // one. The two wanted values therefore differ although both lack a number or text.
  const Case cases[] = {
      {Bytes{}.tag(0).b, Bytes{}.tag(0).b, std::nullopt, std::nullopt},
      {Bytes{}.tag(1).tag(0).b, Bytes{}.tag(1).tag(0).b, std::optional<std::uint64_t>(), std::optional<std::string>()},
      {Bytes{}.tag(1).tag(1).u64(~0ull).b, Bytes{}.tag(1).tag(1).text("h").b, std::optional<std::uint64_t>(~0ull),
       std::optional<std::string>("h")},
  };
  for (const auto& c : cases) {
    auto files = rir::decode_sync_file_list(list_of(1, rec(c.size, c.hash)));
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ((*files)[0].size, c.want_size);
    EXPECT_EQ((*files)[0].hash, c.want_hash);
  }
  // Present with an absent inner value: no content, the local copy goes.
  auto removal = rir::decode_sync_file_list(list_of(1, rec(Bytes{}.tag(0).b, Bytes{}.tag(1).tag(0).b)));
  ASSERT_TRUE(removal);
  EXPECT_FALSE((*removal)[0].has_content());
}

TEST(SyncFileList, EveryTruncationFails) {
  const std::string bytes = list_of(1, full_record());
  // The list is 8 + 113 = 121 bytes and ends exactly with its last field, so each cut from 0 to
  // 120 bytes leaves something unread and must fail.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    auto r = rir::decode_sync_file_list(std::string_view(bytes).substr(0, n));
    ASSERT_FALSE(r) << n;
    EXPECT_TRUE(r.error().starts_with("unexpected end of input")) << n << ": " << r.error();
  }
  EXPECT_EQ(err(rir::decode_sync_file_list(list_of(1, ""))),
            "unexpected end of input: id needs 8 bytes at offset 8, 0 left");
  // A text length beyond the input fails without reading past it.
  EXPECT_EQ(err(rir::decode_sync_file_list(Bytes{}.u64(1).u64(1).u64(~0ull).b)),
            "unexpected end of input: arc_file needs 18446744073709551615 bytes at offset 24, 0 left");
}

TEST(SyncFileList, HugeCountFailsAtTheFirstMissingRecord) {
  // Reserving for the count would abort; the decoder must fail instead.
  auto r = rir::decode_sync_file_list(list_of(std::uint64_t{1} << 63, minimal_record(1)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unexpected end of input: id needs 8 bytes at offset 36, 0 left");
}

TEST(SyncFileList, InvalidTagsNameTheirValue) {
  // The 34 is 8 for the count, 8 for the id and 9 for each one-letter text with its length.
  const std::string head = Bytes{}.u64(1).u64(9).text("a").text("b").b;  // optional fields start at offset 34
  struct Case {
    const char* field;
    std::string tail;
    std::string error;
  };
  // Each valid tag before the bad one moves the reported offset on by one byte. For the inner size
  // tag, 0, 0 and 1 take offsets 34 to 36, so 255 is reported at 37.
  const Case cases[] = {
      {"version", Bytes{}.tag(2).b, "invalid option tag 2 for version at offset 34, expected 0 or 1"},
      {"mod_time", Bytes{}.tag(0).tag(7).b, "invalid option tag 7 for mod_time at offset 35, expected 0 or 1"},
      {"size outer", Bytes{}.tag(0).tag(0).tag(2).b, "invalid option tag 2 for size at offset 36, expected 0 or 1"},
      {"size inner", Bytes{}.tag(0).tag(0).tag(1).tag(255).b,
       "invalid option tag 255 for size at offset 37, expected 0 or 1"},
      {"hash outer", Bytes{}.tag(0).tag(0).tag(0).tag(2).b,
       "invalid option tag 2 for hash at offset 37, expected 0 or 1"},
      {"hash inner", Bytes{}.tag(0).tag(0).tag(0).tag(1).tag(2).b,
       "invalid option tag 2 for hash at offset 38, expected 0 or 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(err(rir::decode_sync_file_list(head + c.tail)), c.error);
  }
}

TEST(SyncFileList, TextsMustBeUtf8) {
  // The offset is where the text's bytes begin, 8 + 8 + 10 + 8 = 34, whereas the index counts
  // within the text: "b" is 0 and the bad byte is 1.
  auto r = rir::decode_sync_file_list(Bytes{}.u64(1).u64(1).text("ok").text("b\xff").b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid utf-8 in client_file at offset 34: invalid utf-8 sequence of 1 bytes from index 1");
}

TEST(Base64, DecodesStrictStandardForm) {
  struct Case {
    std::string_view text;
    std::string_view bytes;
  };
  // The three zero bytes need an explicit length, since a view made from the bare literal would
  // end at the first zero.
  const Case good[] = {
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"}, {"AAAA", std::string_view("\0\0\0", 3)},
  };
  for (const auto& c : good) {
    auto r = rir::decode_base64(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.bytes);
  }
  struct Bad {
    std::string_view text;
    std::string_view error;
  };
  // Length is checked before content: "Zm9v\n" fails for its 5 characters, while "Zm9v\r\nAA" has
  // 8 and fails at the carriage return. Trailing bits are those the padding leaves over: "h" is
  // 33, binary 100001, and "Zh==" uses only its top two bits, so the final 1 is refused.
  const Bad bad[] = {
      {"Zg", "invalid base64 length 2: not a multiple of 4"},
      {"Zm9vY", "invalid base64 length 5: not a multiple of 4"},
      {"Zm9v\n", "invalid base64 length 5: not a multiple of 4"},
      {"Zm 9", "invalid base64 byte 0x20 at offset 2"},
      {"Zm9v\r\nAA", "invalid base64 byte 0x0d at offset 4"},
      {"Zm-_", "invalid base64 byte '-' (0x2d) at offset 2"},
      {"Zm9\xc3", "invalid base64 byte 0xc3 at offset 3"},
      {"Zh==", "invalid base64 trailing bits at offset 1"},
      {"Zm9=", "invalid base64 trailing bits at offset 2"},
      {"Z===", "invalid base64 padding at offset 1"},
      {"====", "invalid base64 padding at offset 0"},
      {"Zg==Zm8=", "invalid base64 padding at offset 2"},
      {"Zm=v", "invalid base64 padding at offset 2"},
  };
  for (const auto& c : bad) EXPECT_EQ(err(rir::decode_base64(c.text)), c.error) << c.text;
}

TEST(Base64, CarriesAList) {
  // Eight zero bytes are the empty list.
  auto bytes = rir::decode_base64("AAAAAAAAAAA=");
  ASSERT_TRUE(bytes);
  auto files = rir::decode_sync_file_list(*bytes);
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
  // The last vector needs its explicit length of 3 to keep the final zero byte, which is the "A"
  // at the end of "//4A".
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(rir::encode_base64(bytes), text);
    EXPECT_EQ(rir::decode_base64(text), bytes);
  }
}
