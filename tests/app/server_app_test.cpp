/*
 * Checks the state behind the server window: its defaults, the user list and its cards, the
 * activity log and the event queue. Events go in through event_sender, from any number of threads,
 * and change nothing until drain_events takes them from event_receiver and applies them to the
 * status, the log, the bind choices or the LAN address. The log is capped at 500 lines, so a long
 * burst keeps only its newest ones. users and user_cards run in parallel by index, which is why
 * code that replaces the user list directly has to call match_user_cards afterwards.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/server_app.hpp"

namespace lumvar {
namespace {

// The text of an activity line without its "[HH:MM:SS] " stamp.
std::string text_of(const ActivityEntry& line) {
  // The stamp is 11 characters: two brackets, eight for the time and one space. Hours run from 00
  // to 23, so "24:00:00" fails.
  static const std::regex stamp(R"(^\[([01]\d|2[0-3]):[0-5]\d:[0-5]\d\] )");
  EXPECT_TRUE(std::regex_search(line.text, stamp)) << line.text;
  // A missing stamp is a non-fatal failure, so the test goes on to this line. The length check
  // keeps substr from throwing on a line shorter than 11 characters, which comes back whole.
  return line.text.size() >= 11 ? line.text.substr(11) : line.text;
}

std::vector<std::string> texts(const ServerApp& app) {
  std::vector<std::string> out;
  for (const auto& line : app.activity) out.push_back(text_of(line));
  return out;
}

TEST(ServerApp, StartsWithTheDefaults) {
  ServerApp app;
  EXPECT_EQ(app.status, ServerStatus::Stopped);
  EXPECT_EQ(app.status_message, "Hazır");
  EXPECT_TRUE(app.activity.empty());
  EXPECT_EQ(app.bind_ip, "0.0.0.0");
  EXPECT_EQ(app.port_text, "2121");
  EXPECT_EQ(app.root_dir, default_root_dir());
  // ASSERT rather than EXPECT, because the next lines index users[0] and must not run on an empty
  // list.
  ASSERT_EQ(app.users.size(), 1u);
  EXPECT_EQ(app.users[0].username, "lumvar");
  EXPECT_EQ(app.users[0].home_dir, "lumvar");
  EXPECT_TRUE(app.users[0].enabled);
  EXPECT_EQ(app.users[0].password.size(), 10u);
  EXPECT_TRUE(app.bind_choices.empty());
  EXPECT_FALSE(app.server.has_value());
  // The window's own sender reaches the window's receiver.
  EXPECT_TRUE(app.event_sender.send(UiEvent::log("x")));
  EXPECT_EQ(app.event_receiver.try_receive(), UiEvent::log("x"));
  EXPECT_TRUE(app.lan_ip.empty());
  EXPECT_EQ(app.workers_stopping(), 0u);
}

TEST(ServerApp, ANewUserIsNumberedAfterTheListAndBroughtIntoView) {
  // The argument is the number of users already listed, and the name takes the next one: 0 gives
  // user1, 2 gives user3. The password stays empty.
  EXPECT_EQ(new_user(0), (UserRecord{"user1", "", "user1", true}));
  EXPECT_EQ(new_user(2), (UserRecord{"user3", "", "user3", true}));
  ServerApp app;
  add_new_user(app);
  ASSERT_EQ(app.users.size(), 2u);
  EXPECT_EQ(app.users.back(), (UserRecord{"user2", "", "user2", true}));
  // The record to reveal is named by its card's id, not by its position in the list.
  EXPECT_EQ(app.user_to_reveal, app.user_cards.back().id);
}

TEST(ServerApp, DefaultPasswordDiffersPerInstance) {
  ServerApp a, b;
  // The default password has to be drawn anew for each app; a fixed one would make the two equal.
  EXPECT_NE(a.users[0].password, b.users[0].password);
}

TEST(StatusLabel, Table) {
  EXPECT_STREQ(status_label(ServerStatus::Starting), "Başlatılıyor");
  EXPECT_STREQ(status_label(ServerStatus::Running), "Çalışıyor");
  EXPECT_STREQ(status_label(ServerStatus::Stopped), "Durdu");
  EXPECT_STREQ(status_label(ServerStatus::Error), "Hata");
}

TEST(PushActivity, StampsAndKeepsAtMost500Lines) {
  ServerApp app;
  push_activity(app, "ilk satır");
  ASSERT_EQ(app.activity.size(), 1u);
  EXPECT_EQ(text_of(app.activity[0]), "ilk satır");
  // With the first line already in, 499 more (1 to 499) fill the log exactly to its cap, and
  // nothing may be dropped yet.
  for (int i = 1; i < 500; ++i) push_activity(app, std::to_string(i));
  ASSERT_EQ(app.activity.size(), 500u);
  EXPECT_EQ(text_of(app.activity.front()), "ilk satır");
  push_activity(app, "501.");
  ASSERT_EQ(app.activity.size(), 500u);
  EXPECT_EQ(text_of(app.activity.front()), "1") << "the 501st line drops the oldest";
  EXPECT_EQ(text_of(app.activity.back()), "501.");
}

// One event drained into an app whose current start is generation 7 (or
// that has no server), starting from "Başlatılıyor".
struct DrainCase {
  const char* what;
  bool serving;  // the app has a server of generation 7
  UiEvent event;
  ServerStatus status;
  std::string status_message;
  std::vector<ActivityEntry> lines;  // without their stamps
  // The defaults of choices and lan_ip repeat what the loop below puts into the app, so a case
  // that leaves them out demands that the event did not touch them.
  std::vector<BindChoice> choices = {"0.0.0.0"};
  std::string lan_ip = "10.0.0.1";
  std::size_t stopping = 0;
};

// The event is taken by value, so the tag lands on a copy and the untagged form remains a case of
// its own.
UiEvent tagged(UiEvent event, std::uint64_t generation) {
  event.generation = generation;
  return event;
}

TEST(DrainEvents, EachEventOnTheState) {
  using ui_event::ChoicesFound;
  using ui_event::LanAddress;
  using ui_event::Stopped;
  constexpr auto S = ServerStatus::Starting;
  const std::string starting = "Başlatılıyor: 127.0.0.1:0";
  // A serving or failure event always leaves its line in the log, but moves the status only if it
  // carries no generation or that of the current server. With server 7, a serving event tagged 6
  // adds "eski" and the status stays Starting; with no server, even tag 7 is too late. The LAN
  // address is taken despite its tag of 6, since it does not depend on which start found it.
  const std::vector<DrainCase> cases{
      {"a line keeps its kind", true, UiEvent::log("YÜKLENDİ: a | b | 1 bayt", ActivityKind::Upload), S, starting,
       {{"YÜKLENDİ: a | b | 1 bayt", ActivityKind::Upload}}},
      {"a line is only a line", true, tagged(UiEvent::log("HATA gibi"), 6), S, starting, {{"HATA gibi"}}},
      {"serving of the current start", true, tagged(UiEvent::serving("Sunucu aktif.", 2121), 7),
       ServerStatus::Running, "Sunucu aktif.", {{"Sunucu aktif."}}},
      {"serving of an earlier start", true, tagged(UiEvent::serving("eski", 2121), 6), S, starting, {{"eski"}}},
      {"serving after the window stopped", false, tagged(UiEvent::serving("geç", 2121), 7), S, starting, {{"geç"}}},
      {"untagged serving", false, UiEvent::serving("elle", 2121), ServerStatus::Running, "elle", {{"elle"}}},
      {"failure of the current start", true, tagged(UiEvent::failed("port in use"), 7), ServerStatus::Error,
       "port in use", {{"HATA: port in use", ActivityKind::Error}}},
      {"failure of an earlier start", true, tagged(UiEvent::failed("eski hata"), 6), S, starting,
       {{"HATA: eski hata", ActivityKind::Error}}},
      // With no worker stopping (the count's way up is the stop's own test).
      {"a stopped worker's end never counts below zero", true, UiEvent{Stopped{}}, S, starting, {}},
      {"a rescan", true, UiEvent{ChoicesFound{{"0.0.0.0", "127.0.0.1"}, true}}, S, starting,
       {{"Dinleme adresleri yeniden tarandı."}}, {"0.0.0.0", "127.0.0.1"}},
      {"the scan at creation", true, UiEvent{ChoicesFound{{"127.0.0.1"}, false}}, S, starting, {}, {"127.0.0.1"}},
      {"the LAN address", true, tagged(UiEvent{LanAddress{"192.168.1.20"}}, 6), S, starting, {}, {"0.0.0.0"},
       "192.168.1.20"},
  };
  for (const DrainCase& c : cases) {
    ServerApp app;
    // Without this the app has no server, so no tagged event can belong to a current start.
    if (c.serving) app.server = ServerHandle{7};
    app.status = S;
    app.status_message = starting;
    app.bind_choices = {"0.0.0.0"};
    app.lan_ip = "10.0.0.1";
    int repaints = 0;
    app.event_sender.send(c.event);
    drain_events(app, [&] { ++repaints; });
    EXPECT_EQ(repaints, 1) << c.what;
    EXPECT_EQ(app.status, c.status) << c.what;
    EXPECT_EQ(app.status_message, c.status_message) << c.what;
    std::vector<ActivityEntry> lines;
    // Lines are rebuilt without their stamps, so the comparison covers text and kind but not the
    // time of the run.
    for (const auto& line : app.activity) lines.push_back({text_of(line), line.kind});
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_EQ(app.bind_choices, c.choices) << c.what;
    EXPECT_EQ(app.lan_ip, c.lan_ip) << c.what;
    EXPECT_EQ(app.workers_stopping(), c.stopping) << c.what;
  }
}

TEST(DrainEvents, AppliesInOrderAndAsksForARepaintEvenWhenEmpty) {
  ServerApp app;
  int repaints = 0;
  app.event_sender.send(UiEvent::log("GELEN BAĞLANTI: 1.2.3.4:5", ActivityKind::Connection));
  app.event_sender.send(UiEvent::serving("Sunucu aktif.", 2121));
  app.event_sender.send(UiEvent::failed("port in use"));
  drain_events(app, [&] { ++repaints; });
  EXPECT_EQ(repaints, 1);
  // Serving sets Running first and the failure then overrides it; applied in the other order the
  // status would end as Running.
  EXPECT_EQ(app.status, ServerStatus::Error);
  EXPECT_EQ(texts(app), (std::vector<std::string>{"GELEN BAĞLANTI: 1.2.3.4:5", "Sunucu aktif.", "HATA: port in use"}));
  drain_events(app, [&] { ++repaints; });
  // A null repaint callback is accepted, which is why the count below stays at 2 after three
  // drains.
  drain_events(app, nullptr);
  EXPECT_EQ(repaints, 2);
  EXPECT_EQ(app.activity.size(), 3u);
}

TEST(DrainEvents, BurstOf1000IsDrainedAtOnceKeepingTheLast500) {
  ServerApp app;
  for (int i = 0; i < 1000; ++i) app.event_sender.send(UiEvent::log(std::to_string(i)));
  drain_events(app, nullptr);
  ASSERT_EQ(app.activity.size(), 500u);
  const auto all = texts(app);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(all[i], std::to_string(500 + i));
  EXPECT_FALSE(app.event_receiver.try_receive().has_value());
}

TEST(DrainEvents, BurstFromSeveralThreadsKeepsEachSendersOrder) {
  ServerApp app;
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread owns a copy of the sender, and all copies feed the one receiver of the app.
    threads.emplace_back([t, tx = app.event_sender] {
      for (int i = 0; i < kEach; ++i) tx.send(UiEvent::log(std::to_string(t) + "/" + std::to_string(i)));
    });
  }
  // Joining first means all 1000 lines are queued before the single drain, so exactly 500 must
  // remain.
  for (auto& th : threads) th.join();
  drain_events(app, nullptr);
  ASSERT_EQ(app.activity.size(), 500u);
  EXPECT_FALSE(app.event_receiver.try_receive().has_value());
  // Maps a sender to the number of its latest line seen so far.
  std::map<int, int> last;
  for (const auto& text : texts(app)) {
    const auto slash = text.find('/');
    const int t = std::stoi(text.substr(0, slash));
    const int i = std::stoi(text.substr(slash + 1));
    // The first line kept from a sender may have any number, because its earlier ones may have
    // been dropped. From then on each must follow the last by one.
    if (last.count(t)) {
      EXPECT_EQ(i, last[t] + 1) << text;
    }
    last[t] = i;
  }
  // The kept lines are the newest: each sender present shows a gapless tail
  // of its lines, ending with its last one.
  ASSERT_FALSE(last.empty());
  for (const auto& [t, i] : last) EXPECT_EQ(i, kEach - 1) << t;
}

// Card state goes with its record: ids are never given twice, a removed
// record's state is gone, and a list replaced as a whole gets state again.
TEST(UserCards, FollowTheirRecords) {
  ServerApp app;
  ASSERT_EQ(app.user_cards.size(), app.users.size());
  add_user(app, {"b", "2", "b", true});
  add_user(app, {"c", "3", "c", true});
  ASSERT_EQ(app.user_cards.size(), 3u);
  const std::uint64_t b = app.user_cards[1].id;
  const std::uint64_t c = app.user_cards[2].id;
  EXPECT_NE(b, c);
  // Marks the card of "c", so that the checks below can tell whether the state moved along with
  // its record.
  app.user_cards[2].password_shown = true;

  // Removing "b" shifts "c" from index 2 to 1. Its card must shift too, or "c" would take over the
  // id and password display of "b".
  remove_user(app, 1);
  ASSERT_EQ(app.users.size(), 2u);
  EXPECT_EQ(app.users[1].username, "c");
  EXPECT_EQ(app.user_cards[1].id, c);
  EXPECT_TRUE(app.user_cards[1].password_shown);

  remove_user(app, 1);
  add_user(app, {"d", "4", "d", true});
  // The new record sits at the index that "b" and then "c" had, yet must get neither id, nor the
  // shown password left by "c".
  EXPECT_NE(app.user_cards[1].id, b);
  EXPECT_NE(app.user_cards[1].id, c);
  EXPECT_FALSE(app.user_cards[1].password_shown);

  remove_user(app, 7);  // no such record: nothing changes
  EXPECT_EQ(app.users.size(), 2u);

  // Assigning the list bypasses add_user and remove_user, so for a moment there are three users
  // and two cards.
  app.users = {{"x", "1", "x", true}, {"y", "1", "y", true}, {"z", "1", "z", true}};
  match_user_cards(app);
  ASSERT_EQ(app.user_cards.size(), 3u);
  EXPECT_NE(app.user_cards[2].id, app.user_cards[1].id);
  app.users.clear();
  match_user_cards(app);
  EXPECT_TRUE(app.user_cards.empty());
}

}  // namespace
}  // namespace lumvar
