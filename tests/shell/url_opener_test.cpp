// The footer link's opener: a failure to start it, or an opener that ends
// unsuccessfully later, shows as a HATA line and an "Error: " line on
// standard error; the window thread never waits for the opener.

#include "shell/url_opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ui/headless.hpp"

namespace lumvar {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A shell script standing in for the platform's opener.
std::string fake_opener(const TempFolder& folder, const std::string& body) {
  const std::filesystem::path path = folder.path / "opener";
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0755);
  return path.string();
}

// Drains the app's events (as frames do) until its last activity line ends
// with `tail`, for at most 10 s.
bool wait_for_line(ServerApp& app, const std::string& tail) {
  for (int i = 0; i < 1000; ++i) {
    drain_events(app, {});
    if (!app.activity.empty() && ends_with(app.activity.back().text, tail)) {
      return app.activity.back().kind == ActivityKind::Error;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(UrlOpener, AnOpenerThatCannotStartIsAHataLineAtOnce) {
  ServerApp app;
  ::testing::internal::CaptureStderr();
  open_url_reporting(app, "https://lumvar.app", "/nonexistent/opener");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(app.activity.empty());
  EXPECT_NE(app.activity.back().text.find("] HATA: /nonexistent/opener başlatılamadı: "), std::string::npos)
      << app.activity.back().text;
  EXPECT_EQ(app.activity.back().kind, ActivityKind::Error);
  EXPECT_EQ(err.rfind("Error: /nonexistent/opener başlatılamadı: ", 0), 0u) << err;
}

TEST(UrlOpener, AnOpenerThatFailsLaterIsAHataLineThroughTheEventChannel) {
  TempFolder folder;
  const std::filesystem::path go = folder.path / "go";
  // Ends (unsuccessfully) only once told to, or after 10 s.
  const std::string opener =
      fake_opener(folder, "i=0; while [ ! -e '" + go.string() + "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; exit 3");
  ServerApp app;
  app.activity.clear();
  std::atomic<bool> woken{false};
  app.event_receiver.set_wake([&] { woken = true; });
  ::testing::internal::CaptureStderr();
  open_url_reporting(app, "https://lumvar.app", opener);
  // Returned while the opener still runs: nothing known yet.
  drain_events(app, {});
  EXPECT_TRUE(app.activity.empty());
  std::ofstream(go) << "";
  const bool shown = wait_for_line(app, "] HATA: " + opener + " adresi açamadı: çıkış kodu 3");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(shown) << (app.activity.empty() ? "" : app.activity.back().text);
  EXPECT_TRUE(woken);  // an idle window draws it without input
  EXPECT_EQ(err, "Error: " + opener + " adresi açamadı: çıkış kodu 3\n");
}

TEST(UrlOpener, ASuccessfulOpenerGetsTheAddressAsOneArgumentAndAddsNoLine) {
  TempFolder folder;
  const std::filesystem::path seen = folder.path / "seen";
  const std::string opener = fake_opener(folder, "printf '%s|%s' \"$#\" \"$1\" > '" + seen.string() + ".tmp'; mv '" +
                                                     seen.string() + ".tmp' '" + seen.string() + "'");
  ServerApp app;
  app.activity.clear();
  const std::string url = "https://lumvar.app/a b?x=1&y='2'";
  open_url_reporting(app, url, opener);
  for (int i = 0; i < 1000 && !std::filesystem::exists(seen); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(seen);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "1|" + url);
  std::this_thread::sleep_for(200ms);  // the opener has ended meanwhile
  drain_events(app, {});
  EXPECT_TRUE(app.activity.empty());
}

}  // namespace
}  // namespace lumvar
