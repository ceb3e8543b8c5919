#include "ftp/glob.hpp"

namespace lumvar::ftp {
namespace {

// The last part of a path and where it starts; trailing "/" left out.
struct LastPart {
  std::string_view head;  // everything before the last part, its "/" included
  std::string_view name;
};

LastPart last_part(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Matches one "[...]" set starting at pattern[p] (the "[") against `c`.
// Sets `end` past the closing "]"; false in `closed` when there is none.
bool match_set(std::string_view pattern, std::size_t p, unsigned char c, std::size_t& end, bool& closed) {
  std::size_t i = p + 1;
  bool negate = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  bool found = false;
  bool first = true;
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    const auto lo = static_cast<unsigned char>(pattern[i]);
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      const auto hi = static_cast<unsigned char>(pattern[i + 2]);
      if (lo <= c && c <= hi) found = true;
      i += 3;
    } else {
      if (lo == c) found = true;
      ++i;
    }
  }
  closed = i < pattern.size();
  end = i + 1;
  return found != negate;
}

}  // namespace

bool has_wildcard(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

bool glob_match(std::string_view pattern, std::string_view name) {
  if (!name.empty() && name.front() == '.' && (pattern.empty() || pattern.front() != '.')) return false;
  // Iterative matching with one backtrack point: the last "*" seen and the
  // name position it has been tried against. Linear in practice, never
  // exponential, whatever the pattern.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      const char pc = pattern[p];
      if (pc == '*') {
        star = p++;
        star_n = n;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++n;
        continue;
      }
      if (pc == '[') {
        std::size_t end = 0;
        bool closed = false;
        const bool in = match_set(pattern, p, static_cast<unsigned char>(name[n]), end, closed);
        if (closed) {
          if (in) {
            p = end;
            ++n;
            continue;
          }
        } else if (name[n] == '[') {  // an unclosed "[" stands for itself
          ++p;
          ++n;
          continue;
        }
      } else if (pc == name[n]) {
        ++p;
        ++n;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    p = star + 1;
    n = ++star_n;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<GlobPath> split_glob(std::string_view path) {
  const LastPart last = last_part(path);
  if (last.name.empty() || !has_wildcard(last.name)) return std::nullopt;
  std::string_view folder = last.head;
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  return GlobPath{folder.empty() ? std::string(".") : std::string(folder), std::string(last.name)};
}

std::string glob_name_prefix(std::string_view argument) {
  const LastPart last = last_part(argument);
  if (last.name.empty() || !has_wildcard(last.name)) return {};
  return std::string(last.head);
}

}  // namespace lumvar::ftp
