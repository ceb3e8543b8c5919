/*
 * Turns typed settings into checked ones and creates the folders they name. `validate_settings`
 * trims each text, stops at the first broken rule and otherwise returns settings whose root and
 * homes are ready for `create_server_folders`, which should run only on such a result. Users are
 * checked one by one against those already accepted, so a clash is reported at the later of the
 * two. The stream operators at the end print the same records with passwords masked.
 */
#include "settings/settings.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include <fmt/core.h>

#include "common/text.hpp"
#include "common/os_random.hpp"
#include "common/path_rules.hpp"
#include "common/platform.hpp"

namespace lumvar {
namespace {

// The home folder from HOME, else from the password database.
std::string user_home_folder() {
  // A HOME that is set but empty counts as missing and falls through to the password database.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // sysconf gives -1 when the system states no limit; 16384 bytes are used then.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    // `pw_dir` points into `buffer`, so it is copied into the returned string before the buffer
    // goes.
    return found->pw_dir;
  }
  // Empty means no home is known: `default_root_dir` then falls back to a relative name, while
  // `absolute_root` reports a failure.
  return {};
}

// Dotted-decimal IPv4 or standard IPv6 text, nothing else.
bool is_ip_address(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;  // inet_pton would stop at it
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return true;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

// An optional single '+', then one or more ASCII digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Only one sign is dropped, so "+2121" gives 2121, while "++2121" fails at the second plus and a
  // lone "+" is left empty and refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so `value` never passes 65535 * 10 + 9 and cannot overflow,
    // however long the text. "65536" goes from 6553 to 65536 and is refused here; "0" passes as
    // port 0.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// For messages only: the conversion may lose bytes, so the result must not be used to open a
// folder.
std::string path_text(const std::filesystem::path& p) { return text::utf8_lossy(p.native()); }

}  // namespace

std::string default_root_dir() {
#if defined(__APPLE__)
  return "/Users/Shared/Lumvar";
#else
  std::string home = user_home_folder();
  if (home.empty()) return "Lumvar";  // joined with the working folder when validated
  return (std::filesystem::path(home) / "Lumvar").string();
#endif
}

std::string generate_default_password() {
  static constexpr std::string_view kDigits = "0123456789";
  static constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
  static constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static constexpr std::string_view kPunct = "!#$%*+-=?@";
  auto pick = [](std::string_view set) { return set[os_random_below(static_cast<std::uint32_t>(set.size()))]; };

  std::string password;
  // Drawing a fixed number from each set guarantees that every kind is present; the shuffle below
  // only moves the ten characters.
  for (int i = 0; i < 4; ++i) password += pick(kDigits);
  for (int i = 0; i < 4; ++i) password += pick(kLower);
  password += pick(kUpper);
  password += pick(kPunct);
  // Fisher-Yates with the same random source, so the positions are not guessable either.
  for (std::size_t i = password.size() - 1; i > 0; --i) {
    // The partner is drawn from 0 to i inclusive, so a character may stay where it is. Leaving i
    // out would make some orders impossible.
    std::swap(password[i], password[os_random_below(static_cast<std::uint32_t>(i + 1))]);
  }
  return password;
}

std::vector<UserRecord> default_users() {
  return {UserRecord{kDefaultUserName, generate_default_password(), kDefaultUserFolder, true}};
}

Expected<ServerSettings> validate_settings(const std::string& bind_ip, const std::string& port_text,
                                           const std::string& root_dir,
                                           const std::vector<UserRecord>& users) {
  namespace fs = std::filesystem;
  ServerSettings out;

  out.bind_ip = text::trim(bind_ip);
  if (out.bind_ip.empty()) return unexpected(Failure::of("Dinleme adresi boş olamaz."));
  if (!is_ip_address(out.bind_ip)) {
    return unexpected(Failure::of(fmt::format("Geçersiz dinleme adresi: {}", out.bind_ip)));
  }

  const std::string port = text::trim(port_text);
  const auto port_number = parse_port(port);
  if (!port_number) return unexpected(Failure::of(fmt::format("Geçersiz port: {}", port)));
  out.port = *port_number;

  const std::string root = text::trim(root_dir);
  if (root.empty()) return unexpected(Failure::of("Ana klasör boş olamaz."));
  auto absolute = absolute_root(root, kRootBase);
  if (!absolute.ok()) return unexpected(std::move(absolute.error()));
  // Set before the users are read, since their homes and the letter-case check both build on it.
  out.root = std::move(*absolute);

  if (users.empty()) return unexpected(Failure::of("En az bir kullanıcı olmalı."));

  std::unordered_set<std::string> seen;
  for (const UserRecord& record : users) {
    ServerUser user;
    user.username = text::trim(record.username);
    if (user.username.empty()) return unexpected(Failure::of("Kullanıcı adı boş olamaz."));
    // Keyed by the trimmed, lower-cased name, so "Ali" and " ali " clash. Inactive users count
    // too, and the message shows the later spelling.
    if (!seen.insert(text::to_lower(user.username)).second) {
      return unexpected(
          Failure::of(fmt::format("Aynı kullanıcı adı birden fazla kez kullanılamaz: {}", user.username)));
    }
    user.password = text::trim(record.password);
    if (user.password.empty()) {
      return unexpected(Failure::of(fmt::format("Şifre boş olamaz: {}", user.username)));
    }

    // The access folder must stay below the root: relative, and without "..".
    const std::string folder = text::trim(record.home_dir);
    // Joining an absolute path with `/` would discard the root and put the home outside it.
    if (!folder.empty() && folder.front() == '/') {
      return unexpected(Failure::of("Kullanıcı klasörü göreli yol olmalı."));
    }
    for (const std::string_view part : path_components(folder)) {
      if (part == "..") return unexpected(Failure::of("Kullanıcı klasöründe '..' kullanılamaz."));
      user.folder /= std::string(part);
    }
    // An empty folder takes the root as it is, because joining an empty path would add a trailing
    // slash.
    user.home = user.folder.empty() ? out.root : out.root / user.folder;
    user.enabled = record.enabled;
    // Folders apart by their text but one folder on a volume that ignores
    // letter case would let two users share files unawares. The volume is
    // asked only when such a pair exists.
    for (const ServerUser& earlier : out.users) {
      if (folders_meet_when_case_ignored(earlier.folder, user.folder) && volume_ignores_case(out.root)) {
        return unexpected(Failure::of(fmt::format(
            "Kullanıcı klasörleri yalnızca büyük/küçük harfle ayrılıyor, bu birim ise harf büyüklüğünü ayırmıyor: {} ve {}",
            path_text(earlier.folder), path_text(user.folder))));
      }
    }
    // Added only after the comparison above, so a user is never compared with itself and each pair
    // is looked at once.
    out.users.push_back(std::move(user));
  }
  return out;
}

Expected<std::filesystem::path> absolute_root(const std::string& root, RootBase base) {
  namespace fs = std::filesystem;
  if (!root.empty() && root.front() == '/') return fs::path(root);
  // No tilde expansion and no normalisation: the text is joined as typed.
  if (base == RootBase::HomeFolder) {
    const std::string home = user_home_folder();
    // A relative home would make the root relative as well, breaking the promise of an absolute
    // result.
    if (home.empty() || home.front() != '/') return unexpected(Failure::of("ev klasörü alınamadı"));
    return fs::path(home) / root;
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return unexpected(Failure::with_cause("çalışma klasörü alınamadı", ec));
  return cwd / root;
}

// Walks both paths component by component. "Ali" and "ali/x" agree once folded but differ in text,
// and the first path ends, so the answer is true. "Ali" and "Ali/x" nest by their text already, so
// it is false; "Ali/x" and "ali/y" part at the second component, also false.
bool folders_meet_when_case_ignored(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ia = a.begin(), ib = b.begin();
  // Stays true when either folder is empty, since the loop never runs; a user at the root
  // therefore never counts as a clash.
  bool same_text = true;
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    if (text::case_fold_key(ia->native()) != text::case_fold_key(ib->native())) return false;
    same_text = same_text && *ia == *ib;
  }
  // One is the other, or lies inside it, once case is ignored; the root
  // itself (an empty folder) is every user's ancestor by its text too.
  const bool reached_end = ia == a.end() || ib == b.end();
  return reached_end && !same_text;
}

bool volume_ignores_case(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    // With `ec` given, a missing or unreadable folder does not throw; it reads as no directory and
    // the climb goes on.
    if (std::filesystem::is_directory(p, ec)) return platform::folder_ignores_case(p.c_str());
    // The parent of "/" is "/" itself, so without this the loop would never end there.
    if (p == p.parent_path()) break;
  }
  return false;
}

// A folder that already exists is no error, so this can run at every start. The first failure ends
// it, and folders made before that stay.
Expected<Ok> create_server_folders(const ServerSettings& settings) {
  std::error_code ec;
  std::filesystem::create_directories(settings.root, ec);
  if (ec) {
    return unexpected(
        Failure::with_cause(fmt::format("{} klasörü oluşturulamadı", path_text(settings.root)), ec));
  }
  for (const ServerUser& user : settings.users) {
    std::filesystem::create_directories(user.home, ec);
    if (ec) {
      return unexpected(Failure::with_cause(
          fmt::format("{} kullanıcı klasörü oluşturulamadı", path_text(user.home)), ec));
    }
  }
  return Ok{};
}

std::ostream& operator<<(std::ostream& os, const UserRecord& user) {
  return os << "UserRecord { username: \"" << user.username << "\", password: " << kRedacted
            << ", home_dir: \"" << user.home_dir << "\", enabled: " << (user.enabled ? "true" : "false")
            << " }";
}

std::ostream& operator<<(std::ostream& os, const ServerUser& user) {
  // `home` and `folder` get no quotes here because streaming a path adds its own.
  return os << "ServerUser { username: \"" << user.username << "\", password: " << kRedacted
            << ", home: " << user.home << ", folder: " << user.folder
            << ", enabled: " << (user.enabled ? "true" : "false") << " }";
}

std::ostream& operator<<(std::ostream& os, const ServerSettings& settings) {
  os << "ServerSettings { bind_ip: \"" << settings.bind_ip << "\", port: " << settings.port
     << ", root: " << settings.root << ", users: [";
  for (std::size_t i = 0; i < settings.users.size(); ++i) {
    os << (i ? ", " : "") << settings.users[i];
  }
  return os << "] }";
}

}  // namespace lumvar
