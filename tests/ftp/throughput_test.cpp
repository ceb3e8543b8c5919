// Loopback throughput of RETR and STOR; disabled by default (run with
// --gtest_also_run_disabled_tests). Prints figures, asserts only content size.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "engine_fixture.hpp"

namespace lumvar::ftp::testing {
namespace {

TEST(Throughput, DISABLED_RetrAndStor256MiB) {
  TestEngine engine;
  constexpr std::size_t kSize = 256u * 1024 * 1024;
  {
    // The inner scope closes the file, so all bytes are flushed before the server opens it.
    std::ofstream out(engine.root().path() / "alice" / "big.bin", std::ios::binary);
    std::string block(1024 * 1024, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (std::size_t i = 0; i < kSize / block.size(); ++i) out << block;
  }
  auto c = engine.logged_in();

  auto start = std::chrono::steady_clock::now();
  TestSocket data = c.open_data();
  c.command("RETR big.bin");
  std::size_t got = 0;
  std::string chunk;
  // Ends at the connection's end, an error or a 10 s silence; a short read then shows up in the
  // size check below. The count only bounds the loop.
  for (int i = 0; i < 10'000'000; ++i) {
    chunk.clear();
    if (data.read_some(chunk, std::chrono::seconds(10)) <= 0) break;
    got += chunk.size();
  }
  EXPECT_EQ(c.read_reply(), "226 Successfully sent\r\n");
  // Taken after the 226, so the time covers connecting and the final reply too.
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(got, kSize);
  std::printf("RETR %zu MiB in %.2f s: %.0f MiB/s\n", kSize >> 20, secs, (kSize >> 20) / secs);

  std::string block(4 * 1024 * 1024, 'x');
  start = std::chrono::steady_clock::now();
  data = c.open_data();
  c.command("STOR up.bin");
  // 64 sends of 4 MiB; the block must divide kSize, or the upload would overshoot the size checked
  // below.
  for (std::size_t sent = 0; sent < kSize; sent += block.size()) ASSERT_TRUE(data.send_all(block));
  // Closing the data connection marks the end of the upload; the 226 comes only after it.
  data.close();
  EXPECT_EQ(c.read_reply(), "226 File successfully written\r\n");
  secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(std::filesystem::file_size(engine.root().path() / "alice" / "up.bin"), kSize);
  std::printf("STOR %zu MiB in %.2f s: %.0f MiB/s\n", kSize >> 20, secs, (kSize >> 20) / secs);
}

}  // namespace
}  // namespace lumvar::ftp::testing
