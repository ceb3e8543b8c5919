/*
 * Checks that a client's list of fact names is read into a set of flags and that the set can be
 * written back as text. Both directions run on each row, so the text is judged on the parser's own
 * result.
 */
#include "ftp/mlst_options.hpp"

#include <gtest/gtest.h>

namespace lumvar::ftp {
namespace {

TEST(MlstOptions, FactListsChooseTheFactsShown) {
  struct Case {
    const char* list;
    FactSet facts;
    // Built from the set alone, so "TYPE;Size;" comes back in lower case as "type;size;".
    const char* named_back;
  };
  const Case cases[] = {
      {"type;size;modify;", fact::kType | fact::kSize | fact::kModify, "type;size;modify;"},
      {"modify;type;", fact::kType | fact::kModify, "type;modify;"},  // named back in line order
      {"TYPE;Size;", fact::kType | fact::kSize, "type;size;"},
      {"size", fact::kSize, "size;"},                               // last ";" optional
      {"type;perm;unique;size;", fact::kType | fact::kSize, "type;size;"},  // unknown ones left out
      {"unix.uid;unix.gid;", fact::kUid | fact::kGid, "unix.uid;unix.gid;"},
      {"type;size;modify;unix.uid;unix.gid;", fact::kAll, "type;size;modify;unix.uid;unix.gid;"},
      {"", 0, ""},
      {";;", 0, ""},
      {"type; size;", fact::kType, "type;"},  // the list ends at a space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_mlst_facts(c.list), c.facts) << c.list;
    EXPECT_EQ(mlst_facts_text(parse_mlst_facts(c.list)), c.named_back) << c.list;
  }
}

}  // namespace
}  // namespace lumvar::ftp
