/*
 * Decides what happens to passive set-ups from snapshots alone; sockets and replies are left to
 * the caller. A transfer command passes check_hand_over, then check_opened, because its set-up may
 * end while the file is being opened. ABOR, a new PASV and the session's end each map set-ups to
 * actions, and task_end_notice picks a data task's last reply.
 */
#include "ftp/data_rules.hpp"

namespace lumvar::ftp {

bool carries_transfer(const SetupView& setup) {
  // The state counts too, since transfer_on moves the command out of the set-up as it starts.
  return setup.state != SetupState::Done && (setup.has_command || setup.state == SetupState::Transferring);
}

bool usable(const SetupView& setup) { return setup.state != SetupState::Done && !setup.aborted; }

bool passive_closes_session(bool extended, bool local_is_v6) { return !extended && local_is_v6; }

SetupAction on_new_passive(const SetupView& earlier) {
  if (earlier.state == SetupState::Transferring || earlier.state == SetupState::Done) return SetupAction::Keep;
  if (!earlier.has_command) return SetupAction::Release;
  if (earlier.state == SetupState::Connected || earlier.connection_queued) return SetupAction::Keep;
  return SetupAction::ClosePort;
}

HandOverCheck check_hand_over(const std::optional<SetupView>& setup, std::span<const SetupView> all) {
  // No release here: `setup` may be empty, and the caller would call release() on a null pointer.
  if (!setup || !usable(*setup)) return {notice::NoDataConnection{}};
  for (const SetupView& other : all)
    if (carries_transfer(other)) return {notice::NoDataConnection{}, true};
  return {};
}

HandOverCheck check_opened(const std::optional<StorageError>& failure, const SetupView& setup) {
  if (failure) return {notice::StorageFailure{*failure}, true};
  if (!usable(setup)) return {notice::NoDataConnection{}};
  return {};
}

AbortPlan plan_abort(bool had_setup, std::span<const SetupView> setups) {
  AbortPlan plan;
  bool ended_transfer = false;
  for (const SetupView& setup : setups) {
    if (!usable(setup)) {
      // Skipped set-ups still get an entry, as abort_data matches actions to set-ups by index.
      plan.actions.push_back(SetupAction::Keep);
      continue;
    }
    if (carries_transfer(setup)) {
      plan.notices.emplace_back(notice::StorageFailure{{StorageErrorKind::ConnectionClosed, "ABOR"}});
      ended_transfer = true;
    }
    plan.actions.push_back(SetupAction::Release);
  }
  plan.notices.emplace_back(notice::DataChannelClosed{had_setup || ended_transfer});
  return plan;
}

std::optional<SessionNotice> task_end_notice(const SetupView& setup,
                                             const std::optional<SessionNotice>& outcome) {
  // Comes before the outcome, or a transfer cut off by ABOR would be answered twice.
  if (setup.aborted) return std::nullopt;
  if (outcome) return outcome;
  if (setup.has_command) return notice::NoDataConnection{};
  return std::nullopt;
}

SetupAction on_session_end(const SetupView& setup) {
  // Unlike on_new_passive, this releases a Connected set-up even when it has a command.
  if (setup.state == SetupState::Transferring || setup.state == SetupState::Done) return SetupAction::Keep;
  return SetupAction::Release;
}

}  // namespace lumvar::ftp
