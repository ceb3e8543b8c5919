/*
 * Checks the platform layer against the real system: tests make sockets, files and threads, call
 * the wrapper, then ask the kernel or the other end what happened. The largest one sends a file
 * through a socket pair while a second thread reads, and compares both ends.
 */
#include "common/platform.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"

namespace lumvar {
namespace {

TEST(Platform, SocketsAreClosedOnExec) {
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    UniqueFd fd(platform::open_socket(AF_INET, type, 0));
    ASSERT_TRUE(fd.valid()) << type;
    // Without this flag a program started through exec would inherit the socket and could keep it
    // open.
    EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0) << type;
  }
}

// A temporary file holding `bytes`, open for reading at offset 0.
UniqueFd file_holding(const std::string& bytes) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return UniqueFd();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // The bytes may still sit in the stdio buffer; they must reach the file before it is read
  // through the descriptor.
  std::fflush(f);
  // The duplicate keeps the temporary file alive after fclose. It shares the file offset, which
  // writing left at the end, hence the seek back to 0.
  UniqueFd fd(::dup(::fileno(f)));
  std::fclose(f);
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

// The whole file arrives in order, in chunks no larger than asked, the
// file's offset follows what was sent, and the end of the file reads as 0.
TEST(Platform, SendFileChunksMoveTheFileOffset) {
  std::string content(300 * 1024, '\0');
  // The i / 251 term shifts the pattern as it goes, so it does not simply repeat every 256 bytes:
  // byte 0 is 0 and byte 256 is 1. A chunk lost or sent twice therefore shows up.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  UniqueFd file = file_holding(content);
  ASSERT_TRUE(file.valid());
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd sender(pair[0]);
  UniqueFd receiver(pair[1]);

  std::string received;
  // The content may exceed what the socket buffers hold, so without a concurrent reader the
  // sending loop could block for good.
  std::thread reader([&] {
    std::array<char, 16384> buffer{};
    for (;;) {
      const ssize_t n = ::read(receiver.get(), buffer.data(), buffer.size());
      if (n <= 0) return;
      received.append(buffer.data(), static_cast<std::size_t>(n));
    }
  });
  constexpr std::size_t kChunk = 64 * 1024;
  std::size_t sent = 0;
  ssize_t n = 0;
  // 300 KiB in chunks of 64 KiB needs at least five sends and a last call that returns 0. The
  // limit only guards against endless tiny steps.
  for (int round = 0; round < 1000; ++round) {
    n = platform::send_file_chunk(sender.get(), file.get(), kChunk);
    if (n <= 0) break;
    EXPECT_LE(static_cast<std::size_t>(n), kChunk);
    sent += static_cast<std::size_t>(n);
    EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), static_cast<off_t>(sent));
  }
  EXPECT_EQ(n, 0) << "errno " << errno;
  ::shutdown(sender.get(), SHUT_WR);
  // The shutdown above lets the reader see the end of the stream. Only after the join may this
  // thread look at received.
  reader.join();
  EXPECT_EQ(sent, content.size());
  // A plain comparison, so that a failure does not print 300 KiB of binary data.
  EXPECT_TRUE(received == content);
}

TEST(Platform, KeepAliveOptionsAreSet) {
  UniqueFd fd(platform::open_socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(fd.valid());
  platform::enable_tcp_keep_alive(fd.get(), 61, 11, 4);
  auto option = [&](int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd.get(), level, name, &value, &length);
    return value;
  };
  EXPECT_NE(option(SOL_SOCKET, SO_KEEPALIVE), 0);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 11);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 4);
}

TEST(Platform, UnconnectedSocketHasNothingUnacknowledged) {
  UniqueFd fd(platform::open_socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(platform::unacknowledged_bytes(fd.get()), 0u);
  // An invalid descriptor also counts as nothing outstanding, not as an error.
  EXPECT_EQ(platform::unacknowledged_bytes(-1), 0u);
}

TEST(Platform, ThreadNamesAreCutToWhatTheSystemKeeps) {
  const std::size_t max = platform::max_thread_name();
  ASSERT_GE(max, 15u);
  const std::string long_name(max + 10, 'n');
  struct Case {
    std::string given;
    std::string kept;
  };
  // The short name must survive unchanged, and the long one must keep its first max bytes instead
  // of being refused.
  for (const Case& c : {Case{"lumvar-2121", "lumvar-2121"}, Case{long_name, long_name.substr(0, max)}}) {
    std::string seen;
    // Runs on a thread of its own, so the test runner's thread keeps its name.
    std::thread([&] {
      platform::name_this_thread(c.given);
      std::array<char, 128> name{};
      if (::pthread_getname_np(::pthread_self(), name.data(), name.size()) == 0) seen = name.data();
    }).join();
    EXPECT_EQ(seen, c.kept);
  }
}

TEST(Platform, RandomBytesFillTheWholeBuffer) {
  // Two draws of 4 KiB that agree on most bytes, or a buffer whose tail
  // stays zero, mean a short or repeated fill.
  std::vector<std::byte> a(4096), b(4096);
  ASSERT_TRUE(platform::fill_random(a));
  ASSERT_TRUE(platform::fill_random(b));
  std::size_t same = 0, zero_tail = 0;
  for (std::size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
  for (std::size_t i = a.size() - 64; i < a.size(); ++i) zero_tail += a[i] == std::byte{0};
  // Two independent draws agree on about 4096 / 256 = 16 bytes, and a random tail of 64 holds a
  // zero about once in four runs, so both limits leave ample room for chance.
  EXPECT_LT(same, 100u);
  EXPECT_LT(zero_tail, 10u);
  EXPECT_TRUE(platform::fill_random({}));  // an empty buffer is fine
}

TEST(Platform, OpenFileLimitNeverExceedsTheHardLimit) {
  for (unsigned long long hard : {256ull, 4096ull, 1ull << 20}) {
    const unsigned long long soft = platform::settable_open_file_limit(hard);
    EXPECT_LE(soft, hard);
    // Hard limits of 256 and 4096 must be used in full; for 1048576 any value from 10240 up to it
    // will do.
    EXPECT_GE(soft, std::min(hard, 10240ull));
  }
}

}  // namespace
}  // namespace lumvar
