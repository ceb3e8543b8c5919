/*
 * Decides what one client address may hold and keeps the counts behind those decisions. The free
 * functions work on numbers and a LoginRecord passed in; AddressBook calls them under its mutex
 * with its own maps and totals. Sessions, ports and long work are handed out as AddressClaim
 * objects, which keep the book alive and return their unit through give_back. Logins have no
 * claim: each check granted by login_turn must be matched by a call to login_ended.
 */
#include "ftp/address_limits.hpp"

#include <algorithm>

namespace lumvar::ftp {
namespace {

// Descriptors kept back from sessions: the listener, the runtime's reactors
// and wake-ups, the pools, the window and the libraries it loads.
constexpr long kDescriptorReserve = 128;
// Login records kept at most; beyond this the ones that no longer matter go,
// then the ones with no check in flight.
constexpr std::size_t kMaxLoginRecords = 4096;

}  // namespace

std::string address_key(const asio::ip::address& address) {
  if (address.is_v6()) {
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    // Zeroes the lower 64 bits, so that addresses which differ only there share one key.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
  }
  return address.to_string();
}

Admission admit_session(std::size_t total_now, std::size_t address_now, const SessionLimits& limits) {
  // Tested first, so a full server answers ServerFull even to an address that is also at its own
  // limit.
  if (total_now >= limits.total) return Admission::ServerFull;
  if (address_now >= limits.per_address) return Admission::AddressFull;
  return Admission::Admit;
}

std::size_t session_cap_for_descriptors(long descriptor_limit) {
  // Also takes the -1 of an unreadable limit; the result is never below one session.
  if (descriptor_limit <= kDescriptorReserve) return 1;
  // Four descriptors per session: a limit of 1024 gives (1024 - 128) / 4 = 224 sessions.
  return static_cast<std::size_t>((descriptor_limit - kDescriptorReserve) / 4);
}

std::size_t passive_cap(std::size_t configured, std::size_t range_size) {
  const std::size_t cap = configured > 0 ? configured : range_size / 2;
  // std::clamp needs its upper bound to be no less than the lower, hence the max for an empty
  // range. With 100 ports, 0 configured gives 50 and 500 configured gives 100.
  return std::clamp<std::size_t>(cap, 1, std::max<std::size_t>(range_size, 1));
}

LongWorkShare long_work_share(std::size_t pool_threads) {
  LongWorkShare share;
  // Eight threads give 4 in total and 2 per address; a single thread still gives 1 and 1.
  share.total = std::max<std::size_t>(1, pool_threads / 2);
  share.per_address = std::max<std::size_t>(1, share.total / 2);
  return share;
}

LoginTurnDecision login_turn(LoginRecord& r, LimitClock::time_point now, const LoginPolicy& policy) {
  using Kind = LoginTurnDecision::Kind;
  if (r.recent_failures > 0 && now - r.last_failure >= policy.forget_after) r.recent_failures = 0;
  if (r.recent_failures >= policy.free_failures) {
    // Turns queue up behind next_turn. With the default policy and no turn pending, calls at one
    // instant get +0, +125 ms and so on; the 81st gets +10000 ms and the 82nd is refused. A
    // refusal leaves next_turn alone, so it does not push later logins back.
    const LimitClock::time_point turn = std::max(now, r.next_turn);
    if (turn - now > policy.max_wait) return {Kind::Refuse, {}};
    r.next_turn = turn + policy.spacing;
    ++r.in_flight;
    return {Kind::At, turn};
  }
  // Checks in flight may all fail: together with the failures so far they
  // stay within the free ones.
  if (r.recent_failures + r.in_flight < policy.free_failures) {
    ++r.in_flight;
    return {Kind::Now, now};
  }
  return {Kind::Later, {}};
}

void login_ended(LoginRecord& r, bool failed, LimitClock::time_point now) {
  if (r.in_flight > 0) --r.in_flight;
  if (failed) {
    ++r.recent_failures;
    r.last_failure = now;
  }
}

bool login_record_live(const LoginRecord& r, LimitClock::time_point now, const LoginPolicy& policy) {
  return r.in_flight > 0 || (r.recent_failures > 0 && now - r.last_failure < policy.forget_after) ||
         r.next_turn > now;
}

AddressClaim& AddressClaim::operator=(AddressClaim&& other) noexcept {
  if (this != &other) {
    // The unit held so far goes back before book_ and key_ are overwritten, as give_back needs the
    // old key.
    release();
    book_ = std::move(other.book_);
    key_ = std::move(other.key_);
    kind_ = other.kind_;
  }
  return *this;
}

void AddressClaim::release() {
  if (!book_) return;
  book_->give_back(key_, kind_);
  // Reset after the call, so the book outlives give_back and a second release does nothing.
  book_.reset();
}

std::shared_ptr<AddressBook> AddressBook::make(const Limits& limits) {
  // shared_from_this in the claim methods needs a book owned by a shared_ptr.
  return std::make_shared<AddressBook>(limits);
}

Admission AddressBook::add_session(const std::string& key, AddressClaim& claim) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(key);
  // Looked up with find, so a refused address leaves no empty entry behind.
  const std::size_t of_address = it == counts_.end() ? 0 : it->second.sessions;
  const Admission admission = admit_session(sessions_, of_address, limits_.sessions);
  if (admission != Admission::Admit) return admission;
  ++counts_[key].sessions;
  ++sessions_;
  // `claim` must come in empty: assigning over a unit of this book runs give_back, which locks the
  // mutex already held here.
  claim = AddressClaim(shared_from_this(), key, AddressClaim::Kind::Session);
  return admission;
}

AddressClaim AddressBook::claim_port(const std::string& key) {
  std::lock_guard lock(mutex_);
  Counts& c = counts_[key];
  if (c.ports >= limits_.ports_per_address) {
    // With a limit of 0, operator[] above may have just created this entry; an entry that holds
    // nothing is dropped.
    if (c.sessions == 0 && c.ports == 0 && c.long_work == 0) counts_.erase(key);
    return {};
  }
  ++c.ports;
  return AddressClaim(shared_from_this(), key, AddressClaim::Kind::Port);
}

AddressClaim AddressBook::claim_long_work(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (long_work_ >= limits_.long_work.total) return {};
  Counts& c = counts_[key];
  if (c.long_work >= limits_.long_work.per_address) {
    if (c.sessions == 0 && c.ports == 0 && c.long_work == 0) counts_.erase(key);
    return {};
  }
  ++c.long_work;
  ++long_work_;
  return AddressClaim(shared_from_this(), key, AddressClaim::Kind::LongWork);
}

void AddressBook::give_back(const std::string& key, AddressClaim::Kind kind) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(key);
  if (it == counts_.end()) return;
  Counts& c = it->second;
  switch (kind) {
    case AddressClaim::Kind::Session:
      // Both counts drop together, so sessions_ stays the sum over all entries.
      if (c.sessions > 0) --c.sessions, --sessions_;
      break;
    case AddressClaim::Kind::Port:
      if (c.ports > 0) --c.ports;
      break;
    case AddressClaim::Kind::LongWork:
      if (c.long_work > 0) --c.long_work, --long_work_;
      break;
  }
  if (c.sessions == 0 && c.ports == 0 && c.long_work == 0) counts_.erase(it);
}

void AddressBook::forget_stale_logins(LimitClock::time_point now) {
  if (logins_.size() < kMaxLoginRecords) return;
  std::erase_if(logins_, [&](const auto& kv) { return !login_record_live(kv.second, now, limits_.login); });
  if (logins_.size() >= kMaxLoginRecords)
    std::erase_if(logins_, [](const auto& kv) { return kv.second.in_flight == 0; });
}

LoginTurnDecision AddressBook::login_turn(const std::string& key, LimitClock::time_point now) {
  std::lock_guard lock(mutex_);
  // Only a new key can grow the map, so a known address skips the sweep.
  if (logins_.find(key) == logins_.end()) forget_stale_logins(now);
  return ftp::login_turn(logins_[key], now, limits_.login);
}

void AddressBook::login_ended(const std::string& key, bool failed, LimitClock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = logins_.find(key);
  if (it == logins_.end()) return;
  ftp::login_ended(it->second, failed, now);
  if (!login_record_live(it->second, now, limits_.login)) logins_.erase(it);
}

std::size_t AddressBook::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

std::size_t AddressBook::sessions_of(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second.sessions;
}

std::size_t AddressBook::ports_of(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second.ports;
}

}  // namespace lumvar::ftp
