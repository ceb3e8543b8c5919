/*
 * Takes a session apart when it ends, and passes what notices produce to the presence and data
 * hooks. The first end_session marks the session ended, reports the logout unless the ending is
 * quiet, then closes the control side before the data side.
 */
#include "ftp/session_runtime.hpp"

#include "common/os_random.hpp"

namespace lumvar::ftp {

void report(SessionRuntime& s, const NoticeOutcome& out) {
  const ServerOptions& o = s.options();
  EventMeta meta{s.state.username.value_or(""), s.trace_id, s.state.client_addr};
  if (out.presence && o.presence) {
    if (*out.presence == PresenceEvent::LoggedOut && s.state.phase != LoginPhase::LoggedIn)
      meta = EventMeta{"unknown", new_trace_id(), ""};  // of no session
    o.presence->receive_presence_event(*out.presence, meta);
  }
  if (out.data_event && o.data) o.data->receive_data_event(*out.data_event, meta);
}

void release_data_side(SessionRuntime& s) {
  // A set-up that only these two pointers kept alive is gone before the loop below, which then
  // skips it.
  s.command_setup.reset();
  s.abort_setup.reset();
  s.for_each_setup([](const std::shared_ptr<DataSetup>& setup) { setup->apply(on_session_end(setup->view())); });
}

void end_session(SessionRuntime& s, SessionEnding how) {
  if (s.ended) return;
  // Set first, so that a nested call returns above.
  s.ended = true;
  if (how != SessionEnding::Quietly) report(s, apply_notice(s.state, notice::CloseSession{}));
  s.close_control_side();
  release_data_side(s);  // waiting passive ports and idle data connections go at once
  if (how != SessionEnding::ServerStopping) s.close_data_connections();
}

}  // namespace lumvar::ftp
