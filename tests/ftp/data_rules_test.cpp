/*
 * Checks the rules that decide what becomes of an FTP data set-up when a new passive command, a
 * transfer command, ABOR, the end of a data task or the end of the session meets it. The rules are
 * called with plain values, so no socket, thread or timer takes part. Most tests walk a table of
 * set-up snapshots and compare the chosen action, the notice, or both. Notices are turned into the
 * bytes a client would read, which pins the reply text together with the decision.
 */
#include "ftp/data_rules.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumvar::ftp {
namespace {

using S = SetupState;
using A = SetupAction;

// The replies the notices come to, in order, as the client reads them.
std::string replies(const std::vector<SessionNotice>& notices) {
  // The notices are applied in turn to one logged-in session and their replies joined with nothing
  // between them, so an expected string must carry its own line ends and have the replies in the
  // right order.
  ControlSession s;
  s.phase = LoginPhase::LoggedIn;
  std::string out;
  for (const SessionNotice& n : notices) out += write_reply(apply_notice(s, n).reply);
  return out;
}

// No notice becomes an empty string, which is how the tables below write "the client hears
// nothing".
std::string reply(const std::optional<SessionNotice>& n) { return n ? replies({*n}) : ""; }

// After the state come three flags: a transfer command has arrived, the set-up was aborted, a
// connection sits in the queue.
constexpr SetupView waiting{S::Waiting, false, false, false};
constexpr SetupView waiting_with_command{S::Waiting, true, false, false};
// Differs from the one above only in the last flag, and that alone turns ClosePort into Keep when
// a new passive command comes.
constexpr SetupView queued_with_command{S::Waiting, true, false, true};
constexpr SetupView connected{S::Connected, false, false, false};
constexpr SetupView starting{S::Connected, true, false, false};
constexpr SetupView transferring{S::Transferring, false, false, false};
constexpr SetupView done{S::Done, false, false, false};
// The state is still Waiting, so a rule that looked at the state without the aborted flag would
// take this set-up for a usable one.
constexpr SetupView aborted{S::Waiting, false, true, false};

const std::string k425 = "425 No data connection established\r\n";

// The state alone does not decide. Connected without a command is released, but Connected with a
// command is kept, because a transfer is about to start on it. A command whose connection has not
// come gets the third answer, ClosePort.
TEST(DataRules, ANewPassiveReleasesEveryEarlierSetUpThatMovesNoData) {
  const struct {
    const char* title;
    SetupView earlier;
    SetupAction action;
  } rows[] = {
      {"unused port", waiting, A::Release},
      {"connected, no command", connected, A::Release},
      {"command, connection not come", waiting_with_command, A::ClosePort},
      {"command, connection in the queue", queued_with_command, A::Keep},
      {"command, connection taken", starting, A::Keep},
      {"transferring", transferring, A::Keep},
      {"done", done, A::Keep},
  };
  for (const auto& row : rows) EXPECT_EQ(on_new_passive(row.earlier), row.action) << row.title;
}

// The first argument is true for EPSV, the second for an IPv6 session. A PASV reply has room for
// an IPv4 address only, while EPSV announces just a port, so it works on both.
TEST(DataRules, OnlyPasvOnIpv6ClosesTheSession) {
  EXPECT_TRUE(passive_closes_session(false, true));
  EXPECT_FALSE(passive_closes_session(true, true));
  EXPECT_FALSE(passive_closes_session(false, false));
  EXPECT_FALSE(passive_closes_session(true, false));
}

TEST(DataRules, ATransferCommandNeedsAUsableSetUpAndNoOtherTransfer) {
  const struct {
    const char* title;
    std::optional<SetupView> setup;
    // Holds the set-up under check as well as the others, so the rule must not count that one as a
    // rival transfer.
    std::vector<SetupView> all;
    std::string refusal;  // empty: the command goes on
    // True only where the set-up itself was usable and another transfer stood in the way. With no
    // set-up, or one already done or aborted, the refusal is the same 425 but nothing is released.
    bool release;
  } rows[] = {
      {"no PASV", std::nullopt, {}, k425, false},
      {"wait over, nothing came", done, {done}, k425, false},
      {"aborted", aborted, {aborted}, k425, false},
      {"waiting port", waiting, {waiting}, "", false},
      {"connection in", connected, {connected}, "", false},
      {"another transfer runs", waiting, {transferring, waiting}, k425, true},
      {"another command waits its connection", waiting, {waiting_with_command, waiting}, k425, true},
      {"an earlier transfer has ended", waiting, {done, waiting}, "", false},
  };
  for (const auto& row : rows) {
    const HandOverCheck check = check_hand_over(row.setup, row.all);
    EXPECT_EQ(reply(check.refusal), row.refusal) << row.title;
    EXPECT_EQ(check.release, row.release) << row.title;
  }
}

// A storage failure outranks the state of the set-up: a missing file whose set-up is also done
// gives the 550 alone, not a 550 and a 425. The set-up is only looked at when the file did open.
TEST(DataRules, AFailureToOpenIsTheOnlyReply) {
  const StorageError missing{StorageErrorKind::FileUnavailable, "gone"};
  const struct {
    const char* title;
    std::optional<StorageError> failure;
    SetupView setup;
    std::string refusal;
    bool release;
  } rows[] = {
      {"opened", std::nullopt, waiting, "", false},
      {"missing file", missing, waiting, "550 File not found\r\n", true},
      {"missing file, set-up gone meanwhile", missing, done, "550 File not found\r\n", true},
      {"opened, set-up ended meanwhile", std::nullopt, done, k425, false},
      {"opened, set-up aborted meanwhile", std::nullopt, aborted, k425, false},
  };
  for (const auto& row : rows) {
    const HandOverCheck check = check_opened(row.failure, row.setup);
    EXPECT_EQ(reply(check.refusal), row.refusal) << row.title;
    EXPECT_EQ(check.release, row.release) << row.title;
  }
}

// The closing 226 says "Closed" if there was a set-up or a transfer to end, and "already closed"
// otherwise. The actions line up by index with the set-ups: a running transfer plus a newer
// waiting one gives one 426, one 226 and two releases.
TEST(DataRules, AborEndsEachTransferWith426ThenAnswers226) {
  const std::string k426 = "426 Connection closed\r\n";
  const std::string closed = "226 Closed data channel\r\n";
  const std::string already = "226 Data channel already closed\r\n";
  const struct {
    const char* title;
    bool had_setup;
    std::vector<SetupView> setups;
    std::string replies;
    std::vector<SetupAction> actions;
  } rows[] = {
      {"nothing at all", false, {}, already, {}},
      {"an unused set-up", true, {waiting}, closed, {A::Release}},
      {"set-up already used, nothing left", false, {done}, already, {A::Keep}},
      {"a running transfer", false, {transferring}, k426 + closed, {A::Release}},
      {"a command waiting its connection", false, {waiting_with_command}, k426 + closed, {A::Release}},
      {"a transfer and a newer set-up", true, {transferring, waiting}, k426 + closed, {A::Release, A::Release}},
      {"already aborted", false, {aborted}, already, {A::Keep}},
  };
  for (const auto& row : rows) {
    const AbortPlan plan = plan_abort(row.had_setup, row.setups);
    EXPECT_EQ(replies(plan.notices), row.replies) << row.title;
    EXPECT_EQ(plan.actions, row.actions) << row.title;
  }
}

// An aborted transfer stays silent even though it has an outcome, since ABOR has answered for it.
// Without an outcome, 425 is sent only if a command is still owed a reply; a connection that never
// got a command ends quietly.
TEST(DataRules, ADataTaskEndsWithItsOutcomeOr425) {
  const SessionNotice sent = notice::FileSent{"/a", 3};
  const struct {
    const char* title;
    SetupView setup;
    std::optional<SessionNotice> outcome;
    std::string reply;
  } rows[] = {
      {"transfer done", transferring, sent, "226 Successfully sent\r\n"},
      {"aborted transfer: ABOR answered it", {S::Transferring, false, true, false}, sent, ""},
      {"command never got its connection", waiting_with_command, std::nullopt, k425},
      {"connection never got its command", connected, std::nullopt, ""},
      {"released while waiting", aborted, std::nullopt, ""},
  };
  for (const auto& row : rows) EXPECT_EQ(reply(task_end_notice(row.setup, row.outcome)), row.reply) << row.title;
}

// Unlike a new passive command, the end of the session also releases a set-up whose command still
// waits for its connection; there it is ClosePort, here Release.
TEST(DataRules, TheSessionsEndReleasesAllButMovingTransfers) {
  EXPECT_EQ(on_session_end(waiting), A::Release);
  EXPECT_EQ(on_session_end(connected), A::Release);
  EXPECT_EQ(on_session_end(waiting_with_command), A::Release);
  EXPECT_EQ(on_session_end(transferring), A::Keep);
  EXPECT_EQ(on_session_end(done), A::Keep);
}

}  // namespace
}  // namespace lumvar::ftp
