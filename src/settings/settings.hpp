#pragma once
// Settings as the user typed them, their validation, and the folders they name.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "common/any_address.hpp"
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

inline constexpr const char* kDefaultBindIp = kAnyIpv4Address;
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

// Where a relative root folder text is joined. Linux: the working folder,
// the folder the program was started from. macOS: the user's home folder,
// since a program started from Finder has "/" as its working folder (and
// the window toolkit may move it into the application bundle).
enum class RootBase { WorkingFolder, HomeFolder };
#if defined(__APPLE__)
inline constexpr RootBase kRootBase = RootBase::HomeFolder;
#else
inline constexpr RootBase kRootBase = RootBase::WorkingFolder;
#endif

// The absolute root folder for a trimmed, non-empty root text: the text
// itself when it begins with a slash, otherwise joined onto `base` as typed.
Expected<std::filesystem::path> absolute_root(const std::string& root, RootBase base);

// Whether two normalised relative user folders name the same folder, or one
// lies inside the other, on a volume that ignores letter case while their
// texts say otherwise ("Ali" and "ali", "Ali" and "ali/x").
bool folders_meet_when_case_ignored(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the volume that holds (or will hold) `folder` ignores letter case:
// asked of the nearest folder on the way up that exists.
bool volume_ignores_case(const std::filesystem::path& folder);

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
