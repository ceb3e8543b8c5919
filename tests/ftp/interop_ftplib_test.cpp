// Python's ftplib against the engine started in-process.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "engine_fixture.hpp"

namespace lumvar::ftp::testing {
namespace {

// Takes the port as its argument and walks one session from login to quit, each step relying on
// the ones before. A failed assert ends Python with a non-zero status and a traceback. The upload
// is 3145745 random bytes, 17 more than 3 MiB, so it does not end on a round block size. The MDTM
// length of 18 is "213 " plus 14 digits of date and time.
const char* kScript = R"PY(
import ftplib, hashlib, io, os, sys
port = int(sys.argv[1])
ftp = ftplib.FTP()
ftp.connect("127.0.0.1", port, timeout=20)
assert ftp.getwelcome().startswith("220 "), ftp.getwelcome()
ftp.login("alice", "secret")
assert ftp.pwd() == "/", ftp.pwd()
ftp.mkd("docs")
ftp.cwd("docs")
assert ftp.pwd() == "/docs", ftp.pwd()
payload = os.urandom(3 * 1024 * 1024 + 17)
ftp.storbinary("STOR data.bin", io.BytesIO(payload))
assert ftp.size("data.bin") == len(payload), ftp.size("data.bin")
mdtm = ftp.sendcmd("MDTM data.bin")
assert mdtm.startswith("213 ") and len(mdtm) == 18, mdtm
got = io.BytesIO()
ftp.retrbinary("RETR data.bin", got.write)
assert hashlib.sha256(got.getvalue()).hexdigest() == hashlib.sha256(payload).hexdigest()
ftp.rename("data.bin", "renamed.bin")
assert "renamed.bin" in ftp.nlst(), ftp.nlst()
lines = []
ftp.retrlines("LIST", lines.append)
assert any(l.endswith(" renamed.bin") for l in lines), lines
facts = list(ftp.mlsd())
assert any(name == "renamed.bin" and f["type"] == "file" for name, f in facts), facts
# mlsd with chosen facts sends OPTS MLST first.
facts = list(ftp.mlsd(facts=["type", "size"]))
assert ("renamed.bin", {"type": "file", "size": str(len(payload))}) in facts, facts
# What mget sends: NLST with a wildcard.
assert ftp.nlst("*.bin") == ["renamed.bin"], ftp.nlst("*.bin")
ftp.delete("renamed.bin")
ftp.cwd("..")
ftp.rmd("docs")
try:
    ftp.cwd("docs")
    raise SystemExit("docs still there")
except ftplib.error_perm as e:
    assert str(e).startswith("550"), e
ftp.quit()
print("INTEROP OK")
)PY";

TEST(Interop, PythonFtplib) {
  // Importing ftplib checks for both the interpreter and the module; without them the test is
  // skipped, not failed.
  if (std::system("python3 -c 'import ftplib' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  TestEngine engine;
  ASSERT_NE(engine.port(), 0);
  // The script lies in the root, beside the home folder of alice and not in it, so it cannot show
  // up in the listings.
  const auto script = engine.root().path() / "interop.py";
  std::ofstream(script) << kScript;
  const std::string out = (engine.root().path() / "interop.out").string();
  // Bounded: the client gives up after 60 seconds at the latest.
  const std::string cmd = "timeout 60 python3 '" + script.string() + "' " +
                          std::to_string(engine.port()) + " > '" + out + "' 2>&1";
  // The result is 0 only if the script ran to its end; when the time limit cuts it off, timeout
  // itself returns a non-zero status. Error output goes to the same file, so a traceback shows up
  // in the failure message.
  int rc = std::system(cmd.c_str());
  std::ifstream in(out);
  std::string output((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("INTEROP OK"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(engine.root().path() / "alice" / "docs"));
  // These lines are waited for, since the server may record the logout after Python has already
  // exited. Their order is not checked.
  for (const char* want : {"made /docs", "removed /docs", "deleted /docs/renamed.bin",
                           "renamed /docs/data.bin /docs/renamed.bin", "in alice", "out alice"})
    EXPECT_TRUE(engine.recorder().wait_for(want)) << want;
}

}  // namespace
}  // namespace lumvar::ftp::testing
