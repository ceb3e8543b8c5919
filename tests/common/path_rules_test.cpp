/*
 * Checks that path_components splits a path into its meaningful parts, purely by its text.
 */
#include "common/path_rules.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumvar {
namespace {

TEST(PathComponents, EmptyAndDotPartsCarryNoMeaning) {
  using Parts = std::vector<std::string_view>;
  // Only a part that is exactly "." is dropped. ".." is kept for the caller and not resolved:
  // "a/../b" gives three parts, not just "b".
  const std::pair<std::string, Parts> cases[] = {
      {"", {}},
      {".", {}},
      {"/", {}},
      {"././/", {}},
      {"a", {"a"}},
      {"/a//b/./c/", {"a", "b", "c"}},
      {"a/../b", {"a", "..", "b"}},
      {"..", {".."}},
      {"...", {"..."}},
      {".a/b.", {".a", "b."}},
  };
  for (const auto& [path, parts] : cases) EXPECT_EQ(path_components(path), parts) << path;
}

}  // namespace
}  // namespace lumvar
