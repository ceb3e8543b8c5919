// Command lines as a client sends them: the bytes are cut into lines at LF
// the way the control connection reads them (at most 8192 bytes a line),
// each line is parsed, and the parsed command (or its parse error) runs
// through the session's decisions before and after login. Background work a
// command asks for is answered with its success notice, so the texts a client
// chose (paths, names) also reach the replies built from notices.

#include <string>
#include <string_view>
#include <variant>

#include "common/text.hpp"
#include "ftp/command.hpp"
#include "ftp/session.hpp"
#include "fuzz_entry.hpp"
#include "reply_checks.hpp"

namespace {

using namespace lumvar;
using namespace lumvar::ftp;

constexpr std::size_t kMaxLine = 8192;

// The success notice for the work a command started, if it has a simple one.
std::optional<SessionNotice> success_notice(const Work& work) {
  return std::visit(
      [](const auto& w) -> std::optional<SessionNotice> {
        using T = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<T, work::Login>) return notice::LoginSucceeded{w.username};
        else if constexpr (std::is_same_v<T, work::ChangeDir>) return notice::DirectoryChanged{w.path};
        else if constexpr (std::is_same_v<T, work::MakeDir>) return notice::FolderCreated{w.path};
        else if constexpr (std::is_same_v<T, work::RemoveDir>) return notice::FolderRemoved{w.path};
        else if constexpr (std::is_same_v<T, work::RemoveFile>) return notice::FileRemoved{w.path};
        else if constexpr (std::is_same_v<T, work::RenameSource>) return notice::RenameReady{w.path};
        else if constexpr (std::is_same_v<T, work::Rename>) return notice::RenameSucceeded{w.from, w.to};
        else if constexpr (std::is_same_v<T, work::Transfer>) {
          if (w.command.kind == DataCommand::Kind::Retrieve)
            return notice::FileSent{w.command.path.value_or(""), 1};
          if (w.command.kind == DataCommand::Kind::Store || w.command.kind == DataCommand::Kind::Append)
            return notice::FileWritten{w.command.path.value_or(""), 1};
          return notice::DirectoryListed{};
        } else {
          return std::nullopt;
        }
      },
      work);
}

void check_command(const Command& cmd) {
  for (char c : cmd.verb_text) {
    fuzz::check(c != ' ' && c != '\r' && c != '\n', "verb holds a separator");
    fuzz::check(!(c >= 'a' && c <= 'z'), "verb not upper-cased");
  }
  fuzz::check(cmd.arg.find('\n') == std::string::npos, "argument holds LF");
  fuzz::check(cmd.arg.find('\r') == std::string::npos, "argument holds CR");
  const bool raw = cmd.verb == Verb::User || cmd.verb == Verb::Pass || cmd.verb == Verb::Acct ||
                   cmd.verb == Verb::Port || cmd.verb == Verb::Unknown;
  if (!raw) fuzz::check(text::is_valid_utf8(cmd.arg), "path argument is not UTF-8");
}

void run_line(std::string_view line, ControlSession& session, const SessionFacts& facts) {
  auto parsed = parse_command(line);
  if (!parsed) {
    fuzz::check_reply(decide_parse_error(parsed.error()).reply);
    return;
  }
  check_command(*parsed);
  Decision d = decide(session, *parsed, facts);
  fuzz::check_reply(d.reply);
  fuzz::check(!(d.end == SessionEnd::Now && !d.reply.is_silent()), "a failed handler still replied");
  fuzz::check(!d.work || d.reply.is_silent(), "work started and a direct reply as well");
  if (d.work) {
    if (auto n = success_notice(*d.work)) {
      NoticeOutcome out = apply_notice(session, *n);
      fuzz::check_reply(out.reply);
    }
  }
  fuzz::check(!session.cwd.empty() && session.cwd.front() == '/', "working folder lost its root");
  fuzz::check_reply(stat_reply(session, facts));
}

}  // namespace

LUMVAR_FUZZ_TARGET(fuzz_command_line)(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const SessionFacts facts{"Filesystem", "LumvarFTP::ConfigAuthenticator", true, true};
  ControlSession fresh;
  fresh.client_addr = "127.0.0.1:40000";
  ControlSession logged_in = fresh;
  logged_in.phase = LoginPhase::LoggedIn;
  logged_in.username = "alice";

  std::size_t start = 0;
  while (start < input.size()) {
    const std::size_t lf = input.find('\n', start);
    if (lf == std::string_view::npos) break;  // an unfinished line waits for more bytes
    if (lf + 1 - start > kMaxLine) break;     // the reader closes the connection
    const std::string_view line = input.substr(start, lf + 1 - start);
    run_line(line, fresh, facts);
    run_line(line, logged_in, facts);
    start = lf + 1;
  }
  // The last, unfinished line as its own line too: the parser must cope with
  // a line that has no LF.
  if (start < input.size() && input.size() - start <= kMaxLine) {
    auto parsed = parse_command(input.substr(start));
    if (parsed) check_command(*parsed);
  }
  return 0;
}
