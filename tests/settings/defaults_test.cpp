/*
 * Checks the values a fresh installation starts with, and that printing them hides the password.
 * The password generator is random, so it is sampled many times and judged by shape and spread.
 * The default users are also run through validate_settings, which ties the defaults to the rules
 * that user input must meet. The root folder test changes HOME for the whole process and puts it
 * back at its end.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "settings/settings.hpp"

namespace lumvar {
namespace {

TEST(DefaultPassword, HasTheShapeOfFourDigitsFourLowerOneUpperOnePunct) {
  for (int i = 0; i < 200; ++i) {
    const std::string p = generate_default_password();
    ASSERT_EQ(p.size(), 10u) << p;
    int digits = 0, lower = 0, upper = 0, punct = 0;
    // The character functions accept only unsigned char values or EOF, so a plain negative char
    // would be undefined behaviour.
    for (unsigned char c : p) {
      digits += std::isdigit(c) != 0;
      lower += std::islower(c) != 0;
      upper += std::isupper(c) != 0;
      punct += std::ispunct(c) != 0;
    }
    EXPECT_EQ(digits, 4) << p;
    EXPECT_EQ(lower, 4) << p;
    EXPECT_EQ(upper, 1) << p;
    EXPECT_EQ(punct, 1) << p;
  }
}

TEST(DefaultPassword, DiffersBetweenCallsAndIsShuffled) {
  std::set<std::string> seen;
  std::set<std::size_t> capital_positions;
  for (int i = 0; i < 200; ++i) {
    const std::string p = generate_default_password();
    seen.insert(p);
    for (std::size_t k = 0; k < p.size(); ++k) {
      if (std::isupper(static_cast<unsigned char>(p[k]))) capital_positions.insert(k);
    }
  }
  EXPECT_EQ(seen.size(), 200u);
  // Ten positions are possible; asking for five over 200 samples leaves ample room for chance
  // while still catching a fixed place.
  EXPECT_GE(capital_positions.size(), 5u) << "the capital letter should not sit in a fixed place";
}

TEST(DefaultUsers, OneActiveUserWithAFreshPasswordThatValidates) {
  auto a = default_users();
  auto b = default_users();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].username, "lumvar");
  EXPECT_EQ(a[0].home_dir, "lumvar");
  EXPECT_TRUE(a[0].enabled);
  EXPECT_NE(a[0].password, b[0].password);
  EXPECT_TRUE(validate_settings(kDefaultBindIp, std::to_string(kDefaultPort), "/srv", a).ok());
}

TEST(DefaultRootDir, IsTheLumvarFolderOfTheHome) {
#if defined(__APPLE__)
  EXPECT_EQ(default_root_dir(), "/Users/Shared/Lumvar");
#else
  const char* old = std::getenv("HOME");
  // Copied at once, because the setenv below may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("HOME", "/home/ayse", 1);
  EXPECT_EQ(default_root_dir(), "/home/ayse/Lumvar");
  ::unsetenv("HOME");  // falls back to the password database
  // The account's real home is not known here, so only the ending and the leading slash are
  // checked.
  const std::string from_db = default_root_dir();
  EXPECT_TRUE(from_db.ends_with("/Lumvar")) << from_db;
  EXPECT_EQ(from_db.front(), '/');
  // If HOME was unset at the start, the unsetenv above has already restored that state.
  if (old) ::setenv("HOME", saved.c_str(), 1);
#endif
}

TEST(DiagnosticForms, NeverShowThePassword) {
  const UserRecord record{"ayse", "Sır-123abcD", "belgeler", true};
  std::ostringstream os;
  os << record;
  EXPECT_EQ(os.str(), "UserRecord { username: \"ayse\", password: <gizli>, home_dir: \"belgeler\", enabled: true }");

  auto settings = validate_settings("0.0.0.0", "21", "/srv", {record});
  ASSERT_TRUE(settings.ok());
  std::ostringstream all;
  // The validated settings carry their own user entries, so this second printed form has to hide
  // the password as well.
  all << *settings;
  EXPECT_EQ(all.str().find("Sır-123abcD"), std::string::npos) << all.str();
  EXPECT_NE(all.str().find("<gizli>"), std::string::npos);
}

}  // namespace
}  // namespace lumvar
