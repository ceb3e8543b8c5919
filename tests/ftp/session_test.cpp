/*
 * Drives the control-session logic without sockets or real storage. A line is parsed and decide()
 * turns it into a reply, optional work and a word on whether the session ends; apply_notice() then
 * feeds what the work came to back into the same ControlSession. That object carries the login
 * phase, working directory, restart offset, rename source and failed login count from line to
 * line, so the order of calls matters. The tests do not carry out the work but hand in the notice
 * it would have come to. Replies are mostly compared as exact bytes through write_reply().
 */
#include "ftp/session.hpp"

#include <gtest/gtest.h>

namespace lumvar::ftp {
namespace {

// The two names reappear in the STAT text, as "sbe" and "authenticator".
SessionFacts facts() { return {"Filesystem", "Test::Auth", true, true}; }

// A name is set only once USER would have been accepted, since PASS hands the stored name to the
// login check.
ControlSession in_phase(LoginPhase phase) {
  ControlSession s;
  s.phase = phase;
  if (phase != LoginPhase::AwaitingUser) s.username = "alice";
  s.client_addr = "127.0.0.1:4000";
  return s;
}

// A line that fails to parse is answered without looking at the session, so that reply cannot
// depend on the phase. Empty lines and unknown verbs must therefore parse: they get 530 before
// login and 500 after it.
Decision run(ControlSession& s, const std::string& line) {
  auto cmd = parse_command(line);
  if (!cmd) return decide_parse_error(cmd.error());
  return decide(s, *cmd, facts());
}

struct DecisionCase {
  LoginPhase phase;
  std::string line;
  std::string reply;  // exact bytes written at once
  // The phase after decide() alone, before any work has reported back.
  LoginPhase next;
};

// An empty reply means nothing is written yet: PASS waits for its login check, so the phase also
// stays AwaitingPassword. Each row has a fresh session, which is why RNTO finds no rename source
// and gets 503.
TEST(Decide, ImmediateReplies) {
  using P = LoginPhase;
  const DecisionCase cases[] = {
      {P::AwaitingUser, "USER bob\r\n", "331 Password Required\r\n", P::AwaitingPassword},
      {P::AwaitingUser, "USER\r\n", "331 Password Required\r\n", P::AwaitingPassword},
      {P::AwaitingUser, "PASS x\r\n", "503 Please supply a username first\r\n", P::AwaitingUser},
      {P::AwaitingPassword, "USER b\r\n", "503 Please create a new connection to switch user\r\n",
       P::AwaitingPassword},
      {P::LoggedIn, "USER b\r\n", "503 Please create a new connection to switch user\r\n", P::LoggedIn},
      {P::LoggedIn, "PASS b\r\n", "530 Please open a new connection to re-authenticate\r\n", P::LoggedIn},
      {P::AwaitingPassword, "PASS b\r\n", "", P::AwaitingPassword},
      {P::AwaitingUser, "SYST\r\n", "530 Please authenticate\r\n", P::AwaitingUser},
      {P::AwaitingUser, "PWD\r\n", "530 Please authenticate\r\n", P::AwaitingUser},
      {P::AwaitingUser, "PORT 1,2,3,4,5,6\r\n", "530 Please authenticate\r\n", P::AwaitingUser},
      {P::AwaitingUser, "\r\n", "530 Please authenticate\r\n", P::AwaitingUser},
      {P::AwaitingPassword, "CWD x\r\n", "530 Please authenticate\r\n", P::AwaitingPassword},
      {P::AwaitingUser, "NOOP\r\n", "200 Successfully did nothing\r\n", P::AwaitingUser},
      {P::AwaitingUser, "AUTH TLS\r\n", "502 TLS/SSL not configured\r\n", P::AwaitingUser},
      {P::LoggedIn, "AUTH TLS\r\n", "502 TLS/SSL not configured\r\n", P::LoggedIn},
      {P::AwaitingUser, "PBSZ 0\r\n", "200 OK\r\n", P::AwaitingUser},
      {P::AwaitingUser, "PROT P\r\n", "502 TLS/SSL not configured\r\n", P::AwaitingUser},
      {P::AwaitingUser, "OPTS UTF8 ON\r\n", "200 Always in UTF-8 mode.\r\n", P::AwaitingUser},
      {P::AwaitingUser, "OPTS UTF8 OFF\r\n", "504 Non UTF-8 mode not supported\r\n", P::AwaitingUser},
      {P::AwaitingUser, "QUIT\r\n", "221 Bye!\r\n", P::AwaitingUser},
      {P::LoggedIn, "PORT 127,0,0,1,195,80\r\n", "502 Active mode not enabled.\r\n", P::LoggedIn},
      {P::LoggedIn, "\r\n", "500 Command not implemented\r\n", P::LoggedIn},
      {P::LoggedIn, "XCUP\r\n", "500 Command not implemented\r\n", P::LoggedIn},
      {P::LoggedIn, "EPRT |1|1.2.3.4|5|\r\n", "500 Command not implemented\r\n", P::LoggedIn},
      {P::LoggedIn, "SITE CHMOD 755 x\r\n", "500 Command not implemented\r\n", P::LoggedIn},
      {P::LoggedIn, "ACCT x\r\n", "530 Rejected\r\n", P::LoggedIn},
      {P::LoggedIn, "SYST\r\n", "215 UNIX Type: L8\r\n", P::LoggedIn},
      {P::LoggedIn, "TYPE A\r\n", "200 Always in binary mode\r\n", P::LoggedIn},
      {P::LoggedIn, "TYPE I\r\n", "200 Always in binary mode\r\n", P::LoggedIn},
      {P::LoggedIn, "STRU F\r\n", "200 In File structure mode\r\n", P::LoggedIn},
      {P::LoggedIn, "STRU R\r\n", "504 Only File structure mode is supported\r\n", P::LoggedIn},
      {P::LoggedIn, "MODE S\r\n", "200 Using Stream transfer mode\r\n", P::LoggedIn},
      {P::LoggedIn, "MODE B\r\n", "504 Only Stream transfer mode is supported\r\n", P::LoggedIn},
      {P::LoggedIn, "ALLO 100\r\n", "202 Ignored\r\n", P::LoggedIn},
      {P::LoggedIn, "CCC\r\n", "502 CCC not implemented\r\n", P::LoggedIn},
      {P::LoggedIn, "PWD\r\n", "257 \"/\"\r\n", P::LoggedIn},
      {P::LoggedIn, "CDUP\r\n", "250 OK\r\n", P::LoggedIn},
      {P::LoggedIn, "RNTO x\r\n", "503 Please tell me what file you want to rename first\r\n",
       P::LoggedIn},
      {P::LoggedIn, "REST 100\r\n", "350 Restarting at 100. Now send STORE or RETRIEVE.\r\n",
       P::LoggedIn},
      {P::LoggedIn, "REST +5\r\n", "350 Restarting at 5. Now send STORE or RETRIEVE.\r\n", P::LoggedIn},
      {P::LoggedIn, "NOOP x\r\n", "501 Invalid Parameter\r\n", P::LoggedIn},
      {P::LoggedIn, "NO\xFFOP\r\n", "500 Invalid UTF8 in command\r\n", P::LoggedIn},
  };
  for (const auto& c : cases) {
    ControlSession s = in_phase(c.phase);
    Decision d = run(s, c.line);
    EXPECT_EQ(write_reply(d.reply), c.reply) << c.line;
    EXPECT_EQ(s.phase, c.next) << c.line;
  }
}

// The verb table says who may run each command: before login, every command
// but the login and describing ones is answered 530 and starts no work.
TEST(Decide, LoginGate) {
  const std::pair<std::string, bool> cases[] = {
      {"USER alice", true}, {"PASS x", true},   {"HELP", true},      {"NOOP", true},
      {"FEAT", true},       {"OPTS UTF8 ON", true}, {"QUIT", true},  {"BYE", true},
      {"AUTH TLS", true},   {"PBSZ 0", true},   {"PROT P", true},    {"SYST", false},
      {"STAT", false},      {"PWD", false},     {"CWD /", false},    {"LIST", false},
      {"PASV", false},      {"EPSV", false},    {"RETR a", false},   {"REST 5", false},
      {"ACCT x", false},    {"SITE MD5 a", false}, {"SITE HELP", false},
      {"PORT 127,0,0,1,195,80", false}, {"XYZZY", false}, {"", false},
  };
  for (const auto& [line, open] : cases) {
    ControlSession s = in_phase(LoginPhase::AwaitingUser);
    Decision d = run(s, line + "\r\n");
    // The 530 text alone marks a gated line; any other answer counts as open. PASS before USER
    // gets 503 and so counts as open, while an unknown verb or an empty line is gated like a real
    // command.
    const bool gated = write_reply(d.reply) == "530 Please authenticate\r\n";
    EXPECT_EQ(gated, !open) << line;
    if (gated) {
      EXPECT_FALSE(d.work) << line;
    }
  }
}

// Argument rules met through the parser, as a logged-in client sends them.
TEST(Decide, ArgumentRulesThroughTheParser) {
  // A known but unsupported value and a malformed one differ: PROT C gets 502, PROT x gets 501.
  // REST takes a leading "+" but no "-" or trailing letters, and 99999999999999999999 is above the
  // 64-bit limit of 18446744073709551615, so it is refused rather than wrapped round.
  const std::pair<std::string, std::string> cases[] = {
      {"PROT C", "502 TLS/SSL not configured\r\n"},
      {"PROT x", "501 Invalid Parameter\r\n"},
      {"REST 100", "350 Restarting at 100. Now send STORE or RETRIEVE.\r\n"},
      {"REST +100", "350 Restarting at 100. Now send STORE or RETRIEVE.\r\n"},
      {"REST -1", "501 Invalid Parameter\r\n"},
      {"REST 1a", "501 Invalid Parameter\r\n"},
      {"REST 99999999999999999999", "501 Invalid Parameter\r\n"},
      {"MD5 x", "500 Command not implemented\r\n"},
      {"SITE CHMOD 755 x", "500 Command not implemented\r\n"},
      {"ALLO 5", "202 Ignored\r\n"},
  };
  for (const auto& [line, reply] : cases) {
    ControlSession s = in_phase(LoginPhase::LoggedIn);
    EXPECT_EQ(write_reply(run(s, line + "\r\n").reply), reply) << line;
  }
}

// The end value only tells the caller what to do after the reply, so one session can serve all
// four lines. "QUIT now" has an argument too many and leaves the session open.
TEST(Decide, QuitAndInvalidUtf8CloseAfterTheReply) {
  ControlSession s = in_phase(LoginPhase::AwaitingUser);
  EXPECT_EQ(run(s, "QUIT\r\n").end, SessionEnd::AfterReply);
  EXPECT_EQ(run(s, "BYE\r\n").end, SessionEnd::AfterReply);
  EXPECT_EQ(run(s, "QUIT now\r\n").end, SessionEnd::No);
  EXPECT_EQ(run(s, "\xFF\r\n").end, SessionEnd::AfterReply);
}

// Bad bytes in a user name end the session at once and in silence, unlike bad bytes in a verb,
// which still get a 500 reply first.
TEST(Decide, UserWithInvalidUtf8ClosesWithoutReply) {
  ControlSession s = in_phase(LoginPhase::AwaitingUser);
  Decision d = run(s, "USER a\xFF\r\n");
  EXPECT_EQ(d.end, SessionEnd::Now);
  EXPECT_TRUE(d.reply.is_silent());
}

// The work joins the name stored in the session with the password from this line.
TEST(Decide, PassStartsTheLoginCheck) {
  ControlSession s = in_phase(LoginPhase::AwaitingPassword);
  Decision d = run(s, "PASS secret\r\n");
  ASSERT_TRUE(d.work);
  auto* login = std::get_if<work::Login>(&*d.work);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->username, "alice");
  EXPECT_EQ(login->password, "secret");
}

TEST(Decide, PathsAreJoinedToTheWorkingDirectory) {
  ControlSession s = in_phase(LoginPhase::LoggedIn);
  s.cwd = "/docs";
  // Gives the path a line's work would act on. A transfer keeps its path inside its command, where
  // none means the working directory; other work is asked for a path member at compile time. No
  // notice is applied, so the working directory stays "/docs" and the lines below do not affect
  // each other.
  auto path_of = [&](const std::string& line) -> std::string {
    Decision d = run(s, line);
    if (!d.work) return "<none>";
    return std::visit(
        [](const auto& w) -> std::string {
          using T = std::decay_t<decltype(w)>;
          if constexpr (std::is_same_v<T, work::Transfer>) return w.command.path.value_or("<cwd>");
          else if constexpr (requires { w.path; }) return w.path;
          else return "<other>";
        },
        *d.work);
  };
  EXPECT_EQ(path_of("CWD sub\r\n"), "/docs/sub");
  EXPECT_EQ(path_of("CWD /abs\r\n"), "/abs");
  EXPECT_EQ(path_of("CWD ..\r\n"), "/");
  EXPECT_EQ(path_of("CWD ./sub/../x/\r\n"), "/docs/x");
  // One folder and two ".." would climb past "/", so there is no normalized form and the joined
  // text is kept.
  EXPECT_EQ(path_of("CWD ../..\r\n"), "/docs/../..");  // above the home: the storage refuses it
  EXPECT_EQ(path_of("MKD new\r\n"), "/docs/new");
  EXPECT_EQ(path_of("RETR a.txt\r\n"), "/docs/a.txt");
  // LIST skips its options and takes one word as the path, so "my folder" becomes "/docs/my"
  // below. NLST takes the whole argument, spaces included.
  EXPECT_EQ(path_of("LIST -la\r\n"), "<cwd>");
  EXPECT_EQ(path_of("LIST .\r\n"), "<cwd>");
  EXPECT_EQ(path_of("NLST .\r\n"), "<cwd>");
  EXPECT_EQ(path_of("LIST my folder\r\n"), "/docs/my");
  EXPECT_EQ(path_of("NLST my folder\r\n"), "/docs/my folder");
  EXPECT_EQ(path_of("STOU\r\n"), "<cwd>");
}

// The session is already logged in, so it is the user name and not the login gate that refuses the
// command.
TEST(Decide, SiteMd5RefusedForAnonymousNames) {
  for (const char* name : {"anonymous", "ftp"}) {
    ControlSession s = in_phase(LoginPhase::LoggedIn);
    s.username = name;
    EXPECT_EQ(write_reply(run(s, "SITE MD5 f\r\n").reply), "502 Command is not available.\r\n");
  }
  ControlSession s = in_phase(LoginPhase::LoggedIn);
  s.username = "Anonymous";
  EXPECT_TRUE(run(s, "SITE MD5 f\r\n").work.has_value());
}

// Works on the text only: the last part is cut off, a trailing "/" is not a part, and "/" is its
// own parent. Since "/a/.." gives "/a", CDUP is right only while the working directory holds no
// dot parts.
TEST(Decide, CdupStopsAtTheRoot) {
  const std::pair<std::string, std::string> cases[] = {
      {"/", "/"}, {"/a", "/"}, {"/a/b", "/a"}, {"/a/b/", "/a"}, {"/a/..", "/a"}};
  for (const auto& [from, to] : cases) EXPECT_EQ(parent_path(from), to) << from;
}

// The source moves into the work as soon as RNTO is decided, before the rename's result is known,
// so a second RNTO has nothing left to use.
TEST(Decide, RntoUsesUpTheRenameSource) {
  ControlSession s = in_phase(LoginPhase::LoggedIn);
  s.rename_from = "/a";
  Decision d = run(s, "RNTO b\r\n");
  ASSERT_TRUE(d.work);
  EXPECT_EQ(std::get<work::Rename>(*d.work).from, "/a");
  EXPECT_EQ(std::get<work::Rename>(*d.work).to, "/b");
  EXPECT_FALSE(s.rename_from);
}

// A session driven through a sequence of lines and the notices their work
// comes to, as the session loop applies them.
struct Step {
  Step(std::string sent) : line(std::move(sent)) {}  // NOLINT: tables list steps as plain lines
  Step(std::string sent, SessionNotice came_to) : line(std::move(sent)), outcome(std::move(came_to)) {}
  std::string line;                      // sent by the client ("" for none)
  // May belong to an earlier line. In {"RETR a"}, {"REST 100", FileSent} the notice is the end of
  // the RETR, arriving after REST was answered.
  std::optional<SessionNotice> outcome;  // what its work came to
};

// Each step's line is decided before its notice is applied; the other way round, a transfer could
// not end after a later command. Decisions are copied out in line order, before that step's
// notice.
ControlSession play(const std::vector<Step>& steps, std::vector<Decision>* decisions = nullptr) {
  ControlSession s = in_phase(LoginPhase::LoggedIn);
  for (const Step& step : steps) {
    if (!step.line.empty()) {
      Decision d = run(s, step.line + "\r\n");
      if (decisions) decisions->push_back(d);
    }
    if (step.outcome) apply_notice(s, *step.outcome);
  }
  return s;
}

// The restart offset each transfer command of a sequence hands over.
std::vector<std::uint64_t> offsets_handed_over(const std::vector<Step>& steps) {
  std::vector<Decision> decisions;
  play(steps, &decisions);
  std::vector<std::uint64_t> out;
  // Lines without transfer work add no entry, so REST, STAT, NOOP, RETR yields one offset and not
  // four.
  for (const Decision& d : decisions)
    if (d.work)
      if (auto* t = std::get_if<work::Transfer>(&*d.work)) out.push_back(t->command.offset);
  return out;
}

// A restart marker belongs to the next transfer command alone: it is taken
// by that command whether it succeeds or fails, and one answered 350 while
// a transfer runs is not lost when that transfer ends.
TEST(RestartMarker, BelongsToTheNextTransferCommand) {
  const StorageError missing{StorageErrorKind::FileUnavailable, "gone"};
  const SessionNotice failed{notice::StorageFailure{missing}};
  const SessionNotice no_data{notice::NoDataConnection{}};
  const struct {
    std::string name;
    std::vector<Step> steps;
    // One entry for each transfer command, listings included. With REST 100, RETR, STOR, the RETR
    // takes 100 and clears the marker as it is decided, so STOR starts at 0 whatever became of the
    // RETR.
    std::vector<std::uint64_t> offsets;
  } cases[] = {
      {"failed RETR, then STOR", {{"REST 100"}, {"RETR gone", failed}, {"STOR a"}}, {100, 0}},
      {"LIST, then STOR", {{"REST 100"}, {"LIST", notice::DirectoryListed{}}, {"STOR a"}}, {100, 0}},
      {"failed NLST, then STOR", {{"REST 100"}, {"NLST x", failed}, {"STOR a"}}, {100, 0}},
      {"MLSD, then RETR", {{"REST 7"}, {"MLSD"}, {"RETR a"}}, {7, 0}},
      {"425 without a set-up", {{"REST 7"}, {"APPE a", no_data}, {"STOU"}}, {7, 0}},
      {"STAT keeps it", {{"REST 9"}, {"STAT"}, {"NOOP"}, {"RETR a"}}, {9}},
      {"a second REST replaces it", {{"REST 9"}, {"REST 3"}, {"STOR a"}}, {3}},
      {"successful RETR", {{"REST 5"}, {"RETR a", notice::FileSent{"/a", 1}}, {"RETR a"}}, {5, 0}},
      // REST during a transfer: the transfer's end does not reset it.
      {"REST while a RETR runs", {{"RETR a"}, {"REST 100", notice::FileSent{"/a", 1000}}, {"RETR a"}},
       {0, 100}},
      {"REST while a STOR runs", {{"STOR a"}, {"REST 500", notice::FileWritten{"/a", 500}}, {"STOR a"}},
       {0, 500}},
      {"REST while a STOR fails", {{"STOR a"}, {"REST 500", failed}, {"STOR a"}}, {0, 500}},
  };
  for (const auto& c : cases) EXPECT_EQ(offsets_handed_over(c.steps), c.offsets) << c.name;
}

// RNTO renames what the RNFR right before it found; a failed RNFR or any
// other command in between leaves nothing to rename: 503, no work.
TEST(RenameSource, BelongsToTheCommandRightBeforeRnto) {
  const StorageError missing{StorageErrorKind::FileUnavailable, "gone"};
  const SessionNotice found{notice::RenameReady{"/a"}};
  const SessionNotice failed{notice::StorageFailure{missing}};
  // The command in between drops the source when it is decided: NOOP and PWD come with no notice
  // here and still clear it. A second RNFR that succeeds sets its own source, so "/a" replaces
  // "/b".
  const struct {
    std::string name;
    std::vector<Step> steps;
    std::optional<std::string> renamed_from;  // none: RNTO answered 503
  } cases[] = {
      {"RNFR, RNTO", {{"RNFR a", found}}, "/a"},
      {"RNFR, failed RNFR", {{"RNFR a", found}, {"RNFR missing", failed}}, std::nullopt},
      {"RNFR, NOOP", {{"RNFR a", found}, {"NOOP"}}, std::nullopt},
      {"RNFR, PWD", {{"RNFR a", found}, {"PWD"}}, std::nullopt},
      {"RNFR, STAT", {{"RNFR a", found}, {"STAT"}}, std::nullopt},
      {"RNFR, SIZE", {{"RNFR a", found}, {"SIZE a"}}, std::nullopt},
      {"RNFR, RNFR", {{"RNFR b", notice::RenameReady{"/b"}}, {"RNFR a", found}}, "/a"},
      {"no RNFR", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<Step> steps = c.steps;
    steps.push_back({"RNTO b"});
    std::vector<Decision> decisions;
    play(steps, &decisions);
    // RNTO was added as the last step, so its decision is the last one, even where no step comes
    // before it.
    const Decision& rnto = decisions.back();
    if (c.renamed_from) {
      ASSERT_TRUE(rnto.work) << c.name;
      EXPECT_EQ(std::get<work::Rename>(*rnto.work).from, *c.renamed_from) << c.name;
    } else {
      EXPECT_FALSE(rnto.work) << c.name;
      EXPECT_EQ(write_reply(rnto.reply), "503 Please tell me what file you want to rename first\r\n")
          << c.name;
    }
  }
}

// Empty and "." parts are dropped and ".." removes the part before it. In "/a/../.." the first
// ".." removes "a" and the second finds nothing left, so the result is none rather than "/". Only
// a whole part counts as a dot part: "..b" and "..." are ordinary names.
TEST(WorkingDirectory, NormalizedPaths) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/", "/"},           {"//", "/"},          {"/a", "/a"},          {"/a/", "/a"},
      {"/a//b", "/a/b"},    {"/a/./b", "/a/b"},   {"/a/b/..", "/a"},     {"/a/b/../..", "/"},
      {"/a/../b/./c", "/b/c"}, {"/..", std::nullopt}, {"/a/../..", std::nullopt},
      {"/a/..b", "/a/..b"}, {"/a/...", "/a/..."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path(in), out) << in;
}

// The working directory holds no "." or ".." once a CWD has succeeded:
// CDUP always reaches the parent, and walking down and up any number of
// times leaves the text as it was.
TEST(WorkingDirectory, StaysFreeOfDotParts) {
  // Plays a storage that accepts the folder, by turning the path of the work into the success
  // notice. It reads the work unchecked and std::get throws for any other kind, so it may be
  // called only for a decision that holds ChangeDir work.
  auto changed = [](const Decision& d) -> SessionNotice {
    return notice::DirectoryChanged{std::get<work::ChangeDir>(*d.work).path};
  };
  const struct {
    std::vector<std::string> lines;
    std::string pwd;
  } cases[] = {
      {{"CWD a/b", "CWD ..", "CDUP"}, "/"},
      {{"CWD a/b", "CWD ..", "CWD .."}, "/"},
      {{"CWD work", "CWD .."}, "/"},
      {{"CWD a/./b/", "CWD ../c"}, "/a/c"},
      {{"CWD /x/y/z", "CDUP", "CDUP"}, "/x"},
  };
  // For "CWD a/./b/" and then "CWD ../c", the first leaves "/a/b", the second joins to "/a/b/../c"
  // and is stored as "/a/c".
  for (const auto& c : cases) {
    ControlSession s = in_phase(LoginPhase::LoggedIn);
    for (const std::string& line : c.lines) {
      Decision d = run(s, line + "\r\n");
      // CDUP is answered at once and brings no work, so there is no notice to apply.
      if (d.work) apply_notice(s, changed(d));
    }
    EXPECT_EQ(s.cwd, c.pwd) << c.lines.front();
    EXPECT_EQ(write_reply(run(s, "PWD\r\n").reply), "257 \"" + c.pwd + "\"\r\n");
  }
  // A client walking folders with CWD name / CWD .. never grows the text.
  ControlSession s = in_phase(LoginPhase::LoggedIn);
  // If the parts were merely joined, each visit would add "/folder/..", ten characters, and the
  // text would reach about 10000 by the end.
  for (int visit = 0; visit < 1000; ++visit) {
    for (const char* line : {"CWD folder\r\n", "CWD ..\r\n"}) {
      Decision d = run(s, line);
      ASSERT_TRUE(d.work);
      apply_notice(s, changed(d));
    }
  }
  EXPECT_EQ(s.cwd, "/");
}

// A path argument whose bytes are not UTF-8 would reach a file through its
// lossy text form, which two different names share: it is refused.
TEST(PathArguments, NotUtf8IsRefused) {
  // In UTF-8 both 0xE9 and 0xE8 open a three-byte sequence, but a "." follows, so each name is
  // malformed. Decoded leniently, both would read as "caf", a replacement character and ".txt".
  const std::string latin1_e_acute = "caf\xE9.txt";
  const std::string latin1_e_grave = "caf\xE8.txt";
  for (const std::string verb :
       {"RETR ", "STOR ", "APPE ", "DELE ", "RMD ", "MKD ", "CWD ", "RNFR ", "RNTO ", "SIZE ", "MDTM ",
        "SITE MD5 ", "MLST ", "MLSD ", "NLST ", "LIST -l ", "STAT "}) {
    for (const std::string& name : {latin1_e_acute, latin1_e_grave}) {
      ControlSession s = in_phase(LoginPhase::LoggedIn);
      // RNTO needs a source here; without one it could be answered 503 and say nothing about the
      // check of the name.
      s.rename_from = "/a";
      Decision d = run(s, verb + name + "\r\n");
      EXPECT_EQ(write_reply(d.reply), "553 File name not allowed\r\n") << verb;
      EXPECT_FALSE(d.work) << verb;
    }
  }
  // Valid UTF-8 names pass, and before login the gate answers first.
  ControlSession s = in_phase(LoginPhase::LoggedIn);
  EXPECT_TRUE(run(s, "STOR caf\xC3\xA9.txt\r\n").work);
  ControlSession anonymous = in_phase(LoginPhase::AwaitingUser);
  EXPECT_EQ(write_reply(run(anonymous, "RETR " + latin1_e_acute + "\r\n").reply),
            "530 Please authenticate\r\n");
}

TEST(Texts, FeatHelpStat) {
  // The leading space on each feature line keeps it apart from the closing line, which starts with
  // the code.
  EXPECT_EQ(write_reply(feat_reply(facts())),
            "211-Extensions supported:\r\n EPSV\r\n MDTM\r\n MLSD\r\n MLST\r\n REST STREAM\r\n"
            " SITE MD5\r\n SIZE\r\n UTF8\r\n211 END\r\n");
  EXPECT_EQ(write_reply(help_reply()),
            "214-Help:\r\nPowered by Lumvar FTP Server v0.1.0\r\n"
            "214 Documentation: https://lumvar.app\r\n");
  ControlSession s = in_phase(LoginPhase::LoggedIn);
  s.cwd = "/docs";
  s.restart_offset = 42;
  s.rename_from = "/docs/a";
  // The session is only read for this text, so showing the marker does not use it up. The last
  // line carries the code followed by a space, which closes the reply.
  EXPECT_EQ(write_reply(stat_reply(s, facts())),
            "211-server status:\r\npowered by Lumvar FTP Server v0.1.0\r\nsbe: Filesystem\r\n"
            "authenticator: Test::Auth\r\nuser: alice\r\nclient addr: 127.0.0.1:4000\r\n"
            "ftps configured: false\r\ncmd channel in tls mode: false\r\n"
            "data channel in tls mode: false\r\ncwd: /docs\r\n"
            "rename from path: Some(\"/docs/a\")\r\n211 offset for REST: 42\r\n");
}

struct NoticeCase {
  SessionNotice notice;
  std::string reply;
};

TEST(ApplyNotice, Replies) {
  // The passive port is split into two bytes: 41234 = 161 * 256 + 18, hence "161,18". Without an
  // address the 229 form is used, which carries the port alone. A store flagged true names its
  // path in the 150 reply, because the client did not choose that name.
  const NoticeCase cases[] = {
      {notice::LoginSucceeded{"alice"}, "230 User logged in, proceed\r\n"},
      {notice::LoginFailed{}, "530 Authentication failed\r\n"},
      {notice::DirectoryChanged{"/x"}, "250 Successfully changed working directory\r\n"},
      {notice::FileRemoved{"/f"}, "250 Successfully removed\r\n"},
      {notice::FolderRemoved{"/d"}, "250 Successfully removed\r\n"},
      {notice::RenameSucceeded{"/a", "/b"}, "250 Renamed\r\n"},
      {notice::FolderCreated{"/new dir"}, "257 /new dir\r\n"},
      {notice::FileSent{"/f", 3}, "226 Successfully sent\r\n"},
      {notice::FileWritten{"/f", 3}, "226 File successfully written\r\n"},
      {notice::DirectoryListed{}, "226 Listed the directory\r\n"},
      {notice::ListingCopyFailed{}, "450 Failed to write file\r\n"},
      {notice::RenameReady{"/a"}, "350 Tell me, what would you like the new name to be?\r\n"},
      {notice::SizeKnown{5}, "213 5\r\n"},
      {notice::TimeKnown{0}, "213 19700101000000\r\n"},
      {notice::DigestKnown{"d41d8cd98f00b204e9800998ecf8427e", "/docs/a b"},
       "213 d41d8cd98f00b204e9800998ecf8427e    /docs/a b\r\n"},
      {notice::FactsUnavailable{StorageErrorKind::FileUnavailable},
       "550 storage error: Permanent file not available\r\n"},
      {notice::StatusListingFailed{}, "451 Local error\r\n"},
      {notice::PassiveReady{std::array<std::uint8_t, 4>{127, 0, 0, 1}, 41234},
       "227 Entering Passive Mode (127,0,0,1,161,18)\r\n"},
      {notice::PassiveReady{std::nullopt, 41234}, "229 Entering Extended Passive Mode (|||41234|)\r\n"},
      {notice::NoDataConnection{}, "425 No data connection established\r\n"},
      {notice::TransferStarting{{DataCommand::Kind::Retrieve, "/f"}}, "150 Sending data\r\n"},
      {notice::TransferStarting{{DataCommand::Kind::Append, "/f"}}, "150 Ready to receive data\r\n"},
      {notice::TransferStarting{{DataCommand::Kind::Store, "/f"}}, "150 Ready to receive data\r\n"},
      {notice::TransferStarting{{DataCommand::Kind::Store, "/d/4b2c", 0, true}}, "150 /d/4b2c\r\n"},
      {notice::TransferStarting{{DataCommand::Kind::ListFacts, "/d"}}, "150 Sending directory list\r\n"},
      {notice::DataChannelClosed{true}, "226 Closed data channel\r\n"},
      {notice::DataChannelClosed{false}, "226 Data channel already closed\r\n"},
      {notice::Greeting{"hello"}, "220 hello\r\n"},
      {notice::StorageUnavailable{}, "421 Service not available, closing control connection\r\n"},
      {notice::LineTooLong{}, "500 Command line too long\r\n"},
      {notice::IdleTimedOut{}, "221 Session timed out. Closing control connection\r\n"},
      {notice::CloseSession{}, ""},
  };
  for (const auto& c : cases) {
    // A fresh session for each row keeps one notice, such as a login, from affecting the next.
    ControlSession s = in_phase(LoginPhase::AwaitingPassword);
    EXPECT_EQ(write_reply(apply_notice(s, c.notice).reply), c.reply) << c.reply;
  }
}

// The line shows the path handed over with the notice, "docs/a", and not the entry's own name "a".
// Only the frame, the path and the size are checked, so other facts may stand on the line.
TEST(ApplyNotice, MlstFactsAreOneLineBetweenTheFrame) {
  ControlSession s = in_phase(LoginPhase::LoggedIn);
  EntryFacts facts;
  facts.name = "a";
  facts.size = 3;
  const std::string reply = write_reply(apply_notice(s, notice::FactsKnown{facts, "docs/a"}).reply);
  EXPECT_TRUE(reply.starts_with("250- Listing\r\n ")) << reply;
  EXPECT_TRUE(reply.ends_with(" docs/a\r\n250 End\r\n")) << reply;
  EXPECT_NE(reply.find("size=3;"), std::string::npos) << reply;
}

TEST(ApplyNotice, EndingRepliesCloseAfterwards) {
  for (SessionNotice n : {SessionNotice{notice::StorageUnavailable{}}, SessionNotice{notice::LineTooLong{}},
                          SessionNotice{notice::IdleTimedOut{}}}) {
    ControlSession s = in_phase(LoginPhase::LoggedIn);
    // The session must end after the reply and not at once, or the client would never read the
    // 421, 500 or 221 that tells it why.
    EXPECT_EQ(apply_notice(s, n).end, SessionEnd::AfterReply) << n.index();
  }
}

// What each storage work's result comes to, before apply_notice answers it.
TEST(WorkDone, StorageResultsBecomeNotices) {
  // Each done() takes a storage result, either a value or an error, and picks the notice for it.
  const StorageError missing{StorageErrorKind::FileUnavailable, "gone"};
  EntryFacts file;
  file.size = 7;
  file.modified = 86400;
  // Same size as the plain file, so only the entry type can make SIZE refuse it.
  EntryFacts pipe = file;
  pipe.type = EntryType::Fifo;
  EntryFacts undated = file;
  // The entry exists but has no time to report, which MDTM answers like a missing file.
  undated.modified.reset();
  auto reply_to = [](const SessionNotice& n) {
    ControlSession s = in_phase(LoginPhase::LoggedIn);
    return write_reply(apply_notice(s, n).reply);
  };
  // The same missing file reads differently by command: SIZE and MD5 say "File not found", while
  // MLST gives the longer storage error text. The time 86400 is one day after the epoch, hence
  // 19700102000000.
  const std::pair<SessionNotice, std::string> cases[] = {
      {work::FileSize{"/f"}.done(file), "213 7\r\n"},
      {work::FileSize{"/p"}.done(pipe), "550 File not found\r\n"},
      {work::FileSize{"/x"}.done(unexpected(missing)), "550 File not found\r\n"},
      {work::ModTime{"/f"}.done(file), "213 19700102000000\r\n"},
      {work::ModTime{"/f"}.done(undated), "550 File not found\r\n"},
      {work::Md5{"/f"}.done(std::string("abc")), "213 abc    /f\r\n"},
      {work::Md5{"/f"}.done(unexpected(missing)), "550 File not found\r\n"},
      {work::Mlst{"/x", "x"}.done(unexpected(missing)), "550 storage error: Permanent file not available\r\n"},
      {work::ChangeDir{"/d"}.done(StorageStatus{Ok{}}), "250 Successfully changed working directory\r\n"},
      {work::MakeDir{"/d"}.done(unexpected(StorageError{StorageErrorKind::PermissionDenied, ""})),
       "550 Permission denied\r\n"},
      {work::RenameSource{"/a"}.done(file), "350 Tell me, what would you like the new name to be?\r\n"},
  };
  for (const auto& [n, reply] : cases) EXPECT_EQ(reply_to(n), reply);
}

TEST(ApplyNotice, StateChangesAndEvents) {
  ControlSession s = in_phase(LoginPhase::AwaitingPassword);
  auto out = apply_notice(s, notice::LoginSucceeded{"alice"});
  EXPECT_EQ(s.phase, LoginPhase::LoggedIn);
  EXPECT_EQ(out.presence, PresenceEvent::LoggedIn);

  // The marker was taken by the transfer command: its outcome leaves a
  // marker set since then (a REST answered during the transfer) alone.
  s.restart_offset = 100;
  out = apply_notice(s, notice::StorageFailure{{StorageErrorKind::FileUnavailable, "x"}});
  EXPECT_EQ(s.restart_offset, 100u);
  out = apply_notice(s, notice::FileSent{"/f", 900});
  EXPECT_EQ(s.restart_offset, 100u);
  ASSERT_TRUE(out.data_event);
  // The transferred byte count is passed on in the event; std::get throws if the event is of
  // another kind.
  EXPECT_EQ(std::get<data_event::Got>(*out.data_event).bytes, 900u);

  out = apply_notice(s, notice::CloseSession{});
  EXPECT_EQ(out.presence, PresenceEvent::LoggedOut);
  EXPECT_TRUE(out.reply.is_silent()) << "the session ends without a reply";

  // Going back to AwaitingUser lets the client send USER again; while a password is awaited, USER
  // is answered 503.
  ControlSession f = in_phase(LoginPhase::AwaitingPassword);
  apply_notice(f, notice::LoginFailed{});
  EXPECT_EQ(f.phase, LoginPhase::AwaitingUser);
}

TEST(ApplyNotice, FailedLoginsAreAnsweredLateAndTheThirdCloses) {
  struct Case {
    int failed_before;
    bool closes;
  };
  // The count includes the failure being applied, so two earlier ones make this the third and
  // close the session. The row with 7 shows that the limit is three or more, not exactly three.
  for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{7, true}}) {
    ControlSession s = in_phase(LoginPhase::AwaitingPassword);
    s.failed_logins = c.failed_before;
    NoticeOutcome out = apply_notice(s, notice::LoginFailed{});
    EXPECT_EQ(write_reply(out.reply), "530 Authentication failed\r\n") << c.failed_before;
    // The wait is handed back in the outcome together with the reply, and the closing failure
    // carries it too.
    EXPECT_EQ(out.delay, std::chrono::milliseconds(1000)) << c.failed_before;
    EXPECT_EQ(out.end == SessionEnd::AfterReply, c.closes) << c.failed_before;
    EXPECT_FALSE(out.presence) << "a failed login is no presence event";
    EXPECT_EQ(s.failed_logins, c.failed_before + 1);
    EXPECT_EQ(s.phase, LoginPhase::AwaitingUser);
  }
}

TEST(ApplyNotice, OnlyFailedLoginsAreDelayed) {
  ControlSession s = in_phase(LoginPhase::AwaitingPassword);
  // One more failure would close this session, so the test shows that a success is neither delayed
  // nor counted as the third attempt.
  s.failed_logins = 2;
  NoticeOutcome ok = apply_notice(s, notice::LoginSucceeded{"alice"});
  EXPECT_EQ(ok.delay.count(), 0);
  EXPECT_EQ(ok.end, SessionEnd::No);
  // Guessing through USER/PASS pairs on one connection: 530, 530, 530 and closed.
  ControlSession g;
  // The default session awaits a user name. Each failure puts it back there, so USER gets 331
  // again in the next round, while the failure count is kept and reaches three on the last.
  std::vector<bool> closes;
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_EQ(write_reply(run(g, "USER bob\r\n").reply), "331 Password Required\r\n");
    Decision pass = run(g, "PASS guess\r\n");
    ASSERT_TRUE(pass.work && std::holds_alternative<work::Login>(*pass.work));
    closes.push_back(apply_notice(g, notice::LoginFailed{}).end == SessionEnd::AfterReply);
  }
  EXPECT_EQ(closes, (std::vector<bool>{false, false, true}));
}

// The reply texts are separate from storage_error_text(): FileUnavailable is "File not found" as a
// reply but "Permanent file not available" in the text form, which the MLST failure reply uses.
TEST(StorageErrors, EveryKindHasItsReply) {
  const std::pair<StorageErrorKind, std::string> cases[] = {
      {StorageErrorKind::TransientFileUnavailable, "450 Transient file not available\r\n"},
      {StorageErrorKind::FileUnavailable, "550 File not found\r\n"},
      {StorageErrorKind::FolderUnavailable, "550 Directory not found\r\n"},
      {StorageErrorKind::FolderNotEmpty, "550 Directory not empty\r\n"},
      {StorageErrorKind::PermissionDenied, "550 Permission denied\r\n"},
      {StorageErrorKind::ConnectionClosed, "426 Connection closed\r\n"},
      {StorageErrorKind::LocalError, "451 Local error\r\n"},
      {StorageErrorKind::PageTypeUnknown, "551 Page type unknown\r\n"},
      {StorageErrorKind::InsufficientStorageSpace, "452 Insufficient storage space\r\n"},
      {StorageErrorKind::StorageAllocationExceeded, "552 Exceeded storage allocation\r\n"},
      {StorageErrorKind::FileNameNotAllowed, "553 File name not allowed\r\n"},
      {StorageErrorKind::CommandNotImplemented, "502 Command not implemented\r\n"},
  };
  for (const auto& [kind, bytes] : cases) EXPECT_EQ(write_reply(storage_error_reply(kind)), bytes);
  EXPECT_EQ(storage_error_text(StorageErrorKind::FileUnavailable),
            "storage error: Permanent file not available");
}

}  // namespace
}  // namespace lumvar::ftp
