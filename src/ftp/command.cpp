/*
 * Turns one control-connection line into a Command or a ParseError. parse_command splits off the
 * verb, looks it up in kVerbs and lets the row's ArgRule choose how the rest is read. The helpers
 * each handle one argument form and keep no state. Access is only copied into the Command, not
 * enforced here. Path arguments with invalid UTF-8 are not refused: they are converted with
 * utf8_lossy and flagged in path_not_utf8.
 */
#include "ftp/command.hpp"

#include <array>
#include <charconv>
#include <utility>

#include "common/text.hpp"

namespace lumvar::ftp {
namespace {

enum class ArgRule {
  Raw,        // rest of line, may be empty
  Required,   // path that must not be empty
  Optional,   // optional path, the whole argument
  None,       // no argument allowed
  Ignored,    // not read at all
  Letter,     // exactly one byte of an allowed set
  Opts, Auth, Pbsz, Rest, List, Site,
  Names,      // NLST: leading option words dropped, the rest is the path
};

// One row of the verb table. `letters` is read only under ArgRule::Letter, where it lists the
// accepted bytes.
struct VerbInfo {
  std::string_view name;
  Verb verb;
  Access access;  // who may run it: anyone, or only a logged-in user
  ArgRule rule;
  std::string_view letters = {};
};

// Names must be in upper case, since parse_command compares them with the upper-cased verb.
// Aliases such as XPWD and BYE are rows of their own that share a Verb, so code after the parser
// sees no difference except in verb_text. A verb can be listed with a rule that drops its
// argument: TYPE and ALLO arrive with none.
constexpr std::array kVerbs{
    VerbInfo{"USER", Verb::User, Access::Anyone, ArgRule::Raw},
    VerbInfo{"PASS", Verb::Pass, Access::Anyone, ArgRule::Raw},
    VerbInfo{"ACCT", Verb::Acct, Access::LoggedIn, ArgRule::Raw},
    VerbInfo{"SYST", Verb::Syst, Access::LoggedIn, ArgRule::Ignored},
    VerbInfo{"STAT", Verb::Stat, Access::LoggedIn, ArgRule::Optional},
    VerbInfo{"TYPE", Verb::Type, Access::LoggedIn, ArgRule::Ignored},
    VerbInfo{"STRU", Verb::Stru, Access::LoggedIn, ArgRule::Letter, "FRP"},
    VerbInfo{"MODE", Verb::Mode, Access::LoggedIn, ArgRule::Letter, "SBC"},
    VerbInfo{"HELP", Verb::Help, Access::Anyone, ArgRule::Ignored},
    VerbInfo{"NOOP", Verb::Noop, Access::Anyone, ArgRule::None},
    VerbInfo{"FEAT", Verb::Feat, Access::Anyone, ArgRule::None},
    VerbInfo{"OPTS", Verb::Opts, Access::Anyone, ArgRule::Opts},
    VerbInfo{"PWD", Verb::Pwd, Access::LoggedIn, ArgRule::None},
    VerbInfo{"XPWD", Verb::Pwd, Access::LoggedIn, ArgRule::None},
    VerbInfo{"CWD", Verb::Cwd, Access::LoggedIn, ArgRule::Required},
    VerbInfo{"XCWD", Verb::Cwd, Access::LoggedIn, ArgRule::Required},
    VerbInfo{"CDUP", Verb::Cdup, Access::LoggedIn, ArgRule::None},
    VerbInfo{"MKD", Verb::Mkd, Access::LoggedIn, ArgRule::Required},
    VerbInfo{"XMKD", Verb::Mkd, Access::LoggedIn, ArgRule::Required},
    VerbInfo{"RMD", Verb::Rmd, Access::LoggedIn, ArgRule::Required},
    VerbInfo{"DELE", Verb::Dele, Access::LoggedIn, ArgRule::Required},
    VerbInfo{"RNFR", Verb::Rnfr, Access::LoggedIn, ArgRule::Required},
    VerbInfo{"RNTO", Verb::Rnto, Access::LoggedIn, ArgRule::Required},
    VerbInfo{"SIZE", Verb::Size, Access::LoggedIn, ArgRule::Required},
    VerbInfo{"MDTM", Verb::Mdtm, Access::LoggedIn, ArgRule::Required},
    VerbInfo{"SITE", Verb::SiteMd5, Access::LoggedIn, ArgRule::Site},
    VerbInfo{"MLST", Verb::Mlst, Access::LoggedIn, ArgRule::Optional},
    VerbInfo{"ALLO", Verb::Allo, Access::LoggedIn, ArgRule::Ignored},
    VerbInfo{"AUTH", Verb::Auth, Access::Anyone, ArgRule::Auth},
    VerbInfo{"PBSZ", Verb::Pbsz, Access::Anyone, ArgRule::Pbsz},
    VerbInfo{"PROT", Verb::Prot, Access::Anyone, ArgRule::Letter, "CSEP"},
    VerbInfo{"CCC", Verb::Ccc, Access::LoggedIn, ArgRule::None},
    VerbInfo{"QUIT", Verb::Quit, Access::Anyone, ArgRule::None},
    VerbInfo{"BYE", Verb::Quit, Access::Anyone, ArgRule::None},
    VerbInfo{"REST", Verb::Rest, Access::LoggedIn, ArgRule::Rest},
    VerbInfo{"PASV", Verb::Pasv, Access::LoggedIn, ArgRule::None},
    VerbInfo{"EPSV", Verb::Epsv, Access::LoggedIn, ArgRule::Ignored},
    VerbInfo{"PORT", Verb::Port, Access::LoggedIn, ArgRule::Required},
    VerbInfo{"RETR", Verb::Retr, Access::LoggedIn, ArgRule::Required},
    VerbInfo{"STOR", Verb::Stor, Access::LoggedIn, ArgRule::Required},
    VerbInfo{"APPE", Verb::Appe, Access::LoggedIn, ArgRule::Required},
    VerbInfo{"STOU", Verb::Stou, Access::LoggedIn, ArgRule::None},
    VerbInfo{"LIST", Verb::List, Access::LoggedIn, ArgRule::List},
    VerbInfo{"NLST", Verb::Nlst, Access::LoggedIn, ArgRule::Names},
    VerbInfo{"MLSD", Verb::Mlsd, Access::LoggedIn, ArgRule::Optional},
    VerbInfo{"ABOR", Verb::Abor, Access::LoggedIn, ArgRule::None},
};

using Parsed = Result<Command, ParseError>;

Parsed invalid_parameter() { return unexpected(ParseError::InvalidParameter); }

// The argument ends at CR LF or at a lone LF; a CR anywhere else is refused.
Result<std::string, ParseError> read_argument(std::string_view rest) {
  // Anything after the first LF is dropped. One CR before it is taken off, so "a\r\n" gives "a",
  // while "a\r\r\n" still holds a CR and is refused.
  std::size_t lf = rest.find('\n');
  std::string_view body = lf == std::string_view::npos ? rest : rest.substr(0, lf);
  if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  if (body.find('\r') != std::string_view::npos) return unexpected(ParseError::InvalidParameter);
  return std::string(body);
}

bool parse_offset(std::string_view s, std::uint64_t& out) {
  // One leading plus is allowed, so "+100" reads as 100; from_chars itself would not take it. A
  // second sign fails the digit check.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Digits alone do not suffice: 18446744073709551616 is one past the 64-bit range, so from_chars
  // reports an error and the offset is refused.
  return ec == std::errc{} && end == s.data() + s.size();
}

// LIST: option words beginning with "-" are dropped; the first other word is the path.
std::optional<std::string_view> list_path(std::string_view arg) {
  std::size_t pos = 0;
  while (pos < arg.size()) {
    std::size_t space = arg.find(' ', pos);
    std::string_view word = arg.substr(pos, space == std::string_view::npos ? arg.npos : space - pos);
    // Empty words come from repeated spaces and are skipped. "-la  docs extra" gives "docs", and
    // what follows that word is not read.
    if (!word.empty() && word.front() != '-') return word;
    if (space == std::string_view::npos) break;
    pos = space + 1;
  }
  return std::nullopt;
}

// OPTS MLST (RFC 3659 7.9): the option name in any letter case, then the
// fact list after one space (none: no facts). Nothing for other options.
std::optional<std::string_view> mlst_option(std::string_view arg) {
  if (arg.size() < 4 || text::ascii_upper(arg.substr(0, 4)) != "MLST") return std::nullopt;
  // An empty view and nullopt differ here: the first is MLST with no facts, the second is some
  // other option.
  if (arg.size() == 4) return std::string_view{};
  if (arg[4] != ' ') return std::nullopt;
  return arg.substr(5);
}

}  // namespace

// Unlike list_path this keeps the spaces inside a path: "-l -a my dir" gives "my dir". The result
// is a view into `arg`, so it must not outlive the caller's string.
std::string_view without_list_flags(std::string_view arg) {
  // Option words are those that begin with "-" (as "ls -la" takes them),
  // each ended by a space or the end of the argument.
  while (arg.size() > 1 && arg.front() == '-') {
    const std::size_t space = arg.find(' ');
    // Nothing but option words, which parse_command turns into has_path = false. A lone "-" never
    // gets here, as the loop wants more than one character, and stays as the path.
    if (space == std::string_view::npos) return {};
    arg.remove_prefix(space + 1);
    while (!arg.empty() && arg.front() == ' ') arg.remove_prefix(1);
  }
  return arg;
}

// Steps run in a fixed order: split, check the verb's UTF-8, look it up, read the argument, apply
// the rule. An error in any step returns at once and the partly filled Command is dropped.
Result<Command, ParseError> parse_command(std::string_view line) {
  std::size_t split = line.find_first_of(" \r\n");
  std::string_view verb_raw = line.substr(0, split);
  // Skips the one byte that ended the verb. For "PWD\r\n" that is the CR, which leaves "\n", and
  // read_argument makes an empty argument of it.
  std::string_view rest = split == std::string_view::npos ? std::string_view{} : line.substr(split + 1);
  if (!text::is_valid_utf8(verb_raw)) return unexpected(ParseError::InvalidUtf8);

  Command cmd;
  cmd.verb_text = text::ascii_upper(verb_raw);

  const VerbInfo* info = nullptr;
  for (const auto& v : kVerbs)
    if (v.name == cmd.verb_text) info = &v;

  // An unknown verb is not a parse error. It comes back as Verb::Unknown with its text and
  // argument, though a stray CR in the argument still fails.
  if (info == nullptr) {
    auto arg = read_argument(rest);
    if (!arg) return unexpected(arg.error());
    cmd.verb = Verb::Unknown;
    cmd.arg = std::move(*arg);
    return cmd;
  }
  cmd.verb = info->verb;
  cmd.access = info->access;
  // Returns before read_argument, so for these verbs not even a stray CR in the argument is an
  // error.
  if (info->rule == ArgRule::Ignored) return cmd;

  auto arg_result = read_argument(rest);
  if (!arg_result) return unexpected(arg_result.error());
  std::string arg = std::move(*arg_result);

  switch (info->rule) {
    case ArgRule::Raw:
      cmd.arg = std::move(arg);
      break;
    case ArgRule::Required:
      if (arg.empty()) return invalid_parameter();
      // PORT keeps its bytes; it never reaches a handler anyway.
      if (info->verb == Verb::Port) {
        cmd.arg = std::move(arg);
        break;
      }
      // Tested on the original bytes; after utf8_lossy the text would always be valid and the flag
      // would be lost.
      cmd.path_not_utf8 = !text::is_valid_utf8(arg);
      cmd.arg = text::utf8_lossy(arg);
      break;
    case ArgRule::Optional:
      // An empty argument is accepted here, and has_path tells it from a given path.
      cmd.has_path = !arg.empty();
      cmd.path_not_utf8 = !text::is_valid_utf8(arg);
      cmd.arg = text::utf8_lossy(arg);
      break;
    case ArgRule::None:
      if (!arg.empty()) return invalid_parameter();
      break;
    case ArgRule::Letter:
      // The match is on exact case: "P" passes for PROT, while "p" and "PP" do not.
      if (arg.size() != 1 || info->letters.find(arg[0]) == std::string_view::npos)
        return invalid_parameter();
      cmd.arg = std::move(arg);
      break;
    case ArgRule::Opts:
      if (auto facts = mlst_option(arg)) {
        // The prefix stays even with no facts, giving "MLST ", so this never looks like the "ON"
        // or "OFF" of the UTF8 option.
        cmd.arg = "MLST " + std::string(*facts);
      } else if (arg == "UTF8 ON" || arg == "utf8 on") {
        // Only the all-upper and all-lower spellings match; "Utf8 On" falls through to
        // InvalidParameter.
        cmd.arg = "ON";
      } else if (arg == "UTF8 OFF" || arg == "utf8 off") {
        cmd.arg = "OFF";
      } else {
        return invalid_parameter();
      }
      break;
    case ArgRule::Auth: {
      // Checked before the encoding, so an overlong argument gives InvalidParameter and only a
      // short ill-formed one gives InvalidUtf8.
      if (arg.size() > 3) return invalid_parameter();
      if (!text::is_valid_utf8(arg)) return unexpected(ParseError::InvalidUtf8);
      std::string upper = text::ascii_upper(arg);
      if (upper != "TLS" && upper != "SSL") return invalid_parameter();
      cmd.arg = std::move(upper);
      break;
    }
    case ArgRule::Pbsz:
      // Compared as text, so "00" is refused too.
      if (arg != "0") return invalid_parameter();
      cmd.arg = std::move(arg);
      break;
    case ArgRule::Rest:
      if (!parse_offset(arg, cmd.offset)) return invalid_parameter();
      break;
    case ArgRule::Names: {
      // A view into `arg`, which is left unmoved so that utf8_lossy can copy from it below.
      const std::string_view path = without_list_flags(arg);
      cmd.has_path = !path.empty();
      cmd.path_not_utf8 = !text::is_valid_utf8(path);
      cmd.arg = text::utf8_lossy(path);
      break;
    }
    case ArgRule::List:
      // With no path word this is still a valid LIST, and has_path keeps its default.
      if (auto path = list_path(arg)) {
        cmd.has_path = true;
        cmd.path_not_utf8 = !text::is_valid_utf8(*path);
        cmd.arg = text::utf8_lossy(*path);
      }
      break;
    case ArgRule::Site: {
      std::size_t space = arg.find(' ');
      // Without a space, `space` is npos and the whole argument becomes the subcommand. "md5 my
      // file" gives "MD5" and the path "my file".
      std::string sub = text::ascii_upper(std::string_view(arg).substr(0, space));
      std::string path = space == std::string::npos ? std::string{} : arg.substr(space + 1);
      if (sub != "MD5") {
        // Replaces the SiteMd5 taken from the table. The full argument is kept, and verb_text
        // still says SITE.
        cmd.verb = Verb::Unknown;
        cmd.arg = std::move(arg);
        break;
      }
      if (path.empty()) return invalid_parameter();
      cmd.path_not_utf8 = !text::is_valid_utf8(path);
      cmd.arg = text::utf8_lossy(path);
      break;
    }
    // Already returned above; listed so that the switch names every ArgRule.
    case ArgRule::Ignored:
      break;
  }
  return cmd;
}

}  // namespace lumvar::ftp
