#pragma once
// The engine's extension points. The engine knows nothing of the program that
// embeds it: logins, user details, activity reports, logging and file storage
// all reach it through these interfaces.
//
// Every hook may be called from several runtime threads at once and must not
// block: the engine calls them directly from its I/O threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace lumvar::ftp {

// ---------------------------------------------------------------- logins

enum class AuthErrorKind {
  BadUserName,          // no such user
  BadPassword,          // missing or wrong password
  ImplementationError,  // refused for another reason, see `message`
  UserNotFound,         // the user-detail provider does not know the account
};

struct AuthError {
  AuthErrorKind kind;
  std::string message;  // diagnostics only; never shown to clients
};

// What PASS carried. Only the password is read by the program's authenticator.
struct Credentials {
  std::optional<std::string> password;
  std::string source_ip;  // the control client's IP address, for diagnostics
};

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // Checks a login; on success returns the account name that signed in.
  virtual Result<std::string, AuthError> authenticate(std::string_view username,
                                                      const Credentials& creds) const = 0;
  // Whether a client certificate alone may log a user in.
  virtual bool cert_auth_sufficient(std::string_view username) const = 0;
  // Name shown in diagnostics and in STAT.
  virtual std::string name() const = 0;
};

// The engine's view of a signed-in account.
class UserDetail {
 public:
  virtual ~UserDetail() = default;
  virtual bool account_enabled() const = 0;
  // The home folder relative to the server root ("" for the root itself).
  virtual std::optional<std::filesystem::path> home() const = 0;
  // Text form used in the engine's own log messages.
  virtual std::string to_string() const = 0;
};

class UserDetailProvider {
 public:
  virtual ~UserDetailProvider() = default;
  virtual Result<std::shared_ptr<const UserDetail>, AuthError> get_user_detail(
      std::string_view account) const = 0;
};

// ---------------------------------------------------------------- events

// Identifies the session an event belongs to.
struct EventMeta {
  std::string username;  // the name the client gave with USER
  std::string trace_id;  // same text as the "trace-id" log field
  // The client's address and port, "192.0.2.7:50123" or "[2001:db8::7]:50123";
  // empty where the event belongs to no session.
  std::string client_address;
};

enum class PresenceEvent { LoggedIn, LoggedOut };

class PresenceListener {
 public:
  virtual ~PresenceListener() = default;
  // A client's control connection was admitted (before its greeting);
  // `client_address` as in EventMeta.
  virtual void connection_opened(const std::string& client_address) { (void)client_address; }
  virtual void receive_presence_event(PresenceEvent event, const EventMeta& meta) = 0;
};

namespace data_event {
struct Got { std::string path; std::uint64_t bytes; };   // file sent to the client
struct Put { std::string path; std::uint64_t bytes; };   // file received from the client
// An upload that failed after `bytes` arrived: the file holds part of it.
struct PutCut { std::string path; std::uint64_t bytes; };
struct Deleted { std::string path; };
struct MadeDir { std::string path; };
struct RemovedDir { std::string path; };
struct Renamed { std::string from; std::string to; };
}  // namespace data_event

using DataEvent = std::variant<data_event::Got, data_event::Put, data_event::Deleted,
                               data_event::MadeDir, data_event::RemovedDir,
                               data_event::Renamed, data_event::PutCut>;

class DataListener {
 public:
  virtual ~DataListener() = default;
  virtual void receive_data_event(const DataEvent& event, const EventMeta& meta) = 0;
};

// ---------------------------------------------------------------- running transfers

enum class TransferDirection { Download, Upload };

// A file transfer that has been running for a moment (RETR, STOR, APPE, STOU).
struct TransferInfo {
  TransferDirection direction = TransferDirection::Download;
  std::string path;  // the file's path as the client sees it
  // The bytes this download sends (the file's size past the restart
  // offset); unknown for uploads.
  std::optional<std::uint64_t> total;
  std::chrono::steady_clock::time_point started;
};

// The bytes a running transfer has moved so far. The engine brings it up to
// date a few times a second and lets go of it when the transfer ends,
// however it ends; a reader samples it whenever it likes. Relaxed: a reader
// wants a recent figure, nothing ordered with it.
class TransferMeter {
 public:
  virtual ~TransferMeter() = default;
  void publish(std::uint64_t bytes) { bytes_.store(bytes, std::memory_order_relaxed); }
  std::uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> bytes_{0};
};

class TransferListener {
 public:
  virtual ~TransferListener() = default;
  // A file transfer has run for one progress tick (shorter ones are never
  // announced, so the many small transfers cost nothing). Returns the meter
  // the engine keeps up to date while it runs, or null.
  virtual std::shared_ptr<TransferMeter> transfer_started(const TransferInfo& info, const EventMeta& meta) = 0;
};

// ---------------------------------------------------------------- logging

enum class LogLevel { Critical, Error, Warning, Info, Debug, Trace };

using LogField = std::pair<std::string, std::string>;

struct LogRecord {
  LogLevel level;
  std::string message;           // already formatted
  std::vector<LogField> fields;  // the record's own key-value fields
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual bool enabled(LogLevel level) const = 0;
  // `bound` are the fields bound to the logger that wrote the record; the
  // record's own fields come after them and win on equal keys.
  virtual void log(const LogRecord& record, const std::vector<LogField>& bound) = 0;
};

// A logger with fields bound to it (for a session: "trace-id" and "source").
class Logger {
 public:
  Logger() = default;
  explicit Logger(std::shared_ptr<LogSink> sink, std::vector<LogField> bound = {})
      : sink_(std::move(sink)), bound_(std::move(bound)) {}

  Logger with(std::vector<LogField> more) const {
    auto fields = bound_;
    for (auto& f : more) fields.push_back(std::move(f));
    return Logger(sink_, std::move(fields));
  }

  bool enabled(LogLevel level) const { return sink_ && sink_->enabled(level); }

  void log(LogLevel level, std::string message, std::vector<LogField> fields = {}) const {
    if (!enabled(level)) return;
    sink_->log(LogRecord{level, std::move(message), std::move(fields)}, bound_);
  }
  void info(std::string message, std::vector<LogField> fields = {}) const {
    log(LogLevel::Info, std::move(message), std::move(fields));
  }
  void warn(std::string message, std::vector<LogField> fields = {}) const {
    log(LogLevel::Warning, std::move(message), std::move(fields));
  }
  void error(std::string message, std::vector<LogField> fields = {}) const {
    log(LogLevel::Error, std::move(message), std::move(fields));
  }

 private:
  std::shared_ptr<LogSink> sink_;
  std::vector<LogField> bound_;
};

}  // namespace lumvar::ftp
