#pragma once
// Settings as the user typed them, their validation, and the folders they name.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/failure.hpp"

namespace lumvar {

// One user as edited in the window; also the value type of the login users
// map, where `home_dir` holds the home folder relative to the root.
struct UserRecord {
  std::string username;
  std::string password;
  std::string home_dir;
  bool enabled = true;
  bool operator==(const UserRecord&) const = default;
};

struct ServerUser {
  std::string username;            // trimmed
  std::string password;            // trimmed
  std::filesystem::path home;      // absolute: root, or root joined with folder
  std::filesystem::path folder;    // normalised relative access folder; empty for the root
  bool enabled = true;
};

struct ServerSettings {
  std::string bind_ip;             // trimmed; parses as IPv4 or IPv6
  std::uint16_t port = 0;
  std::filesystem::path root;      // absolute
  std::vector<ServerUser> users;   // same order as typed, inactive users included
};

inline constexpr const char* kDefaultBindIp = "0.0.0.0";
inline constexpr std::uint16_t kDefaultPort = 2121;
inline constexpr const char* kDefaultUserName = "lumvar";
inline constexpr const char* kDefaultUserFolder = "lumvar";

// The default root folder text for this platform.
std::string default_root_dir();

// A fresh random default password: four digits, four lower-case letters, one
// capital letter and one punctuation mark, in random order, drawn from the
// operating system's random source. Never a constant of the program.
std::string generate_default_password();

// The default user list: one user "lumvar" with a fresh default password.
std::vector<UserRecord> default_users();

// Validates the typed settings in a fixed order; the first failing rule's
// message is the result.
Expected<ServerSettings> validate_settings(const std::string& bind_ip, const std::string& port_text,
                                           const std::string& root_dir,
                                           const std::vector<UserRecord>& users);

// Creates the root folder, then every user's home folder, with missing parents.
Expected<Ok> create_server_folders(const ServerSettings& settings);

// Diagnostic text forms. Passwords are always written as "<gizli>".
inline constexpr const char* kRedacted = "<gizli>";
std::ostream& operator<<(std::ostream& os, const UserRecord& user);
std::ostream& operator<<(std::ostream& os, const ServerUser& user);
std::ostream& operator<<(std::ostream& os, const ServerSettings& settings);

}  // namespace lumvar
