#include "storage/fs_storage.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/listing.hpp"
#include "support/temp_dir.hpp"

namespace lumvar::storage {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEscape = "a path led outside of the filesystem";

// A fresh folder tree under /tmp for each test, removed afterwards:
//   <tmp>/secret.txt
//   <tmp>/home/                   the user's home, the session root after login
//     a.txt  docs/b.txt  docs/empty/  docs/hidden_only/.keep  big.bin (1000 bytes)
//     link_in -> docs/b.txt        link_dir -> docs
//     up -> ../secret.txt          abs -> /etc/passwd
//     hop1 -> docs/hop2, docs/hop2 -> ../hop3, hop3 -> ../secret.txt
//     docs/round -> ../../home/a.txt   (leaves the home, then comes back)
//     loop1 -> loop2 -> loop1
class FsStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("lumvar-storage");
    tmp_ = temp_->path();
    ASSERT_FALSE(tmp_.empty());
    home_ = tmp_ / "home";
    write(tmp_ / "secret.txt", "secret");
    fs::create_directories(home_ / "docs" / "empty");
    fs::create_directories(home_ / "docs" / "hidden_only");
    write(home_ / "docs" / "hidden_only" / ".keep", "");
    write(home_ / "a.txt", "hello");
    write(home_ / "docs" / "b.txt", "inside b");
    write(home_ / "big.bin", std::string(1000, 'z'));
    link("docs/b.txt", home_ / "link_in");
    link("docs", home_ / "link_dir");
    link("../secret.txt", home_ / "up");
    link("/etc/passwd", home_ / "abs");
    link("docs/hop2", home_ / "hop1");
    link("../hop3", home_ / "docs" / "hop2");
    link("../secret.txt", home_ / "hop3");
    link("../../home/a.txt", home_ / "docs" / "round");
    link("loop2", home_ / "loop1");
    link("loop1", home_ / "loop2");

    FileSystemStorageFactory factory(tmp_);
    auto opened = factory.open();
    ASSERT_TRUE(opened.ok());
    storage_ = std::move(*opened);
    ASSERT_TRUE(storage_->enter_home("home").ok());
  }

  void TearDown() override {
    storage_.reset();
    temp_.reset();
  }

  static void write(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
  }
  static void link(const char* target, const fs::path& at) { fs::create_symlink(target, at); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string read_fd(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  static std::vector<std::string> names(const std::vector<EntryFacts>& entries) {
    std::vector<std::string> out;
    for (const EntryFacts& e : entries) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::optional<test::TempDir> temp_;  // fresh for each SetUp
  fs::path tmp_;
  fs::path home_;
  std::unique_ptr<Storage> storage_;
};

TEST_F(FsStorageTest, Capabilities) {
  EXPECT_EQ(storage_->name(), "Filesystem");
  EXPECT_TRUE(storage_->supports_restart());
  EXPECT_TRUE(storage_->supports_md5());
}

struct EscapeCase {
  const char* path;
  bool escape;              // refused with the escape message
  StorageErrorKind kind;    // kind when it fails
  const char* content;      // content read when it succeeds
};

TEST_F(FsStorageTest, ReadingResolvesInsideTheHomeOnly) {
  const EscapeCase cases[] = {
      {"..", true, StorageErrorKind::PermissionDenied, nullptr},
      {"/..", true, StorageErrorKind::PermissionDenied, nullptr},
      {"../secret.txt", true, StorageErrorKind::PermissionDenied, nullptr},
      {"docs/../../secret.txt", true, StorageErrorKind::PermissionDenied, nullptr},
      {"/docs/../../home/a.txt", true, StorageErrorKind::PermissionDenied, nullptr},
      {"abs", true, StorageErrorKind::PermissionDenied, nullptr},
      {"up", true, StorageErrorKind::PermissionDenied, nullptr},
      {"hop1", true, StorageErrorKind::PermissionDenied, nullptr},
      {"docs/round", true, StorageErrorKind::PermissionDenied, nullptr},
      {"link_dir/../../secret.txt", true, StorageErrorKind::PermissionDenied, nullptr},
      {"loop1", false, StorageErrorKind::FileUnavailable, nullptr},
      {"", false, StorageErrorKind::FileUnavailable, nullptr},
      {"/missing", false, StorageErrorKind::FileUnavailable, nullptr},
      {"a.txt/x", false, StorageErrorKind::FolderUnavailable, nullptr},
      {"docs", false, StorageErrorKind::FileUnavailable, nullptr},
      {"/", false, StorageErrorKind::FileUnavailable, nullptr},
      {"link_in", false, {}, "inside b"},
      {"/link_dir/b.txt", false, {}, "inside b"},
      {"docs/../a.txt", false, {}, "hello"},
      {"//docs/./b.txt", false, {}, "inside b"},
      {"a.txt", false, {}, "hello"},
  };
  for (const EscapeCase& c : cases) {
    auto fd = storage_->open_read(c.path, 0);
    if (c.content != nullptr) {
      ASSERT_TRUE(fd.ok()) << c.path << ": " << fd.error().message;
      EXPECT_EQ(read_fd(fd->get()), c.content) << c.path;
      continue;
    }
    ASSERT_FALSE(fd.ok()) << c.path;
    EXPECT_EQ(fd.error().kind, c.kind) << c.path << ": " << fd.error().message;
    if (c.escape) {
      EXPECT_EQ(fd.error().message, kEscape) << c.path;
    }
  }
}

TEST_F(FsStorageTest, EveryOperationRefusesToLeave) {
  auto is_escape = [](const StorageError& e) {
    return e.kind == StorageErrorKind::PermissionDenied && e.message == kEscape;
  };
  EXPECT_TRUE(is_escape(storage_->list("..").error()));
  EXPECT_TRUE(is_escape(storage_->list("link_dir/../..").error()));
  EXPECT_TRUE(is_escape(storage_->metadata("../secret.txt").error()));
  EXPECT_TRUE(is_escape(storage_->check_dir("..").error()));
  EXPECT_TRUE(is_escape(storage_->open_write("../x", 0).error()));
  EXPECT_TRUE(is_escape(storage_->open_write("up", 0).error()));
  EXPECT_TRUE(is_escape(storage_->make_dir("../newdir").error()));
  EXPECT_TRUE(is_escape(storage_->remove_file("../secret.txt").error()));
  EXPECT_TRUE(is_escape(storage_->remove_dir("../home").error()));
  EXPECT_TRUE(is_escape(storage_->rename("a.txt", "../stolen.txt").error()));
  EXPECT_TRUE(is_escape(storage_->rename("../secret.txt", "mine.txt").error()));
  EXPECT_TRUE(is_escape(storage_->md5("abs").error()));
  EXPECT_FALSE(fs::exists(tmp_ / "x"));
  EXPECT_FALSE(fs::exists(tmp_ / "newdir"));
  EXPECT_FALSE(fs::exists(tmp_ / "stolen.txt"));
  EXPECT_EQ(read(tmp_ / "secret.txt"), "secret");
}

TEST_F(FsStorageTest, MetadataDoesNotFollowTheFinalLink) {
  auto facts = storage_->metadata("abs");
  ASSERT_TRUE(facts.ok());
  EXPECT_EQ(facts->name, "abs");
  EXPECT_EQ(facts->type, EntryType::Symlink);
  EXPECT_EQ(facts->size, std::string("/etc/passwd").size());
  EXPECT_EQ(facts->link_target, "/etc/passwd");

  auto through = storage_->metadata("link_dir/b.txt");
  ASSERT_TRUE(through.ok());
  EXPECT_EQ(through->name, "b.txt");
  EXPECT_EQ(through->size, 8u);
}

TEST_F(FsStorageTest, MetadataFacts) {
  ASSERT_EQ(::chmod((home_ / "a.txt").c_str(), 04640), 0);
  const timespec times[2] = {{1678183200, 0}, {1678183200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (home_ / "a.txt").c_str(), times, 0), 0);
  struct stat st;
  ASSERT_EQ(::stat((home_ / "a.txt").c_str(), &st), 0);

  auto facts = storage_->metadata("/a.txt");
  ASSERT_TRUE(facts.ok());
  EXPECT_EQ(facts->name, "a.txt");
  EXPECT_EQ(facts->type, EntryType::Other);
  EXPECT_EQ(facts->mode, 0640);
  EXPECT_EQ(facts->links, 1u);
  EXPECT_EQ(facts->uid, st.st_uid);
  EXPECT_EQ(facts->gid, st.st_gid);
  EXPECT_EQ(facts->size, 5u);
  EXPECT_EQ(facts->modified, 1678183200);
  EXPECT_FALSE(facts->link_target.has_value());
}

TEST_F(FsStorageTest, MetadataOfAFolderItselfHasNoName) {
  for (const char* path : {"/", "//", "/./", "docs/..", "."}) {
    auto facts = storage_->metadata(path);
    ASSERT_TRUE(facts.ok()) << path;
    EXPECT_EQ(facts->name, "") << path;
    EXPECT_EQ(facts->type, EntryType::Folder) << path;
  }
  auto docs = storage_->metadata("docs/");
  ASSERT_TRUE(docs.ok());
  EXPECT_EQ(docs->name, "docs");
  EXPECT_EQ(docs->type, EntryType::Folder);
}

struct StatusCase {
  const char* what;
  std::function<StorageStatus(Storage&)> op;
  std::optional<StorageErrorKind> kind;  // nullopt: succeeds
};

TEST_F(FsStorageTest, OperationsAndTheirErrorKinds) {
  using K = StorageErrorKind;
  const std::vector<StatusCase> cases = {
      {"cwd folder", [](Storage& s) { return s.check_dir("docs"); }, std::nullopt},
      {"cwd root", [](Storage& s) { return s.check_dir("/"); }, std::nullopt},
      {"cwd link to folder", [](Storage& s) { return s.check_dir("link_dir"); }, std::nullopt},
      {"cwd file", [](Storage& s) { return s.check_dir("a.txt"); }, K::FolderUnavailable},
      {"cwd missing", [](Storage& s) { return s.check_dir("nope"); }, K::FileUnavailable},
      {"cwd link loop", [](Storage& s) { return s.check_dir("loop1"); }, K::FileUnavailable},
      {"mkd", [](Storage& s) { return s.make_dir("docs/new"); }, std::nullopt},
      {"mkd existing", [](Storage& s) { return s.make_dir("docs"); }, K::FileUnavailable},
      {"mkd existing file", [](Storage& s) { return s.make_dir("a.txt"); }, K::FileUnavailable},
      {"mkd missing parent", [](Storage& s) { return s.make_dir("nope/b"); }, K::FileUnavailable},
      {"mkd root", [](Storage& s) { return s.make_dir("/"); }, K::FileUnavailable},
      {"rmd empty", [](Storage& s) { return s.remove_dir("docs/empty"); }, std::nullopt},
      {"rmd hidden only", [](Storage& s) { return s.remove_dir("docs/hidden_only"); },
       K::FolderNotEmpty},
      {"rmd non-empty", [](Storage& s) { return s.remove_dir("docs"); }, K::FolderNotEmpty},
      {"rmd missing", [](Storage& s) { return s.remove_dir("nope"); }, K::FileUnavailable},
      {"rmd file", [](Storage& s) { return s.remove_dir("a.txt"); }, K::FolderUnavailable},
      {"rmd root", [](Storage& s) { return s.remove_dir("/"); }, K::PermissionDenied},
      {"dele", [](Storage& s) { return s.remove_file("docs/b.txt"); }, std::nullopt},
      {"dele missing", [](Storage& s) { return s.remove_file("nope"); }, K::FileUnavailable},
      {"dele under a file", [](Storage& s) { return s.remove_file("a.txt/x"); },
       K::FolderUnavailable},
      {"dele link only", [](Storage& s) { return s.remove_file("link_in"); }, std::nullopt},
      {"rename", [](Storage& s) { return s.rename("a.txt", "docs/a2.txt"); }, std::nullopt},
      {"rename missing", [](Storage& s) { return s.rename("nope", "x"); }, K::FileUnavailable},
      {"rename into missing", [](Storage& s) { return s.rename("big.bin", "nope/x"); },
       K::FileUnavailable},
  };
  for (const StatusCase& c : cases) {
    // A fresh tree for every case, so cases do not see each other's changes.
    TearDown();
    SetUp();
    const StorageStatus st = c.op(*storage_);
    if (!c.kind) {
      EXPECT_TRUE(st.ok()) << c.what << ": " << st.error().message;
    } else {
      ASSERT_FALSE(st.ok()) << c.what;
      EXPECT_EQ(st.error().kind, *c.kind) << c.what << ": " << st.error().message;
    }
  }
}

TEST_F(FsStorageTest, DeletingAFolderIsRefused) {
  const StorageStatus st = storage_->remove_file("docs/empty");
  ASSERT_FALSE(st.ok());
  // Linux says EISDIR, macOS EPERM.
  EXPECT_TRUE(st.error().kind == StorageErrorKind::FileUnavailable ||
              st.error().kind == StorageErrorKind::PermissionDenied);
  EXPECT_TRUE(fs::is_directory(home_ / "docs" / "empty"));
}

TEST_F(FsStorageTest, OperationsChangeTheTree) {
  ASSERT_TRUE(storage_->make_dir("/docs/new").ok());
  EXPECT_TRUE(fs::is_directory(home_ / "docs" / "new"));
  ASSERT_TRUE(storage_->remove_dir("docs/empty").ok());
  EXPECT_FALSE(fs::exists(home_ / "docs" / "empty"));
  ASSERT_TRUE(storage_->remove_file("link_in").ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / "link_in")));
  EXPECT_EQ(read(home_ / "docs" / "b.txt"), "inside b");
  ASSERT_TRUE(storage_->rename("a.txt", "docs/b.txt").ok());  // replaces b.txt
  EXPECT_EQ(read(home_ / "docs" / "b.txt"), "hello");
  EXPECT_FALSE(fs::exists(home_ / "a.txt"));
}

TEST_F(FsStorageTest, NewFoldersAndFilesGetUmaskedModes) {
  const mode_t old = ::umask(022);
  ASSERT_TRUE(storage_->make_dir("m").ok());
  auto fd = storage_->open_write("f", 0);
  ::umask(old);
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(fs::status(home_ / "m").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(home_ / "f").permissions(), fs::perms(0644));
}

TEST_F(FsStorageTest, WriteFromOffsetKeepsTheFirstBytes) {
  auto fd = storage_->open_write("big.bin", 100);
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(fs::file_size(home_ / "big.bin"), 100u);
  ASSERT_EQ(::write(fd->get(), "xyz", 3), 3);
  fd->reset();
  EXPECT_EQ(read(home_ / "big.bin"), std::string(100, 'z') + "xyz");
}

TEST_F(FsStorageTest, WriteWithoutOffsetEmptiesOrCreates) {
  auto fd = storage_->open_write("/a.txt", 0);
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(fs::file_size(home_ / "a.txt"), 0u);
  auto fresh = storage_->open_write("docs/fresh.txt", 0);
  ASSERT_TRUE(fresh.ok());
  ASSERT_EQ(::write(fresh->get(), "new", 3), 3);
  fresh->reset();
  EXPECT_EQ(read(home_ / "docs" / "fresh.txt"), "new");
}

TEST_F(FsStorageTest, WriteFollowsALinkInsideTheHome) {
  auto fd = storage_->open_write("link_in", 0);
  ASSERT_TRUE(fd.ok());
  ASSERT_EQ(::write(fd->get(), "via link", 8), 8);
  fd->reset();
  EXPECT_EQ(read(home_ / "docs" / "b.txt"), "via link");
  EXPECT_TRUE(fs::is_symlink(home_ / "link_in"));
}

TEST_F(FsStorageTest, WriteErrors) {
  EXPECT_EQ(storage_->open_write("docs", 0).error().kind, StorageErrorKind::FileUnavailable);
  EXPECT_EQ(storage_->open_write("/", 0).error().kind, StorageErrorKind::FileUnavailable);
  EXPECT_EQ(storage_->open_write("nope/x", 0).error().kind, StorageErrorKind::FileUnavailable);
  EXPECT_EQ(storage_->open_write("a.txt/x", 0).error().kind,
            StorageErrorKind::FolderUnavailable);
}

TEST_F(FsStorageTest, ReadFromOffset) {
  auto fd = storage_->open_read("a.txt", 2);
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(read_fd(fd->get()), "llo");
  auto past = storage_->open_read("a.txt", 50);
  ASSERT_TRUE(past.ok());
  EXPECT_EQ(read_fd(past->get()), "");
}

TEST_F(FsStorageTest, ListReadsEveryEntryWithFacts) {
  auto entries = storage_->list("docs");
  ASSERT_TRUE(entries.ok());
  EXPECT_EQ(names(*entries),
            (std::vector<std::string>{"b.txt", "empty", "hidden_only", "hop2", "round"}));
  auto hidden = storage_->list("docs/hidden_only");
  ASSERT_TRUE(hidden.ok());
  EXPECT_EQ(names(*hidden), std::vector<std::string>{".keep"});

  for (const EntryFacts& e : *entries) {
    if (e.name == "round") {
      EXPECT_EQ(e.type, EntryType::Symlink);
      EXPECT_EQ(e.link_target, "../../home/a.txt");
      EXPECT_EQ(e.size, std::string("../../home/a.txt").size());
    } else if (e.name == "empty") {
      EXPECT_EQ(e.type, EntryType::Folder);
    } else if (e.name == "b.txt") {
      EXPECT_EQ(e.type, EntryType::Other);
      EXPECT_EQ(e.size, 8u);
      EXPECT_TRUE(e.modified.has_value());
    }
  }
}

TEST_F(FsStorageTest, ListOfTheRootInAnySpelling) {
  const std::vector<std::string> expected = {"a.txt",   "abs",      "big.bin", "docs",
                                             "hop1",    "hop3",     "link_dir", "link_in",
                                             "loop1",   "loop2",    "up"};
  for (const char* path : {"/", "//", "/./", ".", "docs/.."}) {
    auto entries = storage_->list(path);
    ASSERT_TRUE(entries.ok()) << path;
    EXPECT_EQ(names(*entries), expected) << path;
  }
  auto through_link = storage_->list("/link_dir");
  ASSERT_TRUE(through_link.ok());
  EXPECT_EQ(through_link->size(), 5u);
}

// A listing reads the folder a batch at a time: batches cover every entry
// once, an empty batch marks the end (and stays empty), and a name removed
// after it was read is left out, not an error.
TEST_F(FsStorageTest, FolderListingInBatches) {
  auto listing = storage_->open_listing("docs");
  ASSERT_TRUE(listing.ok());
  fs::remove(home_ / "docs" / "b.txt");
  std::vector<std::string> seen;
  std::vector<EntryFacts> batch;
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE((*listing)->next(2, batch).ok());
    if (batch.empty()) break;
    EXPECT_LE(batch.size(), 2u);
    for (const auto& e : batch) seen.push_back(e.name);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"empty", "hidden_only", "hop2", "round"}));
  ASSERT_TRUE((*listing)->next(2, batch).ok());
  EXPECT_TRUE(batch.empty());

  EXPECT_EQ(storage_->open_listing("a.txt").error().kind, StorageErrorKind::FolderUnavailable);
  EXPECT_EQ(storage_->open_listing("abs").error().message, kEscape);
}

TEST_F(FsStorageTest, ListErrors) {
  EXPECT_EQ(storage_->list("a.txt").error().kind, StorageErrorKind::FolderUnavailable);
  EXPECT_EQ(storage_->list("nope").error().kind, StorageErrorKind::FileUnavailable);
  EXPECT_EQ(storage_->list("link_in").error().kind, StorageErrorKind::FolderUnavailable);
  EXPECT_EQ(storage_->list("abs").error().message, kEscape);
}

TEST_F(FsStorageTest, NonUtf8NameInListings) {
  const fs::path odd = home_ / "docs" / "empty" / "bad\xff.txt";
  const int fd = ::open(odd.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) GTEST_SKIP() << "this file system refuses names that are not UTF-8";
  ::close(fd);
  auto entries = storage_->list("docs/empty");
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "bad\xff.txt");

  const std::int64_t now = 1780315200;
  std::string names_out;
  append_listing(names_out, *entries, ListFormat::Names, now);
  EXPECT_EQ(names_out, "\r\n");
  std::string long_out;
  append_listing(long_out, *entries, ListFormat::Long, now);
  EXPECT_EQ(long_out.substr(78), "bad\xEF\xBF\xBD.txt\r\n");
  std::string facts_out;
  append_listing(facts_out, *entries, ListFormat::Facts, now);
  EXPECT_NE(facts_out.find(" bad\xEF\xBF\xBD.txt\r\n"), std::string::npos);
}

TEST_F(FsStorageTest, Md5OfKnownTexts) {
  write(home_ / "fox.txt", "The quick brown fox jumps over the lazy dog");
  write(home_ / "empty.txt", "");
  EXPECT_EQ(storage_->md5("fox.txt").value(), "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(storage_->md5("/empty.txt").value(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(storage_->md5("nope").error().kind, StorageErrorKind::FileUnavailable);
  EXPECT_EQ(storage_->md5("docs").error().kind, StorageErrorKind::FileUnavailable);
}

TEST_F(FsStorageTest, Md5OverSeveralBlocks) {
  std::string data(10 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
  write(home_ / "large.bin", data);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr), 1);
  std::string expected;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    expected.push_back(kHex[digest[i] >> 4]);
    expected.push_back(kHex[digest[i] & 15]);
  }
  EXPECT_EQ(storage_->md5("large.bin").value(), expected);
}

TEST_F(FsStorageTest, EnterHomeWithEmptyRemainderKeepsTheRoot) {
  for (const fs::path& home : {fs::path(), fs::path("."), fs::path("./"), fs::path("./.")}) {
    FileSystemStorageFactory factory(tmp_);
    auto storage = std::move(factory.open().value());
    ASSERT_TRUE(storage->enter_home(home).ok()) << home;
    auto secret = storage->open_read("secret.txt", 0);
    ASSERT_TRUE(secret.ok()) << home;
    EXPECT_EQ(read_fd(secret->get()), "secret");
  }
}

TEST_F(FsStorageTest, EnterHomeFailures) {
  using K = StorageErrorKind;
  struct HomeCase {
    fs::path home;
    K kind;
    const char* message;  // checked when set
  };
  const std::vector<HomeCase> cases = {
      {"missing", K::FileUnavailable, nullptr},
      {"secret.txt", K::FolderUnavailable, nullptr},
      {tmp_ / "home", K::PermissionDenied, "home folder not relative to the root"},
      {"/etc", K::PermissionDenied, "home folder not relative to the root"},
      {"home/../..", K::PermissionDenied, kEscape},
      {"..", K::PermissionDenied, kEscape},
      {"home/up", K::FolderUnavailable, nullptr},
  };
  for (const HomeCase& c : cases) {
    FileSystemStorageFactory factory(tmp_);
    auto storage = std::move(factory.open().value());
    const StorageStatus st = storage->enter_home(c.home);
    ASSERT_FALSE(st.ok()) << c.home;
    EXPECT_EQ(st.error().kind, c.kind) << c.home << ": " << st.error().message;
    if (c.message) {
      EXPECT_EQ(st.error().message, c.message) << c.home;
    }
  }
}

TEST_F(FsStorageTest, EnterHomeThroughALinkToAFolderBelowTheRoot) {
  FileSystemStorageFactory factory(tmp_);
  auto storage = std::move(factory.open().value());
  ASSERT_TRUE(storage->enter_home(fs::path("home") / "link_dir").ok());
  auto b = storage->open_read("b.txt", 0);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(read_fd(b->get()), "inside b");
  EXPECT_EQ(storage->open_read("../a.txt", 0).error().message, kEscape);
}

TEST_F(FsStorageTest, SessionsHaveTheirOwnRoot) {
  FileSystemStorageFactory factory(tmp_);
  auto other = std::move(factory.open().value());
  EXPECT_TRUE(other->open_read("secret.txt", 0).ok());
  EXPECT_FALSE(storage_->open_read("secret.txt", 0).ok());
}

// Runs a storage call on a thread of its own. A call that blocks fails the
// test after 5 s; the FIFO is then opened from this side for reading and
// writing, which releases any open or read waiting on it, so the thread
// ends and the test does not hang.
template <class F>
auto bounded(F call, const fs::path& fifo) {
  auto running = std::async(std::launch::async, std::move(call));
  if (running.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the call blocked on " << fifo;
    const int release = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    running.wait();
    if (release >= 0) ::close(release);
  }
  return running.get();
}

// A FIFO opens only once another party opens its other end, and then reads
// wait for that party: serving one as a file would hold the thread. Each
// operation that opens a file refuses it at once as unavailable, also
// through a link, while its facts are still given.
TEST_F(FsStorageTest, FifoIsRefusedWithoutBlocking) {
  const fs::path fifo = home_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  link("pipe", home_ / "pipe_link");
  using Call = std::function<StorageErrorKind()>;
  auto kind_of = [](const auto& result) {
    return result.ok() ? StorageErrorKind::TransientFileUnavailable : result.error().kind;
  };
  const std::vector<std::pair<const char*, Call>> calls = {
      {"read", [&] { return kind_of(storage_->open_read("pipe", 0)); }},
      {"read through a link", [&] { return kind_of(storage_->open_read("pipe_link", 0)); }},
      {"write", [&] { return kind_of(storage_->open_write("pipe", 0)); }},
      {"write from an offset", [&] { return kind_of(storage_->open_write("pipe", 1)); }},
      {"append", [&] { return kind_of(storage_->open_append("pipe_link")); }},
      {"md5", [&] { return kind_of(storage_->md5("pipe")); }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(bounded(call, fifo), StorageErrorKind::FileUnavailable) << name;
  }
  auto facts = storage_->metadata("pipe");
  ASSERT_TRUE(facts.ok());
  EXPECT_EQ(facts->type, EntryType::Fifo);
  EXPECT_TRUE(is_special(facts->type));
}

// With a reader waiting on the other end, a FIFO can be opened for writing
// at once; it is still no file to upload into.
TEST_F(FsStorageTest, FifoWithAReaderIsStillRefused) {
  const fs::path fifo = home_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(storage_->open_write("pipe", 0).error().kind, StorageErrorKind::FileUnavailable);
  EXPECT_EQ(storage_->open_append("pipe").error().kind, StorageErrorKind::FileUnavailable);
  ::close(reader);
}

TEST_F(FsStorageTest, ListingShowsPipesAndSocketsForWhatTheyAre) {
  ASSERT_EQ(::mkfifo((home_ / "docs" / "empty" / "pipe").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (home_ / "docs" / "empty" / "sock").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);

  auto entries = storage_->list("docs/empty");
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 2u);
  for (const EntryFacts& e : *entries) {
    const char letter = format_list_line(e, 0).front();
    EXPECT_EQ(letter, e.name == "pipe" ? 'p' : 's') << e.name;
  }
  EXPECT_EQ(storage_->open_read("docs/empty/sock", 0).error().kind,
            StorageErrorKind::FileUnavailable);
}

// A restart offset only ever cuts a file: one beyond the end of the file
// that was opened is refused and changes nothing, and a missing file is not
// created for it.
TEST_F(FsStorageTest, RestartBeyondTheEndIsRefused) {
  using K = StorageErrorKind;
  struct RestartCase {
    const char* path;
    std::uint64_t offset;
    std::optional<K> error;
  };
  const RestartCase cases[] = {
      {"a.txt", 6, K::InvalidRestart},
      {"a.txt", 8796093022208ull, K::InvalidRestart},
      {"link_in", 9, K::InvalidRestart},  // b.txt holds 8 bytes; the link's own size is 10
      {"missing.bin", 10, K::InvalidRestart},
      {"a.txt", 5, std::nullopt},
      {"big.bin", 999, std::nullopt},
  };
  for (const RestartCase& c : cases) {
    auto fd = storage_->open_write(c.path, c.offset);
    if (c.error) {
      ASSERT_FALSE(fd.ok()) << c.path << " at " << c.offset;
      EXPECT_EQ(fd.error().kind, *c.error) << c.path << " at " << c.offset;
    } else {
      EXPECT_TRUE(fd.ok()) << c.path << " at " << c.offset;
    }
  }
  EXPECT_EQ(read(home_ / "a.txt"), "hello");
  EXPECT_EQ(read(home_ / "docs" / "b.txt"), "inside b");
  EXPECT_EQ(fs::file_size(home_ / "big.bin"), 999u);
  EXPECT_FALSE(fs::exists(home_ / "missing.bin"));
}

// The start of an append is the end of the file the name leads to: through
// a link, the target's size, never the link's own (a 1000-byte target must
// not be cut to the 7 bytes of "big.bin").
TEST_F(FsStorageTest, AppendStartsAtTheEndOfTheOpenedFile) {
  link("big.bin", home_ / "big_link");
  for (const char* path : {"big_link", "big.bin"}) {
    auto fd = storage_->open_append(path);
    ASSERT_TRUE(fd.ok()) << path;
    ASSERT_EQ(::write(fd->get(), "NEW", 3), 3);
  }
  EXPECT_EQ(read(home_ / "big.bin"), std::string(1000, 'z') + "NEWNEW");
  EXPECT_TRUE(fs::is_symlink(home_ / "big_link"));

  auto fresh = storage_->open_append("docs/fresh.txt");
  ASSERT_TRUE(fresh.ok());
  ASSERT_EQ(::write(fresh->get(), "new", 3), 3);
  fresh->reset();
  EXPECT_EQ(read(home_ / "docs" / "fresh.txt"), "new");
  EXPECT_EQ(storage_->open_append("docs").error().kind, StorageErrorKind::FileUnavailable);
  EXPECT_EQ(storage_->open_append("up").error().message, kEscape);
}

// An upload is checked at once but touches nothing until it opens its file.
TEST_F(FsStorageTest, PreparedUploadChangesNothingUntilOpened) {
  {
    auto cut = storage_->prepare_upload("big.bin", 0, false);
    ASSERT_TRUE(cut.ok());
    auto resumed = storage_->prepare_upload("a.txt", 2, false);
    ASSERT_TRUE(resumed.ok());
    auto fresh = storage_->prepare_upload("docs/new.txt", 0, false);
    ASSERT_TRUE(fresh.ok());
  }
  EXPECT_EQ(read(home_ / "big.bin"), std::string(1000, 'z'));
  EXPECT_EQ(read(home_ / "a.txt"), "hello");
  EXPECT_FALSE(fs::exists(home_ / "docs" / "new.txt"));

  auto resumed = storage_->prepare_upload("a.txt", 2, false);
  ASSERT_TRUE(resumed.ok());
  auto fd = (*resumed)->open();
  ASSERT_TRUE(fd.ok());
  ASSERT_EQ(::write(fd->get(), "LP", 2), 2);
  EXPECT_EQ(read(home_ / "a.txt"), "heLP");

  // Refused before anything is held: folders, escapes, restarts past the end.
  EXPECT_EQ(storage_->prepare_upload("docs", 0, false).error().kind, StorageErrorKind::FileUnavailable);
  EXPECT_EQ(storage_->prepare_upload("up", 0, false).error().message, kEscape);
  EXPECT_EQ(storage_->prepare_upload("a.txt", 99, false).error().kind, StorageErrorKind::InvalidRestart);
  EXPECT_EQ(storage_->prepare_upload("missing.txt", 1, false).error().kind, StorageErrorKind::InvalidRestart);
}

// One writer per file across every storage of a server, whichever name
// leads to it; letting go of the upload frees the file.
TEST_F(FsStorageTest, OneUploadPerFileAcrossSessions) {
  FileSystemStorageFactory factory(tmp_);
  auto first = factory.open();
  auto second = factory.open();
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE((*first)->enter_home("home").ok());  // the other stays at the server root
  auto held = (*first)->prepare_upload("docs/b.txt", 0, false);
  ASSERT_TRUE(held.ok());
  for (const char* path : {"home/docs/b.txt", "home/link_in", "home/docs/../docs/b.txt"}) {
    auto refused = (*second)->prepare_upload(path, 0, true);
    ASSERT_FALSE(refused.ok()) << path;
    EXPECT_EQ(refused.error().kind, StorageErrorKind::TransientFileUnavailable) << path;
  }
  EXPECT_TRUE((*second)->prepare_upload("home/docs/other.txt", 0, false).ok());
  held->reset();
  EXPECT_TRUE((*second)->prepare_upload("home/link_in", 0, false).ok());
}

// Opens `path` from the start through a prepared upload, writes `bytes` and
// closes; returns whether the upload handed back a replaced file.
bool upload_whole(Storage& storage, const char* path, const std::string& bytes, std::uint64_t offset = 0,
                  bool append = false) {
  auto upload = storage.prepare_upload(path, offset, append);
  EXPECT_TRUE(upload.ok()) << path;
  if (!upload.ok()) return false;
  auto fd = (*upload)->open();
  EXPECT_TRUE(fd.ok()) << path;
  if (!fd.ok()) return false;
  const bool replaced = (*upload)->take_replaced().valid();
  EXPECT_EQ(::write(fd->get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return replaced;
}

// What a folder holds, by name.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// An upload from the start over a file with content puts a new file in its
// place, with the old file's permission bits and group; the old file's
// blocks go when the handed-back handle is closed. Wherever a new file
// would change more than the content (a second name, another owner,
// extended attributes), or there is nothing to free (an empty or missing
// file), and for a restart or an append, the file is written where it
// stands, as always.
TEST_F(FsStorageTest, UploadFromTheStartPutsANewFileInTheOldOnesPlace) {
  const struct Row {
    const char* name;
    const char* path;     // what the client names
    const char* written;  // the file that gets the bytes, from the home
    std::uint64_t offset;
    bool append;
    std::function<void(const fs::path& file)> arrange;
    bool replaced;
    const char* content;  // of `written` afterwards
  } rows[] = {
      {"plain file", "big.bin", "big.bin", 0, false, nullptr, true, "new"},
      {"through a link", "link_in", "docs/b.txt", 0, false, nullptr, true, "new"},
      {"a second name", "big.bin", "big.bin", 0, false,
       [&](const fs::path& file) { fs::create_hard_link(file, file.parent_path() / "second.bin"); }, false, "new"},
      {"another owner", "big.bin", "big.bin", 0, false,
       [](const fs::path& file) { ASSERT_EQ(::chown(file.c_str(), 4242, 4343), 0); }, false, "new"},
      {"another group", "big.bin", "big.bin", 0, false,
       [](const fs::path& file) { ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), 4343), 0); }, true, "new"},
      {"an empty file", "big.bin", "big.bin", 0, false, [&](const fs::path& file) { write(file, ""); }, false, "new"},
      {"a new file", "docs/fresh.bin", "docs/fresh.bin", 0, false, nullptr, false, "new"},
      {"a restart", "big.bin", "big.bin", 3, false, nullptr, false, "zzznew"},
      {"an append", "big.bin", "big.bin", 0, true, nullptr, false, nullptr},
      // Last: a file system without user attributes skips it.
      {"an extended attribute", "big.bin", "big.bin", 0, false,
       [](const fs::path& file) {
         if (::setxattr(file.c_str(), "user.note", "kept", 4, 0) != 0) GTEST_SKIP() << "no user attributes here";
       },
       false, "new"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();  // a fresh tree for each row
    SetUp();
    const fs::path file = home_ / row.written;
    const bool existed = fs::exists(file);
    if (existed) fs::permissions(file, fs::perms(0640));
    if (row.arrange) row.arrange(file);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    struct stat before {};
    ::stat(file.c_str(), &before);
    const std::string was = existed ? read(file) : "";
    const auto names = folder_names(file.parent_path());

    EXPECT_EQ(upload_whole(*storage_, row.path, "new", row.offset, row.append), row.replaced);
    EXPECT_EQ(read(file), row.content ? std::string(row.content) : was + "new");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    if (existed) {
      EXPECT_EQ(after.st_ino != before.st_ino, row.replaced);
      EXPECT_EQ(after.st_mode & 07777, 0640u);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
    }
    // No other name came or went, the link stays a link.
    auto expected_names = names;
    if (!existed) expected_names.push_back(file.filename().string());
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(folder_names(file.parent_path()), expected_names);
    if (fs::exists(home_ / "second.bin")) {
      EXPECT_EQ(read(home_ / "second.bin"), "new");
    }
    EXPECT_TRUE(fs::is_symlink(home_ / "link_in"));
    if (std::string(row.name) == "an extended attribute") {
      char value[8] = {};
      EXPECT_EQ(::getxattr(file.c_str(), "user.note", value, sizeof value), 4);
    }
  }
}

// Who has the old file open when it is replaced reads it to its end: the
// new content goes to another file. (A file cut where it stands ends a
// download of it early.)
TEST_F(FsStorageTest, AReaderOfTheOldFileReadsItWhole) {
  const std::string old_bytes(1 << 20, 'o');
  write(home_ / "big.bin", old_bytes);
  UniqueFd reader(::open((home_ / "big.bin").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  ASSERT_EQ(::lseek(reader.get(), 100, SEEK_SET), 100);
  EXPECT_TRUE(upload_whole(*storage_, "big.bin", "new"));
  EXPECT_EQ(read(home_ / "big.bin"), "new");
  EXPECT_EQ(read_fd(reader.get()), old_bytes.substr(100));
}

#if defined(__linux__)
// Sets or clears an inode flag (immutable, say) of `path`; false where the
// file system keeps no such flags.
bool set_inode_flag(const fs::path& path, int flag, bool on) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  int flags = 0;
  if (!fd.valid() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? flags | flag : flags & ~flag;
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// Clears the flag again however the test ends, so the tree can be removed.
struct InodeFlagSet {
  fs::path path;
  int flag;
  ~InodeFlagSet() { set_inode_flag(path, flag, false); }
};

// Where the new file cannot be made or cannot take the name, nothing of it
// is left: a folder that takes no new names has its file written where it
// stands; a file that may not be replaced (nor written) fails as it always
// did and keeps its content.
TEST_F(FsStorageTest, NoNewFileIsLeftWhereTheReplacingFails) {
  const struct {
    const char* name;
    fs::path flagged;  // from the home
    bool written;
  } rows[] = {
      {"the folder is immutable", "docs", true},
      {"the file is immutable", "docs/b.txt", false},
      {"the file takes appends only", "docs/b.txt", false},
  };
  int flags[] = {FS_IMMUTABLE_FL, FS_IMMUTABLE_FL, FS_APPEND_FL};
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int flag = flags[index++];
    const fs::path flagged = home_ / row.flagged;
    if (!set_inode_flag(flagged, flag, true)) GTEST_SKIP() << "no inode flags here";
    InodeFlagSet cleared_at_the_end{flagged, flag};
    const auto names = folder_names(home_ / "docs");
    auto upload = storage_->prepare_upload("docs/b.txt", 0, false);
    ASSERT_TRUE(upload.ok());
    auto fd = (*upload)->open();
    EXPECT_FALSE((*upload)->take_replaced().valid());
    if (row.written) {
      ASSERT_TRUE(fd.ok());
      ASSERT_EQ(::write(fd->get(), "new", 3), 3);
    } else {
      ASSERT_FALSE(fd.ok());
      EXPECT_EQ(fd.error().kind, StorageErrorKind::PermissionDenied);
    }
    EXPECT_EQ(folder_names(home_ / "docs"), names);
    ASSERT_TRUE(set_inode_flag(flagged, flag, false));
    EXPECT_EQ(read(home_ / "docs" / "b.txt"), row.written ? "new" : "inside b");
    write(home_ / "docs" / "b.txt", "inside b");
  }
}
#endif

// An append lands at the end the file has when it is written, also after
// someone else cut it.
TEST_F(FsStorageTest, AppendWritesAtTheCurrentEnd) {
  auto upload = storage_->prepare_upload("big.bin", 0, true);
  ASSERT_TRUE(upload.ok());
  auto fd = (*upload)->open();
  ASSERT_TRUE(fd.ok());
  ASSERT_EQ(::write(fd->get(), "one", 3), 3);
  write(home_ / "big.bin", "cut");
  ASSERT_EQ(::write(fd->get(), "two", 3), 3);
  EXPECT_EQ(read(home_ / "big.bin"), "cuttwo");
}

// The facts of what a path reaches: a final link followed inside the home,
// one leading outside refused; a listing carries the same for its links.
TEST_F(FsStorageTest, FactsOfWhatALinkReaches) {
  auto file = storage_->metadata_followed("link_in");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->type, EntryType::Other);
  EXPECT_EQ(file->size, 8u);
  auto folder = storage_->metadata_followed("link_dir");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->type, EntryType::Folder);
  EXPECT_EQ(storage_->metadata_followed("up").error().message, kEscape);
  EXPECT_EQ(storage_->metadata_followed("loop1").error().kind, StorageErrorKind::FileUnavailable);

  auto entries = storage_->list("/");
  ASSERT_TRUE(entries.ok());
  for (const EntryFacts& e : *entries) {
    if (e.name == "link_in") {
      ASSERT_TRUE(e.reached);
      EXPECT_EQ(e.reached->size, 8u);
      EXPECT_TRUE(format_facts(e).starts_with("type=file;size=8;")) << format_facts(e);
    } else if (e.name == "link_dir") {
      EXPECT_TRUE(format_facts(e).starts_with("type=dir;")) << format_facts(e);
    } else if (e.name == "up" || e.name == "abs" || e.name == "loop1") {
      EXPECT_FALSE(e.reached) << e.name;
    }
    EXPECT_EQ(e.type == EntryType::Symlink, e.link_target.has_value()) << e.name;  // LIST still shows links
  }
}

// Makes `depth` nested folders named "d" below `base`.
void make_deep_folders(const fs::path& base, int depth) {
  int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(dir, "d", 0755), 0);
    const int next = ::openat(dir, "d", O_RDONLY | O_DIRECTORY);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
  }
  ::close(dir);
}

std::string repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// Each ".." costs one folder open, whatever the depth: going down 500
// levels and back up 300 opens about 800 folders, where walking down again
// from the root for every ".." would open some 100,000.
TEST_F(FsStorageTest, DeepPathCostsItsLength) {
  constexpr int kDepth = 500;
  constexpr int kUp = 300;
  make_deep_folders(home_, kDepth);
  const std::string path = "/" + repeat("d/", kDepth) + repeat("../", kUp);
  ASSERT_LT(path.size(), 4096u);

  const std::uint64_t before = folder_opens_on_this_thread();
  ASSERT_TRUE(storage_->check_dir(path).ok());
  const std::uint64_t opens = folder_opens_on_this_thread() - before;
  EXPECT_LT(opens, 3u * (kDepth + kUp)) << opens << " folder opens";

  // The folder reached is the one at depth 200.
  write(home_ / repeat("d/", kDepth - kUp) / "here.txt", "200");
  auto here = storage_->open_read(path + "here.txt", 0);
  ASSERT_TRUE(here.ok());
  EXPECT_EQ(read_fd(here->get()), "200");
  EXPECT_EQ(storage_->check_dir(repeat("d/", 3) + repeat("../", 4)).error().message, kEscape);
}

// A path longer than the system's limit names nothing and is refused before
// a single folder is opened.
TEST_F(FsStorageTest, PathLongerThanTheSystemLimitIsRefused) {
  const std::string path = "/" + repeat("docs/../", 600);
  ASSERT_GT(path.size(), 4096u);
  const std::uint64_t before = folder_opens_on_this_thread();
  EXPECT_EQ(storage_->check_dir(path).error().kind, StorageErrorKind::FileUnavailable);
  EXPECT_EQ(storage_->metadata(path + "a.txt").error().kind, StorageErrorKind::FileUnavailable);
  EXPECT_EQ(folder_opens_on_this_thread(), before);
  EXPECT_TRUE(storage_->check_dir("/" + repeat("docs/../", 500)).ok());
}

// ".." goes up from the folder a path reached, also when a link led there:
// link_dir/.. is the folder holding docs, not the folder holding the link
// read as text.
TEST_F(FsStorageTest, DotDotGoesUpFromWhereALinkLed) {
  struct UpCase {
    const char* path;
    const char* content;
  };
  const UpCase cases[] = {
      {"docs/empty/../../a.txt", "hello"},
      {"link_dir/empty/../b.txt", "inside b"},
      {"link_dir/../a.txt", "hello"},
      {"docs/hidden_only/../../docs/./b.txt", "inside b"},
  };
  for (const UpCase& c : cases) {
    auto fd = storage_->open_read(c.path, 0);
    ASSERT_TRUE(fd.ok()) << c.path;
    EXPECT_EQ(read_fd(fd->get()), c.content) << c.path;
  }
}

// cancel() ends a digest that would run for hours (a sparse file of 1 TiB)
// within moments, and every later call fails as a closed connection.
TEST_F(FsStorageTest, CancelStopsARunningDigestAndLaterCalls) {
  const int fd = ::open((home_ / "huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
  ::close(fd);
  auto listing = storage_->open_listing("docs");
  ASSERT_TRUE(listing.ok());

  auto running = std::async(std::launch::async, [&] { return storage_->md5("huge.bin"); });
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  storage_->cancel();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto digest = running.get();
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().kind, StorageErrorKind::ConnectionClosed);

  std::vector<EntryFacts> batch;
  EXPECT_EQ((*listing)->next(10, batch).error().kind, StorageErrorKind::ConnectionClosed);
  EXPECT_EQ(storage_->open_listing("docs").error().kind, StorageErrorKind::ConnectionClosed);
  EXPECT_EQ(storage_->open_read("a.txt", 0).error().kind, StorageErrorKind::ConnectionClosed);
  EXPECT_EQ(storage_->metadata("a.txt").error().kind, StorageErrorKind::ConnectionClosed);
  // A listing may outlive its storage and still says it was cancelled.
  storage_.reset();
  EXPECT_EQ((*listing)->next(10, batch).error().kind, StorageErrorKind::ConnectionClosed);
}

// A name holding CR or LF would end a listing line early; the storage
// reports it as it is, and no listing format shows it.
TEST_F(FsStorageTest, NamesWithLineBreaksAreLeftOutOfListings) {
  write(home_ / "docs" / "empty" / "evil\r\n421 forged", "x");
  write(home_ / "docs" / "empty" / "lf\nonly", "x");
  write(home_ / "docs" / "empty" / "fine.txt", "x");
  link("target\r\nwith break", home_ / "docs" / "empty" / "odd_link");
  auto entries = storage_->list("docs/empty");
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 4u);
  for (ListFormat format : {ListFormat::Long, ListFormat::Names, ListFormat::Facts}) {
    std::string out;
    append_listing(out, *entries, format, 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find("fine.txt\r\n"), std::string::npos) << out;
  }
}

TEST(FsStorageFactory, RemovedRootGivesAnError) {
  test::TempDir temp("lumvar-storage");
  const fs::path root = temp.path();
  FileSystemStorageFactory factory(root);
  ASSERT_TRUE(factory.open().ok());
  ASSERT_EQ(::rmdir(root.c_str()), 0);
  auto opened = factory.open();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, StorageErrorKind::FileUnavailable);
}

TEST(FsStorageFactory, RootThatIsAFileGivesAnError) {
  char tmpl[] = "/tmp/lumvar-storage-file-XXXXXX";
  const int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  FileSystemStorageFactory factory(tmpl);
  auto opened = factory.open();
  ::unlink(tmpl);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().kind, StorageErrorKind::FolderUnavailable);
}

}  // namespace
}  // namespace lumvar::storage
