#pragma once
// Texts of listings and file facts as clients see them. Times are UTC.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "storage/storage.hpp"

namespace lumvar::storage {

enum class ListFormat {
  Long,   // LIST: "drwxr-xr-x ... name\r\n"
  Names,  // NLST: "name\r\n"
  Facts,  // MLSD: "type=file;size=3;... name\r\n"
};

// Whether an entry can be listed at all: a CR or LF in its name or link
// target would end a listing line (or a reply line) early and let the rest
// pass for lines of its own, so such entries are left out of every listing.
bool listable(const EntryFacts& entry);

// One LIST line without its line end (also the STAT-with-path line).
// `now` decides whether the date shows the time or the year.
std::string format_list_line(const EntryFacts& entry, std::int64_t now);

// The facts a fact string may carry, as bits; a client may choose a subset
// (OPTS MLST).
using FactSet = unsigned;
namespace fact {
inline constexpr FactSet kType = 1;
inline constexpr FactSet kSize = 2;
inline constexpr FactSet kModify = 4;
inline constexpr FactSet kUid = 8;
inline constexpr FactSet kGid = 16;
inline constexpr FactSet kAll = kType | kSize | kModify | kUid | kGid;
}  // namespace fact

// "type=...;size=...;modify=...;unix.uid=...;unix.gid=...;", with only the
// facts in `facts`.
std::string format_facts(const EntryFacts& entry, FactSet facts = fact::kAll);

// "%Y%m%d%H%M%S" in UTC (MDTM, the modify fact).
std::string format_timestamp(std::int64_t seconds);

// Appends the lines of the listable `entries` in `format`, each ending in "\r\n".
void append_listing(std::string& out, const std::vector<EntryFacts>& entries,
                    ListFormat format, std::int64_t now);
// The same for a run of entries of a longer listing (listings sent in batches).
// `facts`: the facts of a Facts line.
void append_listing_part(std::string& out, std::span<const EntryFacts> entries,
                         ListFormat format, std::int64_t now, FactSet facts = fact::kAll);

}  // namespace lumvar::storage
