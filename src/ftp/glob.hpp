#pragma once
// Wildcards in the last part of a listing's path ("NLST *.jpg", as mget
// sends it): which names of the folder they match.

#include <optional>
#include <string>
#include <string_view>

namespace lumvar::ftp {

// Whether `text` holds a wildcard: "*", "?" or "[".
bool has_wildcard(std::string_view text);

// Whether the name matches the pattern, as a shell matches one path
// component: "*" any run of characters, "?" any one, "[abc]", "[a-z]" one
// of a set, "[!a]" or "[^a]" one outside it; every other character (also an
// unclosed "[") stands for itself. A name beginning with "." is matched only
// by a pattern that begins with "." itself, so "*" leaves hidden entries out.
// Names never hold "/", so a match never crosses one. Bytes are compared as
// they are (a multi-byte UTF-8 character is several of them for "?").
bool glob_match(std::string_view pattern, std::string_view name);

// A path whose last part holds a wildcard, cut into the folder to list and
// the pattern; nothing when the last part holds none.
struct GlobPath {
  std::string folder;   // "/" for a pattern right below the root
  std::string pattern;  // never holds "/"
};
std::optional<GlobPath> split_glob(std::string_view path);

// What a names listing (NLST) puts before each name the pattern of
// `argument` matched: the folder part of the argument as the client wrote
// it ("pics/" for "pics/*.jpg"), so that the names it sends back can be
// fetched as they are; empty when the argument has no folder part or no
// wildcard in its last part.
std::string glob_name_prefix(std::string_view argument);

}  // namespace lumvar::ftp
