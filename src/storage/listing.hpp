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

// "type=...;size=...;modify=...;unix.uid=...;unix.gid=...;"
std::string format_facts(const EntryFacts& entry);

// "%Y%m%d%H%M%S" in UTC (MDTM, the modify fact).
std::string format_timestamp(std::int64_t seconds);

// Appends the lines of the listable `entries` in `format`, each ending in "\r\n".
void append_listing(std::string& out, const std::vector<EntryFacts>& entries,
                    ListFormat format, std::int64_t now);
// The same for a run of entries of a longer listing (listings sent in batches).
void append_listing_part(std::string& out, std::span<const EntryFacts> entries,
                         ListFormat format, std::int64_t now);

}  // namespace lumvar::storage
