// Paths as a client may send them, resolved by the file-system storage on a
// small tree whose home holds links that lead out (by "..", by an absolute
// target, through several hops) and link loops. Whatever the path, nothing
// outside the home is read, listed, created or removed.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "storage/fs_storage.hpp"
#include "support/temp_dir.hpp"
#include "fuzz_entry.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumvar;
using namespace lumvar::storage;
using lumvar::test::write_file;

struct Tree {
  fs::path base;         // holds "outside" and the server root
  fs::path server_root;  // base/root
  fs::path home;         // base/root/home
  std::set<std::pair<dev_t, ino_t>> inside;  // every file and folder of the home
  std::set<std::string> outside_names;       // names that exist only outside the home
};

void collect(const fs::path& dir, std::set<std::pair<dev_t, ino_t>>& out) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return;
  out.emplace(st.st_dev, st.st_ino);
  if (!S_ISDIR(st.st_mode)) return;
  for (const auto& e : fs::directory_iterator(dir)) collect(e.path(), out);
}

Tree make_tree(const fs::path& base) {
  Tree t;
  t.base = base;
  t.server_root = t.base / "root";
  t.home = t.server_root / "home";
  fs::create_directories(t.base / "outside" / "deeper");
  fs::create_directories(t.server_root / "neighbour");
  fs::create_directories(t.home / "docs" / "deep");
  write_file(t.base / "outside" / "outside-secret.txt", "OUTSIDE");
  write_file(t.base / "outside" / "deeper" / "outside-deeper.txt", "OUTSIDE");
  write_file(t.server_root / "neighbour" / "neighbour-secret.txt", "NEIGHBOUR");
  write_file(t.home / "a.txt", "inside a");
  write_file(t.home / "docs" / "b.txt", "inside b");
  write_file(t.home / "docs" / "deep" / "c.txt", "inside c");
  fs::create_symlink("..", t.home / "up");
  fs::create_symlink(t.base / "outside", t.home / "absolute");
  fs::create_symlink("docs/deep/hop2", t.home / "hop1");
  fs::create_symlink("../../../../outside", t.home / "docs" / "deep" / "hop2");
  fs::create_symlink("../neighbour", t.home / "docs" / "sideways");  // stays below the server root only
  fs::create_symlink("loop-b", t.home / "loop-a");
  fs::create_symlink("loop-a", t.home / "loop-b");
  fs::create_symlink("self", t.home / "self");
  fs::create_symlink("docs/deep", t.home / "fine");
  fs::create_symlink("docs/..", t.home / "fine-up");
  collect(t.home, t.inside);
  t.outside_names = {"outside-secret.txt", "outside-deeper.txt", "neighbour-secret.txt",
                     "deeper", "neighbour", "outside", "root"};
  return t;
}

std::size_t count_entries(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir)) ++n;
  return n;
}

// Removes the tree when the process ends.
struct TreeHolder {
  lumvar::test::TempDir base{"lumvar-fuzz"};
  Tree tree = make_tree(base.path());
};

bool is_inside(const Tree& t, int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && t.inside.count({st.st_dev, st.st_ino}) == 1;
}

}  // namespace

LUMVAR_FUZZ_TARGET(fuzz_path_resolver)(const std::uint8_t* data, std::size_t size) {
  static const TreeHolder holder;
  const Tree& tree = holder.tree;
  static const std::size_t outside_count = count_entries(tree.base / "outside");
  static const std::size_t neighbour_count = count_entries(tree.server_root / "neighbour");
  if (size > 1024) return 0;
  const std::string path(reinterpret_cast<const char*>(data), size);

  UniqueFd root(::open(tree.server_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  FileSystemStorage storage(std::move(root));
  fuzz::check(storage.enter_home("home").ok(), "re-rooting at the home failed");

  if (auto fd = storage.open_read(path, 0)) {
    fuzz::check(is_inside(tree, fd->get()), "a file outside the home was opened for reading");
  }
  if (auto entries = storage.list(path)) {
    for (const auto& e : *entries)
      fuzz::check(tree.outside_names.count(e.name) == 0, "a folder outside the home was listed");
  }
  if (auto facts = storage.metadata(path)) {
    fuzz::check(tree.outside_names.count(facts->name) == 0, "facts of an entry outside the home");
  }
  (void)storage.check_dir(path);

  // New names only, removed again, so the tree stays the same for the next input.
  auto before = storage.metadata(path);
  const bool absent = !before && before.error().kind == StorageErrorKind::FileUnavailable;
  if (absent) {
    if (auto fd = storage.open_write(path, 0)) {
      fd->reset();
      (void)storage.remove_file(path);
    }
    if (auto fd = storage.open_append(path)) {
      fd->reset();
      (void)storage.remove_file(path);
    }
    if (storage.make_dir(path).ok()) (void)storage.remove_dir(path);
  }
  fuzz::check(count_entries(tree.base / "outside") == outside_count, "something changed outside the home");
  fuzz::check(count_entries(tree.server_root / "neighbour") == neighbour_count,
              "something changed beside the home");
  fuzz::check(fs::exists(tree.home / "a.txt") && fs::exists(tree.home / "docs" / "deep" / "c.txt"),
              "a file of the home went missing");
  return 0;
}
