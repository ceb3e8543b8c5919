/*
 * Pins how wildcard patterns are matched against one name, how a path is split into a folder and a
 * pattern, and which prefix the listed names get. The three functions are tested apart, each with
 * a table of inputs and expected results, and a failing row prints its input.
 */
#include "ftp/glob.hpp"

#include <gtest/gtest.h>

namespace lumvar::ftp {
namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool match;
};

TEST(Glob, MatchesOneNameAsAShellDoes) {
  const MatchCase cases[] = {
      {"*.jpg", "a.jpg", true},
      {"*.jpg", "a.jpeg", false},
      {"*.jpg", ".jpg", false},          // hidden: only a pattern with a leading dot
      {".*", ".hidden", true},
      {"*", ".hidden", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"a*b", "ab", true},
      {"a*b", "abab", true},
      {"a*b", "abac", false},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"img??.png", "img01.png", true},
      {"img??.png", "img1.png", false},
      {"[abc].txt", "b.txt", true},
      {"[abc].txt", "d.txt", false},
      {"[a-c]1", "c1", true},
      {"[a-c]1", "d1", false},
      {"[!a-c]1", "d1", true},
      {"[!a-c]1", "a1", false},
      {"[^x]", "y", true},
      {"[]]", "]", true},              // a "]" right after "[" is in the set
      {"[a-]", "-", true},             // a "-" at the end is itself
      {"[ab", "[ab", true},            // an unclosed "[" stands for itself
      {"[ab", "a", false},
      {"x[ab", "x[ab", true},
      {"*[0-9]", "file7", true},
      {"*[0-9]", "file", false},
      {"exact", "exact", true},
      {"exact", "exactly", false},
      {"**", "x", true},
      {"*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // no blow-up
      {"caf\xC3\xA9*", "caf\xC3\xA9 au lait", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(Glob, OnlyTheLastPartOfAPathIsAPattern) {
  struct Case {
    const char* path;
    // When false, the folder and pattern of the row are not compared.
    bool glob;
    const char* folder;
    const char* pattern;
  };
  // The folder comes back without its closing slash, except for the root, and a doubled or
  // trailing slash in the path makes no difference.
  const Case cases[] = {
      {"/*.jpg", true, "/", "*.jpg"},
      {"/pics/*.jpg", true, "/pics", "*.jpg"},
      {"/pics//a?", true, "/pics", "a?"},
      {"/pics/*.jpg/", true, "/pics", "*.jpg"},
      {"/p*cs/a.jpg", false, "", ""},  // a wildcard in a folder part is a name
      {"/pics/a.jpg", false, "", ""},
      {"/", false, "", ""},
      {"/[ab]", true, "/", "[ab]"},
  };
  for (const auto& c : cases) {
    auto split = split_glob(c.path);
    // ASSERT ends the test on a mismatch, so below this line the split is present exactly when the
    // row expects one.
    ASSERT_EQ(split.has_value(), c.glob) << c.path;
    if (!split) continue;
    EXPECT_EQ(split->folder, c.folder) << c.path;
    EXPECT_EQ(split->pattern, c.pattern) << c.path;
  }
}

TEST(Glob, NamesOfAPatternCarryTheFolderTheClientWrote) {
  const std::pair<const char*, const char*> cases[] = {
      {"*.jpg", ""},
      {"pics/*.jpg", "pics/"},
      {"/abs/pics/*.jpg", "/abs/pics/"},
      {"pics/a.jpg", ""},
      {"pics", ""},
      {"./*", "./"},
  };
  for (const auto& [arg, prefix] : cases) EXPECT_EQ(glob_name_prefix(arg), prefix) << arg;
}

}  // namespace
}  // namespace lumvar::ftp
