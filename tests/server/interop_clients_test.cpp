// Real FTP clients (curl, lftp, Python's ftplib) against the headless test
// server: what users will actually connect with must work end to end.

#include "interop_fixture.hpp"

namespace lumvar::interop {
namespace {

TEST_F(RealClients, CurlUploadsDownloadsResumesAndLists) {
  const std::string data = random_bytes(3 << 20, 1);
  write_file(base_ / "local" / "up.bin", data);
  const std::string user = credentials();

  ASSERT_EQ(run({"curl", "-sS", "--user", user, "-T", (base_ / "local" / "up.bin").string(), url("up.bin")}), 0);
  EXPECT_EQ(read_file(home_ / "up.bin"), data);

  ASSERT_EQ(run({"curl", "-sS", "--user", user, "-o", (base_ / "local" / "down.bin").string(), url("up.bin")}), 0);
  EXPECT_EQ(read_file(base_ / "local" / "down.bin"), data);

  // Resume: the local copy holds the first part; curl asks REST for the rest.
  write_file(base_ / "local" / "part.bin", data.substr(0, 1'000'000));
  ASSERT_EQ(run({"curl", "-sS", "--user", user, "-C", "-", "-o", (base_ / "local" / "part.bin").string(),
                 url("up.bin")}),
            0);
  EXPECT_EQ(read_file(base_ / "local" / "part.bin"), data);

  ASSERT_EQ(run({"curl", "-sS", "--user", user, url("")}, base_ / "local" / "list.txt"), 0);
  const std::string listing = read_file(base_ / "local" / "list.txt");
  // curl fetches listings in ASCII mode and turns CR LF into LF itself.
  EXPECT_NE(listing.find(" up.bin\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.substr(0, 1), "-");
}

TEST_F(RealClients, AsciiTypeLeavesLineEndsAsTheyAre) {
  const std::string text = "line one\r\nline two\nline three\r\n";
  write_file(home_ / "crlf.txt", text);
  // Clients convert line ends themselves in ASCII mode (curl and ftplib's
  // retrlines do), so the raw data connection is read here after TYPE A.
  const std::string script = R"(
import ftplib, sys
port, user, password, dst = sys.argv[1:]
f = ftplib.FTP()
f.connect("127.0.0.1", int(port), timeout=30)
f.login(user, password)
assert f.sendcmd("TYPE A").startswith("200")
conn = f.transfercmd("RETR crlf.txt")
data = b""
while True:
    chunk = conn.recv(65536)
    if not chunk:
        break
    data += chunk
conn.close()
f.voidresp()
open(dst, "wb").write(data)
f.quit()
)";
  ASSERT_EQ(run({"python3", "-c", script, std::to_string(port_), kUser, kPass,
                 (base_ / "local" / "crlf.txt").string()}),
            0);
  EXPECT_EQ(read_file(base_ / "local" / "crlf.txt"), text);
}

TEST_F(RealClients, LftpMirrorsANestedTreeUpAndBack) {
  const fs::path up = base_ / "local" / "tree";
  write_file(up / "big.bin", random_bytes(4 << 20, 2));
  write_file(up / "a" / "b" / "note.txt", "merhaba dünya\n");
  write_file(up / "a" / "empty.txt", "");
  write_file(up / "çğış" / "ö.txt", random_bytes(5000, 3));

  // Local names are UTF-8 whatever the locale: under the C locale lftp would
  // turn the Turkish letters into '?' before they reach the server.
  const std::string script =
      "set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 20; set ftp:passive-mode on; "
      "set file:charset UTF-8; "
      "mirror -R " + up.string() + " tree; mirror tree " + (base_ / "local" / "back").string() + "; quit";
  ASSERT_EQ(run({"lftp", "-u", std::string(kUser) + "," + kPass, "-p", std::to_string(port_), "-e", script,
                 "127.0.0.1"}),
            0);

  for (const auto& entry : fs::recursive_directory_iterator(up)) {
    const fs::path rel = fs::relative(entry.path(), up);
    ASSERT_TRUE(fs::exists(home_ / "tree" / rel)) << rel;
    ASSERT_TRUE(fs::exists(base_ / "local" / "back" / rel)) << rel;
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_file(home_ / "tree" / rel), read_file(entry.path())) << rel;
      EXPECT_EQ(read_file(base_ / "local" / "back" / rel), read_file(entry.path())) << rel;
    }
  }
}

TEST_F(RealClients, PythonFtplibStoresAndRetrievesBinary) {
  const std::string data = random_bytes(2 << 20, 4);
  write_file(base_ / "local" / "in.bin", data);
  const std::string script = R"(
import ftplib, sys
port, user, password, src, dst = sys.argv[1:]
f = ftplib.FTP()
f.connect("127.0.0.1", int(port), timeout=30)
f.login(user, password)
with open(src, "rb") as fh:
    f.storbinary("STOR py.bin", fh)
with open(dst, "wb") as fh:
    f.retrbinary("RETR py.bin", fh.write)
assert f.size("py.bin") == len(open(src, "rb").read())
f.quit()
)";
  ASSERT_EQ(run({"python3", "-c", script, std::to_string(port_), kUser, kPass, (base_ / "local" / "in.bin").string(),
                 (base_ / "local" / "out.bin").string()}),
            0);
  EXPECT_EQ(read_file(home_ / "py.bin"), data);
  EXPECT_EQ(read_file(base_ / "local" / "out.bin"), data);
}

}  // namespace
}  // namespace lumvar::interop
