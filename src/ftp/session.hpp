#pragma once
// The control session's state and its protocol decisions, apart from any I/O:
// a command or a notice goes in, the reply and the work to start come out.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ftp/command.hpp"
#include "ftp/hooks.hpp"
#include "ftp/reply.hpp"
#include "ftp/storage_types.hpp"

namespace lumvar::ftp {


// Password guessing is slowed down and cut short: every failed PASS is
// answered only after this delay, and the connection is closed with the
// answer to the last of these many failures in a row.
inline constexpr std::chrono::milliseconds kFailedLoginDelay{1000};
inline constexpr int kFailedLoginLimit = 3;

enum class LoginPhase { AwaitingUser, AwaitingPassword, LoggedIn };

struct ControlSession {
  LoginPhase phase = LoginPhase::AwaitingUser;
  std::optional<std::string> username;  // as sent with USER
  std::shared_ptr<const UserDetail> user;
  std::string cwd = "/";
  std::optional<std::string> rename_from;
  std::uint64_t restart_offset = 0;
  std::string client_addr;  // "ip:port" ("[ip]:port" for IPv6)
  bool data_connection_open = false;
  int failed_logins = 0;  // failed PASS on this connection so far
  FactSet mlst_facts = fact::kAll;  // the facts MLST and MLSD show (OPTS MLST)
};

// What does not change during a session but shapes some replies.
struct SessionFacts {
  std::string storage_name;
  std::string authenticator_name;
  bool supports_restart = true;
  bool supports_md5 = true;
};

// What a transfer command hands to the data connection.
struct DataCommand {
  enum class Kind { Retrieve, Store, Append, ListLong, ListNames, ListFacts };
  Kind kind;
  std::optional<std::string> path;  // joined path; none lists the working directory
  std::uint64_t offset = 0;         // restart offset when the command was handed over
  bool unique_name = false;         // STOU: the name is drawn at hand-over
  FactSet facts = fact::kAll;       // MLSD: the facts of its lines
  // NLST of a pattern: put before each matching name (glob_name_prefix).
  std::string glob_prefix{};
};

namespace notice {
struct LoginSucceeded { std::string username; };
struct LoginFailed {};
// The client's address has failed too many logins to be checked now.
struct LoginRefused {};
struct DirectoryChanged { std::string path; };
struct FileRemoved { std::string path; };
struct FolderRemoved { std::string path; };
struct RenameSucceeded { std::string from; std::string to; };
struct FolderCreated { std::string path; };
struct FileSent { std::string path; std::uint64_t bytes; };
struct FileWritten { std::string path; std::uint64_t bytes; };
struct DirectoryListed {};
struct ListingCopyFailed {};
struct StorageFailure { StorageError error; };
// An upload that failed after its first bytes were written: the file holds
// part of it, which the activity report says.
struct UploadCut { std::string path; std::uint64_t bytes; StorageError error; };
// RNFR found its source: 350, and the rename source is set.
struct RenameReady { std::string path; };
struct SizeKnown { std::uint64_t size; };                      // SIZE
struct TimeKnown { std::int64_t modified; };                   // MDTM, seconds since the epoch
struct DigestKnown { std::string digest; std::string path; };  // SITE MD5
struct FactsKnown { EntryFacts facts; std::string shown; };    // MLST
struct FactsUnavailable { StorageErrorKind kind; };            // MLST
struct StatusListingFailed {};  // STAT with a path: its folder could not be read
// PASV (with the address as four bytes) or EPSV (without): the port is open.
struct PassiveReady { std::optional<std::array<std::uint8_t, 4>> ipv4; std::uint16_t port; };
struct NoDataConnection {};
// A transfer command's file or folder is open: its preliminary reply.
struct TransferStarting { DataCommand command; };
// ABOR has closed the data side; `had_setup`: there was one to close.
struct DataChannelClosed { bool had_setup; };
struct Greeting { std::string text; };
struct StorageUnavailable {};  // the session's storage could not be opened: it ends
struct LineTooLong {};
struct IdleTimedOut {};
struct ServerClosing {};  // the server stops: 421, and the session ends
struct CloseSession {};
}  // namespace notice

using SessionNotice =
    std::variant<notice::LoginSucceeded, notice::LoginFailed, notice::DirectoryChanged,
                 notice::FileRemoved, notice::FolderRemoved, notice::RenameSucceeded,
                 notice::FolderCreated, notice::FileSent, notice::FileWritten,
                 notice::DirectoryListed, notice::ListingCopyFailed, notice::StorageFailure,
                 notice::RenameReady, notice::SizeKnown, notice::TimeKnown, notice::DigestKnown,
                 notice::FactsKnown, notice::FactsUnavailable, notice::StatusListingFailed,
                 notice::PassiveReady, notice::NoDataConnection, notice::TransferStarting,
                 notice::DataChannelClosed, notice::Greeting, notice::StorageUnavailable,
                 notice::LineTooLong, notice::IdleTimedOut,
                 notice::CloseSession, notice::LoginRefused, notice::UploadCut, notice::ServerClosing>;

// Background work a command starts; its outcome comes back as notices.
// A work on the storage names its one storage call (`call`, run on the
// blocking pool) and the notice its result comes to (`done`, pure).
namespace work {
struct Login { std::string username; std::string password; };
struct ChangeDir {
  std::string path;
  StorageStatus call(Storage& st) const { return st.check_dir(path); }
  SessionNotice done(const StorageStatus& r) const;
};
struct MakeDir {
  std::string path;
  StorageStatus call(Storage& st) const { return st.make_dir(path); }
  SessionNotice done(const StorageStatus& r) const;
};
struct RemoveDir {
  std::string path;
  StorageStatus call(Storage& st) const { return st.remove_dir(path); }
  SessionNotice done(const StorageStatus& r) const;
};
struct RemoveFile {
  std::string path;
  StorageStatus call(Storage& st) const { return st.remove_file(path); }
  SessionNotice done(const StorageStatus& r) const;
};
struct RenameSource {
  std::string path;
  StorageResult<EntryFacts> call(Storage& st) const { return st.metadata(path); }
  SessionNotice done(const StorageResult<EntryFacts>& r) const;
};
struct Rename {
  std::string from;
  std::string to;
  StorageStatus call(Storage& st) const { return st.rename(from, to); }
  SessionNotice done(const StorageStatus& r) const;
};
// SIZE, MDTM and MLST describe what a download or a folder change of the
// name reaches: a final link is followed inside the home.
struct FileSize {
  std::string path;
  StorageResult<EntryFacts> call(Storage& st) const { return st.metadata_followed(path); }
  SessionNotice done(const StorageResult<EntryFacts>& r) const;
};
struct ModTime {
  std::string path;
  StorageResult<EntryFacts> call(Storage& st) const { return st.metadata_followed(path); }
  SessionNotice done(const StorageResult<EntryFacts>& r) const;
};
struct Md5 {
  std::string path;
  StorageResult<std::string> call(Storage& st) const { return st.md5(path); }
  SessionNotice done(const StorageResult<std::string>& r) const;
};
struct Mlst {
  std::string path;
  std::string shown;  // the path as the client wrote it
  StorageResult<EntryFacts> call(Storage& st) const { return st.metadata_followed(path); }
  SessionNotice done(const StorageResult<EntryFacts>& r) const;
};
// Streamed on the control connection as the folder is read.
struct StatPath { std::string path; };
// Data-side commands: carried out by the data-connection code.
struct Passive { bool extended; };
struct Transfer { DataCommand command; };
struct Abort {};
}  // namespace work

using Work = std::variant<work::Login, work::ChangeDir, work::MakeDir, work::RemoveDir,
                          work::RemoveFile, work::RenameSource, work::Rename, work::FileSize,
                          work::ModTime, work::Md5, work::StatPath, work::Mlst,
                          work::Passive, work::Transfer, work::Abort>;

// Whether a reply, a notice or a command's work ends the session, and when.
enum class SessionEnd {
  No,
  AfterReply,  // once its reply is written: QUIT, invalid UTF-8, the last failed login
  Now,         // at once, with no reply: a handler failed, PASV on IPv6, the session ended meanwhile
};

struct Decision {
  FtpReply reply = FtpReply::silent();
  std::optional<Work> work;
  SessionEnd end = SessionEnd::No;
};

struct NoticeOutcome {
  FtpReply reply = FtpReply::silent();
  std::optional<PresenceEvent> presence;
  std::optional<DataEvent> data_event;
  SessionEnd end = SessionEnd::No;  // never Now: a notice always has its reply
  std::chrono::milliseconds delay{0};  // wait this long before the reply
};

// Joins `arg` to the working directory; an argument starting with "/" stands
// for itself, ".." and "." stay as written (the storage resolves them).
std::string join_path(const std::string& cwd, const std::string& arg);

// The working directory without its last component; "/" stays "/".
std::string parent_path(const std::string& cwd);

// An absolute path with its "." and ".." parts worked out and repeated or
// trailing slashes dropped ("/a/./b/../c/" is "/a/c"); none when a ".."
// would climb above "/". The working directory is kept in this form, so
// that CDUP always reaches the parent and the text stays as long as the
// folder's real depth.
std::optional<std::string> normalize_path(const std::string& path);

// Whether a command line is answered while a transfer runs (ABOR and STAT);
// every other one waits for the transfer's final reply.
bool answered_during_transfer(const Result<Command, ParseError>& parsed);

// The rules a command's arrival applies to the session before its handler:
// a rename source lives only until the command after its RNFR.
void note_command(ControlSession& s, const Command& cmd);

// The reply for each storage error kind.
FtpReply storage_error_reply(StorageErrorKind kind);
// "storage error: " and the kind's longer text (MLST).
std::string storage_error_text(StorageErrorKind kind);

FtpReply feat_reply(const SessionFacts& facts);
FtpReply help_reply();
FtpReply stat_reply(const ControlSession& s, const SessionFacts& facts);

// A parse error's reply and whether it closes the connection.
Decision decide_parse_error(ParseError error);

// Runs the login gate, the active-mode gate and the command's handler.
Decision decide(ControlSession& s, const Command& cmd, const SessionFacts& facts);

// Turns a notice into its reply and the events to report.
NoticeOutcome apply_notice(ControlSession& s, const SessionNotice& n);

}  // namespace lumvar::ftp
