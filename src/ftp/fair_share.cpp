#include "ftp/fair_share.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace lumvar::ftp {
namespace {

constexpr auto kToken = asio::experimental::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;

// How often a long call that found every place taken looks again. Places
// come free when a digest ends, seconds apart; a look costs a lock.
constexpr auto kLongWorkRetry = std::chrono::milliseconds(20);

}  // namespace

LoginTurn::LoginTurn(std::shared_ptr<AddressBook> book, std::string key)
    : book_(std::move(book)), key_(std::move(key)) {
  const auto when = book_->login_turn(key_, Clock::now());
  granted_ = when.has_value();
  if (when) at_ = *when;
}

LoginTurn::~LoginTurn() {
  if (granted_) book_->login_ended(key_, failed_, Clock::now());
}

asio::awaitable<bool> wait_until(SessionShared& s, Clock::time_point when) {
  if (when <= Clock::now()) co_return true;
  s.busy_since = when;
  s.delay_timer.expires_at(when);
  auto [ec] = co_await s.delay_timer.async_wait(kToken);
  co_return !ec && !s.ended;
}

asio::awaitable<AddressClaim> long_work_place(SessionShared& s) {
  for (;;) {
    if (AddressClaim place = s.engine->addresses->claim_long_work(s.address_key)) co_return place;
    s.busy_since = Clock::now();
    s.delay_timer.expires_after(kLongWorkRetry);
    auto [ec] = co_await s.delay_timer.async_wait(kToken);
    if (ec || s.ended) co_return AddressClaim{};
  }
}

}  // namespace lumvar::ftp
