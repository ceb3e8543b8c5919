#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "support/temp_dir.hpp"

namespace lumvar {
namespace {

namespace fs = std::filesystem;

UserRecord user(std::string name, std::string password = "secret", std::string folder = "",
                bool enabled = true) {
  return UserRecord{std::move(name), std::move(password), std::move(folder), enabled};
}

struct ValidationCase {
  const char* title;
  std::string bind_ip;
  std::string port;
  std::string root;
  std::vector<UserRecord> users;
  std::optional<std::string> failure;  // the expected message, or nothing for success
};

class ValidationTable : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidationTable, GivesTheFirstFailingRule) {
  const ValidationCase& c = GetParam();
  auto result = validate_settings(c.bind_ip, c.port, c.root, c.users);
  if (c.failure) {
    ASSERT_FALSE(result.ok()) << c.title;
    EXPECT_EQ(result.error().message, *c.failure) << c.title;
    EXPECT_FALSE(result.error().cause.has_value()) << c.title;
  } else {
    ASSERT_TRUE(result.ok()) << c.title << ": " << result.error().message;
  }
}

const std::vector<UserRecord> kOneUser{user("ali")};

INSTANTIATE_TEST_SUITE_P(
    Rules, ValidationTable,
    ::testing::Values(
        // Rule 1-2: listen address.
        ValidationCase{"empty address", "", "21", "/srv", kOneUser, "Dinleme adresi boş olamaz."},
        ValidationCase{"blank address", " \t\u00a0", "21", "/srv", kOneUser, "Dinleme adresi boş olamaz."},
        ValidationCase{"host name", "localhost", "21", "/srv", kOneUser, "Geçersiz dinleme adresi: localhost"},
        ValidationCase{"trimmed in message", "  localhost ", "21", "/srv", kOneUser,
                       "Geçersiz dinleme adresi: localhost"},
        ValidationCase{"address with port", "127.0.0.1:21", "21", "/srv", kOneUser,
                       "Geçersiz dinleme adresi: 127.0.0.1:21"},
        ValidationCase{"bracketed IPv6", "[::1]", "21", "/srv", kOneUser, "Geçersiz dinleme adresi: [::1]"},
        ValidationCase{"short IPv4", "10.1", "21", "/srv", kOneUser, "Geçersiz dinleme adresi: 10.1"},
        ValidationCase{"IPv4 out of range", "256.0.0.1", "21", "/srv", kOneUser,
                       "Geçersiz dinleme adresi: 256.0.0.1"},
        ValidationCase{"address with NUL", std::string("127.0.0.1\0x", 11), "21", "/srv", kOneUser,
                       "Geçersiz dinleme adresi: " + std::string("127.0.0.1\0x", 11)},
        ValidationCase{"IPv6 loopback", "::1", "21", "/srv", kOneUser, std::nullopt},
        ValidationCase{"IPv6 full", "fe80::1:2:3:4", "21", "/srv", kOneUser, std::nullopt},
        ValidationCase{"IPv4 with spaces", " 127.0.0.1 ", "21", "/srv", kOneUser, std::nullopt},
        // Rule 3: port, reported before the root and the users.
        ValidationCase{"port empty", "0.0.0.0", "", "", {}, "Geçersiz port: "},
        ValidationCase{"port plus only", "0.0.0.0", "+", "/srv", kOneUser, "Geçersiz port: +"},
        ValidationCase{"port double plus", "0.0.0.0", "++1", "/srv", kOneUser, "Geçersiz port: ++1"},
        ValidationCase{"port minus", "0.0.0.0", "-1", "/srv", kOneUser, "Geçersiz port: -1"},
        ValidationCase{"port too big", "0.0.0.0", "65536", "/srv", kOneUser, "Geçersiz port: 65536"},
        ValidationCase{"port huge", "0.0.0.0", "99999999999999999999", "/srv", kOneUser,
                       "Geçersiz port: 99999999999999999999"},
        ValidationCase{"port with letter", "0.0.0.0", " 21a ", "/srv", kOneUser, "Geçersiz port: 21a"},
        ValidationCase{"port inner space", "0.0.0.0", "2 1", "/srv", kOneUser, "Geçersiz port: 2 1"},
        ValidationCase{"port arabic digits", "0.0.0.0", "\u0662\u0661", "/srv", kOneUser,
                       "Geçersiz port: \u0662\u0661"},
        ValidationCase{"port max", "0.0.0.0", "65535", "/srv", kOneUser, std::nullopt},
        // Rule 4.
        ValidationCase{"root empty", "0.0.0.0", "21", "  ", kOneUser, "Ana klasör boş olamaz."},
        // Rule 6.
        ValidationCase{"no users", "0.0.0.0", "21", "/srv", {}, "En az bir kullanıcı olmalı."},
        // Rule 7.1-7.4, in list order.
        ValidationCase{"empty name", "0.0.0.0", "21", "/srv", {user("  ")}, "Kullanıcı adı boş olamaz."},
        ValidationCase{"second name empty wins over later faults", "0.0.0.0", "21", "/srv",
                       {user("ali"), user(""), user("veli", ""), user("ali")},
                       "Kullanıcı adı boş olamaz."},
        ValidationCase{"duplicate by case", "0.0.0.0", "21", "/srv", {user("Ali"), user("ali")},
                       "Aynı kullanıcı adı birden fazla kez kullanılamaz: ali"},
        ValidationCase{"duplicate by spaces", "0.0.0.0", "21", "/srv", {user("ali"), user(" ali  ")},
                       "Aynı kullanıcı adı birden fazla kez kullanılamaz: ali"},
        ValidationCase{"duplicate Turkish letters", "0.0.0.0", "21", "/srv", {user("Ayşe"), user("AYŞE")},
                       "Aynı kullanıcı adı birden fazla kez kullanılamaz: AYŞE"},
        ValidationCase{"I and dotted i are different keys", "0.0.0.0", "21", "/srv",
                       {user("Işık"), user("IŞIK")}, std::nullopt},
        ValidationCase{"duplicate inactive counts", "0.0.0.0", "21", "/srv",
                       {user("ali", "x", "", false), user("ALI")},
                       "Aynı kullanıcı adı birden fazla kez kullanılamaz: ALI"},
        ValidationCase{"blank password", "0.0.0.0", "21", "/srv", {user(" veli ", "   ")},
                       "Şifre boş olamaz: veli"},
        ValidationCase{"inactive user empty password", "0.0.0.0", "21", "/srv", {user("veli", "", "", false)},
                       "Şifre boş olamaz: veli"},
        ValidationCase{"absolute folder", "0.0.0.0", "21", "/srv", {user("ali", "x", "/a")},
                       "Kullanıcı klasörü göreli yol olmalı."},
        ValidationCase{"dot-dot inside", "0.0.0.0", "21", "/srv", {user("ali", "x", "a/../b")},
                       "Kullanıcı klasöründe '..' kullanılamaz."},
        ValidationCase{"dot then dot-dot", "0.0.0.0", "21", "/srv", {user("ali", "x", "./..")},
                       "Kullanıcı klasöründe '..' kullanılamaz."},
        ValidationCase{"dot-dot alone", "0.0.0.0", "21", "/srv", {user("ali", "x", " .. ")},
                       "Kullanıcı klasöründe '..' kullanılamaz."},
        ValidationCase{"absolute then dot-dot", "0.0.0.0", "21", "/srv", {user("ali", "x", "/../a")},
                       "Kullanıcı klasörü göreli yol olmalı."},
        ValidationCase{"dot-dot-dot is a name", "0.0.0.0", "21", "/srv", {user("ali", "x", "...")},
                       std::nullopt}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(ValidateSettings, TrimsAndConvertsEveryField) {
  auto r = validate_settings(" 127.0.0.1\t", " +021 ", " /srv/ftp ",
                             {user(" Ali ", "  pa ss  ", " a//b/./c/ ", false), user("veli", "x", " . ")});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->bind_ip, "127.0.0.1");
  EXPECT_EQ(r->port, 21);
  EXPECT_EQ(r->root, fs::path("/srv/ftp"));
  ASSERT_EQ(r->users.size(), 2u);
  EXPECT_EQ(r->users[0].username, "Ali");
  EXPECT_EQ(r->users[0].password, "pa ss");
  EXPECT_EQ(r->users[0].folder, fs::path("a/b/c"));
  EXPECT_EQ(r->users[0].home, fs::path("/srv/ftp/a/b/c"));
  EXPECT_FALSE(r->users[0].enabled);
  EXPECT_EQ(r->users[1].folder, fs::path());
  EXPECT_EQ(r->users[1].home, fs::path("/srv/ftp"));
  EXPECT_TRUE(r->users[1].enabled);
}

TEST(ValidateSettings, PortTexts) {
  struct Case {
    const char* text;
    std::uint16_t port;
  };
  for (const Case& c : {Case{"+21", 21}, Case{"021", 21}, Case{"0", 0}, Case{"0080", 80}, Case{"65535", 65535},
                        Case{"00000000000000000065535", 65535}}) {
    auto r = validate_settings("0.0.0.0", c.text, "/srv", {user("a")});
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(r->port, c.port) << c.text;
  }
}

TEST(ValidateSettings, RelativeRootIsJoinedWithTheWorkingFolder) {
  const fs::path before = fs::current_path();
  fs::current_path("/tmp");
  auto plain = validate_settings("0.0.0.0", "21", "ftp", {user("a")});
  auto tilde = validate_settings("0.0.0.0", "21", "~/ftp", {user("a", "x", "u")});
  auto dotted = validate_settings("0.0.0.0", "21", "./x/../y", {user("a")});
  fs::current_path(before);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->root, fs::path("/tmp/ftp"));
  ASSERT_TRUE(tilde.ok());
  EXPECT_EQ(tilde->root, fs::path("/tmp/~/ftp"));
  EXPECT_EQ(tilde->users[0].home, fs::path("/tmp/~/ftp/u"));
  ASSERT_TRUE(dotted.ok());
  EXPECT_EQ(dotted->root, fs::path("/tmp/./x/../y"));
}

TEST(ValidateSettings, LostWorkingFolderIsReportedWithCause) {
  const fs::path before = fs::current_path();
  const test::TempDir temp("lumvar-cwd");
  const fs::path doomed = temp / "cwd";
  fs::create_directories(doomed);
  fs::current_path(doomed);
  fs::remove(doomed);
  auto r = validate_settings("0.0.0.0", "21", "ftp", {user("a")});
  auto absolute = validate_settings("0.0.0.0", "21", "/srv", {user("a")});
  fs::current_path(before);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "çalışma klasörü alınamadı");
  ASSERT_TRUE(r.error().cause.has_value());
  EXPECT_FALSE(r.error().cause->empty());
  EXPECT_EQ(r.error().alternate(), "çalışma klasörü alınamadı: " + *r.error().cause);
  EXPECT_TRUE(absolute.ok()) << "an absolute root needs no working folder";
}

}  // namespace
}  // namespace lumvar
