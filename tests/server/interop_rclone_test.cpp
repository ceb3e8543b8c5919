// rclone against the headless test server: it lists a destination folder
// before copying into it and gives up on the whole copy when that listing is
// answered the wrong way, so copying into a folder that does not exist yet
// is the case that matters.

#include "interop_fixture.hpp"

namespace lumvar::interop {
namespace {

class Rclone : public RealClients {
 protected:
  std::string passive_range() const override { return "28300-28339"; }

  // rclone's FTP remote given entirely on the command line, rooted at the
  // user's home; no configuration file is read or written.
  std::string remote(const std::string& path) {
    if (obscured_.empty()) {
      const fs::path out = base_ / "obscured.txt";
      EXPECT_EQ(run({"rclone", "obscure", kPass}, out), 0);
      obscured_ = read_file(out);
      while (!obscured_.empty() && (obscured_.back() == '\n' || obscured_.back() == '\r'))
        obscured_.pop_back();
    }
    return ":ftp,host=127.0.0.1,port=" + std::to_string(port_) + ",user=" + kUser +
           ",pass=" + obscured_ + ":" + path;
  }

  int rclone(const std::vector<std::string>& args) {
    if (!fs::exists(base_ / "rclone.conf")) write_file(base_ / "rclone.conf", "");
    std::vector<std::string> all{"rclone", "--config", (base_ / "rclone.conf").string(),
                                 "--retries", "1", "--low-level-retries", "1",
                                 "--contimeout", "20s", "--timeout", "30s"};
    all.insert(all.end(), args.begin(), args.end());
    return run(all);
  }

  std::string obscured_;
};

TEST_F(Rclone, CopiesANestedTreeIntoANewFolderAndBack) {
  const fs::path up = base_ / "local" / "tree";
  write_file(up / "big.bin", random_bytes(3 << 20, 5));
  write_file(up / "a" / "b" / "note.txt", "merhaba dünya\n");
  write_file(up / "a" / "b" / "c" / "deep.bin", random_bytes(70'000, 6));
  write_file(up / "a" / "empty.txt", "");
  write_file(up / "çğış" / "ö.txt", random_bytes(5000, 7));

  // "new/inside" exists on neither side: rclone lists it, is told it is
  // missing, and creates it.
  ASSERT_EQ(rclone({"copy", up.string(), remote("new/inside")}), 0);
  const fs::path back = base_ / "local" / "back";
  ASSERT_EQ(rclone({"copy", remote("new/inside"), back.string()}), 0);

  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(up)) {
    if (!entry.is_regular_file()) continue;
    const fs::path rel = fs::relative(entry.path(), up);
    const std::string original = read_file(entry.path());
    EXPECT_TRUE(read_file(home_ / "new" / "inside" / rel) == original) << rel;
    ASSERT_TRUE(fs::exists(back / rel)) << rel;
    EXPECT_TRUE(read_file(back / rel) == original) << rel;
    ++files;
  }
  EXPECT_EQ(files, 5);
}

}  // namespace
}  // namespace lumvar::interop
