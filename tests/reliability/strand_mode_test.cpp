// The engine can also run every session on a strand of one multi-threaded
// io_context (the program runs one single-threaded context per thread):
// one run through logins, transfers and a listing in that mode, with two
// sessions at once so that both threads serve.

#include <gtest/gtest.h>

#include <string>

#include "support/ftp_client.hpp"
#include "support/program_engine.hpp"

namespace lumvar::test {
namespace {

TEST(StrandMode, TwoSessionsTransferAndList) {
  ProgramEngine engine({.passive_first = 28400, .passive_last = 28409, .executors = Executors::Strand});
  ASSERT_TRUE(engine.listening());
  FtpClient a, b;
  for (FtpClient* c : {&a, &b}) {
    ASSERT_TRUE(c->connect_greeted("127.0.0.1", engine.port()));
    ASSERT_TRUE(c->login(kUser, kPassword));
  }
  const std::string bytes(300'000, 's');
  EXPECT_EQ(a.store("a.bin", bytes), "226 File successfully written\r\n");
  EXPECT_EQ(b.retrieve("a.bin"), bytes);
  std::string listed;
  EXPECT_EQ(a.download("NLST", &listed), "a.bin\r\n");
  EXPECT_EQ(listed, "226 Listed the directory\r\n");
  for (FtpClient* c : {&a, &b}) EXPECT_EQ(c->command("QUIT"), "221 Bye!\r\n");
  EXPECT_TRUE(engine.stop());
}

}  // namespace
}  // namespace lumvar::test
