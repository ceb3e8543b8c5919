#include "ftp/address_limits.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace lumvar::ftp {
namespace {

using namespace std::chrono_literals;

TEST(AddressLimits, AddressKeys) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:192.168.1.20", "192.168.1.20"},  // mapped IPv4 counts as IPv4
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},  // same /64, same key
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(address_key(asio::ip::make_address(text)), key) << text;
}

TEST(AddressLimits, Admission) {
  const SessionLimits limits{10, 4};
  struct Case {
    std::size_t total, of_address;
    Admission expected;
  };
  const Case cases[] = {
      {0, 0, Admission::Admit},          {9, 3, Admission::Admit},
      {9, 4, Admission::AddressFull},    {10, 0, Admission::ServerFull},
      {10, 4, Admission::ServerFull},    {3, 3, Admission::Admit},
  };
  for (const auto& c : cases)
    EXPECT_EQ(admit_session(c.total, c.of_address, limits), c.expected) << c.total << "/" << c.of_address;
}

TEST(AddressLimits, SessionCapLeavesDescriptorsForTransfers) {
  const std::pair<long, std::size_t> cases[] = {
      {-1, 1}, {0, 1}, {128, 1}, {256, 32}, {1024, 224}, {20000, 4968}, {1048576, 262112},
  };
  for (const auto& [limit, cap] : cases) EXPECT_EQ(session_cap_for_descriptors(limit), cap) << limit;
}

TEST(AddressLimits, PassivePortShare) {
  struct Case {
    std::size_t configured, range, cap;
  };
  const Case cases[] = {
      {0, 21, 10}, {0, 10, 5}, {0, 1, 1}, {0, 2, 1}, {3, 21, 3}, {50, 21, 21}, {0, 0, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(passive_cap(c.configured, c.range), c.cap) << c.configured << " of " << c.range;
}

TEST(AddressLimits, LongWorkShare) {
  struct Case {
    std::size_t threads, total, per_address;
  };
  const Case cases[] = {{1, 1, 1}, {2, 1, 1}, {4, 2, 1}, {8, 4, 2}, {16, 8, 4}};
  for (const auto& c : cases) {
    const auto share = long_work_share(c.threads);
    EXPECT_EQ(share.total, c.total) << c.threads;
    EXPECT_EQ(share.per_address, c.per_address) << c.threads;
  }
}

// A run of logins from one address: each step asks for a turn at a time
// and, when it was granted, may report whether it failed.
TEST(AddressLimits, LoginTurnsAfterTooManyFailures) {
  using Kind = LoginTurnDecision::Kind;
  const LoginPolicy policy{.free_failures = 3, .spacing = 100ms, .max_wait = 300ms, .forget_after = 10s};
  const auto t0 = LimitClock::time_point{} + 1h;
  struct Step {
    std::chrono::milliseconds at;
    Kind kind;
    std::chrono::milliseconds turn;  // from t0, when granted
    std::optional<bool> failed;      // reported right after; none: still in flight
  };
  const Step steps[] = {
      {0ms, Kind::Now, 0ms, false},   // successes never count
      {1ms, Kind::Now, 1ms, {}},      // three checks at once, none known yet
      {2ms, Kind::Now, 2ms, {}},
      {3ms, Kind::Now, 3ms, {}},
      {4ms, Kind::Later, 0ms, {}},    // a fourth waits for one of them
      {5ms, Kind::Later, 0ms, {}},
  };
  LoginRecord r;
  auto run = [&](const Step& s) {
    const auto now = t0 + s.at;
    const auto d = login_turn(r, now, policy);
    ASSERT_EQ(d.kind, s.kind) << s.at.count();
    if (d.kind != Kind::Now && d.kind != Kind::At) return;
    EXPECT_EQ(d.at - t0, s.turn) << s.at.count();
    if (s.failed) login_ended(r, *s.failed, now);
  };
  for (const auto& s : steps) run(s);
  // The three in flight fail: from now on one turn per 100 ms.
  for (int i = 0; i < 3; ++i) login_ended(r, true, t0 + 6ms);
  const Step paced[] = {
      {7ms, Kind::At, 7ms, true},
      {8ms, Kind::At, 107ms, true},
      {9ms, Kind::At, 207ms, {}},    // in flight
      {10ms, Kind::At, 307ms, {}},   // 297 ms away: still within the wait
      {11ms, Kind::Refuse, 0ms, {}}, // 396 ms away: refused
      {500ms, Kind::At, 500ms, false},
      {20s, Kind::Now, 20s, false},  // failures forgotten after 10 s without one
  };
  for (const auto& s : paced) run(s);
}

// Logins sent on many connections at once: only as many are checked as
// could all fail within the free failures; once they have failed, the rest
// are paced, and those whose turn is too far off are refused.
TEST(AddressLimits, ABurstOfGuessesIsHeldBeforeAnyHasFailed) {
  using Kind = LoginTurnDecision::Kind;
  const LoginPolicy policy{.free_failures = 5, .spacing = 100ms, .max_wait = 10s, .forget_after = 60s};
  LoginRecord r;
  const auto now = LimitClock::time_point{} + 1h;
  int at_once = 0, later = 0;
  for (int i = 0; i < 200; ++i) {
    const auto d = login_turn(r, now, policy);
    at_once += d.kind == Kind::Now ? 1 : 0;
    later += d.kind == Kind::Later ? 1 : 0;
  }
  EXPECT_EQ(at_once, 5);
  EXPECT_EQ(later, 195);
  for (int i = 0; i < 5; ++i) login_ended(r, true, now);
  int paced = 0, refused = 0;
  for (int i = 0; i < 195; ++i) {
    const auto d = login_turn(r, now, policy);
    paced += d.kind == Kind::At ? 1 : 0;
    refused += d.kind == Kind::Refuse ? 1 : 0;
  }
  EXPECT_EQ(paced, 101);  // 0 ms to 10 s, 100 ms apart
  EXPECT_EQ(refused, 94);
}

// Many successful logins at once from one address (clients behind one NAT
// router) go through as fast as they are checked: none is paced.
TEST(AddressLimits, ConcurrentSuccessfulLoginsAreNeverPaced) {
  using Kind = LoginTurnDecision::Kind;
  const LoginPolicy policy{};
  LoginRecord r;
  const auto now = LimitClock::time_point{} + 1h;
  int granted = 0;
  for (int round = 0; round < 100; ++round) {
    std::vector<int> ran;
    for (int i = 0; i < 50; ++i) {
      const auto d = login_turn(r, now, policy);
      ASSERT_NE(d.kind, Kind::Refuse);
      ASSERT_NE(d.kind, Kind::At);
      if (d.kind == Kind::Now) ran.push_back(i);
    }
    for (std::size_t i = 0; i < ran.size(); ++i) login_ended(r, false, now);
    granted += static_cast<int>(ran.size());
  }
  EXPECT_EQ(granted, 100 * policy.free_failures);
}

TEST(AddressLimits, BookCountsAndGivesBack) {
  AddressBook::Limits limits;
  limits.sessions = {3, 2};
  limits.ports_per_address = 1;
  limits.long_work = {1, 1};
  auto book = AddressBook::make(limits);
  AddressClaim a1, a2, a3, b1, b2;
  EXPECT_EQ(book->add_session("a", a1), Admission::Admit);
  EXPECT_EQ(book->add_session("a", a2), Admission::Admit);
  EXPECT_EQ(book->add_session("a", a3), Admission::AddressFull);
  EXPECT_FALSE(a3);
  EXPECT_EQ(book->add_session("b", b1), Admission::Admit);
  EXPECT_EQ(book->add_session("b", b2), Admission::ServerFull);
  EXPECT_EQ(book->sessions(), 3u);
  a1.release();
  EXPECT_EQ(book->sessions_of("a"), 1u);
  EXPECT_EQ(book->add_session("b", b2), Admission::Admit);

  AddressClaim port = book->claim_port("a");
  EXPECT_TRUE(port);
  EXPECT_FALSE(book->claim_port("a"));
  EXPECT_TRUE(book->claim_port("b"));  // given back at once (a temporary)
  EXPECT_EQ(book->ports_of("b"), 0u);
  port = AddressClaim{};
  EXPECT_EQ(book->ports_of("a"), 0u);

  AddressClaim work = book->claim_long_work("a");
  EXPECT_TRUE(work);
  EXPECT_FALSE(book->claim_long_work("b"));  // the total share is taken
  work.release();
  EXPECT_TRUE(book->claim_long_work("b"));

  a2.release();
  b1.release();
  b2.release();
  EXPECT_EQ(book->sessions(), 0u);
}

}  // namespace
}  // namespace lumvar::ftp
