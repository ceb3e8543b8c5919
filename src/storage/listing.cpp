/*
 * Turns entry facts into the lines and fact strings that clients receive. append_listing_part
 * walks a run of entries, leaves out those that listable refuses and writes the rest in the chosen
 * format; format_list_line and format_facts use the same helpers for a single entry. Dates go
 * through utc_time, which works by integer arithmetic alone. Nothing is kept between calls, so a
 * long listing can be built batch by batch into one string or several.
 */
#include "storage/listing.hpp"

#include <fmt/format.h>

#include <string_view>

#include "common/text.hpp"

namespace lumvar::storage {
namespace {

// English abbreviations, whatever the process locale says.
constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct UtcTime {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;
  unsigned hour;
  unsigned minute;
  unsigned second;
};

// Rounds towards negative infinity, where plain division rounds towards zero. Times before 1970
// need this: for second -1 the day is -1, not 0, which leaves 86399 seconds, or 23:59:59 on 31
// December 1969. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Proleptic Gregorian calendar from days since 1970-01-01, without gmtime
// (no time-zone or locale state, and cheap enough for huge listings).
UtcTime utc_time(std::int64_t seconds) {
  const std::int64_t days = floor_div(seconds, 86400);
  const std::int64_t secs = seconds - days * 86400;
  // Counts days from 1 March of year 0 instead, so that a leap day falls at the very end of a
  // counted year and shifts no later month.
  const std::int64_t z = days + 719468;
  // The calendar repeats every 400 years, which is 146097 days; flooring keeps `doe` within
  // 0..146096 for negative days too.
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. For 1970-01-01, `doe` is 135080, so this gives
  // (135080 - 92 + 3 - 0) / 365 = 369, and `doy` becomes 306.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and every five of them from there span 153 days. Day 306 gives
  // month 10, which is January, and day 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began in March, so they belong to the next calendar
  // year: 369 + 4 * 400 + 1 = 1970.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day, static_cast<unsigned>(secs / 3600),
          static_cast<unsigned>(secs % 3600 / 60), static_cast<unsigned>(secs % 60)};
}

void append_text(std::string& out, std::string_view s) {
  if (text::is_ascii(s) || text::is_valid_utf8(s)) {
    out.append(s);
  } else {
    out.append(text::utf8_lossy(s));
  }
}

// Decimal `value` right-aligned in `width` (written whole when wider).
void append_right(std::string& out, std::uint64_t value, std::size_t width) {
  const fmt::format_int digits(value);
  if (digits.size() < width) out.append(width - digits.size(), ' ');
  out.append(digits.data(), digits.size());
}

void append_two_digits(std::string& out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

char type_char(EntryType type) {
  switch (type) {
    case EntryType::Folder:
      return 'd';
    case EntryType::Symlink:
      return 'l';
    case EntryType::Fifo:
      return 'p';
    case EntryType::Socket:
      return 's';
    case EntryType::CharDevice:
      return 'c';
    case EntryType::BlockDevice:
      return 'b';
    case EntryType::Other:
      break;
  }
  return '-';
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

void append_list_line(std::string& out, const EntryFacts& entry, std::int64_t current_year) {
  char head[10];
  head[0] = type_char(entry.type);
  static constexpr char kRwx[3] = {'r', 'w', 'x'};
  for (int bit = 0; bit < 9; ++bit) {
    // The mask walks from the owner's read bit (0400) down to execute for others (0001), so mode
    // 0754 gives "rwxr-xr--". Higher mode bits are not shown.
    const bool set = (entry.mode & (0400u >> bit)) != 0;
    head[1 + bit] = set ? kRwx[bit % 3] : '-';
  }
  out.append(head, sizeof head);

  out.push_back(' ');
  append_right(out, entry.links, 12);
  out.push_back(' ');
  append_right(out, entry.uid, 12);
  out.push_back(' ');
  append_right(out, entry.gid, 12);
  out.push_back(' ');
  append_right(out, entry.size, 14);
  out.push_back(' ');
  if (!entry.modified) {
    // Twelve characters, as wide as a real date, so the names still line up.
    out.append("--- -- --:--");
  } else {
    const UtcTime t = utc_time(*entry.modified);
    const std::string_view month = kMonths[t.month - 1];
    // Compares calendar years, not ages: a file changed on 31 December shows its year instead of
    // its time from 1 January on.
    if (t.year == current_year) {
      // "Mar 07 14:05"
      out.append(month);
      out.push_back(' ');
      append_two_digits(out, t.day);
      out.push_back(' ');
      append_two_digits(out, t.hour);
      out.push_back(':');
      append_two_digits(out, t.minute);
    } else {
      // "Mar 07 2023" is 11 characters, right-aligned in 12.
      const fmt::format_int year(t.year);
      // "Mar 07 " takes 7 characters, so a four-digit year gets one space in front. The test comes
      // first because the subtraction is unsigned and would wrap for a year longer than five
      // characters.
      if (7 + year.size() < 12) out.append(12 - 7 - year.size(), ' ');
      out.append(month);
      out.push_back(' ');
      append_two_digits(out, t.day);
      out.push_back(' ');
      out.append(year.data(), year.size());
    }
  }
  out.push_back(' ');
  append_text(out, entry.name);
  if (entry.type == EntryType::Symlink && entry.link_target) {
    out.append(" -> ");
    append_text(out, *entry.link_target);
  }
}

void append_timestamp(std::string& out, std::int64_t seconds) {
  const UtcTime t = utc_time(seconds);
  const fmt::format_int year(t.year);
  if (year.size() < 4) out.append(4 - year.size(), '0');
  out.append(year.data(), year.size());
  append_two_digits(out, t.month);
  append_two_digits(out, t.day);
  append_two_digits(out, t.hour);
  append_two_digits(out, t.minute);
  append_two_digits(out, t.second);
}

void append_decimal(std::string& out, std::uint64_t value) {
  const fmt::format_int digits(value);
  out.append(digits.data(), digits.size());
}

// Facts describe what a client reaches through the name: for a link that
// leads somewhere inside the home, its target.
void append_facts(std::string& out, const EntryFacts& entry, FactSet facts) {
  const auto* reached = entry.reached ? &*entry.reached : nullptr;
  const EntryType type = reached ? reached->type : entry.type;
  const std::uint64_t size = reached ? reached->size : entry.size;
  // Taken from the target as a whole: when the target has no time, the modify fact is left out and
  // the link's own time is not used instead.
  const std::optional<std::int64_t>& modified = reached ? reached->modified : entry.modified;
  const std::uint32_t uid = reached ? reached->uid : entry.uid;
  const std::uint32_t gid = reached ? reached->gid : entry.gid;
  // Anything but a folder is given as a file, including pipes, devices and links that were not
  // resolved.
  if (facts & fact::kType) out.append(type == EntryType::Folder ? "type=dir;" : "type=file;");
  if (facts & fact::kSize) {
    out.append("size=");
    append_decimal(out, size);
    out.push_back(';');
  }
  if ((facts & fact::kModify) && modified) {
    out.append("modify=");
    append_timestamp(out, *modified);
    out.push_back(';');
  }
  // Zero is also the field's default, so an owner of 0 is left out, and so is a group of 0 below.
  if ((facts & fact::kUid) && uid != 0) {
    out.append("unix.uid=");
    append_decimal(out, uid);
    out.push_back(';');
  }
  if ((facts & fact::kGid) && gid != 0) {
    out.append("unix.gid=");
    append_decimal(out, gid);
    out.push_back(';');
  }
}

}  // namespace

bool listable(const EntryFacts& entry) {
  return !has_line_break(entry.name) && !(entry.link_target && has_line_break(*entry.link_target));
}

// Does not check listable itself; a caller that sends the line has to do so first.
std::string format_list_line(const EntryFacts& entry, std::int64_t now) {
  std::string out;
  append_list_line(out, entry, utc_time(now).year);
  return out;
}

std::string format_facts(const EntryFacts& entry, FactSet facts) {
  std::string out;
  append_facts(out, entry, facts);
  return out;
}

std::string format_timestamp(std::int64_t seconds) {
  std::string out;
  append_timestamp(out, seconds);
  return out;
}

void append_listing(std::string& out, const std::vector<EntryFacts>& entries,
                    ListFormat format, std::int64_t now) {
  append_listing_part(out, entries, format, now);
}

void append_listing_part(std::string& out, std::span<const EntryFacts> entries,
                         ListFormat format, std::int64_t now, FactSet facts) {
  // Worked out once per call. Batches of one listing need the same `now`, or the date style could
  // change midway at the turn of a year.
  const std::int64_t current_year = utc_time(now).year;
  switch (format) {
    case ListFormat::Long:
      // Only an estimate: the fixed columns and line end usually take 80 characters, leaving 16
      // for the name, and the string grows when names are longer.
      out.reserve(out.size() + entries.size() * 96);
      for (const EntryFacts& entry : entries) {
        if (!listable(entry)) continue;
        append_list_line(out, entry, current_year);
        out.append("\r\n");
      }
      break;
    case ListFormat::Names:
      out.reserve(out.size() + entries.size() * 24);
      for (const EntryFacts& entry : entries) {
        // A line break in a link's target drops the entry here too, although the target is not
        // printed, so all formats list the same entries.
        if (!listable(entry)) continue;
        // A name that is not UTF-8 cannot be sent as it is; it leaves an empty line.
        if (text::is_ascii(entry.name) || text::is_valid_utf8(entry.name)) out.append(entry.name);
        out.append("\r\n");
      }
      break;
    case ListFormat::Facts:
      out.reserve(out.size() + entries.size() * 96);
      for (const EntryFacts& entry : entries) {
        if (!listable(entry)) continue;
        append_facts(out, entry, facts);
        // Written even when no fact was, since the first space is what separates the facts from
        // the name.
        out.push_back(' ');
        if (entry.name.empty()) {
          out.append("unknown");
        } else {
          append_text(out, entry.name);
        }
        out.append("\r\n");
      }
      break;
  }
}

}  // namespace lumvar::storage
