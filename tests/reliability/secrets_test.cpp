// A password given at login shows up in no output of the program: not in the
// activity lines, not in any engine log record of any level, not in the
// diagnostic text forms, not in STAT, not in the window's status and list.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/server_app.hpp"
#include "hooks/auth.hpp"
#include "hooks/notifier.hpp"
#include "settings/settings.hpp"
#include "support/ftp_client.hpp"
#include "support/program_engine.hpp"
#include "support/worker.hpp"

namespace lumvar::test {
namespace {

// The second string searched for. It serves as a wrong login password and also as the stored
// password of a second user, so a refused password that leaks is caught as well as an accepted
// one.
constexpr const char* kWrongPassword = "Wr0ng#Guess-7731";

// Looks for both passwords in each text. An empty list fails first, because a loop over nothing
// would pass without having searched anything. The ASSERT leaves only this helper, so the calling
// test goes on to its next search.
void expect_no_secret(const std::string& where, const std::vector<std::string>& texts) {
  ASSERT_FALSE(texts.empty()) << where << ": nothing to search";
  for (const auto& t : texts) {
    EXPECT_EQ(t.find(kPassword), std::string::npos) << where << ": " << t;
    EXPECT_EQ(t.find(kWrongPassword), std::string::npos) << where << ": " << t;
  }
}

// Good and bad logins, STAT and a few file commands on one engine.
std::vector<std::string> exercise(std::uint16_t port) {
  std::vector<std::string> replies;
  FtpClient good;
  // EXPECT rather than ASSERT: a fatal gtest assertion needs a void function, and this one returns
  // the replies.
  EXPECT_TRUE(good.connect_greeted("127.0.0.1", port));
  replies.push_back(good.greeting);
  for (const std::string& line : std::vector<std::string>{"USER alice", std::string("PASS ") + kPassword, "STAT", "PWD", "MKD d",
                                 "CWD d", "STAT .", "MLST", "RNFR missing", "QUIT"}) {
    replies.push_back(good.command(line));
  }
  FtpClient bad;
  EXPECT_TRUE(bad.connect_greeted("127.0.0.1", port));
  // The right password follows the refused one and is then sent again under another name, so both
  // strings pass through login attempts that did not start cleanly.
  for (const std::string& line : std::vector<std::string>{"USER alice", std::string("PASS ") + kWrongPassword,
                                 std::string("PASS ") + kPassword, "USER nobody",
                                 std::string("PASS ") + kPassword, "STAT", "QUIT"}) {
    replies.push_back(bad.command(line));
  }
  // A password sent as the user name, then the session cut without QUIT.
  FtpClient odd;
  EXPECT_TRUE(odd.connect_greeted("127.0.0.1", port));
  // PASS goes out before any USER, so the password arrives while no login is under way.
  odd.command(std::string("PASS ") + kPassword);
  odd.command("USER alice");
  odd.send_line(std::string("PASS ") + kPassword);
  // Waiting for the reply before the reset means the server has handled the PASS line when the
  // connection goes away.
  odd.read_reply();
  odd.socket().reset();
  return replies;
}

TEST(Secrets, PasswordsAppearInNoEngineOutput) {
  ProgramEngine engine({.passive_first = 44000, .passive_last = 44099});
  ASSERT_TRUE(engine.listening());
  const auto replies = exercise(engine.port());
  std::this_thread::sleep_for(200ms);  // the cut session's records
  ASSERT_TRUE(engine.stop());
  expect_no_secret("control replies (STAT included)", replies);
  expect_no_secret("engine log records, every level", engine.log_records());
  expect_no_secret("activity lines", engine.activity());
  std::printf("[ figures  ] searched %zu replies, %zu log records, %zu activity lines\n", replies.size(),
              engine.log_records().size(), engine.activity().size());
}

TEST(Secrets, PasswordsAppearInNoDiagnosticForm) {
  TempDir dir;
  // Both searched strings are stored passwords here: one of an active user, the other of an
  // inactive one.
  const std::vector<UserRecord> users{{kUser, kPassword, kUser, true}, {"bob", kWrongPassword, "", false}};
  auto settings = validate_settings("127.0.0.1", "2121", dir.path().string(), users);
  ASSERT_TRUE(settings.ok());
  const SharedUsers map = build_users_map(*settings);
  ConfigAuthenticator auth(map);
  ConfigUserProvider provider(map);
  auto detail = provider.get_user_detail(kUser);
  ASSERT_TRUE(detail.ok());
  auto [tx, rx] = make_ui_channel();
  UiNotifier notifier(tx);

  std::vector<std::string> forms;
  // Goes through each type's own operator<<, the same text a log statement would get.
  auto form = [&](const auto& value) {
    std::ostringstream out;
    out << value;
    forms.push_back(out.str());
  };
  form(*settings);
  for (const auto& u : settings->users) form(u);
  // The raw records are printed too, besides the validated ones, since they hold the passwords as
  // typed in.
  for (const auto& u : users) form(u);
  form(*map);
  form(auth);
  form(provider);
  form(notifier);
  // The first star opens the result, the second the pointer in it; the cast picks the base class's
  // stream form.
  form(static_cast<const SessionUser&>(**detail));
  forms.push_back((*detail)->to_string());
  // Failed logins' diagnostic messages.
  for (const char* pw : {kWrongPassword, ""}) {
    auto refused = auth.authenticate(kUser, ftp::Credentials{std::string(pw), "127.0.0.1"});
    ASSERT_FALSE(refused.ok());
    forms.push_back(refused.error().message);
  }
  // The password matches bob's record, so this refusal comes from the inactive flag and gives a
  // different path to search than a mismatch.
  auto inactive = auth.authenticate("bob", ftp::Credentials{std::string(kWrongPassword), "127.0.0.1"});
  ASSERT_FALSE(inactive.ok());
  forms.push_back(inactive.error().message);
  // Validation failures that name a user.
  for (const auto& bad : {std::vector<UserRecord>{{kUser, kPassword, "../out", true}},
                          std::vector<UserRecord>{{kUser, kPassword, "a", true}, {"ALICE", kWrongPassword, "b", true}},
                          std::vector<UserRecord>{{"", kPassword, "a", true}}}) {
    auto failed = validate_settings("127.0.0.1", "2121", dir.path().string(), bad);
    ASSERT_FALSE(failed.ok());
    // The cause is optional; joining it to the message puts both under the search.
    forms.push_back(failed.error().message + ": " + failed.error().cause.value_or(""));
  }
  expect_no_secret("diagnostic forms", forms);
}

TEST(Secrets, PasswordsAppearNowhereInTheWindowState) {
  TempDir dir;
  std::vector<std::string> shown;
  {
    ftp::EngineTuning tuning;
    tuning.passive_first = 44300;
    tuning.passive_last = 44349;
    ServerApp app(tuning);
    app.bind_ip = "127.0.0.1";
    // Port 0 lets the system choose a free port, which is why the real one is read from the status
    // message below.
    app.port_text = "0";
    app.root_dir = (dir.path() / "root").string();
    app.users = {UserRecord{kUser, kPassword, kUser, true}};
    ASSERT_TRUE(app.start(true).ok());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (app.status != ServerStatus::Running && std::chrono::steady_clock::now() < deadline) {
      drain_events(app, {});
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(app.status, ServerStatus::Running) << app.status_message;
    const std::size_t colon = app.status_message.find("127.0.0.1:");
    ASSERT_NE(colon, std::string::npos);
    const auto port = static_cast<std::uint16_t>(std::atoi(app.status_message.c_str() + colon + 10));
    exercise(port);
    std::this_thread::sleep_for(200ms);
    drain_events(app, {});
    // Copied now, because the apply below may replace the message.
    shown.push_back(app.status_message);
    // A failed apply names the user but not the password.
    app.users.push_back(UserRecord{"ALICE", kWrongPassword, "x", true});
    app.apply();
    shown.push_back(app.status_message);
    app.stop();
    std::this_thread::sleep_for(100ms);
    // Drained once more after the stop, so that lines still queued reach the activity list before
    // it is copied; the list ends with app at the close of this block.
    drain_events(app, {});
    for (const auto& line : app.activity) shown.push_back(line.text);
  }
  expect_no_secret("window status and activity list", shown);
  std::printf("[ figures  ] searched %zu window lines\n", shown.size());
}

}  // namespace
}  // namespace lumvar::test
