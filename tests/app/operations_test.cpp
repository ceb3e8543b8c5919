/*
 * Drives the app's start, apply and stop against a real server on loopback, and checks the status,
 * the activity lines and what a client sees. The calls change the window's side at once, while the
 * worker's results wait in the event channel until drain_events runs, so the tests pump until a
 * status or line shows up before looking further. Unless a test sets another port, the server is
 * asked for port 0 and the bound port is read back from the announcement. A test that needs its
 * own passive port range sets the tuning and builds the app again.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/server_app.hpp"
#include "common/platform.hpp"
#include "common/unique_fd.hpp"
#include "support/ftp_client.hpp"
#include "support/temp_dir.hpp"

namespace lumvar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The window's operations with a real server on loopback: every call
// returns at once, and what takes time arrives as events.
class Operations : public ::testing::Test {
 protected:
  // Only names the root folder. The worker creates it when it starts, together with the folder of
  // "ali", and the tests rely on that.
  void SetUp() override {
    root_ = temp_ / "root";
    make_app();
  }
  // A fresh app with `tuning_` and the test's settings.
  void make_app() {
    // The tuning is handed over in the constructor, so a test that changes `tuning_` has to call
    // this again. The old app is destroyed only once the new one has been built.
    app_ = std::make_unique<ServerApp>(tuning_);
    app_->bind_ip = "127.0.0.1";
    app_->port_text = "0";
    app_->root_dir = root_.string();
    // The last flag tells whether the user is active; the startup lines print it as "aktif" or
    // "pasif", and one user of each kind covers both.
    app_->users = {{"ali", "gizli", "ali", true}, {"veli", "v", "", false}};
  }
  void TearDown() override {
    app_.reset();  // stops the worker before the folder goes
  }

  // Lines without their time stamps.
  Lines lines() const {
    Lines out;
    // The stamp and what separates it from the text take 11 bytes. On a shorter line substr
    // throws, which fails the test.
    for (const auto& l : app_->activity) out.push_back(l.text.substr(11));
    return out;
  }
  // The lines added since a count taken earlier. `first` is clamped to the size, so a count past
  // the end gives an empty list instead of an invalid range.
  Lines lines_from(std::size_t first) const {
    Lines all = lines();
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end());
  }

  // Runs frames until `done` holds; false if it never does (bounded).
  bool pump_until(const std::function<bool()>& done) {
    // 3000 rounds of 10 ms, about thirty seconds at the least. The condition is checked right
    // after draining, so an event that is already waiting costs no sleep.
    for (int i = 0; i < 3000; ++i) {
      drain_events(*app_, nullptr);
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool pump_until_line(const std::string& text) {
    // Looks for an exact match in the whole log, so a line written before the call counts as well.
    return pump_until([&] {
      const Lines all = lines();
      return std::find(all.begin(), all.end(), text) != all.end();
    });
  }
  bool pump_until_status(ServerStatus status) {
    // Returns after one drain if the status already holds. Waiting for Running after a restart
    // works because start() has set Starting before it returns.
    return pump_until([&] { return app_->status == status; });
  }

  // The port named by the announcement "Sunucu aktif. 127.0.0.1:P dinleniyor. ...".
  std::uint16_t announced_port() const {
    // Gives 0 when the status message is no announcement, which callers can tell from a bound
    // port. stoi reads up to the space after the number.
    const std::string prefix = "Sunucu aktif. 127.0.0.1:";
    const std::string& m = app_->status_message;
    if (!m.starts_with(prefix)) return 0;
    return static_cast<std::uint16_t>(std::stoi(m.substr(prefix.size())));
  }
  static std::string announcement(std::uint16_t port) {
    return "Sunucu aktif. 127.0.0.1:" + std::to_string(port) +
           " dinleniyor. Erişim örneği: ftp://127.0.0.1:" + std::to_string(port);
  }
  // False both when nothing accepts the connection and when the greeting differs, so it serves to
  // show that a server is up and that it is gone.
  static bool greets(std::uint16_t port) {
    test::FtpClient client;
    if (!client.connect("127.0.0.1", port)) return false;
    return client.read_reply() == "220 Lumvar FTP Server v0.1.0 hazır\r\n";
  }
  // What a worker reports once its folders are ready: the root first, then the users in the order
  // of `users`.
  Lines startup_lines() const {
    return {"Ana klasör hazır: " + root_.string(), "Kullanıcı tanımlı: ali | klasör: ali | durum: aktif",
            "Kullanıcı tanımlı: veli | klasör: . | durum: pasif"};
  }

  // The first two values are the passive port range. Tests that open data connections choose
  // ranges of their own, which do not overlap this one.
  ftp::EngineTuning tuning_{42100, 42119, std::chrono::seconds(600)};
  test::TempDir temp_{"lumvar-operations"};
  fs::path root_;
  std::unique_ptr<ServerApp> app_;
};

TEST_F(Operations, FirstStartThenStop) {
  // ok() means that the settings were accepted, not that the server listens; that is known only
  // when Running arrives.
  ASSERT_TRUE(app_->start(true).ok());
  EXPECT_EQ(app_->status, ServerStatus::Starting);
  EXPECT_EQ(app_->status_message, "Başlatılıyor: 127.0.0.1:0");
  // The example line comes from the background thread, which finds the host.
  EXPECT_EQ(lines(), (Lines{"Varsayılan sunucu açılıyor: 127.0.0.1:0"}));
  // The handle is there from the start, so a server that is still starting can be stopped.
  ASSERT_TRUE(app_->server.has_value());

  ASSERT_TRUE(pump_until_status(ServerStatus::Running));
  const std::uint16_t port = announced_port();
  ASSERT_NE(port, 0) << "the announcement names the port really bound: " << app_->status_message;
  // Comparing the whole list checks the order too: the window's line, the worker's example line
  // with the port as typed, the folder and user lines, then the announcement with the port really
  // bound.
  Lines expected = {"Varsayılan sunucu açılıyor: 127.0.0.1:0", "Örnek bağlantı: ftp://127.0.0.1:0"};
  for (auto& l : startup_lines()) expected.push_back(l);
  expected.push_back(announcement(port));
  EXPECT_EQ(lines(), expected);
  EXPECT_EQ(app_->status_message, announcement(port));
  EXPECT_TRUE(fs::is_directory(root_ / "ali"));
  EXPECT_TRUE(greets(port));

  app_->stop();
  EXPECT_FALSE(app_->server.has_value());
  EXPECT_EQ(app_->status, ServerStatus::Stopped);
  EXPECT_EQ(app_->status_message, "Sunucu durdu");
  // Counted before any pumping, so everything past this index came in as an event after stop()
  // returned.
  const std::size_t after_stop = lines().size();
  EXPECT_EQ(lines().back(), "Sunucu durduruldu.");
  ASSERT_TRUE(pump_until_line("Sunucu kapandı."));
  const Lines tail = lines_from(after_stop);
  EXPECT_NE(std::find(tail.begin(), tail.end(), "Sunucu kapandı."), tail.end())
      << "the worker's closing line comes after the window's";
  // The closing line arrives after the window has already set Stopped, and must leave the status
  // alone.
  EXPECT_EQ(app_->status, ServerStatus::Stopped);
  EXPECT_FALSE(greets(port));

  // Stopping again does nothing.
  app_->stop();
  EXPECT_EQ(lines().size(), after_stop + tail.size());
}

TEST_F(Operations, RestartShowsLinesInOrder) {
  ASSERT_TRUE(app_->start(true).ok());
  ASSERT_TRUE(pump_until_status(ServerStatus::Running));
  const std::uint16_t old_port = announced_port();
  const std::size_t before = lines().size();

  // Starting over a running server stops it first, so both window lines are there before any event
  // is drained.
  ASSERT_TRUE(app_->start(false).ok());
  EXPECT_EQ(app_->status, ServerStatus::Starting);
  EXPECT_EQ(lines_from(before), (Lines{"Sunucu durduruldu.", "Sunucu yeniden başlatılıyor: 127.0.0.1:0"}));
  ASSERT_TRUE(pump_until_status(ServerStatus::Running));
  const std::uint16_t port = announced_port();
  // The old worker's closing line belongs between the new worker's example line and its folder
  // lines: the new one gets to its folders only after the old one has closed.
  Lines expected = {"Sunucu durduruldu.", "Sunucu yeniden başlatılıyor: 127.0.0.1:0",
                    "Örnek bağlantı: ftp://127.0.0.1:0", "Sunucu kapandı."};
  for (auto& l : startup_lines()) expected.push_back(l);
  expected.push_back(announcement(port));
  EXPECT_EQ(lines_from(before), expected);
  EXPECT_TRUE(greets(port));
  // The system may hand out the same port again, and then the old port rightly answers.
  if (port != old_port) {
    EXPECT_FALSE(greets(old_port));
  }
}

TEST_F(Operations, WindowStartWithoutRunningServerSaysRestart) {
  // The sign is accepted and dropped: "+0" shows up as port 0 in the line below.
  app_->port_text = "+0";
  app_->apply();
  EXPECT_EQ(app_->status, ServerStatus::Starting);
  EXPECT_EQ(lines().front(), "Sunucu yeniden başlatılıyor: 127.0.0.1:0");
  ASSERT_TRUE(pump_until_status(ServerStatus::Running));
}

TEST_F(Operations, PortInUseGivesErrorWithoutRunning) {
  // Hold a listening socket on a system-chosen port.
  UniqueFd holder(platform::open_socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // `addr` is zero-initialized and its port left at 0, so bind picks a free one.
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder.get(), 1), 0);
  socklen_t len = sizeof addr;
  // Reads back the port that was picked; it is in network byte order, hence the ntohs.
  ASSERT_EQ(::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);
  app_->port_text = std::to_string(port);

  ASSERT_TRUE(app_->start(false).ok());
  ASSERT_TRUE(pump_until_status(ServerStatus::Error));
  // The reason is taken from the standard library, because the wording of system errors differs
  // between platforms.
  const std::string failure =
      "FTP sunucusu dinlemeye başlayamadı: " + std::make_error_code(std::errc::address_in_use).message();
  EXPECT_EQ(app_->status_message, failure);
  Lines expected = {"Sunucu yeniden başlatılıyor: 127.0.0.1:" + std::to_string(port),
                    "Örnek bağlantı: ftp://127.0.0.1:" + std::to_string(port)};
  // Folders and users are reported before the failure, since the worker prepares them before it
  // tries to listen.
  for (auto& l : startup_lines()) expected.push_back(l);
  expected.push_back("HATA: " + failure);
  EXPECT_EQ(lines(), expected) << "no announcement before the socket is bound";
  EXPECT_TRUE(app_->server.has_value()) << "the handle stays until the window stops";

  app_->stop();
  EXPECT_EQ(app_->status, ServerStatus::Stopped);
  EXPECT_EQ(lines().back(), "Sunucu durduruldu.");
}

TEST_F(Operations, RootThatCannotBeCreated) {
  fs::create_directories(root_);
  // A regular file in the middle of the path: no folder can be made below it, and the system
  // reports "not a directory". The root is created by hand first because ofstream makes no
  // folders.
  std::ofstream(root_ / "file") << "x";
  app_->root_dir = (root_ / "file" / "kök").string();
  ASSERT_TRUE(app_->start(false).ok());
  ASSERT_TRUE(pump_until_status(ServerStatus::Error));
  const std::string failure = (root_ / "file" / "kök").string() + " klasörü oluşturulamadı: " +
                              std::make_error_code(std::errc::not_a_directory).message();
  EXPECT_EQ(app_->status_message, failure);
  // The folder and user lines are missing here, as the start ends at the root folder.
  EXPECT_EQ(lines(), (Lines{"Sunucu yeniden başlatılıyor: 127.0.0.1:0", "Örnek bağlantı: ftp://127.0.0.1:0",
                            "HATA: " + failure}));
  EXPECT_TRUE(app_->server.has_value());
  // "Durdur" after the failure joins the finished worker at once.
  app_->stop();
  EXPECT_EQ(app_->status, ServerStatus::Stopped);
  EXPECT_EQ(app_->status_message, "Sunucu durdu");
}

TEST_F(Operations, InvalidPortWhileServingKeepsTheOldServer) {
  ASSERT_TRUE(app_->start(true).ok());
  ASSERT_TRUE(pump_until_status(ServerStatus::Running));
  const std::uint16_t port = announced_port();
  const std::size_t before = lines().size();

  // 65536 is one more than the highest port, 65535. The message shows it without the surrounding
  // spaces.
  app_->port_text = " 65536 ";
  app_->apply();
  EXPECT_EQ(app_->status, ServerStatus::Error);
  EXPECT_EQ(app_->status_message, "Geçersiz port: 65536");
  EXPECT_EQ(lines_from(before), Lines{"HATA: Geçersiz port: 65536"});
  EXPECT_TRUE(app_->server.has_value()) << "\"Durdur\" stays";
  EXPECT_TRUE(greets(port)) << "the old server keeps serving";
  // Draining what the old server may have sent must not turn the status back to Running.
  drain_events(*app_, nullptr);
  EXPECT_EQ(app_->status, ServerStatus::Error);
}

TEST_F(Operations, InvalidSettingsBeforeAnyStart) {
  app_->bind_ip = "localhost";
  // start() only returns the error. Turning it into a status and an activity line is left to
  // apply(), checked below.
  EXPECT_FALSE(app_->start(false).ok());
  EXPECT_EQ(app_->status, ServerStatus::Stopped) << "start() itself changes nothing on failure";
  EXPECT_TRUE(app_->activity.empty());
  app_->apply();
  EXPECT_EQ(app_->status, ServerStatus::Error);
  EXPECT_EQ(app_->status_message, "Geçersiz dinleme adresi: localhost");
  EXPECT_EQ(lines(), Lines{"HATA: Geçersiz dinleme adresi: localhost"});
  EXPECT_FALSE(app_->server.has_value());
}

TEST_F(Operations, StopWhileStartingLeavesStatusStopped) {
  ASSERT_TRUE(app_->start(false).ok());
  // The outcome does not depend on how far the worker got: its lines are all expected below,
  // whether it was stopped early or late.
  app_->stop();  // most likely before the worker has even made its folders
  EXPECT_EQ(app_->status, ServerStatus::Stopped);
  const std::size_t window_lines = lines().size();
  ASSERT_TRUE(pump_until_line("Sunucu kapandı."));
  // The stopped worker's lines still appear, in order, but never move the status.
  EXPECT_EQ(app_->status, ServerStatus::Stopped);
  EXPECT_EQ(app_->status_message, "Sunucu durdu");
  const Lines late = lines_from(window_lines);
  // The example line, three startup lines, the announcement and the closing line make six. This
  // must stop the test, since the checks below index into the list.
  ASSERT_GE(late.size(), 6u);
  EXPECT_EQ(late[0], "Örnek bağlantı: ftp://127.0.0.1:0");
  // The range is half-open and covers indices 1 to 3.
  EXPECT_EQ(Lines(late.begin() + 1, late.begin() + 4), startup_lines());
  EXPECT_TRUE(late[4].starts_with("Sunucu aktif. 127.0.0.1:")) << late[4];
  EXPECT_EQ(late.back(), "Sunucu kapandı.");
}

TEST_F(Operations, DownloadIsCutAfterTheGracePeriod) {
  tuning_ = ftp::EngineTuning{42000, 42019, std::chrono::seconds(600)};
  make_app();
  ASSERT_TRUE(app_->start(false).ok());
  ASSERT_TRUE(pump_until_status(ServerStatus::Running));
  const std::uint16_t port = announced_port();

  // A large sparse file: reading it costs no disk.
  constexpr std::uintmax_t kSize = 1ull << 30;
  {
    // Only creates an empty file, closed at the end of the block, because resize_file needs one
    // that exists. The folder is there once the server is Running.
    std::ofstream(root_ / "ali" / "big.bin");
  }
  // 1 GiB is far more than socket buffers hold, so the download cannot finish by itself once the
  // client stops reading.
  fs::resize_file(root_ / "ali" / "big.bin", kSize);

  test::FtpClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", port));
  ASSERT_TRUE(client.read_reply().starts_with("220 "));
  ASSERT_TRUE(client.login("ali", "gizli"));
  ASSERT_TRUE(client.command("TYPE I").starts_with("200 "));
  auto data = client.open_data();
  ASSERT_TRUE(data.valid());
  const std::string started = client.command("RETR big.bin");
  ASSERT_TRUE(started.starts_with("150")) << started;
  std::uintmax_t received = 0;
  char buffer[65536];
  // Reads about a megabyte first, so that the transfer is well under way when the server is
  // stopped.
  while (received < 1'000'000) {
    const ssize_t n = ::recv(data.fd(), buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    received += static_cast<std::uintmax_t>(n);
  }

  // The client stops reading; the window presses "Durdur" and goes on at
  // once: the worker is joined off the window thread.
  const auto t0 = std::chrono::steady_clock::now();
  app_->stop();
  const auto returned = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(returned, 100ms) << "stop() waits for nothing";
  EXPECT_EQ(lines().back(), "Sunucu durduruldu.");
  EXPECT_EQ(app_->status, ServerStatus::Stopped);
  // The worker still counts as stopping, because the open download holds it for the grace period.
  EXPECT_EQ(app_->workers_stopping(), 1u);
  ASSERT_TRUE(pump_until([&] { return app_->workers_stopping() == 0; }));
  // Measured from just before stop() until no worker is left, so it includes the grace period and
  // up to one 10 ms sleep of the pump.
  const double stop_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ::testing::Test::RecordProperty("stop_seconds", std::to_string(stop_seconds));

  // What is left in the socket buffers arrives, then the connection ends early.
  for (;;) {
    const ssize_t n = ::recv(data.fd(), buffer, sizeof buffer, 0);
    // 0 is an orderly end and a negative value an error such as a reset; either one means that
    // nothing more will come.
    if (n <= 0) break;
    received += static_cast<std::uintmax_t>(n);
  }
  EXPECT_LT(received, kSize) << "the download was cut";
  // Slightly under the full second, to leave room for timing differences.
  EXPECT_GE(stop_seconds, 0.9) << "open sessions get their second of grace";
  ASSERT_TRUE(pump_until_line("Sunucu kapandı."));
  EXPECT_EQ(lines().back(), "Sunucu kapandı.");
  EXPECT_EQ(app_->status, ServerStatus::Stopped);
}

#if defined(__linux__)
TEST_F(Operations, WorkerThreadCarriesAShortenedName) {
  ASSERT_TRUE(app_->start(true).ok());
  ASSERT_TRUE(pump_until_status(ServerStatus::Running));
  // Linux keeps 15 bytes of a thread name; the worker shows its port there.
  bool found = false;
  // Each thread of the process has a folder here, and its `comm` file holds the name. A thread
  // that ends during the loop just gives an empty name.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // The name carries the port as configured, 0, and not the one the system chose.
    found = found || name == "lumvar-0";
  }
  EXPECT_TRUE(found);
}
#endif

// The server runs on a thread of this very program. Writing to a reset socket can raise SIGPIPE,
// whose default action ends the whole process, so merely reaching the end of this test is part of
// the result.
TEST_F(Operations, ClientDroppingADownloadDoesNotEndTheProgram) {
  tuning_ = ftp::EngineTuning{42140, 42159, std::chrono::seconds(600)};
  make_app();
  ASSERT_TRUE(app_->start(false).ok());
  ASSERT_TRUE(pump_until_status(ServerStatus::Running));
  const std::uint16_t port = announced_port();
  {
    std::ofstream(root_ / "ali" / "big.bin");
  }
  // 256 MiB, too much for the socket buffers, so the server is still sending when the connection
  // is reset.
  fs::resize_file(root_ / "ali" / "big.bin", 256u << 20);

  test::FtpClient client;
  ASSERT_TRUE(client.connect("127.0.0.1", port));
  ASSERT_TRUE(client.read_reply().starts_with("220 "));
  ASSERT_TRUE(client.login("ali", "gizli"));
  // All rounds use one control connection, so the session has to survive each dropped download and
  // accept the next.
  for (int round = 0; round < 3; ++round) {
    auto data = client.open_data();
    ASSERT_TRUE(data.valid());
    const std::string started = client.command("RETR big.bin");
    ASSERT_TRUE(started.starts_with("150")) << started;
    char buffer[65536];
    // Waits for the first bytes, so the reset hits a running transfer.
    ASSERT_GT(::recv(data.fd(), buffer, sizeof buffer, 0), 0);
    // Reset, not a polite close: the server's next write hits a dead socket.
    linger hard{1, 0};
    ::setsockopt(data.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    // With linger on and its time at 0, close sends a reset at once.
    data.close();
    // A reply must still come, as the control connection is untouched, but it must not be 226,
    // which would report a complete transfer.
    const std::string final_reply = client.read_reply();
    ASSERT_FALSE(final_reply.empty());
    EXPECT_FALSE(final_reply.starts_with("226")) << final_reply;
  }
  // Still here, and still serving.
  EXPECT_TRUE(greets(port));
  EXPECT_EQ(app_->status, ServerStatus::Running);
}

TEST_F(Operations, ClosingTheAppStopsTheServer) {
  ASSERT_TRUE(app_->start(true).ok());
  ASSERT_TRUE(pump_until_status(ServerStatus::Running));
  const std::uint16_t port = announced_port();
  ASSERT_TRUE(greets(port));
  // Destroys the app without calling stop(). The next check follows without any pumping, so the
  // server must be gone when the destructor returns. TearDown then resets an empty pointer, which
  // does nothing.
  app_.reset();
  EXPECT_FALSE(greets(port));
}

}  // namespace
}  // namespace lumvar
