/*
 * Pins how mapping text turns into rules and how those rules convert a server path to a local path
 * and back. The tests are mostly tables of cases, and the input is streamed into the failure
 * message so that a failing row can be found. Conversion tests get their rules from parse_mapping,
 * so a change in parsing can fail them too. Order matters: of several rules that match a path, the
 * later one decides.
 */
#include <gtest/gtest.h>

#include "local/convertor.hpp"
#include "local/db/workspace.hpp"

namespace rir {
namespace {

MappingRule inc(std::string local, std::string arc) { return {std::move(local), std::move(arc), true}; }
// The local side is optional here because an exclusion may be written without an arrow; such a
// line is expected as std::nullopt, not as an empty string.
MappingRule exc(std::optional<std::string> local, std::string arc) { return {std::move(local), std::move(arc), false}; }

TEST(ParseMapping, Lines) {
  using Rules = std::vector<MappingRule>;
  // A trailing "..." is cut and the slash before it stays, so //proj/... is stored as the folder
  // key //proj/. Root and stripped local part are joined as plain text: with root R, "././src/"
  // loses both "./" and gives Rsrc/. Lines with two arrows, no server side, or no arrow on an
  // inclusion yield no rule.
  struct Case { const char* root; const char* mapping; Rules rules; } cases[] = {
      {"C:/ws", "", {}},
      {"C:/ws", "  \n\t\r\n# //a/... --> /...\n   # indented comment\n", {}},
      {"C:/ws", "//proj/... --> /...", {inc("C:/ws/", "//proj/")}},
      {"C:/ws/", "//proj/main/... --> ./src/...", {inc("C:/ws/src/", "//proj/main/")}},
      {"C:/ws", "//p/... --> ./...", {inc("C:/ws", "//p/")}},
      {"C:/ws", "//p/a --> .", {inc("C:/ws", "//p/a")}},
      {"C:/ws", "//p/a --> ...", {inc("C:/ws", "//p/a")}},
      {"C:/ws", "//p/a --> ./", {inc("C:/ws", "//p/a")}},
      {"C:/ws", "//p/a.txt. --> /a.txt.", {inc("C:/ws/a.txt", "//p/a.txt")}},
      {"R", "//p/x --> ././src/", {inc("Rsrc/", "//p/x")}},
      {"R", "//p/x --> ../src/", {inc("R../src/", "//p/x")}},
      {"R", "//p/x --> .\\src\\", {inc("R./src/", "//p/x")}},   // "./" is stripped before backslashes turn
      {" C:\\ws ", "\\\\p\\... --> \\...", {inc(" C:\\ws /", "//p/")}},  // the root exactly as given
      {"R", "//a/b -->", {inc("R", "//a/b")}},                   // trailing empty part counts
      {"R", "\t//a/b\t-->\t/b/...\r", {inc("R/b/", "//a/b")}},
      {"R", "\u3000//a/b --> /b\u00a0", {inc("R/b", "//a/b")}}, // Unicode white space
      {"R", "a --> b --> c", {}},
      {"R", "//a/b", {}},
      {"R", "--> /x", {}},
      {"R", "-//proj/private/...", {exc(std::nullopt, "//proj/private/")}},
      {"R", "- //proj/private/... --> /private/...", {exc("R/private/", "//proj/private/")}},
      {"R", "-//a --> /a --> /b", {}},
      {"R", "#//a/... --> /...\n//b/... --> /...", {inc("R/", "//b/")}},
      // The last line naming a server side wins, at its own position.
      {"R",
       "//a/... --> /one/...\n//b/... --> /b/...\n-//a/...\n//c/... --> /b/...",
       {inc("R/b/", "//b/"), exc(std::nullopt, "//a/"), inc("R/b/", "//c/")}},
  };
  for (auto& c : cases) EXPECT_EQ(parse_mapping(c.root, c.mapping), c.rules) << c.root << " | " << c.mapping;
}

TEST(SelectorMatches, ExactOrFolderPrefix) {
  // A selector that ends in a slash matches that folder and what lies below it; without the slash
  // only the exact entry matches, so //a/b takes neither //a/bc nor //a/b/c. An empty side matches
  // nothing, even when both are empty.
  struct Case { const char* entry; const char* selector; bool match; } cases[] = {
      {"//a/b/c.txt", "//a/b/", true},  {"//a/b/", "//a/b/", true},     {"//a/b", "//a/b", true},
      {"//a/bc", "//a/b", false},       {"//a/b/c", "//a/b", false},    {"//a/b", "//a/b/", false},
      {"", "//a/", false},              {"//a/", "", false},            {"", "", false},
      {"  \\\\a\\b\\c ", "//a/b/", true}, {"//a/b/c", "//a/b\\", true},  {"//A/b/c", "//a/b/", false},
  };
  for (auto& c : cases) EXPECT_EQ(selector_matches(c.entry, c.selector), c.match) << c.entry << " | " << c.selector;
}

MapOutcome mapped(std::string p) { return MapOutcome::mapped(std::move(p)); }
// NotMapped is the answer when no rule matches, Disabled when the deciding rule is an exclusion.
const MapOutcome kNotMapped{MapOutcome::NotMapped, {}};
const MapOutcome kDisabled{MapOutcome::Disabled, {}};

TEST(Convert, BothDirections) {
  // The exclusion for private has no local side and so works only from server to local, while the
  // one for secret blocks both directions. The docs line must stay below the broad //proj/ line to
  // win over it.
  auto rules = parse_mapping("C:/ws",
                             "//proj/... --> /...\n"
                             "-//proj/private/...\n"
                             "-//proj/secret/... --> /secret/...\n"
                             "//proj/docs/... --> /manual/...\n"
                             "//other/a.txt --> /single/a.txt\n");
  // The rule for //other/a.txt has no trailing slash, so a.txt2 does not match it. //proj lacks
  // the slash of the key //proj/ and therefore is not inside that folder.
  struct Case { const char* arc; MapOutcome local; } to_local[] = {
      {"//proj/a/b.txt", mapped("C:/ws/a/b.txt")},
      {" \\\\proj\\a\\b.txt ", mapped("C:/ws/a/b.txt")},
      {"//proj/private/x", kDisabled},
      {"//proj/secret/x", kDisabled},
      {"//proj/docs/x.md", mapped("C:/ws/manual/x.md")},
      {"//other/a.txt", mapped("C:/ws/single/a.txt")},
      {"//other/a.txt2", kNotMapped},
      {"//elsewhere/x", kNotMapped},
      {"//proj", kNotMapped},
  };
  for (auto& c : to_local) EXPECT_EQ(arc_to_local(c.arc, rules), c.local) << c.arc;

  // C:/ws/manual/x.md lies under both C:/ws/ and C:/ws/manual/; the later rule gives
  // //proj/docs/x.md instead of //proj/manual/x.md.
  struct Back { const char* local; MapOutcome arc; } to_arc[] = {
      {"C:\\ws\\a\\b.txt", mapped("//proj/a/b.txt")},
      {"C:/ws/private/x", mapped("//proj/private/x")},  // an exclusion without local side is ignored here
      {"C:/ws/secret/x", kDisabled},
      {"C:/ws/manual/x.md", mapped("//proj/docs/x.md")},
      {"C:/ws/single/a.txt", mapped("//other/a.txt")},
      {"D:/elsewhere/x", kNotMapped},
  };
  for (auto& c : to_arc) EXPECT_EQ(local_to_arc(c.local, rules), c.arc) << c.local;
}

TEST(Convert, LaterLinesWinBetweenFolderAndSubfolder) {
  auto later_exclusion = parse_mapping("R", "//p/... --> /...\n-//p/sub/... --> /sub/...");
  EXPECT_EQ(arc_to_local("//p/sub/x", later_exclusion), kDisabled);
  EXPECT_EQ(local_to_arc("R/sub/x", later_exclusion), kDisabled);
  EXPECT_EQ(arc_to_local("//p/y", later_exclusion), mapped("R/y"));

  // The same two lines in the other order: the broad inclusion now comes last and overrides the
  // narrower exclusion, so position decides and not the length of the key.
  auto later_inclusion = parse_mapping("R", "-//p/sub/... --> /sub/...\n//p/... --> /...");
  EXPECT_EQ(arc_to_local("//p/sub/x", later_inclusion), mapped("R/sub/x"));
  EXPECT_EQ(local_to_arc("R/sub/x", later_inclusion), mapped("//p/sub/x"));
}

TEST(Convert, NoRulesMapNothing) {
  auto rules = parse_mapping("R", "# only a comment\n\n");
  EXPECT_EQ(arc_to_local("//p/x", rules), kNotMapped);
  EXPECT_EQ(local_to_arc("R/x", rules), kNotMapped);
}

// Only the leading key is replaced; the same text later in the path stays.
TEST(Convert, ReplacesOnlyTheLeadingKey) {
  auto rules = parse_mapping("/w", "//p/... --> /...");
  // The key /w/ occurs twice in this path. Replacing both would give //p/src//p/a.txt.
  EXPECT_EQ(local_to_arc("/w/src/w/a.txt", rules), mapped("//p/src/w/a.txt"));
  EXPECT_EQ(arc_to_local("//p/x//p/y", rules), mapped("/w/x//p/y"));
  auto x = parse_mapping("C:/w", "//x/... --> /...");
  EXPECT_EQ(arc_to_local("//x/y//x/z", x), mapped("C:/w/y//x/z"));
  // A root written with backslashes still converts: the key is matched normalised.
  auto back = parse_mapping("C:\\ws", "//p/... --> /...");
  EXPECT_EQ(local_to_arc("C:\\ws\\a.txt", back), mapped("//p/a.txt"));
  // The root keeps its backslash in the result, so the path mixes both kinds of separator.
  EXPECT_EQ(arc_to_local("//p/a.txt", back), mapped("C:\\ws/a.txt"));
}

}  // namespace
}  // namespace rir
