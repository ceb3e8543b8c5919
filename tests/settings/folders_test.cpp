/*
 * Runs create_server_folders on real temporary directories and checks both the folders left on
 * disk and the error text. Settings are built through validate_settings, so folder creation gets
 * the joined home paths it would get from user input. Failures are provoked by placing a regular
 * file where a directory is needed, which works whatever rights the tests run with.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "settings/settings.hpp"
#include "support/temp_dir.hpp"

namespace lumvar {
namespace {

namespace fs = std::filesystem;

class CreateFolders : public ::testing::Test {
 protected:

  ServerSettings settings_for(const std::string& root, std::vector<UserRecord> users) {
    auto r = validate_settings("127.0.0.1", "0", root, users);
    EXPECT_TRUE(r.ok());
    return *r;
  }

  test::TempDir temp_{"lumvar-folders"};
  // Initialised from temp_, so it must stay declared after it.
  const fs::path base_ = temp_.path();
};

TEST_F(CreateFolders, CreatesRootAndEveryHomeWithParents) {
  // User b has an empty folder, so that home is the root itself and adds no directory of its own.
  const auto settings = settings_for((base_ / "deep/root").string(),
                                     {{"a", "x", "one/two", true}, {"b", "x", "", false}, {"c", "x", "pasif", false}});
  ASSERT_TRUE(create_server_folders(settings).ok());
  EXPECT_TRUE(fs::is_directory(base_ / "deep/root"));
  EXPECT_TRUE(fs::is_directory(base_ / "deep/root/one/two"));
  EXPECT_TRUE(fs::is_directory(base_ / "deep/root/pasif")) << "inactive users get their folder too";
  // Existing folders are fine.
  EXPECT_TRUE(create_server_folders(settings).ok());
}

TEST_F(CreateFolders, RootUnderARegularFileFailsWithCause) {
  // The temporary stream is closed at the end of the statement, so the file is on disk before the
  // folders are attempted.
  std::ofstream(base_ / "file") << "x";
  const fs::path root = base_ / "file/root";
  const auto settings = settings_for(root.string(), {{"a", "x", "u", true}});
  auto r = create_server_folders(settings);
  ASSERT_FALSE(r.ok());
  // The message names the whole requested root, not the "file" component that blocks it.
  EXPECT_EQ(r.error().message, root.string() + " klasörü oluşturulamadı");
  ASSERT_TRUE(r.error().cause.has_value());
  // The expected cause is taken from the standard library, as the wording of system errors differs
  // between platforms.
  EXPECT_EQ(*r.error().cause, std::make_error_code(std::errc::not_a_directory).message());
  EXPECT_EQ(r.error().display_text(), r.error().message + ": " + *r.error().cause);
}

TEST_F(CreateFolders, FirstFailingHomeStopsTheRest) {
  std::ofstream(base_ / "root-file-marker") << "x";
  // Homes are made in list order: "ok" succeeds, the second would have to lie inside a regular
  // file, and "never" must not be reached.
  const auto settings = settings_for(base_.string(), {{"a", "x", "ok", true},
                                                      {"b", "x", "root-file-marker/sub", true},
                                                      {"c", "x", "never", true}});
  auto r = create_server_folders(settings);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, (base_ / "root-file-marker/sub").string() + " kullanıcı klasörü oluşturulamadı");
  EXPECT_TRUE(r.error().cause.has_value());
  EXPECT_TRUE(fs::is_directory(base_ / "ok")) << "folders made before the failure stay";
  EXPECT_FALSE(fs::exists(base_ / "never"));
}

TEST_F(CreateFolders, InvalidUtf8InPathIsReplacedInTheMessage) {
  std::ofstream(base_ / "f") << "x";
  // The regular file "f" forces the failure, and the two bytes after the slash are not valid
  // UTF-8. Each one becomes its own U+FFFD in the message, which keeps the message valid text.
  const std::string root = (base_ / "f").string() + "/\xff\xfe";
  const auto settings = settings_for(root, {{"a", "x", "", true}});
  auto r = create_server_folders(settings);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, (base_ / "f").string() + "/\uFFFD\uFFFD klasörü oluşturulamadı");
}

}  // namespace
}  // namespace lumvar
