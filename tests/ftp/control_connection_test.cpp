// The control connection over real loopback sockets, against the engine
// started in-process: exact bytes for each line sent.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>

#include "engine_fixture.hpp"

namespace lumvar::ftp::testing {
namespace {

struct Step {
  std::string send;    // one command line without CR LF (sent with CR LF)
  std::string expect;  // the exact reply bytes
};

// Sends the steps in order on one connection, so each step sees the session state left by those
// before it. A wrong reply is reported with the scenario name and the line sent, and the remaining
// steps still run.
void run_steps(FtpTestClient& c, const std::vector<Step>& steps, const std::string& name) {
  for (const auto& s : steps) EXPECT_EQ(c.command(s.send), s.expect) << name << ": " << s.send;
}

TEST(ControlProtocol, Greeting) {
  TestEngine engine;
  ASSERT_NE(engine.port(), 0);
  auto c = engine.client();
  // The greeting is read while client() connects, so the test compares the copy the engine fixture
  // kept instead of reading a reply itself.
  EXPECT_EQ(engine.last_greeting(), "220 Lumvar FTP Server v0.1.0 hazır\r\n");
}

TEST(ControlProtocol, LoginPhaseTable) {
  TestEngine engine;
  // A failed PASS forgets the user name: the next PASS gets 503 and USER is accepted again. A
  // second USER without a PASS between them gets 503 instead. Unknown, inactive and homeless
  // accounts all answer 331 and then 530, exactly like a wrong password, so the replies do not
  // tell these cases apart.
  const std::vector<std::pair<std::string, std::vector<Step>>> scenarios = {
      {"success",
       {{"USER alice", "331 Password Required\r\n"},
        {"PASS secret", "230 User logged in, proceed\r\n"},
        {"USER bob", "503 Please create a new connection to switch user\r\n"},
        {"PASS secret", "530 Please open a new connection to re-authenticate\r\n"},
        {"PWD", "257 \"/\"\r\n"}}},
      {"pass first", {{"PASS x", "503 Please supply a username first\r\n"}}},
      {"wrong password, then PASS again",
       {{"USER alice", "331 Password Required\r\n"},
        {"PASS wrong", "530 Authentication failed\r\n"},
        {"PASS secret", "503 Please supply a username first\r\n"},
        {"USER alice", "331 Password Required\r\n"},
        {"PASS secret", "230 User logged in, proceed\r\n"}}},
      {"user twice",
       {{"USER alice", "331 Password Required\r\n"},
        {"USER alice", "503 Please create a new connection to switch user\r\n"}}},
      {"unknown user",
       {{"USER nobody", "331 Password Required\r\n"}, {"PASS x", "530 Authentication failed\r\n"}}},
      {"inactive user",
       {{"USER bob", "331 Password Required\r\n"}, {"PASS pw", "530 Authentication failed\r\n"}}},
      {"home folder missing",
       {{"USER nohome", "331 Password Required\r\n"}, {"PASS pw", "530 Authentication failed\r\n"}}},
      {"empty user name",
       {{"USER", "331 Password Required\r\n"}, {"PASS", "530 Authentication failed\r\n"}}},
  };
  for (const auto& [name, steps] : scenarios) {
    // Login state belongs to the session, so each scenario needs a fresh connection; the engine is
    // shared by all of them.
    auto c = engine.client();
    run_steps(c, steps, name);
  }
}

TEST(ControlProtocol, LoginGate) {
  TestEngine engine;
  auto c = engine.client();
  // Only PASV and STAT in this table need a login and get 530. The others are answered before one,
  // and AUTH and PROT fail with 502 for lack of TLS, not for lack of a login.
  const std::vector<Step> before = {
      {"FEAT", "211-Extensions supported:\r\n EPSV\r\n MDTM\r\n MLSD\r\n MLST\r\n REST STREAM\r\n"
               " SITE MD5\r\n SIZE\r\n UTF8\r\n211 END\r\n"},
      {"HELP", "214-Help:\r\nPowered by Lumvar FTP Server v0.1.0\r\n"
               "214 Documentation: https://lumvar.app\r\n"},
      {"NOOP", "200 Successfully did nothing\r\n"},
      {"OPTS UTF8 ON", "200 Always in UTF-8 mode.\r\n"},
      {"AUTH TLS", "502 TLS/SSL not configured\r\n"},
      {"PBSZ 0", "200 OK\r\n"},
      {"PROT P", "502 TLS/SSL not configured\r\n"},
      {"PASV", "530 Please authenticate\r\n"},
      {"STAT", "530 Please authenticate\r\n"},
  };
  run_steps(c, before, "before login");
  EXPECT_EQ(c.command("QUIT"), "221 Bye!\r\n");
  EXPECT_TRUE(c.closed_by_server());

  // The first connection ended with QUIT, so the commands after login need a new one.
  auto d = engine.logged_in();
  // An empty line is answered like an unknown verb and not skipped, which keeps one reply for each
  // line sent.
  const std::vector<Step> after = {
      {"SYST", "215 UNIX Type: L8\r\n"},
      {"PORT 127,0,0,1,195,80", "502 Active mode not enabled.\r\n"},
      {"EPRT |1|127.0.0.1|50000|", "500 Command not implemented\r\n"},
      {"XYZZY", "500 Command not implemented\r\n"},
      {"", "500 Command not implemented\r\n"},
      {"AUTH TLS", "502 TLS/SSL not configured\r\n"},
  };
  run_steps(d, after, "after login");
}

// The argument rules themselves are the parser's and decide's tables; over
// a real connection, a lone LF ends a line like CR LF and a CR inside the
// argument is refused without ending the session.
TEST(ControlProtocol, LineEndings) {
  TestEngine engine;
  auto c = engine.logged_in();
  // Uses send() because command() would add CR LF and hide the line end under test.
  c.send("NOOP\n");
  EXPECT_EQ(c.read_reply(), "200 Successfully did nothing\r\n");
  c.send("CWD a\rb\r\n");
  EXPECT_EQ(c.read_reply(), "501 Invalid Parameter\r\n");
  // The parser drops the argument of TYPE, so a CR inside it does no harm here, unlike in the CWD
  // line above.
  c.send("TYPE A\rjunk\r\n");
  EXPECT_EQ(c.read_reply(), "200 Always in binary mode\r\n");
  EXPECT_EQ(c.command("NOOP"), "200 Successfully did nothing\r\n");  // still open
}

TEST(ControlProtocol, StatFraming) {
  TestEngine engine;
  auto c = engine.logged_in();
  // The system picks the client's port when it connects, so the test asks the socket for it. STAT
  // must report the same number as the client address.
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(c.socket().fd(), reinterpret_cast<sockaddr*>(&local), &len);
  const std::string port = std::to_string(ntohs(local.sin_port));
  // REST and RNFR only leave state in the session; their replies are not compared here. STAT must
  // then show both, the offset 7 and the rename path.
  c.command("REST 7");
  // The file must exist before RNFR, which answers 550 for a missing name and would leave no
  // rename path to show. On disk it lies in alice's home, which the client sees as "/".
  engine.root().write("alice/a.txt", "x");
  c.command("RNFR a.txt");
  EXPECT_EQ(c.command("STAT"),
            "211-server status:\r\npowered by Lumvar FTP Server v0.1.0\r\nsbe: Filesystem\r\n"
            "authenticator: Test::Auth\r\nuser: alice\r\nclient addr: 127.0.0.1:" + port + "\r\n"
            "ftps configured: false\r\ncmd channel in tls mode: false\r\n"
            "data channel in tls mode: false\r\ncwd: /\r\n"
            "rename from path: Some(\"/a.txt\")\r\n211 offset for REST: 7\r\n");
}

TEST(ControlProtocol, PipelinedCommandsKeepTheirOrder) {
  TestEngine engine;
  std::filesystem::create_directories(engine.root().path() / "alice" / "sub");
  auto c = engine.client();
  // All seven lines go out in one send, before any reply is read. Each depends on the ones before
  // it: PWD says "/sub" only once the login and CWD are done, and MKD answers "/sub/new" because
  // its name is relative to that folder. The failing SIZE must not stop the NOOP behind it.
  c.send("USER alice\r\nPASS secret\r\nCWD sub\r\nPWD\r\nMKD new\r\nSIZE nope\r\nNOOP\r\n");
  EXPECT_EQ(c.read_reply(), "331 Password Required\r\n");
  EXPECT_EQ(c.read_reply(), "230 User logged in, proceed\r\n");
  EXPECT_EQ(c.read_reply(), "250 Successfully changed working directory\r\n");
  EXPECT_EQ(c.read_reply(), "257 \"/sub\"\r\n");
  EXPECT_EQ(c.read_reply(), "257 /sub/new\r\n");
  EXPECT_EQ(c.read_reply(), "550 File not found\r\n");
  EXPECT_EQ(c.read_reply(), "200 Successfully did nothing\r\n");
}

TEST(ControlProtocol, StorageCommands) {
  TestEngine engine;
  engine.root().write("alice/ten.txt", "0123456789");
  // The inner file makes "full" a folder that RMD must refuse as not empty; it also serves the
  // MDTM, MLST and STAT checks below.
  engine.root().write("alice/full/inner.txt", "x");
  auto c = engine.logged_in();
  // The order matters: ten.txt must be read before it is renamed, and eleven.txt exists only after
  // RNTO. A successful RNTO uses up the name given by RNFR, so the second one gets 503. The
  // refused CWD commands leave the session at "/", as the PWD after them shows.
  const std::vector<Step> steps = {
      {"CWD missing", "550 File not found\r\n"},
      {"CWD ten.txt", "550 Directory not found\r\n"},
      {"CWD ..", "550 Permission denied\r\n"},
      {"PWD", "257 \"/\"\r\n"},
      {"SIZE ten.txt", "213 10\r\n"},
      {"SIZE /ten.txt", "213 10\r\n"},
      {"SITE MD5 ten.txt", "213 781e5e245d69b566979b86e28d23f2c7    /ten.txt\r\n"},
      {"MKD made dir", "257 /made dir\r\n"},
      {"CWD made dir", "250 Successfully changed working directory\r\n"},
      {"PWD", "257 \"/made dir\"\r\n"},
      {"CDUP", "250 OK\r\n"},
      {"RMD made dir", "250 Successfully removed\r\n"},
      {"RMD full", "550 Directory not empty\r\n"},
      {"DELE missing", "550 File not found\r\n"},
      {"RNFR missing", "550 File not found\r\n"},
      {"RNFR ten.txt", "350 Tell me, what would you like the new name to be?\r\n"},
      {"RNTO eleven.txt", "250 Renamed\r\n"},
      {"RNTO again.txt", "503 Please tell me what file you want to rename first\r\n"},
      {"DELE eleven.txt", "250 Successfully removed\r\n"},
      {"STAT /missing", "451 Local error\r\n"},
      {"MLST missing", "550 storage error: Permanent file not available\r\n"},
  };
  run_steps(c, steps, "storage");
  std::string mdtm = c.command("MDTM full/inner.txt");
  // The time differs from run to run, so only the shape is checked: 4 characters of "213 ", 14
  // digits of date and time, and 2 for CR LF, 20 in all.
  EXPECT_TRUE(mdtm.size() == 4 + 14 + 2 && mdtm.rfind("213 ", 0) == 0) << mdtm;
  std::string mlst = c.command("MLST full/inner.txt");
  // The prefix is 15 characters: 12 for "250- Listing", 2 for CR LF and the space that starts the
  // fact line.
  EXPECT_EQ(mlst.substr(0, 15), "250- Listing\r\n ");
  EXPECT_NE(mlst.find("type=file;size=1;"), std::string::npos) << mlst;
  EXPECT_NE(mlst.find(" full/inner.txt\r\n250 End\r\n"), std::string::npos) << mlst;
  std::string stat = c.command("STAT full");
  // With a path STAT lists it under code 200, whereas the bare STAT reports the server status
  // under 211.
  EXPECT_EQ(stat.substr(0, 4), "200 ");
  EXPECT_NE(stat.find("inner.txt\r\n"), std::string::npos) << stat;
  // Waits for the last change made above; the earlier ones are then looked up once, without
  // waiting, in a copy of the recorded lines.
  EXPECT_TRUE(engine.recorder().wait_for("deleted /eleven.txt"));
  auto lines = engine.recorder().lines();
  for (const char* want : {"made /made dir", "removed /made dir", "renamed /ten.txt /eleven.txt"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
}

// 0xFE: never part of UTF-8 (0xFF is the Telnet IAC, taken out of the stream).
TEST(ControlProtocol, InvalidUtf8VerbClosesTheConnection) {
  TestEngine engine;
  auto c = engine.client();
  // A valid NOOP follows in the same send. The close must come right after the 500, so that second
  // line gets no answer.
  c.send("NO\xFEOP\r\nNOOP\r\n");
  EXPECT_EQ(c.read_reply(), "500 Invalid UTF8 in command\r\n");
  EXPECT_TRUE(c.closed_by_server());
}

TEST(ControlProtocol, UserWithInvalidUtf8ClosesWithoutReply) {
  TestEngine engine;
  auto c = engine.client();
  // The parser accepts a USER line with a bad byte and keeps the byte raw, as its own tests show,
  // so this close is decided after parsing.
  c.send("USER a\xFE\r\n");
  EXPECT_TRUE(c.closed_by_server());
}

TEST(ControlProtocol, OverLongLineIsRefusedAndClosed) {
  TestEngine engine;
  // Without a line end at all.
  auto c = engine.client();
  // 9005 bytes with no line end: the server must refuse on length alone, since waiting for the LF
  // would never end.
  c.send("NOOP " + std::string(9000, 'a'));
  EXPECT_EQ(c.read_reply(), "500 Command line too long\r\n");
  EXPECT_TRUE(c.closed_by_server());
  // A complete line just over the bound, and one that fits.
  auto d = engine.logged_in();
  // The 550 shows that the line got past the length check and the name was looked up: 4 + 8186 + 2
  // = 8192 bytes. The next line has one more "b", 8193 bytes, and is refused.
  std::string fits = "CWD " + std::string(8192 - 6, 'b');  // 8192 bytes with CR LF
  EXPECT_EQ(d.command(fits), "550 File not found\r\n");
  d.send("CWD " + std::string(8192 - 5, 'b') + "\r\n");
  EXPECT_EQ(d.read_reply(), "500 Command line too long\r\n");
  EXPECT_TRUE(d.closed_by_server());
}

TEST(ControlProtocol, IdleTimeout) {
  EngineSettings settings;
  settings.idle_timeout = std::chrono::milliseconds(300);
  TestEngine engine(settings);
  auto c = engine.logged_in();
  // Nothing is sent after the login, so the next reply can only be the one for the timeout.
  EXPECT_EQ(c.read_reply(), "221 Session timed out. Closing control connection\r\n");
  EXPECT_TRUE(c.closed_by_server());
  // A timed-out session reports no logout.
  auto lines = engine.recorder().lines();
  // Finding the login first shows that the recorder was at work, which gives the missing logout
  // below its meaning.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "in alice"), lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "out alice"), lines.end());
}

// Commands keep a session from being idle, but a client that never reads
// their replies is closed once replies have waited for the idle timeout.
TEST(ControlProtocol, RepliesLeftUnreadEndTheSession) {
  EngineSettings settings;
  settings.idle_timeout = std::chrono::milliseconds(800);
  TestEngine engine(settings);
  auto c = engine.logged_in();
  // A small receive buffer fills soon, so that replies back up on the server's side.
  const int small = 2048;
  ::setsockopt(c.socket().fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string flood;
  // One HELP reply is 87 bytes, so 64 of them make 5568 bytes, well over the 2048 asked for as the
  // client's buffer.
  for (int i = 0; i < 64; ++i) flood += "HELP\r\n";
  ASSERT_TRUE(c.send(flood));
  const std::string closing = "log The client has not taken its replies for the idle timeout";
  bool closed = false;
  for (int i = 0; i < 50 && !closed; ++i) {  // 5 s at most
    // Keeps commands coming, so the session is not idle and only the unread replies can end it.
    // The result of the send is ignored because the server may already have closed.
    c.send_line("NOOP");
    closed = engine.recorder().wait_for(closing, std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(closed);
}

TEST(ControlProtocol, AcceptErrorsDoNotEndTheListener) {
  TestEngine engine;
  // Create the client socket first, then leave the process no free
  // descriptor, so the server's accept fails with EMFILE.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  TestSocket client(fd);
  // dup() returns the lowest free descriptor number. It is closed again at once, as only the
  // number is wanted.
  int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Copies the saved limits so that only the soft limit changes; with the hard limit untouched,
  // the old value can be set again afterwards.
  rlimit tight = saved;
  // Descriptors must be below the soft limit. If 0 to 11 are in use, dup() gave 12, and a limit of
  // 12 leaves no number for a new one, while those already open go on working.
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(engine.port());
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  // The kernel completes the handshake for a listening socket before accept() is called, so
  // connect succeeds although the server has no descriptor for the connection.
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // The result is kept and checked only after the limit is restored. An ASSERT here could leave
  // the test early, with the whole process still short of descriptors.
  bool failed_accept = engine.recorder().wait_for("log Accepting a control connection failed");
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(failed_accept);
  // Once descriptors are free again the waiting client is served.
  std::string greeting;
  // The greeting may arrive in pieces, so reading goes on until its CR LF, and stops early on an
  // error or a closed connection.
  for (int i = 0; i < 100 && greeting.find("\r\n") == std::string::npos; ++i)
    if (client.read_some(greeting, std::chrono::seconds(10)) <= 0) break;
  EXPECT_EQ(greeting, "220 Lumvar FTP Server v0.1.0 hazır\r\n");
}

TEST(ControlProtocol, RootFolderGoneWhileServing) {
  TestEngine engine;
  std::filesystem::remove_all(engine.root().path());
  // Connects by hand because the first reply is a 421 here, not the greeting.
  FtpTestClient c;
  ASSERT_TRUE(c.connect("127.0.0.1", engine.port()));
  EXPECT_EQ(c.read_reply(), "421 Service not available, closing control connection\r\n");
  EXPECT_TRUE(c.closed_by_server());
  // The server itself goes on.
  std::filesystem::create_directories(engine.root().path() / "alice");
  // The same engine greets again once the folder is back, so the folder's state counts at each
  // connection and not just at the start.
  auto d = engine.client();
  EXPECT_EQ(engine.last_greeting(), "220 Lumvar FTP Server v0.1.0 hazır\r\n");
}

TEST(ControlProtocol, QuitReportsLogout) {
  TestEngine engine;
  auto c = engine.logged_in();
  EXPECT_EQ(c.command("QUIT"), "221 Bye!\r\n");
  EXPECT_TRUE(c.closed_by_server());
  EXPECT_TRUE(engine.recorder().wait_for("out alice"));
  // A session that ends without a login is also reported, under the name "unknown".
  auto never = engine.client();
  never.close();  // closed by the client without logging in
  EXPECT_TRUE(engine.recorder().wait_for("out unknown"));
}

TEST(ControlProtocol, LogRecordsAndPresenceOrder) {
  TestEngine engine;
  auto c = engine.logged_in();
  // The presence line is the last one this test needs, so after this wait the copy taken below
  // also holds the log records written before it.
  EXPECT_TRUE(engine.recorder().wait_for("in alice"));
  auto lines = engine.recorder().lines();
  auto incoming = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    // rfind with position 0 tests for a prefix; the client's port, which follows it, changes from
    // run to run.
    return l.rfind("log Incoming control connection from 127.0.0.1:", 0) == 0;
  });
  ASSERT_NE(incoming, lines.end());
  EXPECT_EQ(incoming->find("trace-id"), std::string::npos);  // the listener's record has no fields
  auto login = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("log User alice logged in", 0) == 0;
  });
  ASSERT_NE(login, lines.end());
  EXPECT_NE(login->find(" trace-id="), std::string::npos);
  EXPECT_NE(login->find(" source=127.0.0.1:"), std::string::npos);
  auto in = std::find(lines.begin(), lines.end(), "in alice");
  // Compares positions in the recorded lines: the log record of the login must come before the
  // presence event.
  EXPECT_LT(login - lines.begin(), in - lines.begin());
}

// Every session is told the service is closing (421), then closed.
TEST(ControlProtocol, ShutdownAnswers421AndClosesSessions) {
  TestEngine engine;
  auto a = engine.logged_in();
  auto b = engine.client();
  // The answered NOOP shows that this session has finished its login and is waiting for a command
  // when the stop comes.
  ASSERT_EQ(a.command("NOOP"), "200 Successfully did nothing\r\n");
  EXPECT_TRUE(engine.stop());
  // One session is logged in and the other only greeted; both must get the 421 before the close.
  for (auto* c : {&a, &b}) {
    EXPECT_EQ(c->read_reply(), "421 Service not available, closing control connection\r\n");
    EXPECT_TRUE(c->closed_by_server());
  }
  auto lines = engine.recorder().lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "out alice"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "out unknown"), lines.end());
  // The listener is gone too.
  FtpTestClient late;
  EXPECT_FALSE(late.connect("127.0.0.1", engine.port()));
}

// A stop that comes while a command is at work (here the pause after a
// wrong password) is answered after that command's own reply.
TEST(ControlProtocol, ShutdownDuringACommandAnswersItFirst) {
  EngineSettings s;
  s.shutdown_grace = std::chrono::seconds(3);  // longer than the pause
  TestEngine engine(s);
  auto c = engine.client();
  ASSERT_EQ(c.command("USER alice"), "331 Password Required\r\n");
  // Only sends the line: command() would wait for the reply, and the stop has to come before it.
  ASSERT_TRUE(c.send_line("PASS wrong"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pause has begun
  EXPECT_TRUE(engine.stop());
  // The replies must come in this order, the command's own 530 and then the 421 for the stop.
  EXPECT_EQ(c.read_reply(), "530 Authentication failed\r\n");
  EXPECT_EQ(c.read_reply(), "421 Service not available, closing control connection\r\n");
  EXPECT_TRUE(c.closed_by_server());
}

}  // namespace
}  // namespace lumvar::ftp::testing
