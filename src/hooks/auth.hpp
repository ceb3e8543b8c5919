#pragma once
// Login checking and user details for the FTP engine, over one read-only
// users map shared by both hooks.

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ftp/hooks.hpp"
#include "settings/settings.hpp"

namespace lumvar {

// Key: the Unicode default lower-case form of the user name. Value: the user
// with `home_dir` holding the home folder relative to the root. Immutable
// once built.
using UsersMap = std::unordered_map<std::string, UserRecord>;
using SharedUsers = std::shared_ptr<const UsersMap>;

// One entry per settings user, in order; a later equal key replaces an earlier one.
SharedUsers build_users_map(const ServerSettings& settings);

// The password-free detail of a signed-in session.
struct SessionUser final : ftp::UserDetail {
  std::string username;  // as stored, letter case kept
  std::filesystem::path home_dir;
  bool enabled = true;

  SessionUser(std::string name, std::filesystem::path home, bool active)
      : username(std::move(name)), home_dir(std::move(home)), enabled(active) {}

  bool account_enabled() const override { return enabled; }
  std::optional<std::filesystem::path> home() const override { return home_dir; }
  std::string to_string() const override { return username; }
};

inline constexpr const char* kAuthenticatorName = "LumvarFTP::ConfigAuthenticator";
inline constexpr const char* kInactiveUserMessage = "Kullanıcı pasif";

struct ConfigAuthenticator final : ftp::Authenticator {
  SharedUsers users;

  explicit ConfigAuthenticator(SharedUsers u) : users(std::move(u)) {}

  Result<std::string, ftp::AuthError> authenticate(std::string_view username,
                                                   const ftp::Credentials& creds) const override;
  bool cert_auth_sufficient(std::string_view) const override { return false; }
  std::string name() const override { return kAuthenticatorName; }
};

struct ConfigUserProvider final : ftp::UserDetailProvider {
  SharedUsers users;

  explicit ConfigUserProvider(SharedUsers u) : users(std::move(u)) {}

  Result<std::shared_ptr<const ftp::UserDetail>, ftp::AuthError> get_user_detail(
      std::string_view account) const override;
};

// Diagnostic text forms; passwords are redacted.
std::ostream& operator<<(std::ostream& os, const UsersMap& users);
std::ostream& operator<<(std::ostream& os, const ConfigAuthenticator& auth);
std::ostream& operator<<(std::ostream& os, const ConfigUserProvider& provider);
std::ostream& operator<<(std::ostream& os, const SessionUser& user);

}  // namespace lumvar
