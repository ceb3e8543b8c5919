/*
 * Pins down how raw text fields become server settings: which rule fails first, the exact message,
 * and the trimmed and converted values on success. A parameter table covers the rules that need no
 * particular file system state. Separate tests cover relative roots, which depend on the working
 * folder or HOME, and volumes that ignore letter case. Both the working folder and HOME belong to
 * the whole process, so tests that change them restore them.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "support/temp_dir.hpp"

namespace lumvar {
namespace {

namespace fs = std::filesystem;

// The defaults form a valid user, so a case spells out only the field it is about.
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
  // An empty optional means the settings must be accepted; a string must match the message
  // exactly.
  std::optional<std::string> failure;  // the expected message, or nothing for success
};

// Printed and named by the title: the fields hold raw bytes (a NUL, Arabic
// digits) that would make the test's name unreadable.
void PrintTo(const ValidationCase& c, std::ostream* os) { *os << c.title; }

// GoogleTest allows only letters, digits and underscores in parameter names, so "dot-dot alone"
// becomes "dot_dot_alone". Titles must still differ after this replacement, because duplicate
// names are rejected.
std::string case_name(const ::testing::TestParamInfo<ValidationCase>& info) {
  std::string name;
  for (const char ch : std::string(info.param.title)) {
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return name;
}

class ValidationTable : public ::testing::TestWithParam<ValidationCase> {};

// Some rows break several rules at once, and the single expected message shows which check comes
// first.
TEST_P(ValidationTable, GivesTheFirstFailingRule) {
  const ValidationCase& c = GetParam();
  auto result = validate_settings(c.bind_ip, c.port, c.root, c.users);
  if (c.failure) {
    ASSERT_FALSE(result.ok()) << c.title;
    EXPECT_EQ(result.error().message, *c.failure) << c.title;
    // A broken rule is explained fully by its message. A cause is expected only where the system
    // reported an error, as with a lost working folder.
    EXPECT_FALSE(result.error().cause.has_value()) << c.title;
  } else {
    ASSERT_TRUE(result.ok()) << c.title << ": " << result.error().message;
  }
}

// A valid user list for rows about the address, port or root, so that no user rule can interfere.
const std::vector<UserRecord> kOneUser{user("ali")};

// Row order follows rule order. "port empty" also has an empty root and no users, yet the port is
// reported. The NUL row passes length 11 (nine characters, the NUL and "x"), since a plain literal
// would be cut at the NUL and look valid. In "second name empty", the blank name wins over the
// third user's empty password and the fourth's duplicate. "Işık" and "IŞIK" stay distinct because
// "I" lowers to "i", while "ı" is already lower case.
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
    case_name);

TEST(ValidateSettings, TrimsAndConvertsEveryField) {
  // The port " +021 " is trimmed, loses its plus sign and is read as decimal 21, not as octal. The
  // folder " a//b/./c/ " loses its doubled slash, its dot and its trailing slash.
  auto r = validate_settings(" 127.0.0.1\t", " +021 ", " /srv/ftp ",
                             {user(" Ali ", "  pa ss  ", " a//b/./c/ ", false), user("veli", "x", " . ")});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->bind_ip, "127.0.0.1");
  EXPECT_EQ(r->port, 21);
  EXPECT_EQ(r->root, fs::path("/srv/ftp"));
  ASSERT_EQ(r->users.size(), 2u);
  EXPECT_EQ(r->users[0].username, "Ali");
  // Only the outer spaces go; those inside a password are part of it.
  EXPECT_EQ(r->users[0].password, "pa ss");
  EXPECT_EQ(r->users[0].folder, fs::path("a/b/c"));
  EXPECT_EQ(r->users[0].home, fs::path("/srv/ftp/a/b/c"));
  EXPECT_FALSE(r->users[0].enabled);
  // A lone dot reduces to the empty folder, so this user's home is the root itself.
  EXPECT_EQ(r->users[1].folder, fs::path());
  EXPECT_EQ(r->users[1].home, fs::path("/srv/ftp"));
  EXPECT_TRUE(r->users[1].enabled);
}

TEST(ValidateSettings, PortTexts) {
  struct Case {
    const char* text;
    std::uint16_t port;
  };
  // The value decides, not the number of digits: the long row of zeros before 65535 is accepted,
  // while 65536 in the table above is refused. Zero is a valid port too.
  for (const Case& c : {Case{"+21", 21}, Case{"021", 21}, Case{"0", 0}, Case{"0080", 80}, Case{"65535", 65535},
                        Case{"00000000000000000065535", 65535}}) {
    auto r = validate_settings("0.0.0.0", c.text, "/srv", {user("a")});
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(r->port, c.port) << c.text;
  }
}

// The working folder is what the system reports once there: a folder
// reached through a symbolic link (a Mac's /tmp is /private/tmp) reads back
// as its real path, not as the text used to get there.
TEST(ValidateSettings, RelativeRootIsJoinedWithTheWorkingFolder) {
  if (kRootBase != RootBase::WorkingFolder) GTEST_SKIP() << "relative roots start at the home folder here";
  const test::TempDir temp("lumvar-cwd");
  // The working folder is shared by the whole process. It is restored before the first ASSERT,
  // since a failing ASSERT leaves the function at once and would strand later tests in a folder
  // about to be deleted.
  const fs::path before = fs::current_path();
  fs::current_path(temp.path());
  const fs::path cwd = fs::current_path();
  auto plain = validate_settings("0.0.0.0", "21", "ftp", {user("a")});
  auto tilde = validate_settings("0.0.0.0", "21", "~/ftp", {user("a", "x", "u")});
  auto dotted = validate_settings("0.0.0.0", "21", "./x/../y", {user("a")});
  fs::current_path(before);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->root, cwd / "ftp");
  ASSERT_TRUE(tilde.ok());
  // The tilde is not expanded as a shell would do; it is an ordinary folder name.
  EXPECT_EQ(tilde->root, cwd / "~/ftp");
  EXPECT_EQ(tilde->users[0].home, cwd / "~/ftp/u");
  ASSERT_TRUE(dotted.ok());
  // Path comparison goes element by element without resolving anything, so this holds only if the
  // root keeps its "." and ".." as typed, unlike a user folder, where ".." is refused.
  EXPECT_EQ(dotted->root, cwd / "./x/../y");
}

// HOME set for the length of one test.
class HomeFolder {
 public:
  explicit HomeFolder(const fs::path& home) {
    // The old value is copied before setenv, which may overwrite the storage getenv points to.
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  // Keeps an unset HOME apart from an empty one: the first is removed again, the second is set
  // back to empty.
  ~HomeFolder() {
    if (old_) ::setenv("HOME", old_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  // A copy would restore HOME a second time, perhaps in the middle of another test.
  HomeFolder(const HomeFolder&) = delete;
  HomeFolder& operator=(const HomeFolder&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST(ValidateSettings, RelativeRootStartsAtTheHomeFolderOnAMac) {
  const HomeFolder home("/Users/ayse");
  // The base is passed explicitly, so the home folder rule is exercised on every platform and not
  // just where kRootBase selects it.
  const auto joined = absolute_root("ftp", RootBase::HomeFolder);
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(*joined, fs::path("/Users/ayse/ftp"));
  // A program started from Finder has "/" as its working folder, and the
  // toolkit may have moved it into the application bundle: neither counts.
  const fs::path before = fs::current_path();
  // With "/" as the working folder, a result of "/~/ftp" would reveal that the working folder had
  // been used instead of HOME.
  fs::current_path("/");
  const auto from_root = absolute_root("~/ftp", RootBase::HomeFolder);
  fs::current_path(before);
  ASSERT_TRUE(from_root.ok());
  EXPECT_EQ(*from_root, fs::path("/Users/ayse/~/ftp"));
  // An absolute root is returned as it is, whatever the base.
  EXPECT_EQ(*absolute_root("/srv/ftp", RootBase::HomeFolder), fs::path("/srv/ftp"));
#if defined(__APPLE__)
  EXPECT_EQ(kRootBase, RootBase::HomeFolder);
  auto r = validate_settings("0.0.0.0", "21", "ftp", {user("a", "x", "u")});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->root, fs::path("/Users/ayse/ftp"));
  EXPECT_EQ(r->users[0].home, fs::path("/Users/ayse/ftp/u"));
#else
  EXPECT_EQ(kRootBase, RootBase::WorkingFolder);
#endif
}

TEST(ValidateSettings, LostWorkingFolderIsReportedWithCause) {
  if (kRootBase != RootBase::WorkingFolder) GTEST_SKIP() << "relative roots start at the home folder here";
  // Must be read while the working folder still exists; once it is removed, current_path() would
  // throw.
  const fs::path before = fs::current_path();
  const test::TempDir temp("lumvar-cwd");
  const fs::path doomed = temp / "cwd";
  fs::create_directories(doomed);
  fs::current_path(doomed);
  // POSIX systems let a process remove its own working folder, after which asking for its path
  // fails. That gives a real system error without any mock.
  fs::remove(doomed);
  auto r = validate_settings("0.0.0.0", "21", "ftp", {user("a")});
  // Run while the folder is still missing, to show that only relative roots ask for it.
  auto absolute = validate_settings("0.0.0.0", "21", "/srv", {user("a")});
  fs::current_path(before);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "çalışma klasörü alınamadı");
  ASSERT_TRUE(r.error().cause.has_value());
  // The cause is the system's own wording, so it is only required to be present.
  EXPECT_FALSE(r.error().cause->empty());
  EXPECT_EQ(r.error().display_text(), "çalışma klasörü alınamadı: " + *r.error().cause);
  EXPECT_TRUE(absolute.ok()) << "an absolute root needs no working folder";
}

// Two folders meet when ignoring case makes them equal, or puts one inside the other, though their
// plain text does not. "Ali" and "ali/x" meet, but "ali" and "ali/x" do not, because they are
// already nested as written.
TEST(CaseInsensitiveVolumes, FoldersThatMeetOnlyWhenCaseIsIgnored) {
  struct Row {
    const char* a;
    const char* b;
    bool meet;
  };
  const Row rows[] = {
      {"Ali", "ali", true},
      {"ALI", "ali", true},
      {"Ali", "ali/x", true},          // the second lies inside the first
      {"ali/X", "ali/x", true},
      {"\u015Fen", "s\u0327en", true},   // composed and decomposed "ş": one name to such a volume
      {"\u015Een", "s\u0327en", true},   // "Şen" and a decomposed "şen"
      {"ali", "ali", false},           // one folder by its text too: shared on purpose
      {"ali", "ali/x", false},
      {"Ali/x", "ali/y", false},       // side by side in one folder, not shared
      {"veli", "ali", false},
      {"", "ali", false},              // the root holds every user's folder anyway
      {"", "", false},
  };
  for (const Row& row : rows) {
    // Checked in both directions, since the order of the users must not change the answer.
    EXPECT_EQ(folders_meet_when_case_ignored(row.a, row.b), row.meet) << row.a << " / " << row.b;
    EXPECT_EQ(folders_meet_when_case_ignored(row.b, row.a), row.meet) << row.b << " / " << row.a;
  }
}

TEST(CaseInsensitiveVolumes, CaseSensitiveVolumeKeepsFoldersThatDifferInCase) {
  const test::TempDir temp("lumvar-case");
  // Whether case matters depends on the volume, not on the operating system, so the folder itself
  // is asked.
  if (volume_ignores_case(temp.path())) GTEST_SKIP() << "the temporary folder ignores letter case";
  auto r = validate_settings("0.0.0.0", "21", temp.path().string(),
                             {user("a", "x", "Ali"), user("b", "x", "ali")});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->users[1].home, temp.path() / "ali");
}

// LUMVAR_CASEFOLD_DIR names an existing folder whose volume ignores letter
// case (CI makes one: an ext4 image with case folding; a Mac's own volume).
TEST(CaseInsensitiveVolumes, FoldersThatDifferOnlyInCaseAreRefused) {
  const char* folded = std::getenv("LUMVAR_CASEFOLD_DIR");
  // An empty variable counts as unset; as a path it would name no folder to test.
  if (folded == nullptr || *folded == '\0') GTEST_SKIP() << "LUMVAR_CASEFOLD_DIR is not set";
  // If the named volume does keep case apart, the setup is wrong, and the refusals expected below
  // would not be meaningful.
  ASSERT_TRUE(volume_ignores_case(folded)) << folded;
  const fs::path root = fs::path(folded) / "not-made-yet" / "root";  // asked of the nearest existing folder
  // The clashing pair is first and third, with "veli" between them, so comparing neighbours alone
  // would miss it. The message names the two folders in list order.
  auto same = validate_settings("0.0.0.0", "21", root.string(),
                                {user("a", "x", "Ali"), user("b", "x", "veli"), user("c", "x", "ali")});
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(same.error().message,
            "Kullanıcı klasörleri yalnızca büyük/küçük harfle ayrılıyor, bu birim ise harf büyüklüğünü ayırmıyor: "
            "Ali ve ali");
  auto inside = validate_settings("0.0.0.0", "21", root.string(), {user("a", "x", "ALI"), user("b", "x", "ali/x")});
  ASSERT_FALSE(inside.ok());
  EXPECT_NE(inside.error().message.find("ALI ve ali/x"), std::string::npos) << inside.error().message;
  // Two users in one folder by its text share it on purpose, as anywhere.
  EXPECT_TRUE(validate_settings("0.0.0.0", "21", root.string(), {user("a", "x", "ali"), user("b", "x", "ali")}).ok());
  // What the refused pair would have been: one folder.
  fs::create_directories(fs::path(folded) / "Ali");
  // Made as "Ali" and found as "ali": the volume itself confirms that both users would have shared
  // one directory.
  EXPECT_TRUE(fs::exists(fs::path(folded) / "ali"));
  // Removed by hand because this folder is supplied from outside and is not a TempDir.
  fs::remove(fs::path(folded) / "Ali");
}

}  // namespace
}  // namespace lumvar
