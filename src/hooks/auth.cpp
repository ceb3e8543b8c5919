/*
 * Builds one lookup map from the configured users and answers both login checks and user-detail
 * requests from it. Keys and looked-up names go through the same lower-casing, so "Ali" and "ALI"
 * reach one record. A successful login yields the stored spelling, which the detail lookup
 * lower-cases again to find the same record. Lookups take no lock, since the shared map is const.
 */
#include "hooks/auth.hpp"

#include <ostream>

#include "common/text.hpp"

namespace lumvar {

SharedUsers build_users_map(const ServerSettings& settings) {
  auto users = std::make_shared<UsersMap>();
  // Disabled users are stored too, so that a login can tell an inactive account from an unknown
  // name.
  for (const ServerUser& u : settings.users) {
    (*users)[text::to_lower(u.username)] = UserRecord{u.username, u.password, u.folder.string(), u.enabled};
  }
  return users;
}

// Login check: the typed name, lower-cased and nothing else, must name a
// stored user; an inactive user is refused before the password is looked at;
// the password must match byte for byte.
Result<std::string, ftp::AuthError> ConfigAuthenticator::authenticate(std::string_view username,
                                                                      const ftp::Credentials& creds) const {
  using ftp::AuthError;
  using ftp::AuthErrorKind;
  if (!users) return unexpected(AuthError{AuthErrorKind::BadUserName, {}});
  const auto it = users->find(text::to_lower(username));
  if (it == users->end()) return unexpected(AuthError{AuthErrorKind::BadUserName, {}});
  const UserRecord& record = it->second;
  if (!record.enabled) {
    return unexpected(AuthError{AuthErrorKind::ImplementationError, kInactiveUserMessage});
  }
  // A login without a password fails like a wrong one; testing for it first keeps the dereference
  // valid.
  if (!creds.password || *creds.password != record.password) {
    return unexpected(AuthError{AuthErrorKind::BadPassword, {}});
  }
  return record.username;
}

Result<std::shared_ptr<const ftp::UserDetail>, ftp::AuthError> ConfigUserProvider::get_user_detail(
    std::string_view account) const {
  // Stands in for a null map, so the lookup ends in UserNotFound; it must outlive `map` and `it`,
  // which refer into it.
  const UsersMap empty;
  const UsersMap& map = users ? *users : empty;
  const auto it = map.find(text::to_lower(account));
  if (it == map.end()) {
    return unexpected(ftp::AuthError{ftp::AuthErrorKind::UserNotFound, std::string(account)});
  }
  const UserRecord& record = it->second;
  return std::shared_ptr<const ftp::UserDetail>(
      std::make_shared<SessionUser>(record.username, record.home_dir, record.enabled));
}

// Entries come in the hash map's unspecified order; the password's redaction rests with the
// record's own operator<<.
std::ostream& operator<<(std::ostream& os, const UsersMap& users) {
  os << "{";
  bool first = true;
  for (const auto& [key, record] : users) {
    os << (first ? "" : ", ") << "\"" << key << "\": " << record;
    first = false;
  }
  return os << "}";
}

std::ostream& operator<<(std::ostream& os, const ConfigAuthenticator& auth) {
  os << "ConfigAuthenticator { users: ";
  if (auth.users) os << *auth.users; else os << "null";
  return os << " }";
}

std::ostream& operator<<(std::ostream& os, const ConfigUserProvider& provider) {
  os << "ConfigUserProvider { users: ";
  if (provider.users) os << *provider.users; else os << "null";
  return os << " }";
}

std::ostream& operator<<(std::ostream& os, const SessionUser& user) { return os << user.username; }

}  // namespace lumvar
