/*
 * Runs the test server program as a child process and checks what it prints and how it exits. The
 * tests read its output line by line and end it with a signal or wait for its own exit; one also
 * connects an FTP client to the announced port. Valid settings lead to a serving line, invalid
 * ones to exit status 2, and a root that cannot be made to a FAILED line.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/ftp_client.hpp"
#include "support/temp_dir.hpp"

namespace lumvar {
namespace {

namespace fs = std::filesystem;
// The headless test server with `args`, its output on a pipe.
class FixtureProcess : public test::ChildProcess {
 public:
  explicit FixtureProcess(std::vector<std::string> args) : ChildProcess(with_program(std::move(args))) {}

 private:
  static std::vector<std::string> with_program(std::vector<std::string> args) {
    args.insert(args.begin(), LUMVAR_TEST_SERVER);
    return args;
  }
};

class Fixture : public ::testing::Test {
 protected:
  test::TempDir base_{"lumvar-fixture"};
  const fs::path root_ = base_ / "root";  // made by the server
};

TEST_F(Fixture, PrintsEventsServesAndStopsOnSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    // The value ali:gi:zli:ali has an extra colon in the middle and must still give user ali with
    // folder ali; the empty folder of veli is printed as a dot.
    FixtureProcess p({"--root", root_.string(), "--port", "0", "--passive", "42040-42059", "--idle-timeout", "30",
                      "--user", "ali:gi:zli:ali", "--user", "veli:v::inactive"});
    EXPECT_EQ(p.line(), "LOG Ana klasör hazır: " + root_.string());
    EXPECT_EQ(p.line(), "LOG Kullanıcı tanımlı: ali | klasör: ali | durum: aktif");
    EXPECT_EQ(p.line(), "LOG Kullanıcı tanımlı: veli | klasör: . | durum: pasif");
    const std::string serving = p.line().value_or("");
    const std::string prefix = "SERVING Sunucu aktif. 127.0.0.1:";
    ASSERT_TRUE(serving.starts_with(prefix)) << serving;
    // stoi stops at the first character after the port digits, so the rest of the line does not
    // matter.
    const int port = std::stoi(serving.substr(prefix.size()));
    ASSERT_GT(port, 0);

    test::FtpClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", static_cast<std::uint16_t>(port)));
    EXPECT_EQ(client.read_reply(), "220 Lumvar FTP Server v0.1.0 hazır\r\n");
    EXPECT_TRUE(p.line().value_or("").starts_with("LOG GELEN BAĞLANTI: 127.0.0.1:"));

    // The client is still connected here, so the stop has to cope with an open session.
    EXPECT_EQ(p.signal_and_wait(sig), 0);
    std::vector<std::string> rest;
    while (auto l = p.line()) rest.push_back(*l);
    ASSERT_FALSE(rest.empty());
    EXPECT_NE(std::find(rest.begin(), rest.end(), "LOG Sunucu kapandı."), rest.end());
    // Removed so that the SIGINT round also starts without a root folder.
    fs::remove_all(root_);
  }
}

TEST_F(Fixture, InvalidSettingsExitWithStatus2) {
  FixtureProcess bad_ip({"--root", root_.string(), "--bind", "localhost", "--user", "a:b:"});
  EXPECT_EQ(bad_ip.line(), std::nullopt);
  EXPECT_EQ(bad_ip.wait(), 2);
  FixtureProcess no_user({"--root", root_.string()});
  EXPECT_EQ(no_user.wait(), 2);
  FixtureProcess bad_range({"--root", root_.string(), "--passive", "50020-50000", "--user", "a:b:"});
  EXPECT_EQ(bad_range.wait(), 2);
}

TEST_F(Fixture, RootThatCannotBeCreatedIsPrintedAsFailed) {
  fs::create_directories(root_);
  { std::FILE* f = std::fopen((root_ / "file").c_str(), "w"); std::fclose(f); }
  // A plain file stands where the path needs a folder, so creating file/x fails with ENOTDIR.
  FixtureProcess p({"--root", (root_ / "file" / "x").string(), "--port", "0", "--user", "a:b:"});
  EXPECT_EQ(p.line(), "FAILED " + (root_ / "file" / "x").string() + " klasörü oluşturulamadı: " +
                          std::make_error_code(std::errc::not_a_directory).message());
  // Unlike invalid settings, this failure does not give status 2: the program exits with 0 on
  // SIGTERM.
  EXPECT_EQ(p.signal_and_wait(SIGTERM), 0);
}

}  // namespace
}  // namespace lumvar
