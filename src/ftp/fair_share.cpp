#include "ftp/fair_share.hpp"

#include "common/asio_tokens.hpp"

namespace lumvar::ftp {
namespace {

using Clock = std::chrono::steady_clock;

// How often a long call that found every place taken looks again. Places
// come free when a digest ends, seconds apart; a look costs a lock.
constexpr auto kLongWorkRetry = std::chrono::milliseconds(20);
// How often a PASV that found its address's ports all held looks again.
constexpr auto kPortRecheck = std::chrono::milliseconds(10);
// How often a login that found its address's checks all running asks again.
constexpr auto kLoginRecheck = std::chrono::milliseconds(5);

}  // namespace

void LoginTurn::hold(std::shared_ptr<AddressBook> book, std::string key) {
  book_ = std::move(book);
  key_ = std::move(key);
}

LoginTurn::~LoginTurn() {
  if (book_) book_->login_ended(key_, failed_, Clock::now());
}

asio::awaitable<LoginTurnOutcome> take_login_turn(SessionRuntime& s, LoginTurn& turn) {
  using Kind = LoginTurnDecision::Kind;
  for (;;) {
    const LoginTurnDecision d = s.engine->addresses->login_turn(s.address_key, Clock::now());
    switch (d.kind) {
      case Kind::Refuse:
        co_return LoginTurnOutcome::Refused;
      case Kind::Now:
      case Kind::At:
        turn.hold(s.engine->addresses, s.address_key);
        if (!co_await wait_until(s, d.at)) co_return LoginTurnOutcome::SessionEnded;
        co_return LoginTurnOutcome::Granted;
      case Kind::Later:
        break;
    }
    // Checks take milliseconds: one of the running ones ends soon.
    s.watch.busy_since = Clock::now();
    s.delay_timer.expires_after(kLoginRecheck);
    auto [ec] = co_await s.delay_timer.async_wait(kToken);
    if (ec || s.ended) co_return LoginTurnOutcome::SessionEnded;
  }
}

asio::awaitable<bool> wait_until(SessionRuntime& s, Clock::time_point when) {
  if (when <= Clock::now()) co_return true;
  s.watch.busy_since = when;
  s.delay_timer.expires_at(when);
  auto [ec] = co_await s.delay_timer.async_wait(kToken);
  co_return !ec && !s.ended;
}

asio::awaitable<AddressClaim> long_work_place(SessionRuntime& s) {
  for (;;) {
    if (AddressClaim place = s.engine->addresses->claim_long_work(s.address_key)) co_return place;
    s.watch.busy_since = Clock::now();
    s.delay_timer.expires_after(kLongWorkRetry);
    auto [ec] = co_await s.delay_timer.async_wait(kToken);
    if (ec || s.ended) co_return AddressClaim{};
  }
}

asio::awaitable<DataOutcome> open_passive_in_share(std::shared_ptr<SessionRuntime> s, bool extended) {
  const auto until = Clock::now() + kPassivePortWait;
  for (;;) {
    DataOutcome out = open_passive(s, extended);
    if (!out.port_share_taken) co_return out;
    if (Clock::now() >= until) {
      s->log.warn("No passive port: this client's address holds its share of the passive ports");
      co_return DataOutcome{{notice::NoDataConnection{}}};
    }
    s->delay_timer.expires_after(kPortRecheck);
    auto [ec] = co_await s->delay_timer.async_wait(kToken);
    if (ec || s->ended) co_return DataOutcome{{}, SessionEnd::Now};
  }
}

}  // namespace lumvar::ftp
