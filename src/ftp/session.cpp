/*
 * Decides what an FTP control session answers and starts, without doing I/O itself. A parsed
 * command enters decide, which either replies at once or returns a Work value with a silent reply.
 * For a storage work, its done method turns the result of its call into a notice, and apply_notice
 * turns that notice into the final reply, session changes and events to report. Both functions
 * change the same ControlSession: the logged-in phase, the directory chosen by CWD and the rename
 * source are set when the notice is applied, not when the command is decided. A notice must
 * therefore be applied before the next command that depends on it is decided.
 */
#include "ftp/session.hpp"

#include <algorithm>
#include <climits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/product.hpp"
#include "common/text.hpp"
#include "ftp/glob.hpp"
#include "ftp/mlst_options.hpp"

namespace lumvar::ftp {

// An absolute argument ignores the working directory. Otherwise one slash is put between the two
// unless the directory is empty or already ends in one: "/" with "b" gives "/b", "/a" with "b"
// gives "/a/b". An empty argument after "/a" gives "/a/", so callers that mean the working
// directory itself check for a missing path first.
std::string join_path(const std::string& cwd, const std::string& arg) {
  if (!arg.empty() && arg.front() == '/') return arg;
  if (cwd.empty() || cwd.back() == '/') return cwd + arg;
  return cwd + "/" + arg;
}

// Works on the text alone and never asks the storage. Trailing slashes go first, so that "/a/b/"
// loses "b" and gives "/a" instead of losing only its last slash; the size check keeps a lone "/"
// from becoming empty.
std::string parent_path(const std::string& cwd) {
  std::string p = cwd;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::size_t slash = p.rfind('/');
  // A slash at position 0 means the parent is the root: "/a" would otherwise be cut to an empty
  // string. Text without a slash ends at the root too.
  if (slash == std::string::npos || slash == 0) return "/";
  return p.substr(0, slash);
}

// Keeps a stack of parts: a name is pushed and ".." pops the last one. For "/a/../../b" the first
// ".." removes "a" and the second finds the stack empty, so the result is none even though "b"
// follows. Empty input has no parts and gives "/".
std::optional<std::string> normalize_path(const std::string& path) {
  // The parts are views into `path`, so they stay valid only while it lives; the result is built
  // as a new string before returning.
  std::vector<std::string_view> parts;
  const std::string_view text(path);
  std::size_t pos = 0;
  // The last part ends at the text's size, which sets `pos` one past it and stops the loop. With
  // "<=" a trailing slash yields one more, empty part, which is skipped like those between
  // repeated slashes.
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return "/";
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

// The result is tested before it is read, so a line that failed to parse counts as an ordinary one
// and waits for the transfer.
bool answered_during_transfer(const Result<Command, ParseError>& parsed) {
  return parsed && (parsed->verb == Verb::Abor || parsed->verb == Verb::Stat);
}

void note_command(ControlSession& s, const Command& cmd) {
  // RNTO renames what the command right before it named: a failed RNFR or
  // any other command in between leaves nothing to rename.
  if (cmd.verb != Verb::Rnto) s.rename_from.reset();
}

// Only the kind decides the reply, so the message inside a StorageError does not reach the client
// from here. In FTP a 4xx code tells the client that a retry may work, a 5xx code that the same
// command will fail again; keep that split when adding a kind.
FtpReply storage_error_reply(StorageErrorKind kind) {
  switch (kind) {
    // A file another upload is writing right now.
    case StorageErrorKind::TransientFileUnavailable:
      return FtpReply::line(450, "Transient file not available");
    case StorageErrorKind::FileUnavailable: return FtpReply::line(550, "File not found");
    case StorageErrorKind::FolderUnavailable: return FtpReply::line(550, "Directory not found");
    case StorageErrorKind::FolderNotEmpty: return FtpReply::line(550, "Directory not empty");
    case StorageErrorKind::PermissionDenied: return FtpReply::line(550, "Permission denied");
    case StorageErrorKind::ConnectionClosed: return FtpReply::line(426, "Connection closed");
    case StorageErrorKind::LocalError: return FtpReply::line(451, "Local error");
    case StorageErrorKind::PageTypeUnknown: return FtpReply::line(551, "Page type unknown");
    case StorageErrorKind::InsufficientStorageSpace:
      return FtpReply::line(452, "Insufficient storage space");
    case StorageErrorKind::StorageAllocationExceeded:
      return FtpReply::line(552, "Exceeded storage allocation");
    case StorageErrorKind::FileNameNotAllowed: return FtpReply::line(553, "File name not allowed");
    case StorageErrorKind::CommandNotImplemented:
      return FtpReply::line(502, "Command not implemented");
    case StorageErrorKind::InvalidRestart: return FtpReply::line(554, "Invalid REST parameter");
  }
  // Reached only by a value outside the listed kinds. The switch has no default, so a compiler
  // that checks enum switches can point out a kind added without a reply.
  return FtpReply::line(451, "Local error");
}

// The starting text doubles as the fallback for a value that matches no case.
std::string storage_error_text(StorageErrorKind kind) {
  const char* text = "Local error";
  switch (kind) {
    case StorageErrorKind::TransientFileUnavailable: text = "Transient file not available"; break;
    case StorageErrorKind::FileUnavailable: text = "Permanent file not available"; break;
    case StorageErrorKind::FolderUnavailable: text = "Permanent directory not available"; break;
    case StorageErrorKind::FolderNotEmpty: text = "The directory is not empty"; break;
    case StorageErrorKind::PermissionDenied: text = "Permission denied"; break;
    case StorageErrorKind::ConnectionClosed: text = "Connection closed transfer aborted"; break;
    case StorageErrorKind::LocalError: text = "Local error"; break;
    case StorageErrorKind::PageTypeUnknown: text = "Page type unknown"; break;
    case StorageErrorKind::InsufficientStorageSpace: text = "Insufficient storage space error"; break;
    case StorageErrorKind::StorageAllocationExceeded:
      text = "Exceeded storage allocation error";
      break;
    case StorageErrorKind::FileNameNotAllowed: text = "File name not allowed error"; break;
    case StorageErrorKind::CommandNotImplemented: text = "Command not implemented"; break;
    case StorageErrorKind::InvalidRestart: text = "Invalid REST parameter"; break;
  }
  return std::string("storage error: ") + text;
}

// Each feature carries its own leading space, which the FEAT format requires on feature lines. The
// optional ones appear only when the session's facts say the storage side supports them.
FtpReply feat_reply(const SessionFacts& facts) {
  std::vector<std::string> features{" SIZE", " MDTM", " UTF8", " EPSV", " MLST", " MLSD"};
  if (facts.supports_restart) features.push_back(" REST STREAM");
  if (facts.supports_md5) features.push_back(" SITE MD5");
  // Sorting puts the optional features in their alphabetical place, so " SITE MD5" lands before "
  // SIZE". The title and "END" are added afterwards because they must stay first and last.
  std::sort(features.begin(), features.end());
  std::vector<std::string> lines{"Extensions supported:"};
  lines.insert(lines.end(), features.begin(), features.end());
  lines.push_back("END");
  return FtpReply::lines(211, std::move(lines));
}

FtpReply help_reply() {
  return FtpReply::lines(214, {"Help:", fmt::format("Powered by {}", kProductTitle),
                               fmt::format("Documentation: {}", kWebAddress)});
}

// Only reads the session, so asking for the status uses up neither the restart offset nor the
// rename source. The three TLS lines are fixed at false, matching the refusals AUTH and PROT get
// in decide.
FtpReply stat_reply(const ControlSession& s, const SessionFacts& facts) {
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  std::string rename = s.rename_from ? fmt::format("Some(\"{}\")", *s.rename_from) : "None";
  return FtpReply::lines(
      211, {"server status:", fmt::format("powered by {}", kProductTitle),
            "sbe: " + facts.storage_name, "authenticator: " + facts.authenticator_name,
            "user: " + s.username.value_or(""), "client addr: " + s.client_addr,
            "ftps configured: " + flag(false), "cmd channel in tls mode: " + flag(false),
            "data channel in tls mode: " + flag(false), "cwd: " + s.cwd,
            "rename from path: " + rename, fmt::format("offset for REST: {}", s.restart_offset)});
}

// Bytes that are not UTF-8 end the session once the 500 is written; other parse errors get a 501
// and the session goes on.
Decision decide_parse_error(ParseError error) {
  Decision d;
  if (error == ParseError::InvalidUtf8) {
    d.reply = FtpReply::line(500, "Invalid UTF8 in command");
    d.end = SessionEnd::AfterReply;
  } else {
    d.reply = FtpReply::line(501, "Invalid Parameter");
  }
  return d;
}

namespace {

Decision reply(int code, std::string text) {
  Decision d;
  d.reply = FtpReply::line(code, std::move(text));
  return d;
}

// The reply stays silent here: the client hears from the command when the work's notices pass
// through apply_notice.
Decision start(Work w) {
  Decision d;
  d.work = std::move(w);
  return d;
}

// A restart marker belongs to the one transfer command that follows it:
// that command takes it, whether it then succeeds or fails, so a marker
// never outlives its command into a later upload.
Decision transfer(ControlSession& s, DataCommand::Kind kind, std::optional<std::string> path,
                  bool unique_name = false) {
  // Reads and clears in one step: after REST 100, the first RETR gets offset 100 and the next one
  // 0. The listing commands come through here as well, so a LIST between REST and RETR takes the
  // marker.
  const std::uint64_t offset = std::exchange(s.restart_offset, 0);
  // The fields are filled by position, so a field added to DataCommand in the middle would shift
  // them. The fact set is copied here, which fixes what MLSD shows at the moment of the command.
  return start(work::Transfer{DataCommand{kind, std::move(path), offset, unique_name, s.mlst_facts, {}}});
}

// The 150 before a transfer: a unique upload names its file.
std::string preliminary_text(const DataCommand& c) {
  using Kind = DataCommand::Kind;
  // Must come before the switch: STOU is handed over with kind Store and would otherwise get the
  // plain upload text, leaving the client without the name drawn for it.
  if (c.unique_name) return c.path.value_or("");
  switch (c.kind) {
    case Kind::Retrieve: return "Sending data";
    case Kind::Store:
    case Kind::Append: return "Ready to receive data";
    default: return "Sending directory list";
  }
}

// 227 with the address and port as six numbers, or 229 with the port alone.
FtpReply passive_reply(const notice::PassiveReady& ready) {
  const std::uint16_t port = ready.port;
  // A missing address is what marks an EPSV answer; the client then reuses the address of its
  // control connection.
  if (!ready.ipv4) return FtpReply::line(229, fmt::format("Entering Extended Passive Mode (|||{}|)", port));
  const auto& b = *ready.ipv4;
  // The port is sent as its high and low byte: 50000 becomes 195 and 80, since 195 * 256 + 80 =
  // 50000.
  return FtpReply::line(227, fmt::format("Entering Passive Mode ({},{},{},{},{},{})", b[0], b[1], b[2],
                                         b[3], port / 256, port % 256));
}

// None stands for the working directory, and "." is treated the same way so that no "/." is joined
// to the path.
std::optional<std::string> listed_path(const ControlSession& s, const Command& cmd) {
  if (!cmd.has_path || cmd.arg == ".") return std::nullopt;
  return join_path(s.cwd, cmd.arg);
}

// NLST: with a pattern in the last part of its path, the matching names
// come back with the folder part the client wrote.
Decision names_transfer(ControlSession& s, const Command& cmd) {
  Decision d = transfer(s, DataCommand::Kind::ListNames, listed_path(s, cmd));
  // transfer always returns a work::Transfer, so this std::get cannot throw. The prefix is taken
  // from the argument as typed, not from the joined path, because the names must match what the
  // client wrote.
  if (cmd.has_path) std::get<work::Transfer>(*d.work).command.glob_prefix = glob_name_prefix(cmd.arg);
  return d;
}

}  // namespace

namespace work {
namespace {

// `ok` is built by the caller before the result is known and is simply dropped on failure.
SessionNotice status_notice(const StorageStatus& r, SessionNotice ok) {
  if (!r) return notice::StorageFailure{r.error()};
  return ok;
}

}  // namespace

SessionNotice ChangeDir::done(const StorageStatus& r) const {
  return status_notice(r, notice::DirectoryChanged{path});
}
SessionNotice MakeDir::done(const StorageStatus& r) const {
  return status_notice(r, notice::FolderCreated{path});
}
SessionNotice RemoveDir::done(const StorageStatus& r) const {
  return status_notice(r, notice::FolderRemoved{path});
}
SessionNotice RemoveFile::done(const StorageStatus& r) const {
  return status_notice(r, notice::FileRemoved{path});
}
// The facts themselves are not used: a successful lookup is enough to know that there is something
// to rename.
SessionNotice RenameSource::done(const StorageResult<EntryFacts>& r) const {
  if (!r) return notice::StorageFailure{r.error()};
  return notice::RenameReady{path};
}
SessionNotice Rename::done(const StorageStatus& r) const {
  return status_notice(r, notice::RenameSucceeded{from, to});
}
SessionNotice FileSize::done(const StorageResult<EntryFacts>& r) const {
  if (!r) return notice::StorageFailure{r.error()};
  // An entry that was found but is special is reported as unavailable, so the client gets the same
  // 550 as for a missing file rather than a size.
  if (is_special(r->type))
    return notice::StorageFailure{{StorageErrorKind::FileUnavailable, "not a regular file"}};
  return notice::SizeKnown{r->size};
}
SessionNotice ModTime::done(const StorageResult<EntryFacts>& r) const {
  if (!r) return notice::StorageFailure{r.error()};
  // The modification time is optional in the facts; without one there is nothing to print, and the
  // client gets a 550.
  if (!r->modified)
    return notice::StorageFailure{{StorageErrorKind::FileUnavailable, "no modification time"}};
  return notice::TimeKnown{*r->modified};
}
SessionNotice Md5::done(const StorageResult<std::string>& r) const {
  if (!r) return notice::StorageFailure{r.error()};
  return notice::DigestKnown{*r, path};
}
// Failure has its own notice instead of StorageFailure, because MLST answers with 550 and the
// longer text whatever the kind.
SessionNotice Mlst::done(const StorageResult<EntryFacts>& r) const {
  if (!r) return notice::FactsUnavailable{r.error().kind};
  return notice::FactsKnown{*r, shown};
}

}  // namespace work

// The order of the checks matters. The login gate comes first, so a client that has not logged in
// learns nothing from the later answers, and the path check comes before the switch, so no handler
// starts work on a name that is not UTF-8. Each handler then answers at once, changes the session
// directly, or starts work.
Decision decide(ControlSession& s, const Command& cmd, const SessionFacts& facts) {
  // Login gate: only a handful of commands run before a successful login.
  if (s.phase != LoginPhase::LoggedIn && cmd.access != Access::Anyone)
    return reply(530, "Please authenticate");
  // Passive mode only: the server never connects out to a client.
  if (cmd.verb == Verb::Port) return reply(502, "Active mode not enabled.");
  // The status shows the session as the command found it.
  std::optional<FtpReply> status;
  // Has to run before note_command, which clears the rename source: a STAT sent right after RNFR
  // still shows the path, although that STAT also drops it.
  if (cmd.verb == Verb::Stat && !cmd.has_path) status = stat_reply(s, facts);
  note_command(s, cmd);
  // Names are kept as the exact bytes a client sent or not at all: two
  // names that differ only in bytes that are not UTF-8 must never reach
  // one file through their text form.
  if (cmd.path_not_utf8) return reply(553, "File name not allowed");

  // Joined once for the verbs that need it; the others ignore it. "." and ".." are left in, and
  // only CWD works them out below.
  const std::string joined = join_path(s.cwd, cmd.arg);
  switch (cmd.verb) {
    case Verb::User: {
      // A second USER is refused as soon as one name is taken. A failed login sets the phase back
      // to AwaitingUser, which is what allows another name on the same connection.
      if (s.phase != LoginPhase::AwaitingUser)
        return reply(503, "Please create a new connection to switch user");
      if (!text::is_valid_utf8(cmd.arg)) {
        Decision d;
        d.end = SessionEnd::Now;
        return d;
      }
      s.username = cmd.arg;
      s.phase = LoginPhase::AwaitingPassword;
      return reply(331, "Password Required");
    }
    case Verb::Pass:
      // The phase does not move here. It changes when the login's notice is applied: to LoggedIn
      // on success, back to AwaitingUser on failure or refusal.
      switch (s.phase) {
        case LoginPhase::AwaitingUser: return reply(503, "Please supply a username first");
        case LoginPhase::LoggedIn: return reply(530, "Please open a new connection to re-authenticate");
        case LoginPhase::AwaitingPassword:
          return start(work::Login{s.username.value_or(""), cmd.arg});
      }
      break;
    case Verb::Acct: return reply(530, "Rejected");
    case Verb::Syst: return reply(215, "UNIX Type: L8");
    case Verb::Stat:
      if (cmd.has_path) return start(work::StatPath{joined});
      {
        Decision d;
        // `status` was filled under the same condition that leads here, STAT without a path, so it
        // holds a value.
        d.reply = std::move(*status);
        return d;
      }
    case Verb::Type: return reply(200, "Always in binary mode");
    case Verb::Stru:
      if (cmd.arg == "F") return reply(200, "In File structure mode");
      return reply(504, "Only File structure mode is supported");
    case Verb::Mode:
      if (cmd.arg == "S") return reply(200, "Using Stream transfer mode");
      return reply(504, "Only Stream transfer mode is supported");
    case Verb::Help: {
      Decision d;
      d.reply = help_reply();
      return d;
    }
    case Verb::Noop: return reply(200, "Successfully did nothing");
    case Verb::Feat: {
      Decision d;
      d.reply = feat_reply(facts);
      return d;
    }
    case Verb::Opts:
      if (cmd.arg.starts_with("MLST ")) {
        // RFC 3659 7.9: the reply names the facts that will be shown.
        s.mlst_facts = parse_mlst_facts(std::string_view(cmd.arg).substr(5));
        const std::string chosen = mlst_facts_text(s.mlst_facts);
        // With no fact chosen the reply ends after "OPTS", without a trailing space.
        return reply(200, chosen.empty() ? "MLST OPTS" : "MLST OPTS " + chosen);
      }
      if (cmd.arg == "ON") return reply(200, "Always in UTF-8 mode.");
      return reply(504, "Non UTF-8 mode not supported");
    case Verb::Pwd: return reply(257, fmt::format("\"{}\"", s.cwd));
    // The target is checked, and becomes the working directory, with its
    // "." and ".." worked out; one that climbs above the home, or is longer
    // than any path, is handed on as written, for the storage to refuse.
    case Verb::Cwd: {
      std::optional<std::string> target;
      // With "/a" as working directory, "../b" is joined to "/a/../b" and checked as "/b", while
      // "../../b" climbs above "/" and goes on unchanged as "/a/../../b". The session's directory
      // changes only when the storage accepts the target.
      if (joined.size() < PATH_MAX) target = normalize_path(joined);
      return start(work::ChangeDir{target.value_or(joined)});
    }
    case Verb::Cdup:
      // Needs no storage call because the parent follows from the text; at "/" it stays where it
      // is and still answers 250.
      s.cwd = parent_path(s.cwd);
      return reply(250, "OK");
    case Verb::Mkd: return start(work::MakeDir{joined});
    case Verb::Rmd: return start(work::RemoveDir{joined});
    case Verb::Dele: return start(work::RemoveFile{joined});
    // The rename source is not set yet: that happens when RenameReady comes back, so a name the
    // storage cannot find leaves RNTO with nothing to rename.
    case Verb::Rnfr: return start(work::RenameSource{joined});
    case Verb::Rnto: {
      if (!s.rename_from) return reply(503, "Please tell me what file you want to rename first");
      std::string from = std::move(*s.rename_from);
      // Moving the string out leaves the optional engaged, so it has to be reset. The source is
      // then spent even if the rename fails, and a second RNTO gets the 503.
      s.rename_from.reset();
      return start(work::Rename{std::move(from), joined});
    }
    case Verb::Size: return start(work::FileSize{joined});
    case Verb::Mdtm: return start(work::ModTime{joined});
    case Verb::SiteMd5: {
      // A digest reads the whole file on the blocking pool: it is kept for
      // named accounts, never for the names clients send for anonymous
      // access (as sent, byte for byte).
      const std::string name = s.username.value_or("");
      if (name == "anonymous" || name == "ftp" || !facts.supports_md5)
        return reply(502, "Command is not available.");
      return start(work::Md5{joined});
    }
    case Verb::Mlst:
      if (cmd.has_path) return start(work::Mlst{joined, cmd.arg});
      // Without an argument the working directory is described, and its full path is shown because
      // the client wrote none.
      return start(work::Mlst{s.cwd, s.cwd});
    case Verb::Allo: return reply(202, "Ignored");
    case Verb::Auth: return reply(502, "TLS/SSL not configured");
    case Verb::Pbsz: return reply(200, "OK");
    case Verb::Prot: return reply(502, "TLS/SSL not configured");
    case Verb::Ccc: return reply(502, "CCC not implemented");
    case Verb::Quit: {
      Decision d = reply(221, "Bye!");
      d.end = SessionEnd::AfterReply;
      return d;
    }
    case Verb::Rest:
      // Kept until a transfer or listing command takes it; commands such as PASV or SIZE in
      // between leave it alone. A second REST replaces the first, and REST 0 cancels it.
      s.restart_offset = cmd.offset;
      return reply(350, fmt::format("Restarting at {}. Now send STORE or RETRIEVE.", cmd.offset));
    case Verb::Pasv: return start(work::Passive{false});
    case Verb::Epsv: return start(work::Passive{true});
    case Verb::Retr: return transfer(s, DataCommand::Kind::Retrieve, joined);
    case Verb::Stor: return transfer(s, DataCommand::Kind::Store, joined);
    case Verb::Appe: return transfer(s, DataCommand::Kind::Append, joined);
    // The unique name is drawn when the command is handed over.
    case Verb::Stou: return transfer(s, DataCommand::Kind::Store, std::nullopt, true);
    case Verb::List: return transfer(s, DataCommand::Kind::ListLong, listed_path(s, cmd));
    case Verb::Nlst: return names_transfer(s, cmd);
    case Verb::Mlsd: return transfer(s, DataCommand::Kind::ListFacts, listed_path(s, cmd));
    // The reply waits for DataChannelClosed, so the client hears 226 after the data side has been
    // closed.
    case Verb::Abor: return start(work::Abort{});
    // PORT was already answered above and is listed only to keep the switch complete; an unknown
    // verb falls through to the 500.
    case Verb::Port:
    case Verb::Unknown: break;
  }
  return reply(500, "Command not implemented");
}

// Picks the branch for the notice's type at compile time. The chain has no final else, so a notice
// type added to the variant without a branch still compiles and yields an empty outcome: no reply,
// no event, session kept open.
NoticeOutcome apply_notice(ControlSession& s, const SessionNotice& n) {
  NoticeOutcome out;
  auto line = [](int code, std::string text) { return FtpReply::line(code, std::move(text)); };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, notice::LoginSucceeded>) {
          s.phase = LoginPhase::LoggedIn;
          out.reply = line(230, "User logged in, proceed");
          out.presence = PresenceEvent::LoggedIn;
        } else if constexpr (std::is_same_v<T, notice::LoginFailed>) {
          // Back to the start of the login, so the client must send USER again before its next
          // PASS is checked.
          s.phase = LoginPhase::AwaitingUser;
          s.user.reset();
          out.reply = line(530, "Authentication failed");
          out.delay = kFailedLoginDelay;
          // With a limit of 3, the first two failures leave the session open and the third raises
          // the count to 3 and ends it after the reply. The delay applies to that last answer too.
          if (++s.failed_logins >= kFailedLoginLimit) out.end = SessionEnd::AfterReply;
        } else if constexpr (std::is_same_v<T, notice::LoginRefused>) {
          // Nothing was checked, so the failure count stays as it is and there is no delay; the
          // session ends with the 421.
          s.phase = LoginPhase::AwaitingUser;
          out.reply = line(421, "Too many failed logins from your address, closing control connection");
          out.end = SessionEnd::AfterReply;
        } else if constexpr (std::is_same_v<T, notice::DirectoryChanged>) {
          // This is the path the ChangeDir work carried, with its dots already worked out where
          // that was possible, which is the form parent_path relies on for CDUP.
          s.cwd = v.path;
          out.reply = line(250, "Successfully changed working directory");
        } else if constexpr (std::is_same_v<T, notice::FileRemoved>) {
          out.reply = line(250, "Successfully removed");
          out.data_event = data_event::Deleted{v.path};
        } else if constexpr (std::is_same_v<T, notice::FolderRemoved>) {
          out.reply = line(250, "Successfully removed");
          out.data_event = data_event::RemovedDir{v.path};
        } else if constexpr (std::is_same_v<T, notice::RenameSucceeded>) {
          out.reply = line(250, "Renamed");
          out.data_event = data_event::Renamed{v.from, v.to};
        } else if constexpr (std::is_same_v<T, notice::FolderCreated>) {
          out.reply = line(257, v.path);
          out.data_event = data_event::MadeDir{v.path};
        } else if constexpr (std::is_same_v<T, notice::FileSent>) {
          out.reply = line(226, "Successfully sent");
          out.data_event = data_event::Got{v.path, v.bytes};
        } else if constexpr (std::is_same_v<T, notice::FileWritten>) {
          out.reply = line(226, "File successfully written");
          out.data_event = data_event::Put{v.path, v.bytes};
        } else if constexpr (std::is_same_v<T, notice::DirectoryListed>) {
          out.reply = line(226, "Listed the directory");
        } else if constexpr (std::is_same_v<T, notice::ListingCopyFailed>) {
          out.reply = line(450, "Failed to write file");
        } else if constexpr (std::is_same_v<T, notice::StorageFailure>) {
          out.reply = storage_error_reply(v.error.kind);
        } else if constexpr (std::is_same_v<T, notice::UploadCut>) {
          // The client gets the same reply as for other storage failures; the difference is the
          // event, which reports how many bytes the partial file received.
          out.reply = storage_error_reply(v.error.kind);
          out.data_event = data_event::PutCut{v.path, v.bytes};
        } else if constexpr (std::is_same_v<T, notice::ServerClosing>) {
          out.reply = line(421, "Service not available, closing control connection");
          out.end = SessionEnd::AfterReply;
        } else if constexpr (std::is_same_v<T, notice::SizeKnown>) {
          out.reply = line(213, std::to_string(v.size));
        } else if constexpr (std::is_same_v<T, notice::TimeKnown>) {
          out.reply = line(213, format_timestamp(v.modified));
        } else if constexpr (std::is_same_v<T, notice::DigestKnown>) {
          out.reply = line(213, fmt::format("{}    {}", v.digest, v.path));
        } else if constexpr (std::is_same_v<T, notice::FactsKnown>) {
          // The entry line starts with a space, as the MLST format requires, and shows the facts
          // chosen with OPTS MLST at the time of the reply.
          out.reply = FtpReply::lines(250, {" Listing", " " + format_facts(v.facts, s.mlst_facts) + " " + v.shown, "End"});
        } else if constexpr (std::is_same_v<T, notice::FactsUnavailable>) {
          out.reply = line(550, storage_error_text(v.kind));
        } else if constexpr (std::is_same_v<T, notice::StatusListingFailed>) {
          out.reply = storage_error_reply(StorageErrorKind::LocalError);
        } else if constexpr (std::is_same_v<T, notice::PassiveReady>) {
          out.reply = passive_reply(v);
        } else if constexpr (std::is_same_v<T, notice::NoDataConnection>) {
          out.reply = line(425, "No data connection established");
        } else if constexpr (std::is_same_v<T, notice::TransferStarting>) {
          out.reply = line(150, preliminary_text(v.command));
        } else if constexpr (std::is_same_v<T, notice::DataChannelClosed>) {
          // Both cases answer 226, so an ABOR with nothing to stop is not an error for the client.
          out.reply = line(226, v.had_setup ? "Closed data channel" : "Data channel already closed");
        } else if constexpr (std::is_same_v<T, notice::Greeting>) {
          out.reply = line(220, v.text);
        } else if constexpr (std::is_same_v<T, notice::StorageUnavailable>) {
          out.reply = line(421, "Service not available, closing control connection");
          out.end = SessionEnd::AfterReply;
        } else if constexpr (std::is_same_v<T, notice::LineTooLong>) {
          out.reply = line(500, "Command line too long");
          out.end = SessionEnd::AfterReply;
        } else if constexpr (std::is_same_v<T, notice::IdleTimedOut>) {
          out.reply = line(221, "Session timed out. Closing control connection");
          out.end = SessionEnd::AfterReply;
        } else if constexpr (std::is_same_v<T, notice::RenameReady>) {
          // From here the source lives for one command: note_command clears it unless that command
          // is RNTO, which takes it in decide.
          s.rename_from = v.path;
          out.reply = line(350, "Tell me, what would you like the new name to be?");
        } else if constexpr (std::is_same_v<T, notice::CloseSession>) {
          // Sends nothing to the client; it only has the logout reported to the presence side.
          out.presence = PresenceEvent::LoggedOut;
        }
      },
      n);
  return out;
}

}  // namespace lumvar::ftp
