#pragma once
// What one client address may hold of the server, so that no address can
// starve the others: sessions, passive ports, login attempts and long
// storage work. The decisions are pure functions; `AddressBook` keeps the
// counts they decide on, shared by every session under one lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/ip/address.hpp>

namespace lumvar::ftp {

using LimitClock = std::chrono::steady_clock;

// The key an address is counted under. An IPv6 host is given a whole /64
// by its network and can pick any address in it, so IPv6 addresses count by
// their first 64 bits; IPv4 (also when mapped into IPv6) by the address.
std::string address_key(const asio::ip::address& address);

struct SessionLimits {
  std::size_t total = 0;        // sessions of the whole server
  std::size_t per_address = 0;  // sessions of one address key
};

enum class Admission { Admit, AddressFull, ServerFull };

// Whether one more session may start, given the sessions there are.
Admission admit_session(std::size_t total_now, std::size_t address_now, const SessionLimits& limits);

// The most sessions a server with `descriptor_limit` open files can carry:
// a reserve for the listener, the runtime and the pools, then two
// descriptors per session for the sessions themselves (control connection
// and storage root) and as much again for the data connections and open
// files of those that transfer.
std::size_t session_cap_for_descriptors(long descriptor_limit);

// Passive ports one address may hold: half the range (at least one), so
// that other addresses always find the other half. `configured` 0 means
// that default; a configured number is still kept within the range.
std::size_t passive_cap(std::size_t configured, std::size_t range_size);

// Long storage calls (a digest of a whole file) that may run at once on a
// blocking pool of `pool_threads`: at most half of it, so that the short
// calls of every other session always find a free thread; and of those, at
// most half for one address.
struct LongWorkShare {
  std::size_t total = 1;
  std::size_t per_address = 1;
};
LongWorkShare long_work_share(std::size_t pool_threads);

// Password guessing across connections. An address may fail `free_failures`
// logins freely, with at most that many checks running at once less its
// failures (so a burst of guesses on many connections is not let through
// whole before the first of them fails); from then on its logins are
// checked one per `spacing`, in turn, until it has had no failure for
// `forget_after`. A login whose turn would be more than `max_wait` away is
// refused at once. Successful logins never slow an address down.
struct LoginPolicy {
  int free_failures = 10;
  std::chrono::milliseconds spacing{125};
  std::chrono::milliseconds max_wait{10'000};
  std::chrono::milliseconds forget_after{60'000};
};

struct LoginRecord {
  int recent_failures = 0;
  int in_flight = 0;  // checks granted whose outcome is not known yet
  LimitClock::time_point last_failure{};
  LimitClock::time_point next_turn{};
};

struct LoginTurnDecision {
  enum class Kind {
    Now,     // check at once
    At,      // check at `at` (paced)
    Later,   // too many checks running: ask again once one has ended
    Refuse,  // its turn is too far off
  };
  Kind kind = Kind::Now;
  LimitClock::time_point at{};
};

// When a login of the address may be checked. A check granted (Now or At)
// counts as in flight until `login_ended`.
LoginTurnDecision login_turn(LoginRecord& r, LimitClock::time_point now, const LoginPolicy& policy);
// A check granted by `login_turn` has ended.
void login_ended(LoginRecord& r, bool failed, LimitClock::time_point now);
// Whether the record still matters (otherwise it may be forgotten).
bool login_record_live(const LoginRecord& r, LimitClock::time_point now, const LoginPolicy& policy);

class AddressBook;

// One unit of something an address holds (a session, a passive port, a long
// storage call), given back when this is destroyed or released.
class AddressClaim {
 public:
  enum class Kind { Session, Port, LongWork };
  AddressClaim() = default;
  AddressClaim(std::shared_ptr<AddressBook> book, std::string key, Kind kind)
      : book_(std::move(book)), key_(std::move(key)), kind_(kind) {}
  AddressClaim(AddressClaim&& other) noexcept = default;
  AddressClaim& operator=(AddressClaim&& other) noexcept;
  AddressClaim(const AddressClaim&) = delete;
  AddressClaim& operator=(const AddressClaim&) = delete;
  ~AddressClaim() { release(); }

  explicit operator bool() const { return book_ != nullptr; }
  void release();

 private:
  std::shared_ptr<AddressBook> book_;
  std::string key_;
  Kind kind_ = Kind::Session;
};

// The counts per address key. Thread-safe; entries go when nothing is held.
class AddressBook : public std::enable_shared_from_this<AddressBook> {
 public:
  struct Limits {
    SessionLimits sessions;
    std::size_t ports_per_address = 1;
    LongWorkShare long_work;
    LoginPolicy login;
  };

  static std::shared_ptr<AddressBook> make(const Limits& limits);
  explicit AddressBook(const Limits& limits) : limits_(limits) {}

  const Limits& limits() const { return limits_; }

  // A session's place, or why there is none.
  Admission add_session(const std::string& key, AddressClaim& claim);
  // A passive port's place; empty when the address holds its share.
  AddressClaim claim_port(const std::string& key);
  // A long storage call's place; empty while the shares are taken.
  AddressClaim claim_long_work(const std::string& key);

  LoginTurnDecision login_turn(const std::string& key, LimitClock::time_point now);
  void login_ended(const std::string& key, bool failed, LimitClock::time_point now);

  std::size_t sessions() const;
  std::size_t sessions_of(const std::string& key) const;
  std::size_t ports_of(const std::string& key) const;

 private:
  friend class AddressClaim;
  struct Counts {
    std::size_t sessions = 0;
    std::size_t ports = 0;
    std::size_t long_work = 0;
  };
  void give_back(const std::string& key, AddressClaim::Kind kind);
  void forget_stale_logins(LimitClock::time_point now);

  const Limits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, Counts> counts_;
  std::map<std::string, LoginRecord> logins_;
  std::size_t sessions_ = 0;
  std::size_t long_work_ = 0;
};

}  // namespace lumvar::ftp
