/*
 * Checks login against an in-memory user list. The fixture validates four accounts once and builds
 * one shared map from them, which the authenticator and the user provider both read. The map's key
 * is the lower-cased name, so a typed name finds its record in another case, while the answer
 * carries the stored spelling. That stored name is then what the provider takes to produce the
 * session's user with home and enabled flag. The last test pins the lower-casing that the keys
 * rest on.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "hooks/auth.hpp"

namespace lumvar {
namespace {

using ftp::AuthErrorKind;

ServerSettings make_settings(std::vector<UserRecord> users) {
  auto r = validate_settings("127.0.0.1", "0", "/srv/ftp", users);
  EXPECT_TRUE(r.ok()) << r.error().message;
  return *r;
}

// Each test gets a fresh fixture. " Veli " is the inactive account and has spaces around its name
// and password; "ΟΔΥΣΣΕΥΣ" brings in the Greek final sigma.
class Login : public ::testing::Test {
 protected:
  Login()
      : users_(build_users_map(make_settings({{"Ayşe", "Gizli 1", "ayse", true},
                                              {"Işık", "p", "", true},
                                              {" Veli ", "  v  ", "v/x", false},
                                              {"ΟΔΥΣΣΕΥΣ", "s", "", true}}))),
        auth_(users_),
        provider_(users_) {}

  // Declared before the two objects built from it: members are initialised in declaration order,
  // so the map must come first.
  SharedUsers users_;
  ConfigAuthenticator auth_;
  ConfigUserProvider provider_;
};

// Spaces around the name and password are gone by the time the map is built: " Veli " with "  v  "
// is stored as "Veli" with "v". The homes come out as the text given, "ayse" and "v/x".
TEST_F(Login, UsersMapIsKeyedByLowerCaseNameWithAbsoluteHomes) {
  ASSERT_EQ(users_->size(), 4u);
  EXPECT_EQ(users_->at("ayşe"), (UserRecord{"Ayşe", "Gizli 1", "ayse", true}));
  EXPECT_EQ(users_->at("işık"), (UserRecord{"Işık", "p", "", true}));
  EXPECT_EQ(users_->at("veli"), (UserRecord{"Veli", "v", "v/x", false}));
  EXPECT_EQ(users_->count("οδυσσευς"), 1u) << "a word-final capital sigma becomes final sigma";
}

// The second record is added after validation, so build_users_map itself meets "a" and "A". Both
// lower to the key "a", and the record later in the list wins, leaving password "2".
TEST_F(Login, LaterUserWithSameKeyReplacesEarlier) {
  ServerSettings s = make_settings({{"a", "1", "", true}});
  s.users.push_back(s.users[0]);
  s.users[1].username = "A";
  s.users[1].password = "2";
  auto map = build_users_map(s);
  ASSERT_EQ(map->size(), 1u);
  EXPECT_EQ(map->at("a").password, "2");
}

struct LoginCase {
  const char* typed;
  std::optional<std::string> password;
  std::optional<std::string> account;  // success: the stored name
  // Read for failing rows alone; a row with an account leaves it at the default.
  AuthErrorKind error = AuthErrorKind::BadUserName;
};

// For the inactive user the flag outweighs the password: "v", "  v  " and no password at all give
// the same error, whereas an active user without a password gets BadPassword.
TEST_F(Login, Outcomes) {
  const std::vector<LoginCase> cases{
      {"Ayşe", "Gizli 1", "Ayşe"},
      {"AYŞE", "Gizli 1", "Ayşe"},
      {"ayşe", "Gizli 1", "Ayşe"},
      {"aYşE", "Gizli 1", "Ayşe"},
      {"Işık", "p", "Işık"},
      {"IŞIK", "p", std::nullopt, AuthErrorKind::BadUserName},  // işik is not i̇şık
      {"ışık", "p", std::nullopt, AuthErrorKind::BadUserName},  // dotless ı stays
      {"odysseus", "s", std::nullopt, AuthErrorKind::BadUserName},
      {"οδυσσευς", "s", "ΟΔΥΣΣΕΥΣ"},
      {"Ayşe ", "Gizli 1", std::nullopt, AuthErrorKind::BadUserName},  // no trimming at login
      {"nobody", "x", std::nullopt, AuthErrorKind::BadUserName},
      {"ayşe", "gizli 1", std::nullopt, AuthErrorKind::BadPassword},  // case matters
      {"ayşe", "Gizli 1 ", std::nullopt, AuthErrorKind::BadPassword},  // spaces count
      {"ayşe", "", std::nullopt, AuthErrorKind::BadPassword},
      {"ayşe", std::nullopt, std::nullopt, AuthErrorKind::BadPassword},  // PASS without argument
      {"veli", "v", std::nullopt, AuthErrorKind::ImplementationError},  // right password, inactive
      {"VELI", std::nullopt, std::nullopt, AuthErrorKind::ImplementationError},
      {"veli", "  v  ", std::nullopt, AuthErrorKind::ImplementationError},
  };
  for (const LoginCase& c : cases) {
    auto r = auth_.authenticate(c.typed, ftp::Credentials{c.password, "127.0.0.1"});
    if (c.account) {
      // ASSERT ends the test here, because the next line reads the value that a failed result does
      // not hold.
      ASSERT_TRUE(r.ok()) << c.typed;
      EXPECT_EQ(*r, *c.account) << c.typed;
    } else {
      ASSERT_FALSE(r.ok()) << c.typed;
      EXPECT_EQ(r.error().kind, c.error) << c.typed;
      if (c.error == AuthErrorKind::ImplementationError) {
        EXPECT_EQ(r.error().message, "Kullanıcı pasif");
      }
    }
  }
}

TEST_F(Login, InactivePasswordOfTheTrimmedFormStillFailsAsInactive) {
  // Trimmed password, right one: still the inactive answer, never success.
  auto r = auth_.authenticate("Veli", ftp::Credentials{"v", ""});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, AuthErrorKind::ImplementationError);
}

TEST_F(Login, FixedAnswers) {
  EXPECT_FALSE(auth_.cert_auth_sufficient("ayşe"));
  EXPECT_EQ(auth_.name(), "LumvarFTP::ConfigAuthenticator");
}

// Follows the order of a real login: the name returned by authenticate, not the typed "AYŞE", goes
// to the provider. An inactive account still has a detail, with its flag off, while an unknown
// name is an error whose message is that name.
TEST_F(Login, UserDetailCarriesStoredNameHomeAndFlag) {
  auto account = auth_.authenticate("AYŞE", ftp::Credentials{"Gizli 1", ""});
  ASSERT_TRUE(account.ok());
  auto detail = provider_.get_user_detail(*account);
  ASSERT_TRUE(detail.ok());
  EXPECT_EQ((*detail)->to_string(), "Ayşe");
  EXPECT_TRUE((*detail)->account_enabled());
  EXPECT_EQ((*detail)->home(), std::filesystem::path("ayse"));

  auto inactive = provider_.get_user_detail("Veli");
  ASSERT_TRUE(inactive.ok());
  EXPECT_FALSE((*inactive)->account_enabled());

  auto missing = provider_.get_user_detail("Zeynep");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, AuthErrorKind::UserNotFound);
  EXPECT_EQ(missing.error().message, "Zeynep");
}

// The printed forms keep the user names readable and put "<gizli>" where a password would stand.
TEST_F(Login, DiagnosticFormsRedactPasswords) {
  std::ostringstream a, p;
  a << auth_;
  p << provider_;
  for (const std::string& s : {a.str(), p.str()}) {
    EXPECT_EQ(s.find("Gizli 1"), std::string::npos) << s;
    EXPECT_NE(s.find("<gizli>"), std::string::npos) << s;
    EXPECT_NE(s.find("\"Ayşe\""), std::string::npos) << s;
  }
  EXPECT_TRUE(a.str().starts_with("ConfigAuthenticator { users: {"));
  EXPECT_TRUE(p.str().starts_with("ConfigUserProvider { users: {"));
  std::ostringstream u;
  u << SessionUser("Ayşe", "/srv", true);
  EXPECT_EQ(u.str(), "Ayşe");
}

TEST(LowerCase, FullDefaultMappingNotTurkish) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"AYŞE", "ayşe"}, Case{"Ayşe", "ayşe"}, Case{"IŞIK", "işik"},
                        Case{"Işık", "işık"}, Case{"İ", "i\u0307"}, Case{"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},
                        Case{"Σ", "σ"}, Case{"ΣΑ Σ", "σα σ"}}) {
    EXPECT_EQ(text::to_lower(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace lumvar
