// A fault inside one session (an exception thrown by a storage call) ends
// that session only: its connection closes, the log names the fault, and
// the server and its other sessions go on.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine_fixture.hpp"
#include "storage/fs_storage.hpp"

namespace lumvar::ftp::testing {
namespace {

// The file-system storage, except that reading an entry's facts throws.
class ThrowingStorage : public Storage {
 public:
  explicit ThrowingStorage(std::unique_ptr<Storage> inner) : inner_(std::move(inner)) {}
  std::string name() const override { return inner_->name(); }
  bool supports_restart() const override { return inner_->supports_restart(); }
  bool supports_md5() const override { return inner_->supports_md5(); }
  StorageStatus enter_home(const std::filesystem::path& home) override { return inner_->enter_home(home); }
  StorageResult<std::vector<EntryFacts>> list(std::string_view p) override { return inner_->list(p); }
  StorageResult<std::unique_ptr<FolderListing>> open_listing(std::string_view p) override {
    return inner_->open_listing(p);
  }
  StorageResult<EntryFacts> metadata(std::string_view) override { throw std::runtime_error("boom"); }
  StorageResult<UniqueFd> open_read(std::string_view p, std::uint64_t o) override { return inner_->open_read(p, o); }
  StorageResult<UniqueFd> open_write(std::string_view p, std::uint64_t o) override { return inner_->open_write(p, o); }
  StorageResult<UniqueFd> open_append(std::string_view p) override { return inner_->open_append(p); }
  StorageStatus check_dir(std::string_view p) override { return inner_->check_dir(p); }
  StorageStatus make_dir(std::string_view p) override { return inner_->make_dir(p); }
  StorageStatus remove_dir(std::string_view p) override { return inner_->remove_dir(p); }
  StorageStatus remove_file(std::string_view p) override { return inner_->remove_file(p); }
  StorageStatus rename(std::string_view f, std::string_view t) override { return inner_->rename(f, t); }
  StorageResult<std::string> md5(std::string_view p) override { return inner_->md5(p); }
  void cancel() noexcept override { inner_->cancel(); }

 private:
  std::unique_ptr<Storage> inner_;
};

class ThrowingStorageFactory : public StorageFactory {
 public:
  explicit ThrowingStorageFactory(std::filesystem::path root) : inner_(std::move(root)) {}
  StorageResult<std::unique_ptr<Storage>> open() const override {
    auto opened = inner_.open();
    if (!opened) return unexpected(opened.error());
    return std::unique_ptr<Storage>(std::make_unique<ThrowingStorage>(std::move(*opened)));
  }

 private:
  storage::FileSystemStorageFactory inner_;
};

// The harness's server and users over the throwing storage.
TestEngine faulty_engine() {
  EngineSettings config;
  config.idle_timeout = std::chrono::seconds(30);
  return TestEngine(config, [](const std::filesystem::path& root) {
    test::EngineHooks hooks;
    hooks.storage = std::make_shared<ThrowingStorageFactory>(root);
    return hooks;
  });
}

bool logged_containing(test::Recorder& r, const std::string& part) {
  for (int round = 0; round < 200; ++round) {
    for (const auto& line : r.lines())
      if (line.find(part) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SessionFault, AThrowingStorageCallEndsOnlyItsOwnSession) {
  TestEngine engine = faulty_engine();
  ASSERT_NE(engine.port(), 0);
  FtpTestClient bystander = engine.logged_in();
  FtpTestClient faulty = engine.logged_in();
  ASSERT_EQ(bystander.command("NOOP").substr(0, 4), "200 ");

  faulty.send_line("SIZE anything");
  std::string extra;
  EXPECT_TRUE(faulty.closed_by_server(&extra)) << "sent instead: " << extra;
  EXPECT_TRUE(logged_containing(engine.recorder(), "boom"));

  // The session that was already open goes on, and the server takes new ones.
  EXPECT_EQ(bystander.command("PWD"), "257 \"/\"\r\n");
  FtpTestClient newcomer = engine.logged_in();
  EXPECT_EQ(newcomer.command("NOOP").substr(0, 4), "200 ");
  // The fault is reported as an error of the faulty session only, and once.
  int reports = 0;
  for (const auto& line : engine.recorder().lines())
    if (line.find("boom") != std::string::npos) {
      ++reports;
      EXPECT_NE(line.find("trace-id="), std::string::npos) << line;
    }
  EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace lumvar::ftp::testing
