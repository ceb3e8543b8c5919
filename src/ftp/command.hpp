#pragma once
// One command line turned into a command, with every argument rule applied.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace lumvar::ftp {

enum class Verb {
  User, Pass, Acct, Syst, Stat, Type, Stru, Mode, Help, Noop, Feat, Opts,
  Pwd, Cwd, Cdup, Mkd, Rmd, Dele, Rnfr, Rnto, Size, Mdtm, SiteMd5, Mlst,
  Allo, Auth, Pbsz, Prot, Ccc, Quit, Rest, Pasv, Epsv, Port,
  Retr, Stor, Appe, Stou, List, Nlst, Mlsd, Abor,
  Unknown,  // any other verb, and SITE with a sub-verb other than MD5
};

// Who may run a command: the login commands and a few that only describe
// the server run before login, all others need a logged-in user.
enum class Access { Anyone, LoggedIn };

struct Command {
  Verb verb = Verb::Unknown;
  Access access = Access::LoggedIn;  // from the verb table; unknown verbs need a login
  std::string verb_text;  // upper-cased verb as sent ("SITE" for SITE MD5)
  // USER, PASS, ACCT, PORT, Unknown: the raw argument bytes.
  // Path commands: the path as text, ill-formed UTF-8 replaced by U+FFFD.
  // STRU, MODE, PROT: the one letter. OPTS: "ON", "OFF", or "MLST " and its
  // fact list. AUTH: "TLS"/"SSL".
  std::string arg;
  // Whether an optional path was given (STAT, LIST, NLST, MLST, MLSD).
  bool has_path = false;
  // A path argument whose bytes are not valid UTF-8: it is refused, as its
  // text form could name another file.
  bool path_not_utf8 = false;
  std::uint64_t offset = 0;  // REST
};

enum class ParseError {
  InvalidUtf8,       // 500, connection closed
  InvalidParameter,  // 501, session goes on
};

// NLST's argument without the option words in front of it ("-1", "-la"),
// which clients send as they would to ls: what is left is the path, spaces
// and all; nothing when only options were given. A lone "-" is a name.
std::string_view without_list_flags(std::string_view arg);

// `line` is one command line including its final LF.
Result<Command, ParseError> parse_command(std::string_view line);

}  // namespace lumvar::ftp
