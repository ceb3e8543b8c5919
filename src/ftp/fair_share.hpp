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
#include "ftp/passive_setup.hpp"
#include "ftp/session.hpp"
#include "ftp/session_runtime.hpp"

namespace lumvar::ftp {

// A login's place among its address's checks, once granted: its outcome is
// told back when this is destroyed, also when the session ends first.
class LoginTurn {
 public:
  LoginTurn() = default;
  ~LoginTurn();
  LoginTurn(const LoginTurn&) = delete;
  LoginTurn& operator=(const LoginTurn&) = delete;

  void hold(std::shared_ptr<AddressBook> book, std::string key);
  void set_failed(bool failed) { failed_ = failed; }

 private:
  std::shared_ptr<AddressBook> book_;
  std::string key_;
  bool failed_ = false;
};

enum class LoginTurnOutcome { Granted, Refused, SessionEnded };

// Waits for the login's turn among its address's logins
// (`AddressBook::login_turn`): at once, after other checks of the address
// have ended, or at its paced time.
asio::awaitable<LoginTurnOutcome> take_login_turn(SessionRuntime& s, LoginTurn& turn);

// Waits on the session's delay timer until `when`; false when the session
// ended meanwhile. The wait is the server's own doing: it does not count as
// the command's time.
asio::awaitable<bool> wait_until(SessionRuntime& s, std::chrono::steady_clock::time_point when);

// A storage call that can hold a blocking thread for minutes: a digest
// reads the whole file.
template <class W>
inline constexpr bool kLongStorageWork = std::is_same_v<W, work::Md5>;

// Waits for a place among the long storage calls (`AddressBook::claim_long_work`):
// they take at most a share of the blocking pool, and one address a share
// of that, so the short calls of every session and the long calls of other
// addresses go on. Empty when the session ended meanwhile. The wait does
// not count as the command's time.
asio::awaitable<AddressClaim> long_work_place(SessionRuntime& s);

// PASV/EPSV within the passive ports of the client's address: while the
// address holds its share, waits briefly (`kPassivePortWait`) for one of
// them to come free (clients behind one NAT router that start many
// transfers at once hold each port only until their data connection
// comes), then answers 425.
asio::awaitable<DataOutcome> open_passive_in_share(std::shared_ptr<SessionRuntime> s, bool extended);
inline constexpr std::chrono::milliseconds kPassivePortWait{3000};

}  // namespace lumvar::ftp
