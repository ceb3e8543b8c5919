// Real FTP clients (curl, lftp, Python's ftplib) against the headless test
// server: what users will actually connect with must work end to end.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixture_process.hpp"

extern char** environ;

namespace lumvar {
namespace {

namespace fs = std::filesystem;
using testing::FixtureProcess;

constexpr const char* kUser = "bob";
constexpr const char* kPass = "s3cret:pw";  // a colon in the password must survive

// Runs a command (argument vector, no shell) bounded by `timeout`; returns its exit status.
int run(std::vector<std::string> args, const fs::path& output = "/dev/null") {
  args.insert(args.begin(), {"timeout", "120"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

class RealClients : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("lumvar-interop-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_ / "local");
    server_ = std::make_unique<FixtureProcess>(std::vector<std::string>{
        "--root", (base_ / "root").string(), "--port", "0", "--passive", "42200-42239", "--user",
        std::string(kUser) + ":" + kPass + ":" + kUser});
    for (int i = 0; i < 10 && port_ == 0; ++i) {
      const std::string line = server_->line();
      const std::string prefix = "SERVING Sunucu aktif. 127.0.0.1:";
      if (line.starts_with(prefix)) port_ = std::stoi(line.substr(prefix.size()));
    }
    ASSERT_GT(port_, 0) << "the test server did not start";
    home_ = base_ / "root" / kUser;
  }
  void TearDown() override {
    if (server_) EXPECT_EQ(server_->signal_and_wait(SIGTERM), 0);
    fs::remove_all(base_);
  }

  std::string url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  std::string credentials() const { return std::string(kUser) + ":" + kPass; }

  fs::path base_;
  fs::path home_;
  std::unique_ptr<FixtureProcess> server_;
  int port_ = 0;
};

TEST_F(RealClients, CurlUploadsDownloadsResumesAndLists) {
  const std::string data = random_bytes(3 << 20, 1);
  write_file(base_ / "local" / "up.bin", data);
  const std::string user = credentials();

  ASSERT_EQ(run({"curl", "-sS", "--user", user, "-T", (base_ / "local" / "up.bin").string(), url("up.bin")}), 0);
  EXPECT_EQ(read_file(home_ / "up.bin"), data);

  ASSERT_EQ(run({"curl", "-sS", "--user", user, "-o", (base_ / "local" / "down.bin").string(), url("up.bin")}), 0);
  EXPECT_EQ(read_file(base_ / "local" / "down.bin"), data);

  // Resume: the local copy holds the first part; curl asks REST for the rest.
  write_file(base_ / "local" / "part.bin", data.substr(0, 1'000'000));
  ASSERT_EQ(run({"curl", "-sS", "--user", user, "-C", "-", "-o", (base_ / "local" / "part.bin").string(),
                 url("up.bin")}),
            0);
  EXPECT_EQ(read_file(base_ / "local" / "part.bin"), data);

  ASSERT_EQ(run({"curl", "-sS", "--user", user, url("")}, base_ / "local" / "list.txt"), 0);
  const std::string listing = read_file(base_ / "local" / "list.txt");
  // curl fetches listings in ASCII mode and turns CR LF into LF itself.
  EXPECT_NE(listing.find(" up.bin\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.substr(0, 1), "-");
}

TEST_F(RealClients, AsciiTypeLeavesLineEndsAsTheyAre) {
  const std::string text = "line one\r\nline two\nline three\r\n";
  write_file(home_ / "crlf.txt", text);
  // Clients convert line ends themselves in ASCII mode (curl and ftplib's
  // retrlines do), so the raw data connection is read here after TYPE A.
  const std::string script = R"(
import ftplib, sys
port, user, password, dst = sys.argv[1:]
f = ftplib.FTP()
f.connect("127.0.0.1", int(port), timeout=30)
f.login(user, password)
assert f.sendcmd("TYPE A").startswith("200")
conn = f.transfercmd("RETR crlf.txt")
data = b""
while True:
    chunk = conn.recv(65536)
    if not chunk:
        break
    data += chunk
conn.close()
f.voidresp()
open(dst, "wb").write(data)
f.quit()
)";
  ASSERT_EQ(run({"python3", "-c", script, std::to_string(port_), kUser, kPass,
                 (base_ / "local" / "crlf.txt").string()}),
            0);
  EXPECT_EQ(read_file(base_ / "local" / "crlf.txt"), text);
}

TEST_F(RealClients, LftpMirrorsANestedTreeUpAndBack) {
  const fs::path up = base_ / "local" / "tree";
  write_file(up / "big.bin", random_bytes(4 << 20, 2));
  write_file(up / "a" / "b" / "note.txt", "merhaba dünya\n");
  write_file(up / "a" / "empty.txt", "");
  write_file(up / "çğış" / "ö.txt", random_bytes(5000, 3));

  // Local names are UTF-8 whatever the locale: under the C locale lftp would
  // turn the Turkish letters into '?' before they reach the server.
  const std::string script =
      "set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 20; set ftp:passive-mode on; "
      "set file:charset UTF-8; "
      "mirror -R " + up.string() + " tree; mirror tree " + (base_ / "local" / "back").string() + "; quit";
  ASSERT_EQ(run({"lftp", "-u", std::string(kUser) + "," + kPass, "-p", std::to_string(port_), "-e", script,
                 "127.0.0.1"}),
            0);

  for (const auto& entry : fs::recursive_directory_iterator(up)) {
    const fs::path rel = fs::relative(entry.path(), up);
    ASSERT_TRUE(fs::exists(home_ / "tree" / rel)) << rel;
    ASSERT_TRUE(fs::exists(base_ / "local" / "back" / rel)) << rel;
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_file(home_ / "tree" / rel), read_file(entry.path())) << rel;
      EXPECT_EQ(read_file(base_ / "local" / "back" / rel), read_file(entry.path())) << rel;
    }
  }
}

TEST_F(RealClients, PythonFtplibStoresAndRetrievesBinary) {
  const std::string data = random_bytes(2 << 20, 4);
  write_file(base_ / "local" / "in.bin", data);
  const std::string script = R"(
import ftplib, sys
port, user, password, src, dst = sys.argv[1:]
f = ftplib.FTP()
f.connect("127.0.0.1", int(port), timeout=30)
f.login(user, password)
with open(src, "rb") as fh:
    f.storbinary("STOR py.bin", fh)
with open(dst, "wb") as fh:
    f.retrbinary("RETR py.bin", fh.write)
assert f.size("py.bin") == len(open(src, "rb").read())
f.quit()
)";
  ASSERT_EQ(run({"python3", "-c", script, std::to_string(port_), kUser, kPass, (base_ / "local" / "in.bin").string(),
                 (base_ / "local" / "out.bin").string()}),
            0);
  EXPECT_EQ(read_file(home_ / "py.bin"), data);
  EXPECT_EQ(read_file(base_ / "local" / "out.bin"), data);
}

}  // namespace
}  // namespace lumvar
