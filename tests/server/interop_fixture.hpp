#pragma once
// The headless test server in a child process for real FTP clients, and the
// small file and process helpers their tests share.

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

namespace lumvar::interop {

namespace fs = std::filesystem;
using testing::FixtureProcess;

constexpr const char* kUser = "bob";
constexpr const char* kPass = "s3cret:pw";  // a colon in the password must survive

// Runs a command (argument vector, no shell) bounded by `timeout`; returns its exit status.
inline int run(std::vector<std::string> args, const fs::path& output = "/dev/null") {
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

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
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
        "--root", (base_ / "root").string(), "--port", "0", "--passive", passive_range(), "--user",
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
    if (server_) {
      EXPECT_EQ(server_->signal_and_wait(SIGTERM), 0);
    }
    fs::remove_all(base_);
  }

  std::string url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  std::string credentials() const { return std::string(kUser) + ":" + kPass; }
  // The server's passive ports, "first-last".
  virtual std::string passive_range() const { return "42200-42239"; }

  fs::path base_;
  fs::path home_;
  std::unique_ptr<FixtureProcess> server_;
  int port_ = 0;
};

}  // namespace lumvar::interop
