#pragma once
// The headless test server in a child process for real FTP clients.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace lumvar::interop {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

constexpr const char* kUser = "bob";
constexpr const char* kPass = "s3cret:pw";  // a colon in the password must survive

// Runs a client (argument vector, no shell) to its end, bounded; its exit status.
inline int run(const std::vector<std::string>& args, const fs::path& output = "/dev/null") {
  return test::run_to_end(args, output);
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
    fs::create_directories(base_ / "local");
    server_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        LUMVAR_TEST_SERVER, "--root", (base_ / "root").string(), "--port", "0", "--passive", passive_range(),
        "--user", std::string(kUser) + ":" + kPass + ":" + kUser});
    // The start-up lines come first, the announcement with the port last.
    const std::string prefix = "SERVING Sunucu aktif. 127.0.0.1:";
    for (int i = 0; i < 10 && port_ == 0; ++i) {
      const auto line = server_->line();
      if (!line) break;
      if (line->starts_with(prefix)) port_ = std::stoi(line->substr(prefix.size()));
    }
    ASSERT_GT(port_, 0) << "the test server did not start";
    home_ = base_ / "root" / kUser;
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->signal_and_wait(SIGTERM).value_or(-1), 0);
    }
  }

  std::string url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  std::string credentials() const { return std::string(kUser) + ":" + kPass; }
  // The server's passive ports, "first-last".
  virtual std::string passive_range() const { return "42200-42239"; }

  test::TempDir base_{"lumvar-interop"};
  fs::path home_;
  std::unique_ptr<test::ChildProcess> server_;
  int port_ = 0;
};

}  // namespace lumvar::interop
