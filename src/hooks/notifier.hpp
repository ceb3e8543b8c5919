#pragma once
// Turns what the FTP engine reports (connections, logins and logouts, file
// operations) into the Turkish activity lines of the window.

#include <iosfwd>
#include <string>
#include <string_view>

#include "ftp/hooks.hpp"
#include "hooks/ui_event.hpp"

namespace lumvar {

// Shown where an event carries no client address (a logout of a client
// that never logged in belongs to no session).
inline constexpr const char* kUnknownAddress = "bilinmeyen-ip";

// The last component of an engine path when it is a plain, valid UTF-8 name;
// otherwise the whole path ("/", a path ending in ".."). Control characters
// are shown escaped, as `escape_controls` does.
std::string short_name(std::string_view path);

// `text` with every control character (C0, DEL, C1) written as \xNN, so that
// a name cannot move the cursor, change colours or break a line of the
// activity list. A backslash stays as it is. Invalid UTF-8 is replaced first.
std::string escape_controls(std::string_view text);

// The client address an event names, or "bilinmeyen-ip".
std::string shown_address(const ftp::EventMeta& meta);

class UiNotifier final : public ftp::PresenceListener, public ftp::DataListener {
 public:
  explicit UiNotifier(UiEventSender tx) : tx(std::move(tx)) {}

  void connection_opened(const std::string& client_address) override;
  void receive_presence_event(ftp::PresenceEvent event, const ftp::EventMeta& meta) override;
  void receive_data_event(const ftp::DataEvent& event, const ftp::EventMeta& meta) override;

  UiEventSender tx;
};

std::ostream& operator<<(std::ostream& os, const UiNotifier& notifier);

}  // namespace lumvar
