#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hooks/notifier.hpp"

namespace lumvar {
namespace {

using ftp::LogLevel;
namespace de = ftp::data_event;

class Notifier : public ::testing::Test {
 protected:
  Notifier() {
    auto [tx, rx] = make_ui_channel();
    notifier_ = std::make_unique<UiNotifier>(tx);
    rx_ = std::move(rx);
  }

  // Every event sent so far, each of which must be an activity line.
  std::vector<ui_event::Log> logs() {
    std::vector<ui_event::Log> out;
    while (auto e = rx_.try_receive()) {
      const auto* log = std::get_if<ui_event::Log>(&e->what);
      EXPECT_NE(log, nullptr);
      if (log) out.push_back(*log);
    }
    return out;
  }

  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (auto& log : logs()) out.push_back(std::move(log.text));
    return out;
  }

  // A session's record, as the engine writes it with its bound fields.
  void session_record(const std::string& trace_id, const std::string& source, std::string message = "x") {
    notifier_->log({LogLevel::Info, std::move(message), {}}, {{"trace-id", trace_id}, {"source", source}});
  }

  UiEventReceiver rx_;
  std::unique_ptr<UiNotifier> notifier_;
};

TEST_F(Notifier, LevelsAboveDebugAreEnabled) {
  EXPECT_TRUE(notifier_->enabled(LogLevel::Critical));
  EXPECT_TRUE(notifier_->enabled(LogLevel::Error));
  EXPECT_TRUE(notifier_->enabled(LogLevel::Warning));
  EXPECT_TRUE(notifier_->enabled(LogLevel::Info));
  EXPECT_FALSE(notifier_->enabled(LogLevel::Debug));
  EXPECT_FALSE(notifier_->enabled(LogLevel::Trace));
}

TEST_F(Notifier, ConnectionRecordBecomesIncomingLine) {
  EXPECT_EQ(kConnectionPrefix.size(), 33u);
  struct Case {
    const char* message;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"Incoming control connection from 192.168.1.20:51234", {"GELEN BAĞLANTI: 192.168.1.20:51234"}},
      {"Incoming control connection from \"\"[::1]:40000\"", {"GELEN BAĞLANTI: [::1]:40000"}},
      {"Incoming control connection from ", {"GELEN BAĞLANTI: "}},
      {"incoming control connection from 1.2.3.4:5", {}},
      {"Incoming control connection from: 1.2.3.4:5", {}},
      {"User logged in", {}},
  };
  for (const Case& c : cases) {
    notifier_->log({LogLevel::Info, c.message, {}}, {});
    EXPECT_EQ(lines(), c.expected) << c.message;
  }
  // The connection record carries no session fields, so nothing is learned from it.
  EXPECT_EQ(notifier_->lookup_client_address("1"), "bilinmeyen-ip");
}

TEST_F(Notifier, AddressIsLearnedFromSessionFields) {
  EXPECT_EQ(notifier_->lookup_client_address("7"), "bilinmeyen-ip");
  // Only one of the two fields: nothing stored.
  notifier_->log({LogLevel::Info, "m", {{"trace-id", "7"}}}, {});
  notifier_->log({LogLevel::Info, "m", {}}, {{"source", "1.2.3.4:5"}});
  EXPECT_EQ(notifier_->lookup_client_address("7"), "bilinmeyen-ip");
  // Bound and own fields together make the pair.
  notifier_->log({LogLevel::Warning, "m", {{"source", "1.2.3.4:5"}}}, {{"trace-id", "7"}});
  EXPECT_EQ(notifier_->lookup_client_address("7"), "1.2.3.4:5");
  // The record's own field wins over the bound one; a later record replaces.
  notifier_->log({LogLevel::Info, "m", {{"source", "5.6.7.8:9"}}}, {{"trace-id", "7"}, {"source", "0.0.0.0:1"}});
  EXPECT_EQ(notifier_->lookup_client_address("7"), "5.6.7.8:9");
  EXPECT_TRUE(lines().empty());
}

TEST_F(Notifier, CopiesShareTraceSources) {
  UiNotifier copy = *notifier_;
  session_record("42", "10.0.0.5:1000");
  EXPECT_EQ(copy.lookup_client_address("42"), "10.0.0.5:1000");
  UiNotifier other(copy.tx);  // a new server start: a fresh, empty table
  EXPECT_EQ(other.lookup_client_address("42"), "bilinmeyen-ip");
}

TEST_F(Notifier, PresenceLines) {
  notifier_->log({LogLevel::Info, "Incoming control connection from 192.168.1.20:51234", {}}, {});
  session_record("s1", "192.168.1.20:51234", "User ayse logged in");
  notifier_->receive_presence_event(ftp::PresenceEvent::LoggedIn, {"ayse", "s1"});
  notifier_->receive_presence_event(ftp::PresenceEvent::LoggedIn, {"AYŞE", "s1"});
  notifier_->receive_presence_event(ftp::PresenceEvent::LoggedOut, {"ayse", "s1"});
  notifier_->receive_presence_event(ftp::PresenceEvent::LoggedOut, {"unknown", "no-such-session"});
  notifier_->receive_presence_event(ftp::PresenceEvent::LoggedIn, {"bad\xff", "s1"});
  notifier_->receive_presence_event(ftp::PresenceEvent::LoggedIn, {"HATAY", "s1"});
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

TEST_F(Notifier, DataLines) {
  session_record("s", "192.168.1.20:51234");
  const ftp::EventMeta meta{"ayse", "s"};
  struct Case {
    ftp::DataEvent event;
    std::string expected;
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
    EXPECT_EQ(logs(), (std::vector<ui_event::Log>{{c.expected, c.kind}})) << c.expected;
  }
  notifier_->receive_data_event(de::Deleted{"/x"}, {"ayse", "unseen"});
  EXPECT_EQ(lines(), std::vector<std::string>{"SİLİNDİ: x | bilinmeyen-ip"});
}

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

TEST(EscapeControls, Table) {
  struct Case {
    const char* text;
    const char* expected;
  };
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
  session_record("s", "192.168.1.20:51234");
  const ftp::EventMeta meta{"s\u0327u\u0308kru\u0308", "s"};
  notifier_->receive_presence_event(ftp::PresenceEvent::LoggedIn, meta);
  notifier_->receive_data_event(de::Put{"/belgeler/s\u0327ifre.txt", 7}, meta);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "BAĞLANDI: şükrü (192.168.1.20:51234)",
                         "YÜKLENDİ: şifre.txt | 192.168.1.20:51234 | 7 bayt",
                     }));
}

TEST_F(Notifier, ControlCharactersInNamesReachTheActivityListEscaped) {
  session_record("s", "192.168.1.20:51234");
  const ftp::EventMeta meta{"ay\x1b[2Jse", "s"};
  notifier_->receive_presence_event(ftp::PresenceEvent::LoggedIn, meta);
  notifier_->receive_data_event(de::Got{"/docs/\x1b]0;title\x07" "evil\r.txt", 5}, meta);
  notifier_->receive_data_event(de::Renamed{"/a\n/b", "/c/d\x1b"}, meta);
  notifier_->receive_data_event(de::Deleted{"/x/..\x1b"}, meta);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "BAĞLANDI: ay\\x1b[2Jse (192.168.1.20:51234)",
                         "İNDİRİLDİ: \\x1b]0;title\\x07evil\\x0d.txt | 192.168.1.20:51234 | 5 bayt",
                         "YENİ AD: b -> d\\x1b | 192.168.1.20:51234",
                         "SİLİNDİ: ..\\x1b | 192.168.1.20:51234",
                     }));
}

TEST_F(Notifier, AnEndedTraceIsForgotten) {
  session_record("s1", "10.0.0.1:1");
  session_record("s2", "10.0.0.2:2");
  notifier_->trace_ended("s1");
  notifier_->trace_ended("never-seen");
  EXPECT_EQ(notifier_->lookup_client_address("s1"), "bilinmeyen-ip");
  EXPECT_EQ(notifier_->lookup_client_address("s2"), "10.0.0.2:2");
  std::lock_guard lock(notifier_->trace_sources->mutex);
  EXPECT_EQ(notifier_->trace_sources->by_trace_id.size(), 1u);
}

TEST_F(Notifier, ConcurrentRolesFromManyThreads) {
  // Log sink, presence and data roles run at once on different threads.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      const std::string id = std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        session_record(id, "10.0.0." + id + ":1");
        notifier_->receive_data_event(de::Got{"/f", 1}, {"u", id});
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto all = lines();
  ASSERT_EQ(all.size(), 800u);
  for (const auto& l : all) EXPECT_EQ(l.find("bilinmeyen-ip"), std::string::npos) << l;
}

TEST_F(Notifier, DiagnosticFormListsFields) {
  session_record("9", "1.1.1.1:1");
  std::ostringstream os;
  os << *notifier_;
  EXPECT_EQ(os.str(), "UiNotifier { tx: UiEventSender, trace_sources: {\"9\": \"1.1.1.1:1\"} }");
}

}  // namespace
}  // namespace lumvar
