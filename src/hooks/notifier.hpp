#pragma once
// Turns what the FTP engine reports (log records, logins and logouts, file
// operations) into the Turkish activity lines of the window.

#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ftp/hooks.hpp"
#include "hooks/ui_event.hpp"

namespace lumvar {

inline constexpr const char* kUnknownAddress = "bilinmeyen-ip";
inline constexpr std::string_view kConnectionPrefix = "Incoming control connection from ";

// Session trace identifier -> client address text, behind one lock. Shared
// by every copy of one server's notifier; an entry goes when its session is
// gone (`trace_ended`).
struct TraceSources {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> by_trace_id;
};

// The last component of an engine path when it is a plain, valid UTF-8 name;
// otherwise the whole path ("/", a path ending in ".."). Control characters
// are shown escaped, as `escape_controls` does.
std::string short_name(std::string_view path);

// `text` with every control character (C0, DEL, C1) written as \xNN, so that
// a name cannot move the cursor, change colours or break a line of the
// activity list. A backslash stays as it is. Invalid UTF-8 is replaced first.
std::string escape_controls(std::string_view text);

// Copies share `trace_sources`, so the address learned from a session's log
// records is found when that session's login or transfer is reported.
class UiNotifier final : public ftp::LogSink, public ftp::PresenceListener, public ftp::DataListener {
 public:
  explicit UiNotifier(UiEventSender tx,
                      std::shared_ptr<TraceSources> trace_sources = std::make_shared<TraceSources>())
      : tx(std::move(tx)), trace_sources(std::move(trace_sources)) {}

  bool enabled(ftp::LogLevel level) const override;
  void log(const ftp::LogRecord& record, const std::vector<ftp::LogField>& bound) override;
  void trace_ended(const std::string& trace_id) override;
  void receive_presence_event(ftp::PresenceEvent event, const ftp::EventMeta& meta) override;
  void receive_data_event(const ftp::DataEvent& event, const ftp::EventMeta& meta) override;

  // The address recorded for a session, or "bilinmeyen-ip".
  std::string lookup_client_address(const std::string& trace_id) const;

  UiEventSender tx;
  std::shared_ptr<TraceSources> trace_sources;
};

std::ostream& operator<<(std::ostream& os, const UiNotifier& notifier);

}  // namespace lumvar
