/*
 * Checks how JSON reply texts become typed records, and which description a bad text gives. Most
 * tests read a text through read_list, read_record, read_json or a parse function and compare the
 * whole value with one built by hand, then pass bad texts to expect_failure. A record may be
 * written as an object, with keys in any order, or as an array in field order; both forms are
 * tried, often mixed in one list. The objects may leave out optional fields, while the arrays must
 * have full length. The last test covers plain decimal text, which follows rules of its own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/reply_admin.hpp"
#include "protocol/reply_change.hpp"
#include "protocol/reply_file.hpp"
#include "protocol/reply_find.hpp"
#include "protocol/reply_history.hpp"
#include "protocol/reply_info.hpp"
#include "protocol/reply_payload.hpp"
#include "protocol/reply_status.hpp"

namespace rir {
namespace {

using Texts = std::vector<std::string>;

// The read must fail, and its description must hold `part`.
template <class T>
void expect_failure(const Result<T>& r, std::string_view part, std::string_view text) {
  // A failed assertion returns from this helper only, so the calling loop goes on to its next
  // case. It also keeps the line below from reading an error that doesn't exist.
  ASSERT_FALSE(r) << text;
  EXPECT_THAT(r.error(), ::testing::HasSubstr(std::string(part))) << text;
}

// `part` needs to be only a fragment of the description, so details around it may change without
// breaking the case.
struct FailCase {
  const char* text;
  const char* part;
};

TEST(FindReply, FormsAndFailures) {
  // The same list holds one record as an object and one as an array; the form is chosen for each
  // record, not for the list.
  auto list = read_list<FindItem>(R"([{"path":"//a","latest_is_deleted":false},["//b",true]])");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<FindItem>{{"//a", false}, {"//b", true}}));

  // A short array is reported by its length, while a surplus element is reported as trailing
  // characters. The number 1 doesn't count as true, a repeated key fails even with an equal value,
  // and a single record isn't taken as a list of one.
  for (const auto& c : std::initializer_list<FailCase>{
           {R"([["//a"]])", "invalid length 1, expected struct FindItem with 2 elements"},
           {R"([["//a",true,1]])", "trailing characters"},
           {R"([{"path":"//a","latest_is_deleted":1}])", "invalid type: integer 1, expected a boolean"},
           {R"([{"path":"//a","path":"//a","latest_is_deleted":true}])", "duplicate field \"path\""},
           {R"({"path":"//a","latest_is_deleted":true})", "expected a sequence"},
       })
    expect_failure(read_list<FindItem>(c.text), c.part, c.text);
}

TEST(AdminReply, RecordsOfEveryQuery) {
  // The object has its keys in reverse order, so a reader that went by position would mix up the
  // fields. The array has to follow the order of the struct. The group text "g1,g2" stays one
  // string and is not split at the comma.
  auto users = read_list<UserQueryItem>(
      R"([{"time":5,"host":"h","user":"u","group":"g1,g2","desc":"d","email":"e","fullname":"F","name":"n"},)"
      R"(["n2","F2","e2","d2","g","u2","h2",-5]])");
  ASSERT_TRUE(users) << users.error();
  EXPECT_EQ(*users, (std::vector<UserQueryItem>{{"n", "F", "e", "d", "g1,g2", "u", "h", 5},
                                                {"n2", "F2", "e2", "d2", "g", "u2", "h2", -5}}));

  auto group = read_record<GroupQueryItem>(R"(["g","e","d","gg","u","h",1])");
  EXPECT_EQ(group, (GroupQueryItem{"g", "e", "d", "gg", "u", "h", 1}));

  auto privilege = read_record<PrivilegeQueryItem>(
      R"({"id":3,"group_name":"g","permission":"read","path":"//p/","comment":"c","user":"u","host":"h","time":2})");
  EXPECT_EQ(privilege, (PrivilegeQueryItem{3, "g", "read", "//p/", "c", "u", "h", 2}));

  // The unknown key "desc" is skipped without error, and its value must not end up in the
  // description, whose key is "description".
  auto workspace = read_record<WorkspaceItem>(
      R"({"id":1,"name":"w","root":"C:/w","mapping":"//a/... ./a/...","description":"d","lock":1,)"
      R"("user":"u","host":"h","time":9,"desc":"ignored"})");
  EXPECT_EQ(workspace, (WorkspaceItem{1, "w", "C:/w", "//a/... ./a/...", "d", 1, "u", "h", 9}));

  // Key names are case-sensitive: "Name" is skipped as unknown, and the error is then about the
  // absent "name".
  const char* bad_user = R"({"Name":"n","fullname":"F","email":"e","desc":"d","group":"g","user":"u",)"
                         R"("host":"h","time":5})";
  expect_failure(read_record<UserQueryItem>(bad_user), "missing field \"name\"", bad_user);
  // The counterpart of the extra key above: "desc" alone doesn't stand in for "description", so
  // the required field is missing.
  const char* bad_workspace = R"({"id":1,"name":"w","root":"r","mapping":"m","desc":"d","lock":0,)"
                              R"("user":"u","host":"h","time":9})";
  expect_failure(read_record<WorkspaceItem>(bad_workspace), "missing field \"description\"", bad_workspace);
  expect_failure(read_record<UserQueryItem>(R"(["n"])"), "struct UserQueryItem with 8 elements", "short user");
  expect_failure(read_record<WorkspaceItem>("7"), "expected struct WorkspaceItem", "number");
}

TEST(ChangeReply, OptionalFieldsAndNestedLists) {
  // Only the change number is set. The three texts below must all read as this value, so a missing
  // key, a null and a null array element are equivalent for optional fields.
  const ChangeInfo bare{42, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  for (const char* text : {R"([{"change":42}])", R"([{"change":42,"status":null}])",
                           "[[42,null,null,null,null,null,null]]"}) {
    // The array form still has to spell out all seven elements; optional fields may be null there
    // but not left off.
    auto r = read_list<ChangeInfo>(text);
    ASSERT_TRUE(r) << text << " -> " << r.error();
    EXPECT_EQ(*r, std::vector<ChangeInfo>{bare}) << text;
  }
  auto full = read_list<ChangeInfo>(R"([{"change":1,"status":2,"user":"u","host":"h","workspace":"w",)"
                                    R"("desc":"d","time":3}])");
  EXPECT_EQ(full, (std::vector<ChangeInfo>{{1, 2, "u", "h", "w", "d", 3}}));

  // Both forms are mixed on two levels. The first record leaves out desc and time, and its inner
  // list holds an empty object, a full object and an array with a null. The second record is an
  // array whose last element is an empty list.
  auto changes = read_list<ChangeFileInfo>(
      R"([{"change":7,"user":"u","host":"h","workspace":"w","change_file_list":)"
      R"([{},{"arc_file":"//a","version":2,"op":"edit"},["//b",null,"add"]]},)"
      R"([8,"u","h","w","d",100,[]]])");
  ASSERT_TRUE(changes) << changes.error();
  EXPECT_EQ(*changes,
            (std::vector<ChangeFileInfo>{
                {7, "u", "h", "w", std::nullopt, std::nullopt,
                 {{std::nullopt, std::nullopt, std::nullopt}, {"//a", 2, "edit"}, {"//b", std::nullopt, "add"}}},
                {8, "u", "h", "w", "d", 100, {}}}));

  // This record keeps its files under "file_list", not "change_file_list". An empty list is a
  // valid value.
  auto pending = read_list<PendingFileInfo>(R"([{"change":3,"user":"u","host":"h","workspace":"w","file_list":[]}])");
  EXPECT_EQ(pending, (std::vector<PendingFileInfo>{{3, "u", "h", "w", std::nullopt, std::nullopt, {}}}));

  // An empty array fails as a file item, although the empty object above is accepted: fields may
  // be absent by name but not by position. A number in quotes is not converted, even in an
  // optional field.
  for (const auto& c : std::initializer_list<FailCase>{
           {R"([{"status":1}])", "missing field \"change\""},
           {R"([{"change":1,"change_file_list":[[]],"user":"u","host":"h","workspace":"w"}])",
            "invalid length 0, expected struct ChangeFileItem with 3 elements"},
           {R"([{"change":1,"user":"u","host":"h","workspace":"w","change_file_list":[{"version":"2"}]}])",
            "invalid type: string \"2\", expected i64"},
       })
    expect_failure(read_list<ChangeFileInfo>(c.text), c.part, c.text);
  // The list itself is not optional, so null is refused rather than read as an empty list.
  const char* null_files = R"([{"change":3,"user":"u","host":"h","workspace":"w","file_list":null}])";
  expect_failure(read_list<PendingFileInfo>(null_files), "invalid type: null, expected a sequence", null_files);
  expect_failure(read_list<ChangeInfo>(R"([{"change":1,"user":"a","user":"a"}])"), "duplicate field \"user\"",
                 "dup");
}

TEST(InfoReply, UnsignedNumbers) {
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value. Reading through a signed
  // type would lose it.
  auto info = parse_ser_info(R"({"ser_version":"1.2","ip_port":"h:1","arc_root":"//","hash_data_root":"/d",)"
                             R"("login_expired_time":18446744073709551615,"login_failed_tolerance":0,)"
                             R"("login_failed_sleep":3,"password_min_length":8,"server_online_time":"1h"})");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(*info, (SerInfo{"1.2", "h:1", "//", "/d", std::numeric_limits<std::uint64_t>::max(), 0, 3, 8, "1h"}));

  // A plain -1 is an integer with an unsuitable value, while -0 is read as the floating-point -0.0
  // and so has the wrong type. One above the 64-bit maximum also turns into floating point. The
  // last array stops one element short of nine.
  for (const auto& c : std::initializer_list<FailCase>{
           {R"(["v","a","r","h",-1,0,0,0,"t"])", "invalid value: integer -1, expected u64"},
           {R"(["v","a","r","h",-0,0,0,0,"t"])", "invalid type: floating point -0.0, expected u64"},
           {R"(["v","a","r","h",18446744073709551616,0,0,0,"t"])", "invalid type: floating point"},
           {R"(["v","a","r","h",1,2,3,4])", "invalid length 8, expected struct SerInfo with 9 elements"},
       })
    expect_failure(parse_ser_info(c.text), c.part, c.text);
}

TEST(StatusReply, OptionalAndTwoLevelFields) {
  auto empty = read_list<StatusItem>("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Every field but arc_file keeps its default. For the fields with two levels of optional, an
  // explicit null must therefore compare equal to a missing key as well.
  StatusItem bare;
  bare.arc_file = "//a";
  for (const char* text : {R"([{"arc_file":"//a"}])",
                           R"([{"arc_file":"//a","hash":null,"size":null,"client_file":null,)"
                           R"("other_lock_host_item":null,"other_edit_pending_list":null}])",
                           "[[\"//a\",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,"
                           "null,null]]"}) {
    auto r = read_list<StatusItem>(text);
    ASSERT_TRUE(r) << text << " -> " << r.error();
    EXPECT_EQ(*r, std::vector<StatusItem>{bare}) << text;
  }

  // Gives every field a value, including the ones that are easily mistaken for absent: an empty
  // list, a size of 0 and a false flag. Each must come back as present.
  auto full = read_list<StatusItem>(
      R"([{"arc_file":"//a","client_file":"C:/a","self_edit_pending":1,"self_edit_op":"edit",)"
      R"("other_edit_pending_list":[],"other_edit_op_list":["add"],)"
      R"("other_edit_host_item_list":[{"id":1,"user":"u","host":"h","workspace":"w"},[2,"v","g","x"]],)"
      R"("self_lock_pending":3,"other_lock_pending":4,"other_lock_host_item":[5,"u","h","w"],)"
      R"("version_count":6,"mod_time":7,"version":8,"hash":"ab","size":0,"change":9,"submit_time":10,)"
      R"("last_is_deleted":false}])");
  ASSERT_TRUE(full) << full.error();
  // Asserted, not merely expected, because front() on an empty list would be undefined.
  ASSERT_EQ(full->size(), 1u);
  const StatusItem& s = full->front();
  // The outer and inner optional are both set. The expected type is spelled out so that the
  // comparison covers both levels.
  EXPECT_EQ(s.client_file, std::optional<std::optional<std::string>>{"C:/a"});
  EXPECT_EQ(s.size, std::optional<std::optional<std::int64_t>>{0});
  EXPECT_EQ(s.hash, std::optional<std::optional<std::string>>{"ab"});
  // An empty list is present, unlike a missing key.
  EXPECT_EQ(s.other_edit_pending_list, std::vector<std::int64_t>{});
  EXPECT_EQ(s.other_edit_op_list, Texts{"add"});
  // The first host item was written as an object and the second as an array; both give the same
  // kind of record.
  EXPECT_EQ(s.other_edit_host_item_list, (std::vector<HostItem>{{1, "u", "h", "w"}, {2, "v", "g", "x"}}));
  EXPECT_EQ(s.other_lock_host_item, (HostItem{5, "u", "h", "w"}));
  EXPECT_EQ(s.self_edit_op, "edit");
  EXPECT_EQ(s.self_edit_pending, 1);
  EXPECT_EQ(s.self_lock_pending, 3);
  EXPECT_EQ(s.other_lock_pending, 4);
  EXPECT_EQ(s.version_count, 6);
  EXPECT_EQ(s.mod_time, 7);
  EXPECT_EQ(s.version, 8);
  EXPECT_EQ(s.change, 9);
  EXPECT_EQ(s.submit_time, 10);
  // A stored false must stay distinct from an absent flag, which would compare unequal here.
  EXPECT_EQ(s.last_is_deleted, false);

  // One bad record makes the whole list fail: in the third case the first item is valid, but the
  // second has a lock item without a workspace. That nested item must be complete although the
  // field holding it is optional.
  for (const auto& c : std::initializer_list<FailCase>{
           {R"([{"client_file":"x"}])", "missing field \"arc_file\""},
           {R"([["//a"]])", "invalid length 1, expected struct StatusItem with 18 elements"},
           {R"([{"arc_file":"//a"},{"arc_file":"//b","other_lock_host_item":{"id":1,"user":"u","host":"h"}}])",
            "missing field \"workspace\""},
           {R"([{"arc_file":"//a","last_is_deleted":1}])", "invalid type: integer 1, expected a boolean"},
           {R"([{"arc_file":"//a","size":"1"}])", "invalid type: string \"1\", expected i64"},
       })
    expect_failure(read_list<StatusItem>(c.text), c.part, c.text);
}

TEST(FileReply, RecordsOfTheFileCommands) {
  // The value -1 is an ordinary number to the parser and is passed through unchanged.
  EXPECT_EQ(parse_edit_info(R"({"pending":-1,"arc_file_list":["//a"]})"), (EditInfo{-1, {"//a"}}));
  EXPECT_EQ(parse_add_info(R"([-1,[]])"), (AddInfo{-1, {}}));
  // Here the number comes from the key "new_pending" and is written after the list; it still fills
  // the first field.
  EXPECT_EQ(parse_pending_info(R"({"arc_file_list":["//a","//b"],"new_pending":12})"),
            (PendingInfo{12, {"//a", "//b"}}));
  // An object item may leave out everything but arc_file, and the two absent values become
  // nullopt. The array item gives all three.
  EXPECT_EQ(parse_delete_info(R"({"pending":-1,"delete_item_list":[{"arc_file":"//a"},["//b","C:/b",5]]})"),
            (DeleteInfo{-1, {{"//a", std::nullopt, std::nullopt}, {"//b", "C:/b", 5}}}));
  EXPECT_EQ(parse_erase_info(R"({"process_erasing_path_list":["//a/"],"unable_to_deleted_file_list":[]})"),
            (EraseInfo{{"//a/"}, {}}));
  EXPECT_EQ(parse_info_header(R"({"change":5,"op":"submit","path_list":["//a"]})"),
            (InfoHeader{5, "submit", {"//a"}}));
  // The path of this record is read from the key "file", unlike the "path" key used by
  // parse_index_path. An id of 0 is a normal value.
  EXPECT_EQ(read_list<IdPath>(R"([{"id":0,"file":"//a"},[1,"//b"]])"),
            (std::vector<IdPath>{{0, "//a"}, {1, "//b"}}));

  auto index = parse_index_path(R"([3,"//p/f"])");
  // Asserted first so that the field reads below never touch a failed result.
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->index, 3);
  EXPECT_EQ(index->path, "//p/f");

  expect_failure(parse_index_path(R"({"path":"//p"})"), "missing field \"index\"", "index");
  expect_failure(parse_index_path(R"(["3","//p"])"), "expected i64", "index text");
  expect_failure(parse_info_header(R"({"change":5,"path_list":[]})"), "missing field \"op\"", "op");
  // Keys must match letter for letter. The text has "unable_to_delete_file_list", one letter short
  // of the expected name, so it is skipped as unknown and the field counts as missing.
  expect_failure(parse_erase_info(R"({"process_erasing_path_list":[],"unable_to_delete_file_list":[]})"),
                 "missing field \"unable_to_deleted_file_list\"", "erase");
  // A number in quotes is refused by each of the three parsers that read a "pending" key.
  expect_failure(parse_edit_info(R"({"pending":"12","arc_file_list":[]})"), "invalid type: string \"12\"", "edit");
  expect_failure(parse_add_info(R"({"pending":"12","arc_file_list":[]})"), "invalid type: string \"12\"", "add");
  expect_failure(parse_delete_info(R"({"pending":"12","delete_item_list":[]})"), "invalid type: string \"12\"",
                 "delete");
  expect_failure(parse_delete_info(R"({"pending":1,"delete_item_list":[{"client_file":"c"}]})"),
                 "missing field \"arc_file\"", "delete item");
  expect_failure(parse_edit_info("[1]"), "struct EditInfo with 2 elements", "short edit");
  expect_failure(parse_index_path("[3]"), "struct IndexPath with 2 elements", "short index");
}

TEST(HistoryReply, VersionsWithOptionalFields) {
  // The first version gives only its number, so the eight other fields become nullopt; the second
  // is an array with all nine.
  auto h = parse_history_info(R"({"file":"//a","history_version":[{"version":1},)"
                              R"([2,"edit",3,"u","h","w",4,5,"d"]]})");
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(*h, (HistoryInfo{"//a",
                             {{1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt},
                              {2, "edit", 3, "u", "h", "w", 4, 5, "d"}}}));
  EXPECT_EQ(parse_history_info(R"(["//a",[]])"), (HistoryInfo{"//a", {}}));
  expect_failure(parse_history_info(R"({"file":"//a","history_version":[{"op":"add"}]})"),
                 "missing field \"version\"", "version");
  // The array [1] fails although the object {"version":1} is accepted above: the array form can't
  // leave off optional fields.
  expect_failure(parse_history_info(R"({"file":"//a","history_version":[[1]]})"),
                 "struct FileHistoryVersion with 9 elements", "short version");
}

// These payloads have no record type and no keys. They are read straight into standard containers,
// where a pair is an array of exactly two elements and an optional element may be null.
TEST(Payloads, ListsPairsAndScalars) {
  using Ints = std::vector<std::int64_t>;
  using Revert = std::vector<std::pair<std::string, std::optional<std::string>>>;
  using ChangeEdit = std::pair<Ints, std::string>;
  using Ls = std::vector<std::pair<std::string, Texts>>;

  EXPECT_EQ(read_json<Texts>(R"(["//a","b"])"), (Texts{"//a", "b"}));
  EXPECT_EQ(read_json<std::vector<bool>>("[true,false]"), (std::vector<bool>{true, false}));
  // Null is accepted here only because the element type is optional; the same null in a plain list
  // of bool fails further down.
  EXPECT_EQ(read_json<std::vector<std::optional<bool>>>("[true,null,false]"),
            (std::vector<std::optional<bool>>{true, std::nullopt, false}));
  EXPECT_EQ(read_json<std::vector<std::optional<std::string>>>(R"([null,"e"])"),
            (std::vector<std::optional<std::string>>{std::nullopt, "e"}));
  EXPECT_EQ(read_json<Ints>("[1,-2,9223372036854775807]"), (Ints{1, -2, std::numeric_limits<std::int64_t>::max()}));
  EXPECT_EQ(read_json<ChangeEdit>(R"([[1,2],"moved"])"), (ChangeEdit{{1, 2}, "moved"}));
  EXPECT_EQ(read_json<Ls>(R"([["//d/",["a","b"]],["//e/",[]]])"), (Ls{{"//d/", {"a", "b"}}, {"//e/", {}}}));
  // Only the second half of each pair may be null. It becomes nullopt, not an empty string.
  EXPECT_EQ(read_json<Revert>(R"([["//a",null],["//b","C:/b"]])"), (Revert{{"//a", std::nullopt}, {"//b", "C:/b"}}));
  EXPECT_EQ(read_json<std::vector<Texts>>(R"([["a"],[]])"), (std::vector<Texts>{{"a"}, {}}));
  // White space around the value is allowed in JSON, unlike in the plain decimal text of the next
  // test.
  EXPECT_EQ(read_json<std::int64_t>(" \n17\t"), 17);

  // An object is no substitute for a pair, even with a single entry that would look like a key and
  // a value.
  expect_failure(read_json<Revert>(R"([{"a":null}])"), "invalid type: map, expected a tuple of size 2", "obj");
  expect_failure(read_json<Revert>(R"([["//a"]])"), "invalid length 1, expected a tuple of size 2", "short");
  expect_failure(read_json<ChangeEdit>("[[1,2]]"), "invalid length 1, expected a tuple of size 2", "short");
  // A third element and a bare comma after the second are both refused, but with different
  // descriptions.
  expect_failure(read_json<ChangeEdit>(R"([[1,2],"t",3])"), "trailing characters", "long");
  expect_failure(read_json<ChangeEdit>(R"([[1,2],"t",])"), "trailing comma", "comma");
  // A number with a fraction part is refused for an integer even when the fraction is zero; it is
  // not rounded or converted.
  expect_failure(read_json<std::int64_t>("5.0"), "invalid type: floating point 5.0, expected i64", "float id");
  expect_failure(read_json<std::int64_t>(R"("5")"), "invalid type: string \"5\", expected i64", "text id");
  expect_failure(read_json<std::vector<bool>>("[true,null]"), "invalid type: null, expected a boolean", "null");
  expect_failure(read_json<Texts>("null"), "invalid type: null, expected a sequence", "null list");
  expect_failure(read_json<Texts>(R"({"a":"b"})"), "invalid type: map, expected a sequence", "object list");
}

TEST(Payloads, DecimalChangeNumber) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
    const char* failure;
  } cases[] = {
      {"17", 17, ""},
      {"-17", -17, ""},
      {"+17", 17, ""},
      {"007", 7, ""},
      {"9223372036854775807", kMax, ""},
      {"-9223372036854775808", kMin, ""},
      {"9223372036854775808", std::nullopt, "number too large to fit in target type"},
      {"-9223372036854775809", std::nullopt, "number too small to fit in target type"},
      {"", std::nullopt, "cannot parse integer from empty string"},
      {"-", std::nullopt, "invalid digit found in string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {" 17", std::nullopt, "invalid digit found in string"},
      {"17\n", std::nullopt, "invalid digit found in string"},
      {"1a7", std::nullopt, "invalid digit found in string"},
      {"--1", std::nullopt, "invalid digit found in string"},
      {"1.0", std::nullopt, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto r = parse_decimal_i64(c.text);
    // `want` decides which way a case goes: with a value the number must match and `failure` is
    // unused, without one the whole text of the error must match.
    if (c.want) {
      EXPECT_EQ(r, *c.want) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.failure) << c.text;
    }
  }
}

}  // namespace
}  // namespace rir
