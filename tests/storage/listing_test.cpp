/*
 * Pins the exact text of directory listings: the long line, the semicolon-separated facts, the
 * 14-digit UTC timestamp and the bare name list. Tests that need an entry take one from file(),
 * change the fields under test and compare the result with a literal or a fixed offset.
 * append_listing is checked on top of the single-entry formatters: it adds CRLF-ended lines to a
 * string the caller owns. kNow is passed in as the current time, so the results do not depend on
 * the clock.
 */
#include "storage/listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace lumvar::storage {
namespace {

// 2026-06-01 12:00:00 UTC.
constexpr std::int64_t kNow = 1780315200;
// 2026-03-07 14:05:00 UTC.
constexpr std::int64_t kMarch7 = 1772892300;

// Fixed mode, owner and size let a test state only what it changes. No link target is set, which
// the unread-target test relies on, and the default time lies in the same year as kNow.
EntryFacts file(std::string name, std::int64_t modified = kMarch7) {
  EntryFacts e;
  e.name = std::move(name);
  e.type = EntryType::Other;
  e.mode = 0644;
  e.links = 1;
  e.uid = 1000;
  e.gid = 100;
  e.size = 1234;
  e.modified = modified;
  return e;
}

// The mode takes 10 characters, then come three right-aligned fields of 12 and one of 14, each
// after a space, and the 12-character date between two spaces: 10 + 3 * 13 + 15 + 14 = 78
// characters before the name.
TEST(ListLine, FileIsByteExact) {
  EXPECT_EQ(format_list_line(file("a.txt"), kNow),
            "-rw-r--r--            1         1000          100           1234 Mar 07 14:05 "
            "a.txt");
}

TEST(ListLine, NameStartsAtColumn79) {
  const std::string line = format_list_line(file("report.pdf"), kNow);
  // Stops the test on a short line, since the reads at 77 and 78 below need that many characters.
  ASSERT_EQ(line.size(), 78u + 10u);
  EXPECT_EQ(line.substr(78), "report.pdf");
  EXPECT_EQ(line[77], ' ');
}

TEST(ListLine, FolderWithSpecialBitsShowsOnlyPermissions) {
  EntryFacts e = file("docs");
  e.type = EntryType::Folder;
  // Only the low nine bits, 0755, count, so the execute places stay x and do not turn into s or t.
  e.mode = 07755;  // set-id and sticky bits are not shown
  e.links = 3;
  e.uid = 0;
  e.gid = 0;
  e.size = 4096;
  EXPECT_EQ(format_list_line(e, kNow),
            "drwxr-xr-x            3            0            0           4096 Mar 07 14:05 "
            "docs");
}

TEST(ListLine, SymbolicLinkShowsTarget) {
  EntryFacts e = file("up");
  e.type = EntryType::Symlink;
  e.mode = 0777;
  e.size = 9;
  e.link_target = "/etc/passwd";
  EXPECT_EQ(format_list_line(e, kNow),
            "lrwxrwxrwx            1         1000          100              9 Mar 07 14:05 "
            "up -> /etc/passwd");
}

TEST(ListLine, SymbolicLinkWithUnreadTargetHasNoSuffix) {
  EntryFacts e = file("up");
  // file() set no target, so the line must end at the name, without a dangling arrow.
  e.type = EntryType::Symlink;
  const std::string line = format_list_line(e, kNow);
  EXPECT_EQ(line.substr(line.size() - 3), " up");
}

struct DateCase {
  const char* what;
  std::optional<std::int64_t> modified;
  const char* date;  // the 12-character field
};

TEST(ListLine, DateFieldRules) {
  // The calendar year of kNow decides the layout, not the age: 1767225600 is the first second of
  // 2026 and shows a time, while one second less falls in 2025 and shows the year. The year form
  // starts with a space so that it fills the same 12 characters.
  const DateCase cases[] = {
      {"earlier this year", kMarch7, "Mar 07 14:05"},
      {"1 January this year", 1767225600, "Jan 01 00:00"},
      {"31 December last year", 1767225599, " Dec 31 2025"},
      {"later this year (clock skew)", 1795163400, "Nov 20 08:30"},
      {"older year", 1678183200, " Mar 07 2023"},
      {"leap day", 951786123, " Feb 29 2000"},
      {"before the epoch", -1, " Dec 31 1969"},
      {"absent", std::nullopt, "--- -- --:--"},
  };
  for (const DateCase& c : cases) {
    EntryFacts e = file("x", 0);
    e.modified = c.modified;
    const std::string line = format_list_line(e, kNow);
    // 78 characters of fixed fields plus the one-letter name. Stopping here also keeps the substr
    // below in range.
    ASSERT_EQ(line.size(), 79u) << c.what;
    EXPECT_EQ(line.substr(65, 12), c.date) << c.what;
  }
}

TEST(ListLine, WideValuesPushTheNameRight) {
  EntryFacts e = file("big");
  e.size = 123456789012345678ull;  // 18 digits, wider than 14
  const std::string line = format_list_line(e, kNow);
  // The size field begins at 49 with its space. 18 digits are 4 more than its width of 14, so the
  // name moves from 78 to 82 and no digit is cut.
  EXPECT_EQ(line.find(" 123456789012345678 Mar 07 14:05 big"), 49u);
}

TEST(ListLine, InvalidUtf8NameIsReplaced) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape.
  const std::string line = format_list_line(file("a\xff" "b"), kNow);
  EXPECT_EQ(line.substr(78), "a\xEF\xBF\xBD" "b");
}

TEST(Timestamp, FourteenDigitsUtc) {
  EXPECT_EQ(format_timestamp(kMarch7), "20260307140500");
  EXPECT_EQ(format_timestamp(0), "19700101000000");
  // Hour 1, minute 2 and second 3 must each be padded to two digits.
  EXPECT_EQ(format_timestamp(951786123), "20000229010203");
  EXPECT_EQ(format_timestamp(1767225599), "20251231235959");
}

TEST(Facts, FileWithOwner) {
  EXPECT_EQ(format_facts(file("a")), "type=file;size=1234;modify=20260307140500;unix.uid=1000;"
                                     "unix.gid=100;");
}

TEST(Facts, RootOwnedFolderLeavesIdsOut) {
  EntryFacts e = file("d");
  e.type = EntryType::Folder;
  e.uid = 0;
  e.gid = 0;
  e.size = 4096;
  EXPECT_EQ(format_facts(e), "type=dir;size=4096;modify=20260307140500;");
}

// Each id is judged alone: uid 0 drops its fact while gid 100 stays. An absent time drops the
// whole modify fact rather than leaving an empty value.
TEST(Facts, LinkIsFileAndAbsentTimeIsLeftOut) {
  EntryFacts e = file("l");
  e.type = EntryType::Symlink;
  e.size = 5;
  e.uid = 0;
  e.modified.reset();
  EXPECT_EQ(format_facts(e), "type=file;size=5;unix.gid=100;");
}

TEST(Listing, LongLinesEachEndInCrLf) {
  std::string out;
  append_listing(out, {file("a"), file("b")}, ListFormat::Long, kNow);
  EXPECT_EQ(out, format_list_line(file("a"), kNow) + "\r\n" + format_list_line(file("b"), kNow) +
                     "\r\n");
}

// Unlike the other two formats, the name list puts in no replacement character: the bad name
// leaves an empty line, and valid non-ASCII bytes pass unchanged.
TEST(Listing, NamesGiveEmptyLineForInvalidUtf8) {
  std::string out;
  append_listing(out, {file("a.txt"), file("bad\xfe"), file("\xC3\xA7" "ay")}, ListFormat::Names,
                 kNow);
  EXPECT_EQ(out, "a.txt\r\n\r\n\xC3\xA7" "ay\r\n");
}

TEST(Listing, FactsLines) {
  EntryFacts root_owned = file("r");
  root_owned.uid = 0;
  root_owned.gid = 0;
  std::string out;
  // One space divides the facts from the name, and an empty name is written as "unknown".
  append_listing(out, {file("a"), root_owned, file("x\xff"), file("")}, ListFormat::Facts, kNow);
  EXPECT_EQ(out,
            "type=file;size=1234;modify=20260307140500;unix.uid=1000;unix.gid=100; a\r\n"
            "type=file;size=1234;modify=20260307140500; r\r\n"
            "type=file;size=1234;modify=20260307140500;unix.uid=1000;unix.gid=100; "
            "x\xEF\xBF\xBD\r\n"
            "type=file;size=1234;modify=20260307140500;unix.uid=1000;unix.gid=100; unknown\r\n");
}

TEST(Listing, AppendsToExistingText) {
  std::string out = "head\r\n";
  // An empty list adds nothing, not even a line end.
  append_listing(out, {}, ListFormat::Long, kNow);
  append_listing(out, {file("n")}, ListFormat::Names, kNow);
  EXPECT_EQ(out, "head\r\nn\r\n");
}

TEST(Listing, HundredThousandEntries) {
  std::vector<EntryFacts> entries(100000, file("some-file-name.dat"));
  std::string out;
  append_listing(out, entries, ListFormat::Long, kNow);
  // 78 characters before the name, 18 for the name and 2 for CRLF make 98 per line, 9,800,000 in
  // all.
  EXPECT_EQ(out.size(), 100000u * (78 + 18 + 2));
}

TEST(ListLine, EachTypeHasItsLetter) {
  const std::pair<EntryType, char> cases[] = {
      {EntryType::Other, '-'},      {EntryType::Folder, 'd'},     {EntryType::Symlink, 'l'},
      {EntryType::Fifo, 'p'},       {EntryType::Socket, 's'},     {EntryType::CharDevice, 'c'},
      {EntryType::BlockDevice, 'b'},
  };
  for (const auto& [type, letter] : cases) {
    EntryFacts e = file("x");
    e.type = type;
    EXPECT_EQ(format_list_line(e, kNow).front(), letter) << static_cast<int>(type);
    // Facts know folders and files only.
    EXPECT_EQ(format_facts(e).rfind(type == EntryType::Folder ? "type=dir;" : "type=file;", 0), 0u);
  }
}

// An entry whose name or link target holds CR or LF would end its line early
// and let the rest pass for a line of its own (a forged entry or reply): it
// is left out of every format, and the entries around it stay.
TEST(Listing, EntriesWithLineBreaksAreLeftOut) {
  EntryFacts link = file("link");
  link.type = EntryType::Symlink;
  // The name itself has no line break, so listable must look at the target too.
  link.link_target = "a\nb";
  const std::vector<EntryFacts> entries = {file("first"), file("cr\rname"), file("lf\n421 x"),
                                           file("crlf\r\nfake"), link, file("last")};
  for (ListFormat format : {ListFormat::Long, ListFormat::Names, ListFormat::Facts}) {
    std::string out;
    append_listing(out, entries, format, kNow);
    // Six entries go in and only the first and last may come out, each with one CR and one LF.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\r'), 2) << out;
    EXPECT_NE(out.find("first\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("last\r\n"), std::string::npos) << out;
  }
  EXPECT_TRUE(listable(file("plain name")));
  EXPECT_FALSE(listable(file("a\rb")));
  EXPECT_FALSE(listable(link));
}

}  // namespace
}  // namespace lumvar::storage
