#pragma once
// How a session waits for its address's share of the server: a login's
// turn among the address's logins, and a place among the long storage
// calls. The counts and decisions are ftp/address_limits.hpp's.

#include <chrono>
#include <memory>
#include <string>
#include <type_traits>

#include <asio/awaitable.hpp>

#include "ftp/address_limits.hpp"
#include "ftp/session.hpp"
#include "ftp/session_runtime.hpp"

namespace lumvar::ftp {

// A login's turn among its address's logins (`AddressBook::login_turn`),
// taken when made; its outcome is told back when it is destroyed, also
// when the session ends first.
class LoginTurn {
 public:
  LoginTurn(std::shared_ptr<AddressBook> book, std::string key);
  ~LoginTurn();
  LoginTurn(const LoginTurn&) = delete;
  LoginTurn& operator=(const LoginTurn&) = delete;

  // False: the address has failed too often to be checked now.
  bool granted() const { return granted_; }
  // When the check may run (now when it may at once).
  std::chrono::steady_clock::time_point at() const { return at_; }
  void set_failed(bool failed) { failed_ = failed; }

 private:
  std::shared_ptr<AddressBook> book_;
  std::string key_;
  bool granted_ = false;
  bool failed_ = false;
  std::chrono::steady_clock::time_point at_{};
};

// Waits on the session's delay timer until `when`; false when the session
// ended meanwhile. The wait is the server's own doing: it does not count as
// the command's time.
asio::awaitable<bool> wait_until(SessionShared& s, std::chrono::steady_clock::time_point when);

// A storage call that can hold a blocking thread for minutes: a digest
// reads the whole file.
template <class W>
inline constexpr bool kLongStorageWork = std::is_same_v<W, work::Md5>;

// Waits for a place among the long storage calls (`AddressBook::claim_long_work`):
// they take at most a share of the blocking pool, and one address a share
// of that, so the short calls of every session and the long calls of other
// addresses go on. Empty when the session ended meanwhile. The wait does
// not count as the command's time.
asio::awaitable<AddressClaim> long_work_place(SessionShared& s);

}  // namespace lumvar::ftp
