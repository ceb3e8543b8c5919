/*
 * Checks the Turkish activity lines made from what the FTP engine reports. Each test calls the
 * notifier directly with a connection, presence or data event, then drains the other end of its UI
 * channel and compares text and kind. The kind comes from the event, so a misleading file name
 * cannot change it. The two table tests cover the helpers that shorten a path to its last name and
 * make control characters visible; the later notifier tests show both at work in whole lines.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hooks/notifier.hpp"

namespace lumvar {
namespace {

namespace de = ftp::data_event;

// Holds both ends of one channel: the notifier writes to it and the test reads from it, all on one
// thread, so a line is there as soon as the call returns.
class Notifier : public ::testing::Test {
 protected:
  Notifier() {
    auto [tx, rx] = make_ui_channel();
    notifier_ = std::make_unique<UiNotifier>(tx);
    rx_ = std::move(rx);
  }

  // Every event sent so far, each of which must be an activity line.
  std::vector<ui_event::Log> logs() {
    // Reading empties the queue, so a call returns just the events since the previous one. The
    // tests rely on this to compare one step at a time.
    std::vector<ui_event::Log> out;
    while (auto e = rx_.try_receive()) {
      const auto* log = std::get_if<ui_event::Log>(&e->what);
      // An event of another kind fails the test here but does not stop the loop, so the queue is
      // still emptied for the next check.
      EXPECT_NE(log, nullptr);
      if (log) out.push_back(*log);
    }
    return out;
  }

  // For tests that compare wording alone; the kinds are dropped.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (auto& log : logs()) out.push_back(std::move(log.text));
    return out;
  }

  UiEventReceiver rx_;
  std::unique_ptr<UiNotifier> notifier_;
};

// The address goes into the line as it came, port and IPv6 brackets included.
TEST_F(Notifier, AnOpenedConnectionBecomesAnIncomingLine) {
  for (const char* address : {"192.168.1.20:51234", "[::1]:40000"}) {
    notifier_->connection_opened(address);
    EXPECT_EQ(logs(), (std::vector<ui_event::Log>{{std::string("GELEN BAĞLANTI: ") + address,
                                                    ActivityKind::Connection}}));
  }
}

// Seven calls, seven lines, compared in one go so that their order counts too. The user name keeps
// the case it came with, and an empty client address is shown as "bilinmeyen-ip".
TEST_F(Notifier, PresenceLines) {
  const std::string client = "192.168.1.20:51234";
  notifier_->connection_opened(client);
  notifier_->receive_presence_event(ftp::PresenceEvent::LoggedIn, {"ayse", "s1", client});
  notifier_->receive_presence_event(ftp::PresenceEvent::LoggedIn, {"AYŞE", "s1", client});
  notifier_->receive_presence_event(ftp::PresenceEvent::LoggedOut, {"ayse", "s1", client});
  // The logout of a client that never logged in belongs to no session.
  notifier_->receive_presence_event(ftp::PresenceEvent::LoggedOut, {"unknown", "no-such-session", ""});
  // The byte 0xFF is not valid UTF-8, so the line shows U+FFFD in its place.
  notifier_->receive_presence_event(ftp::PresenceEvent::LoggedIn, {"bad\xff", "s1", client});
  // "HATAY" begins with "HATA", Turkish for error, yet the line keeps the Connection kind.
  notifier_->receive_presence_event(ftp::PresenceEvent::LoggedIn, {"HATAY", "s1", client});
  constexpr auto kConnection = ActivityKind::Connection;
  constexpr auto kInfo = ActivityKind::Info;
  EXPECT_EQ(logs(), (std::vector<ui_event::Log>{
                        {"GELEN BAĞLANTI: 192.168.1.20:51234", kConnection},
                        {"BAĞLANDI: ayse (192.168.1.20:51234)", kConnection},
                        {"BAĞLANDI: AYŞE (192.168.1.20:51234)", kConnection},
                        {"ÇIKIŞ: ayse (192.168.1.20:51234)", kInfo},
                        {"ÇIKIŞ: unknown (bilinmeyen-ip)", kInfo},
                        {"BAĞLANDI: bad\uFFFD (192.168.1.20:51234)", kConnection},
                        // A name is never taken for what the line reports.
                        {"BAĞLANDI: HATAY (192.168.1.20:51234)", kConnection},
                    }));
}

// Each row is one event and the whole line it gives. The large upload is 2^64 - 1 bytes, the top
// of the unsigned 64-bit range, which a signed conversion would print as a negative number. A
// trailing slash does not hide a folder's name: "/a/eski/" is shown as "eski".
TEST_F(Notifier, DataLines) {
  const ftp::EventMeta meta{"ayse", "s", "192.168.1.20:51234"};
  struct Case {
    ftp::DataEvent event;
    std::string expected;
    // Deleting, making and removing folders and renaming use this default; transfers name their
    // own kind.
    ActivityKind kind = ActivityKind::Info;
  };
  const std::vector<Case> cases{
      {de::Got{"/docs/rapor.pdf", 1048576}, "İNDİRİLDİ: rapor.pdf | 192.168.1.20:51234 | 1048576 bayt",
       ActivityKind::Download},
      {de::Put{"/docs/rapor.pdf", 1048576}, "YÜKLENDİ: rapor.pdf | 192.168.1.20:51234 | 1048576 bayt",
       ActivityKind::Upload},
      {de::Put{"a.bin", 18446744073709551615ull},
       "YÜKLENDİ: a.bin | 192.168.1.20:51234 | 18446744073709551615 bayt", ActivityKind::Upload},
      {de::Got{"/empty", 0}, "İNDİRİLDİ: empty | 192.168.1.20:51234 | 0 bayt", ActivityKind::Download},
      // An upload cut after some bytes: the file holds only part of it.
      {de::PutCut{"/docs/rapor.pdf", 13900000},
       "YÜKLEME YARIM KALDI: rapor.pdf | 192.168.1.20:51234 | 13900000 bayt", ActivityKind::Error},
      // A downloaded file whose name reads like another kind of line.
      {de::Got{"/YÜKLENDİ HATA.txt", 1}, "İNDİRİLDİ: YÜKLENDİ HATA.txt | 192.168.1.20:51234 | 1 bayt",
       ActivityKind::Download},
      {de::Deleted{"/a/b.txt"}, "SİLİNDİ: b.txt | 192.168.1.20:51234"},
      {de::MadeDir{"/a/yeni klasör"}, "KLASÖR OLUŞTU: yeni klasör | 192.168.1.20:51234"},
      {de::RemovedDir{"/a/eski/"}, "KLASÖR SİLİNDİ: eski | 192.168.1.20:51234"},
      {de::Renamed{"/a/b.txt", "/a/c.txt"}, "YENİ AD: b.txt -> c.txt | 192.168.1.20:51234"},
  };
  for (const Case& c : cases) {
    notifier_->receive_data_event(c.event, meta);
    // The expected list has exactly one entry, so a second line for the same event would fail as
    // well.
    EXPECT_EQ(logs(), (std::vector<ui_event::Log>{{c.expected, c.kind}})) << c.expected;
  }
  notifier_->receive_data_event(de::Deleted{"/x"}, {"ayse", "s", ""});
  EXPECT_EQ(lines(), std::vector<std::string>{"SİLİNDİ: x | bilinmeyen-ip"});
}

// Trailing slashes, doubled slashes and a final "." are skipped to find the last name. Where no
// name is left, as in "/a/..", the path is returned whole; so is one that is not valid UTF-8, with
// U+FFFD for the bad byte.
TEST(ShortName, Table) {
  struct Case {
    const char* path;
    const char* expected;
  };
  for (const Case& c : {Case{"/docs/rapor.pdf", "rapor.pdf"}, Case{"rapor.pdf", "rapor.pdf"},
                        Case{"/a/b/", "b"}, Case{"/a/b/.", "b"}, Case{"/", "/"}, Case{"", ""},
                        Case{".", "."}, Case{"/a/..", "/a/.."}, Case{"..", ".."}, Case{"/a//b", "b"},
                        Case{"/şu/çiçek.txt", "çiçek.txt"}, Case{"/a/bad\xff", "/a/bad\uFFFD"}}) {
    EXPECT_EQ(short_name(c.path), c.expected) << c.path;
  }
}

// Control characters become a backslash, x and two hex digits. This covers the C1 range too: the
// bytes C2 9B are U+009B and give "\x9b", while C2 A0, the no-break space, is left alone.
TEST(EscapeControls, Table) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // "c1\xc2\x9b" and "2J" are separate literals because a hex escape takes in every hex digit
  // after it and would swallow the 2.
  for (const Case& c : {Case{"plain.txt", "plain.txt"}, Case{"çiçek ğ.txt", "çiçek ğ.txt"},
                        Case{"\x1b[31mred", "\\x1b[31mred"}, Case{"a\rb\nc\td", "a\\x0db\\x0ac\\x09d"},
                        Case{"del\x7f", "del\\x7f"}, Case{"c1\xc2\x9b" "2J", "c1\\x9b2J"},
                        Case{"nbsp\xc2\xa0x", "nbsp\xc2\xa0x"}, Case{"back\\slash", "back\\slash"},
                        Case{"bad\xff", "bad\uFFFD"}, Case{"", ""},
                        Case{"s\u0327ifre.txt", "\u015Fifre.txt"}}) {  // decomposed ş, shown composed
    EXPECT_EQ(escape_controls(c.text), c.expected) << c.text;
  }
}

// A Mac client sends "şifre.txt" as "s" + U+0327 + "ifre.txt": the line
// shows the letter whole, while the engine kept the name's bytes.
TEST_F(Notifier, DecomposedNamesReachTheActivityListComposed) {
  const ftp::EventMeta meta{"s\u0327u\u0308kru\u0308", "s", "192.168.1.20:51234"};
  notifier_->receive_presence_event(ftp::PresenceEvent::LoggedIn, meta);
  notifier_->receive_data_event(de::Put{"/belgeler/s\u0327ifre.txt", 7}, meta);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "BAĞLANDI: şükrü (192.168.1.20:51234)",
                         "YÜKLENDİ: şifre.txt | 192.168.1.20:51234 | 7 bayt",
                     }));
}

TEST_F(Notifier, ControlCharactersInNamesReachTheActivityListEscaped) {
  const ftp::EventMeta meta{"ay\x1b[2Jse", "s", "192.168.1.20:51234"};
  notifier_->receive_presence_event(ftp::PresenceEvent::LoggedIn, meta);
  // The literal is split before "evil" because e is a hex digit and would join the \x07.
  notifier_->receive_data_event(de::Got{"/docs/\x1b]0;title\x07" "evil\r.txt", 5}, meta);
  // The line break sits in the folder part, which shortening drops, so the old name is plain "b".
  notifier_->receive_data_event(de::Renamed{"/a\n/b", "/c/d\x1b"}, meta);
  // ".." followed by an escape byte is an ordinary name, not the parent folder, so it is shortened
  // to itself and then escaped.
  notifier_->receive_data_event(de::Deleted{"/x/..\x1b"}, meta);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "BAĞLANDI: ay\\x1b[2Jse (192.168.1.20:51234)",
                         "İNDİRİLDİ: \\x1b]0;title\\x07evil\\x0d.txt | 192.168.1.20:51234 | 5 bayt",
                         "YENİ AD: b -> d\\x1b | 192.168.1.20:51234",
                         "SİLİNDİ: ..\\x1b | 192.168.1.20:51234",
                     }));
}

// The sender appears by its type name alone, with nothing about the channel's state.
TEST_F(Notifier, DiagnosticFormNamesItsChannel) {
  std::ostringstream os;
  os << *notifier_;
  EXPECT_EQ(os.str(), "UiNotifier { tx: UiEventSender }");
}

}  // namespace
}  // namespace lumvar
