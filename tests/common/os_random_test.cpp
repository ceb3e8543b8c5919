/*
 * Checks the random helpers by range, coverage, format and uniqueness, since their values cannot
 * be predicted.
 */
#include "common/os_random.hpp"

#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace lumvar {
namespace {

TEST(OsRandom, BelowStaysInRange) {
  // A bound of 1 leaves 0 as the only legal result.
  for (std::uint32_t bound : {1u, 2u, 3u, 10u, 1000u}) {
    for (int i = 0; i < 100; ++i) EXPECT_LT(os_random_below(bound), bound);
  }
}

TEST(OsRandom, BelowReachesEveryValueOfASmallRange) {
  std::set<std::uint32_t> seen;
  // Stops once all six values were seen. With even draws, missing one in 1000 tries is practically
  // impossible.
  for (int i = 0; i < 1000 && seen.size() < 6; ++i) seen.insert(os_random_below(6));
  EXPECT_EQ(seen.size(), 6u);
}

TEST(OsRandom, IdentifiersHaveTheirShapeAndDiffer) {
  static const std::regex trace("^[0-9a-f]{16}$");
  // The fixed 4 is the UUID version, and 8, 9, a or b carries the variant bits.
  static const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> traces, uuids;
  for (int i = 0; i < 50; ++i) {
    const std::string t = new_trace_id(), u = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(t, trace)) << t;
    EXPECT_TRUE(std::regex_match(u, uuid)) << u;
    traces.insert(t);
    uuids.insert(u);
  }
  // A set drops duplicates, so 50 entries mean no repeats.
  EXPECT_EQ(traces.size(), 50u);
  EXPECT_EQ(uuids.size(), 50u);
}

}  // namespace
}  // namespace lumvar
