#pragma once
// The data side's protocol rules, apart from any socket: each takes a value
// snapshot of the session's passive set-ups and returns the replies to give
// and what becomes of each set-up. The data connection's code takes the
// snapshot, carries the actions out and sends the replies.

#include <optional>
#include <span>
#include <vector>

#include "ftp/session.hpp"

namespace lumvar::ftp {

// What a data-side command comes to, in reply order.
struct DataOutcome {
  std::vector<SessionNotice> notices;
  SessionEnd end = SessionEnd::No;  // Now: PASV on an IPv6 control connection
  // PASV/EPSV: the client's address holds its share of the passive ports
  // (no reply yet: the caller may wait for one to come free).
  bool port_share_taken = false;
};

// A passive set-up's life: its port waits for the client's connection, the
// connection is in, a transfer runs on it, it has ended.
enum class SetupState { Waiting, Connected, Transferring, Done };

// A set-up as the rules see it.
struct SetupView {
  SetupState state = SetupState::Waiting;
  bool has_command = false;  // a transfer command was handed to it: its client has a 150
  bool aborted = false;      // released: it takes no command, its outcome is not reported
  // The client's connection is in the port's queue, not yet taken
  // (looked at only for a set-up that has its command and waits).
  bool connection_queued = false;
};

// Whether a set-up carries a transfer: from its command's 150 to the end.
bool carries_transfer(const SetupView& setup);

// Whether a set-up can still take a transfer command.
bool usable(const SetupView& setup);

// What becomes of a set-up.
enum class SetupAction {
  Keep,
  ClosePort,  // its port closes; a connection already taken still runs
  Release,    // it ends, unused (see DataSetup::release)
};

// PASV and EPSV: 227 can only carry an IPv4 address, so a PASV on an IPv6
// control connection closes it; clients of an IPv6 server use EPSV.
bool passive_closes_session(bool extended, bool local_is_v6);

// PASV and EPSV: one passive port per session. An earlier set-up that moves
// no data is released. One that a command was already handed to may have
// its client's connection on the way in: still in the port's queue (it is
// left to be taken), or taken and starting its transfer (it runs); otherwise
// its port closes and the command gets its 425 once the pending accept ends.
SetupAction on_new_passive(const SetupView& earlier);

// A transfer command's check before and after its file or folder is opened.
struct HandOverCheck {
  std::optional<SessionNotice> refusal;  // the command's only reply; none: go on
  bool release = false;                  // the set-up is given up with the refusal
};

// `setup` is the one the command takes (none without a PASV or EPSV since
// the last transfer command), its wait already ended if it is over;
// `all` is every live set-up of the session. 425 without a usable set-up,
// and while another transfer of the session runs: one transfer at a time,
// since every transfer pins a data connection and its buffers.
HandOverCheck check_hand_over(const std::optional<SetupView>& setup, std::span<const SetupView> all);

// A transfer command whose file or folder has been opened (or failed to):
// a failure to open is the command's only reply, with no 150 that promises
// data that never comes; a set-up that ended meanwhile gives 425.
// Otherwise nothing: the command goes on and its 150 goes out.
HandOverCheck check_opened(const std::optional<StorageError>& failure, const SetupView& setup);

// ABOR: ends the session's transfer at once, whatever it waits on (the
// client, the disk, its data connection), and every unused set-up. Each
// transfer gets its 426, then ABOR its 226 ("Closed data channel" when
// there was a set-up or a transfer, else "Data channel already closed").
struct AbortPlan {
  std::vector<SessionNotice> notices;  // in reply order
  std::vector<SetupAction> actions;    // one per set-up of the snapshot
};
AbortPlan plan_abort(bool had_setup, std::span<const SetupView> setups);

// A set-up's data task has ended, with the transfer's outcome if it ran.
// A released set-up was answered by whoever released it (ABOR, the session's
// end); a command that never got its connection gets 425, so that a client
// with a 150 is never left waiting.
std::optional<SessionNotice> task_end_notice(const SetupView& setup,
                                             const std::optional<SessionNotice>& outcome);

// The session has ended: waiting ports and idle connections are released at
// once; a transfer moving data finishes on its own.
SetupAction on_session_end(const SetupView& setup);

}  // namespace lumvar::ftp
