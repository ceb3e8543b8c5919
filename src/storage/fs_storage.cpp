#include "storage/fs_storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "common/os_random.hpp"
#include "common/path_rules.hpp"
#include "common/platform.hpp"

namespace lumvar::storage {
namespace {

// More links than this on one path is treated as a loop.
constexpr int kMaxLinks = 40;
constexpr std::size_t kMd5Block = 10 * 1024 * 1024;
// A cancelled folder read notices it after at most this many names.
constexpr std::size_t kNamesBetweenChecks = 1024;

thread_local std::uint64_t folder_opens = 0;

StorageError escape_error() {
  return {StorageErrorKind::PermissionDenied, "a path led outside of the filesystem"};
}

StorageError errno_error(int err) { return storage_error_from_errno(err); }

template <class T>
Unexpected<StorageError> fail(T&& error) {
  return unexpected(StorageError(std::forward<T>(error)));
}

Unexpected<StorageError> fail_errno(int err) { return unexpected(errno_error(err)); }

// A pipe, socket or device: opening or reading one can wait for ever on
// another party, so none is ever served as a file.
StorageError not_regular_error() {
  return {StorageErrorKind::FileUnavailable, "not a regular file"};
}

StorageError invalid_restart_error() {
  return {StorageErrorKind::InvalidRestart, "restart offset beyond the end of the file"};
}

StorageError cancelled_error() {
  return {StorageErrorKind::ConnectionClosed, "the session ended"};
}

int open_at(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens `name` in `dir` as a folder; a symbolic link in its place fails.
// O_NONBLOCK: whatever sits at the name, the open itself never waits.
int open_folder(int dir, const char* name) {
  ++folder_opens;
  return open_at(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
}

// Opens `name` in `dir` as a regular file, a final link not followed. The
// open is non-blocking, so a FIFO without a writer (or a reader) or a device
// cannot hold the thread; anything but a regular file is then refused. The
// flag stays on a regular file's handle: reads and writes of regular files
// ignore it, and clearing it would cost two more calls per transfer.
// `st` receives the opened file's own facts.
StorageResult<UniqueFd> open_regular_at(int dir, const char* name, int flags, struct stat& st,
                                        mode_t mode = 0) {
  UniqueFd fd(open_at(dir, name, flags | O_NOFOLLOW | O_NONBLOCK, mode));
  if (!fd.valid()) {
    // A FIFO opened for writing without a reader, or a device not present.
    if (errno == ENXIO) return fail(not_regular_error());
    return fail_errno(errno);
  }
  if (::fstat(fd.get(), &st) != 0) return fail_errno(errno);
  if (S_ISDIR(st.st_mode)) return fail_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(not_regular_error());
  return fd;
}

// Pushes the components of `path` so that the first one ends up last (the
// next to walk). Empty components (repeated or trailing slashes) vanish.
void push_components(std::vector<std::string>& pending, std::string_view path) {
  const std::size_t mark = pending.size();
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) pending.emplace_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
}

// The stored target text of a link, not resolved.
bool read_link(int dir, const char* name, std::size_t size_hint, std::string& out) {
  std::size_t size = size_hint + 1 < 256 ? 256 : size_hint + 1;
  for (;;) {
    out.resize(size);
    const ssize_t n = ::readlinkat(dir, name, out.data(), size);
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < size) {
      out.resize(static_cast<std::size_t>(n));
      return true;
    }
    size *= 2;
  }
}

EntryType entry_type(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::Folder;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  if (S_ISFIFO(mode)) return EntryType::Fifo;
  if (S_ISSOCK(mode)) return EntryType::Socket;
  if (S_ISCHR(mode)) return EntryType::CharDevice;
  if (S_ISBLK(mode)) return EntryType::BlockDevice;
  return EntryType::Other;
}

EntryFacts facts_from_stat(std::string name, const struct stat& st) {
  EntryFacts facts;
  facts.name = std::move(name);
  facts.type = entry_type(st.st_mode);
  facts.mode = static_cast<std::uint16_t>(st.st_mode & 0777);
  facts.links = static_cast<std::uint64_t>(st.st_nlink);
  facts.uid = static_cast<std::uint32_t>(st.st_uid);
  facts.gid = static_cast<std::uint32_t>(st.st_gid);
  facts.size = static_cast<std::uint64_t>(st.st_size);
  facts.modified = static_cast<std::int64_t>(st.st_mtime);
  return facts;
}

// Facts of `name` in `dir`, a final link not followed.
StorageResult<EntryFacts> facts_at(int dir, std::string name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno(errno);
  EntryFacts facts = facts_from_stat(std::move(name), st);
  if (facts.type == EntryType::Symlink) {
    std::string target;
    if (read_link(dir, facts.name.c_str(), static_cast<std::size_t>(st.st_size), target)) {
      facts.link_target = std::move(target);
    }
  }
  return facts;
}

// Where a path ends up: the folder that holds its final name, or the folder
// the path itself names (then `name` is empty).
struct Resolved {
  UniqueFd owned;  // the folder's handle when it is not the session root
  int dir = -1;
  std::string name;
  // The folder's identity when it is not the session root, as the walk
  // found it on entering.
  bool at_root = true;
  dev_t dev = 0;
  ino_t ino = 0;
  // What the walk found at the final name when it looked (a final link
  // followed): missing, or these facts; unknown when it did not look.
  enum class Final { Unknown, Missing, Found } final_state = Final::Unknown;
  struct stat final_stat {};
};

enum class FinalLink { Keep, Follow };

// The folder being walked, with the name and identity of every folder
// entered below the root. ".." goes up through the folder's own "..", taken
// only when it is the very folder walked through on the way down (same
// device and inode): one open per "..", whatever the depth, and ".." only
// ever returns to a folder this walk itself entered from inside the root.
// Should the folder found there be another one (the child was moved
// meanwhile), the walk goes down again from the root by the names it came.
// A deep path holds one handle, not one per level.
class Walk {
 public:
  explicit Walk(int root) : root_(root) {}

  int current() const { return levels_.empty() ? root_ : fd_.get(); }
  bool at_root() const { return levels_.empty(); }

  // Enters `name` if it is a folder and not a link (O_NOFOLLOW).
  bool enter(const std::string& name) {
    Level level{name, 0, 0};
    UniqueFd fd = open_level(current(), level);
    if (!fd.valid()) return false;
    fd_ = std::move(fd);
    levels_.push_back(std::move(level));
    return true;
  }

  // Goes up one level.
  bool leave() {
    levels_.pop_back();
    if (levels_.empty()) {
      fd_.reset();
      return true;
    }
    ++folder_opens;
    UniqueFd up(open_at(fd_.get(), "..", O_RDONLY | O_DIRECTORY | O_NONBLOCK));
    struct stat st;
    if (up.valid() && ::fstat(up.get(), &st) == 0 && levels_.back().is(st)) {
      fd_ = std::move(up);
      return true;
    }
    return walk_down_again();
  }

  Resolved finish(std::string name) {
    Resolved r;
    r.dir = current();
    if (!levels_.empty()) {
      r.owned = std::move(fd_);
      r.at_root = false;
      r.dev = levels_.back().dev;
      r.ino = levels_.back().ino;
    }
    r.name = std::move(name);
    return r;
  }

 private:
  struct Level {
    std::string name;
    dev_t dev;
    ino_t ino;
    bool is(const struct stat& st) const { return st.st_dev == dev && st.st_ino == ino; }
  };

  // Opens the folder `level` names in `dir` and records its identity.
  static UniqueFd open_level(int dir, Level& level) {
    UniqueFd fd(open_folder(dir, level.name.c_str()));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return UniqueFd();
    level.dev = st.st_dev;
    level.ino = st.st_ino;
    return fd;
  }

  bool walk_down_again() {
    UniqueFd walked;
    for (Level& level : levels_) {
      walked = open_level(walked.valid() ? walked.get() : root_, level);
      if (!walked.valid()) return false;
    }
    fd_ = std::move(walked);
    return true;
  }

  int root_;
  UniqueFd fd_;
  std::vector<Level> levels_;
};

// Resolves `path` component by component from the session root. Checked here:
// ".." never rises above the root, a link met on the way is resolved relative
// to the folder that holds it, an absolute link target or one that climbs
// above the root is refused, and each folder is entered with O_NOFOLLOW so
// nothing but the walked names is trusted. With FinalLink::Follow a final link
// is resolved too; the returned name is then not a link (at the time of the
// check), and callers open it with O_NOFOLLOW so a link swapped in later fails.
StorageResult<Resolved> resolve(int root, std::string_view path, FinalLink final_link) {
  if (path.empty()) return fail_errno(ENOENT);
  // The system's own limit for a path; a longer one is no name of anything.
  if (path.size() >= PATH_MAX) return fail_errno(ENAMETOOLONG);
  // No file name holds a NUL byte, and the system calls would cut the name
  // there: "..\0x" would pass the ".." check and then open "..".
  if (path.find('\0') != std::string_view::npos) return fail_errno(ENOENT);
  std::vector<std::string> pending;
  push_components(pending, path);
  Walk walk(root);
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (walk.at_root()) return fail(escape_error());
      if (!walk.leave()) return fail_errno(errno);
      continue;
    }
    const bool last = pending.empty();
    if (last && final_link == FinalLink::Keep) return walk.finish(std::move(part));
    // Most names on the way are plain folders, and opening one with
    // O_NOFOLLOW already proves it is not a link. Anything else (a link, a
    // file, a missing name) takes the checks below.
    if (!last && walk.enter(part)) continue;

    struct stat st;
    if (::fstatat(walk.current(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int err = errno;
      // A missing final name is still a place: a file may be created there.
      if (last && err == ENOENT) {
        Resolved r = walk.finish(std::move(part));
        r.final_state = Resolved::Final::Missing;
        return r;
      }
      return fail_errno(err);
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return fail_errno(ELOOP);
      std::string target;
      if (!read_link(walk.current(), part.c_str(), static_cast<std::size_t>(st.st_size), target)) {
        // Replaced by something that is not a link since the stat above:
        // look at the name again (bounded by the link count).
        if (errno == EINVAL) {
          pending.push_back(std::move(part));
          continue;
        }
        return fail_errno(errno);
      }
      if (target.empty()) return fail_errno(ENOENT);
      if (target.front() == '/') return fail(escape_error());
      push_components(pending, target);
      continue;
    }
    if (last) {
      Resolved r = walk.finish(std::move(part));
      r.final_state = Resolved::Final::Found;
      r.final_stat = st;
      return r;
    }
    if (!S_ISDIR(st.st_mode)) return fail_errno(ENOTDIR);
    if (!walk.enter(part)) return fail_errno(errno);
  }
  return walk.finish(std::string());
}

// Opens the folder a resolved path names.
StorageResult<UniqueFd> open_resolved_folder(const Resolved& r) {
  const int fd = r.name.empty() ? open_at(r.dir, ".", O_RDONLY | O_DIRECTORY)
                                : open_folder(r.dir, r.name.c_str());
  if (fd < 0) return fail_errno(errno);
  return UniqueFd(fd);
}

// The facts of what `path` reaches from `root`, a final link followed
// inside it; a link leading outside fails as every resolution does.
StorageResult<EntryFacts> reached_facts(int root, std::string_view path) {
  auto resolved = resolve(root, path, FinalLink::Follow);
  if (!resolved) return fail(std::move(resolved).error());
  struct stat st;
  if (resolved->name.empty()) {
    if (::fstat(resolved->dir, &st) != 0) return fail_errno(errno);
    return facts_from_stat(std::string(), st);
  }
  if (::fstatat(resolved->dir, resolved->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno(errno);
  // Resolution has followed every link; one found now was put there since.
  if (S_ISLNK(st.st_mode)) return fail_errno(ELOOP);
  return facts_from_stat(resolved->name, st);
}

// Fills in what a listed link leads to, when that is inside the root.
void add_reached(int root, std::string_view folder, EntryFacts& facts) {
  std::string path(folder);
  path += '/';
  path += facts.name;
  auto target = reached_facts(root, path);
  if (!target) return;
  facts.reached = EntryFacts::Reached{target->type, target->size, target->modified, target->uid, target->gid};
}

// A folder stream; closing it closes the folder handle it was opened on.
struct FolderStreamCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using FolderStream = std::unique_ptr<DIR, FolderStreamCloser>;

// A folder read as it is listed: names come from the open folder stream a
// batch at a time and their facts are read relative to it, never through a
// path.
class FsFolderListing final : public FolderListing {
 public:
  FsFolderListing(FolderStream folder, std::shared_ptr<const std::atomic<bool>> cancelled,
                  std::shared_ptr<const UniqueFd> root, std::string path)
      : folder_(std::move(folder)), cancelled_(std::move(cancelled)), root_(std::move(root)), path_(std::move(path)) {}

  StorageStatus next(std::size_t count, std::vector<EntryFacts>& out) override {
    out.clear();
    if (count == 0) return Ok{};
    DIR* dir = folder_.get();
    const int fd = ::dirfd(dir);
    std::size_t looked = 0;
    while (!ended_ && out.size() < count) {
      if (looked++ % kNamesBetweenChecks == 0 && cancelled_->load(std::memory_order_relaxed))
        return fail(cancelled_error());
      errno = 0;
      const dirent* ent = ::readdir(dir);
      if (ent == nullptr) {
        if (errno != 0) return fail_errno(errno);
        ended_ = true;
        break;
      }
      const char* name = ent->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (!wanted(name)) continue;
      auto facts = facts_at(fd, std::string(name));
      if (!facts) {
        // Removed between reading the folder and reading its facts: not there.
        if (facts.error().kind == StorageErrorKind::FileUnavailable) continue;
        return fail(std::move(facts).error());
      }
      if (facts->type == EntryType::Symlink) add_reached(root_->get(), path_, *facts);
      out.push_back(std::move(*facts));
    }
    return Ok{};
  }

 private:
  FolderStream folder_;
  bool ended_ = false;
  std::shared_ptr<const std::atomic<bool>> cancelled_;
  std::shared_ptr<const UniqueFd> root_;  // links are resolved from it
  std::string path_;                      // the listed folder's path, as given
};

StorageError unnamed_target_error() {
  return {StorageErrorKind::PermissionDenied, "the path names no entry that can be changed"};
}

}  // namespace

FileSystemStorage::FileSystemStorage(UniqueFd root, std::shared_ptr<UploadClaims> claims)
    : root_(std::make_shared<const UniqueFd>(std::move(root))), claims_(claims ? std::move(claims) : std::make_shared<UploadClaims>()) {}

std::string FileSystemStorage::name() const { return "Filesystem"; }
bool FileSystemStorage::supports_restart() const { return true; }
bool FileSystemStorage::supports_md5() const { return true; }

StorageStatus FileSystemStorage::enter_home(const std::filesystem::path& folder) {
  if (folder.is_absolute()) {
    return fail(StorageError{StorageErrorKind::PermissionDenied, "home folder not relative to the root"});
  }
  if (path_components(folder.native()).empty()) return Ok{};  // the root itself
  // Walked from the root handle like any client path: ".." never rises above
  // the root, and a link met on the way resolves inside it.
  auto resolved = resolve(root_->get(), folder.native(), FinalLink::Follow);
  if (!resolved) return fail(std::move(resolved).error());
  auto opened = open_resolved_folder(*resolved);
  if (!opened) return fail(std::move(opened).error());
  root_ = std::make_shared<const UniqueFd>(std::move(*opened));
  root_id_.reset();
  return Ok{};
}

StorageResult<std::unique_ptr<FolderListing>> FileSystemStorage::open_listing(std::string_view path) {
  if (cancelled()) return fail(cancelled_error());
  auto resolved = resolve(root_->get(), path, FinalLink::Follow);
  if (!resolved) return fail(std::move(resolved).error());
  auto folder = open_resolved_folder(*resolved);
  if (!folder) return fail(std::move(folder).error());

  DIR* dir = ::fdopendir(folder->get());
  if (dir == nullptr) return fail_errno(errno);
  folder->release();  // the DIR stream owns it now
  std::unique_ptr<FolderListing> listing =
      std::make_unique<FsFolderListing>(FolderStream(dir), cancelled_, root_, std::string(path));
  return listing;
}

StorageResult<std::vector<EntryFacts>> FileSystemStorage::list(std::string_view path) {
  auto listing = open_listing(path);
  if (!listing) return fail(std::move(listing).error());
  std::vector<EntryFacts> entries;
  std::vector<EntryFacts> batch;
  for (;;) {
    auto read = (*listing)->next(kNamesBetweenChecks, batch);
    if (!read) return fail(std::move(read).error());
    if (batch.empty()) break;
    std::move(batch.begin(), batch.end(), std::back_inserter(entries));
  }
  return entries;
}

StorageResult<EntryFacts> FileSystemStorage::metadata(std::string_view path) {
  if (cancelled()) return fail(cancelled_error());
  auto resolved = resolve(root_->get(), path, FinalLink::Keep);
  if (!resolved) return fail(std::move(resolved).error());
  if (resolved->name.empty()) {
    struct stat st;
    if (::fstat(resolved->dir, &st) != 0) return fail_errno(errno);
    return facts_from_stat(std::string(), st);
  }
  return facts_at(resolved->dir, resolved->name);
}

StorageResult<EntryFacts> FileSystemStorage::metadata_followed(std::string_view path) {
  if (cancelled()) return fail(cancelled_error());
  return reached_facts(root_->get(), path);
}

StorageResult<UniqueFd> FileSystemStorage::open_read(std::string_view path,
                                                     std::uint64_t offset) {
  if (cancelled()) return fail(cancelled_error());
  struct stat st;
  StorageResult<UniqueFd> file = fail_errno(ENOENT);
  // The common case, a plain file, opens without looking at its final name
  // first: O_NOFOLLOW refuses a link there. A link, a missing name or any
  // other failure goes the full way, which follows a final link inside the
  // root and gives the precise error.
  if (auto kept = resolve(root_->get(), path, FinalLink::Keep); kept && !kept->name.empty())
    file = open_regular_at(kept->dir, kept->name.c_str(), O_RDONLY, st);
  if (!file) {
    auto resolved = resolve(root_->get(), path, FinalLink::Follow);
    if (!resolved) return fail(std::move(resolved).error());
    if (resolved->name.empty()) return fail_errno(EISDIR);
    file = open_regular_at(resolved->dir, resolved->name.c_str(), O_RDONLY, st);
    if (!file) return file;
  }
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return fail_errno(EINVAL);
  }
  if (offset != 0 && ::lseek(file->get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return fail_errno(errno);
  }
  return file;
}

StorageResult<UniqueFd> FileSystemStorage::open_write(std::string_view path,
                                                      std::uint64_t offset) {
  if (cancelled()) return fail(cancelled_error());
  auto resolved = resolve(root_->get(), path, FinalLink::Follow);
  if (!resolved) return fail(std::move(resolved).error());
  if (resolved->name.empty()) return fail_errno(EISDIR);
  // A resumed upload continues a file that is there: a missing one is not
  // created, so a refused restart leaves nothing behind.
  const int create = offset == 0 ? O_CREAT : 0;
  struct stat st;
  // Not truncated on opening: the first `offset` bytes of a resumed upload stay.
  auto file = open_regular_at(resolved->dir, resolved->name.c_str(), O_WRONLY | create, st, 0666);
  if (!file) {
    // errno still holds the open's own failure: a missing file.
    if (offset != 0 && file.error().kind == StorageErrorKind::FileUnavailable &&
        errno == ENOENT) {
      return fail(invalid_restart_error());
    }
    return file;
  }
  // The size of the very file opened, so a restart can only ever cut it,
  // never extend it into a sparse file larger than what was sent.
  if (offset > static_cast<std::uint64_t>(st.st_size)) return fail(invalid_restart_error());
  const auto at = static_cast<off_t>(offset);
  if (::ftruncate(file->get(), at) != 0) return fail_errno(errno);
  if (::lseek(file->get(), at, SEEK_SET) < 0) return fail_errno(errno);
  return file;
}

StorageResult<UniqueFd> FileSystemStorage::open_append(std::string_view path) {
  if (cancelled()) return fail(cancelled_error());
  auto resolved = resolve(root_->get(), path, FinalLink::Follow);
  if (!resolved) return fail(std::move(resolved).error());
  if (resolved->name.empty()) return fail_errno(EISDIR);
  struct stat st;
  // Every write lands at the end the file has at that moment, also when
  // others write to it or cut it meanwhile.
  return open_regular_at(resolved->dir, resolved->name.c_str(), O_WRONLY | O_CREAT | O_APPEND, st, 0666);
}

namespace {

StorageError busy_error() {
  return {StorageErrorKind::TransientFileUnavailable, "another upload is writing this file"};
}

// Tries for a name of the folder nobody uses before giving up on a new file.
constexpr int kFreshNameTries = 8;

// A name for a file that exists only between its creation and its rename:
// hidden, of a fixed length well under any name limit, and made of 64
// random bits, so that no client can guess it and upload to it meanwhile.
std::string fresh_file_name() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t bits = os_random_u64();
  std::string name = ".upload-";
  for (int i = 0; i < 16; ++i, bits >>= 4) name += kHex[bits & 0xf];
  name += ".part";
  return name;
}

// Whether a new file in the place of `old` would look the same to
// everyone but for its content: a regular file with content (an empty one
// has nothing to free or flush), the only name of the file (a second name
// must go on showing what is uploaded), owned by this process's user (a
// new file is ours). Read from the name, before anything is opened: what
// is no such file is never opened here.
bool worth_replacing(const struct stat& old) {
  return S_ISREG(old.st_mode) && old.st_size > 0 && old.st_nlink == 1 && old.st_uid == ::geteuid();
}

// Whether the folder's file system has room for a file as large as `old`
// beside it: while the upload begins, the old file's blocks are still being
// freed, and an upload that fits only in the space they leave must not
// fail for that. Cut in place, they are free before the first byte.
bool room_beside(int dir, const struct stat& old) {
  struct statvfs fs;
  if (::fstatvfs(dir, &fs) != 0) return false;
  const auto free_bytes = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  return free_bytes >= static_cast<unsigned long long>(old.st_size);
}

// Puts a new empty file in the place of the regular file `name` of `dir`,
// for an upload from its start, and returns it open for writing; `replaced`
// gets the old file, still open. Cutting a large file to nothing costs a
// fraction of a second per gigabyte before the first byte can be written,
// and ext4 then flushes the file at its close; a new file costs neither,
// and the old one is freed when `replaced` is closed. The rename happens
// while the new file is empty, so a reader sees the whole old file or the
// new one as it grows, never a mix, and one that has the old file open
// reads it to its end. The new file gets the old one's permission bits
// (never set-user or set-group) and group. Invalid, with nothing changed,
// whenever that cannot be done or would change more than the content (an
// extended attribute or access list would be lost): the caller then cuts
// the file where it stands, and any failure is that way's own.
UniqueFd replace_with_new(int dir, const std::string& name, UniqueFd& replaced) {
  struct stat old;
  if (::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !worth_replacing(old)) return UniqueFd();
  struct stat opened;
  auto held = open_regular_at(dir, name.c_str(), O_RDONLY, opened);
  if (!held || opened.st_dev != old.st_dev || opened.st_ino != old.st_ino) return UniqueFd();
  if (platform::has_extended_attributes(held->get()) || !room_beside(dir, old)) return UniqueFd();
  for (int tries = 0; tries < kFreshNameTries; ++tries) {
    const std::string fresh_name = fresh_file_name();
    UniqueFd fresh(open_at(dir, fresh_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!fresh.valid()) {
      if (errno == EEXIST) continue;
      return UniqueFd();  // say, a folder whose files may be written but that takes no new names
    }
    struct stat made;
    const bool same_looks = ::fchmod(fresh.get(), old.st_mode & 0777) == 0 && ::fstat(fresh.get(), &made) == 0 &&
                            (made.st_gid == old.st_gid || ::fchown(fresh.get(), static_cast<uid_t>(-1), old.st_gid) == 0);
    if (same_looks && ::renameat(dir, fresh_name.c_str(), dir, name.c_str()) == 0) {
      replaced = std::move(*held);
      return fresh;
    }
    ::unlinkat(dir, fresh_name.c_str(), 0);
    return UniqueFd();
  }
  return UniqueFd();
}

// An upload's file, checked and held; opened at its first byte.
class FsUpload final : public PendingUpload {
 public:
  // `dir` is `owned`, or else the session root held by `root`.
  FsUpload(UniqueFd owned, std::shared_ptr<const UniqueFd> root, int dir, std::string name,
           std::uint64_t offset, bool append, std::unique_ptr<UploadClaim> claim)
      : owned_(std::move(owned)),
        root_(std::move(root)),
        dir_(dir),
        name_(std::move(name)),
        offset_(offset),
        append_(append),
        claim_(std::move(claim)) {}

  StorageResult<UniqueFd> open() override {
    struct stat st;
    if (append_)
      return open_regular_at(dir_, name_.c_str(), O_WRONLY | O_CREAT | O_APPEND, st, 0666);
    if (offset_ == 0) {
      UniqueFd fresh = replace_with_new(dir_, name_, replaced_);
      if (fresh.valid()) return fresh;
    }
    // A resumed upload continues the file that is there; only a fresh one creates.
    const int create = offset_ == 0 ? O_CREAT : 0;
    auto file = open_regular_at(dir_, name_.c_str(), O_WRONLY | create, st, 0666);
    if (!file) {
      if (offset_ != 0 && errno == ENOENT) return fail(invalid_restart_error());
      return file;
    }
    // The size of the very file opened: a restart only ever cuts it.
    if (offset_ > static_cast<std::uint64_t>(st.st_size)) return fail(invalid_restart_error());
    const auto at = static_cast<off_t>(offset_);
    // A new file (or one already of that length) needs no cut, and a fresh
    // handle already stands at 0.
    if (st.st_size != at && ::ftruncate(file->get(), at) != 0) return fail_errno(errno);
    if (at != 0 && ::lseek(file->get(), at, SEEK_SET) < 0) return fail_errno(errno);
    return file;
  }

  UniqueFd take_replaced() override { return std::move(replaced_); }

 private:
  UniqueFd owned_;
  std::shared_ptr<const UniqueFd> root_;
  int dir_;
  std::string name_;
  std::uint64_t offset_;
  bool append_;
  std::unique_ptr<UploadClaim> claim_;
  UniqueFd replaced_;
};

}  // namespace

StorageResult<std::unique_ptr<PendingUpload>> FileSystemStorage::prepare_upload(std::string_view path,
                                                                                std::uint64_t offset,
                                                                                bool append) {
  if (cancelled()) return fail(cancelled_error());
  auto resolved = resolve(root_->get(), path, FinalLink::Follow);
  if (!resolved) return fail(std::move(resolved).error());
  if (resolved->name.empty()) return fail_errno(EISDIR);
  // What is there now decides what the upload may do; the file itself is
  // left alone until the first byte.
  // The walk has usually looked at the final name already.
  struct stat st = resolved->final_stat;
  bool found = resolved->final_state == Resolved::Final::Found;
  if (resolved->final_state == Resolved::Final::Unknown) {
    found = ::fstatat(resolved->dir, resolved->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found && errno != ENOENT) return fail_errno(errno);
  }
  if (found) {
    if (S_ISDIR(st.st_mode)) return fail_errno(EISDIR);
    if (!S_ISREG(st.st_mode)) return fail(not_regular_error());
    if (!append && offset > static_cast<std::uint64_t>(st.st_size)) return fail(invalid_restart_error());
  } else if (!append && offset != 0) {
    return fail(invalid_restart_error());
  }
  FileKey key{resolved->dev, resolved->ino, resolved->name};
  if (resolved->at_root) {
    if (!root_id_) {
      struct stat root;
      if (::fstat(root_->get(), &root) != 0) return fail_errno(errno);
      root_id_ = {root.st_dev, root.st_ino};
    }
    key.dev = root_id_->first;
    key.ino = root_id_->second;
  }
  auto claim = claims_->claim(std::move(key));
  if (!claim) return fail(busy_error());
  const int dir = resolved->dir;
  auto root = resolved->at_root ? root_ : nullptr;
  return std::unique_ptr<PendingUpload>(std::make_unique<FsUpload>(std::move(resolved->owned), std::move(root), dir,
                                                                   std::move(resolved->name), offset, append,
                                                                   std::move(claim)));
}

StorageStatus FileSystemStorage::check_dir(std::string_view path) {
  if (cancelled()) return fail(cancelled_error());
  auto resolved = resolve(root_->get(), path, FinalLink::Follow);
  if (!resolved) return fail(std::move(resolved).error());
  if (resolved->name.empty()) return Ok{};
  auto folder = open_resolved_folder(*resolved);
  if (!folder) return fail(std::move(folder).error());
  return Ok{};
}

StorageStatus FileSystemStorage::make_dir(std::string_view path) {
  if (cancelled()) return fail(cancelled_error());
  auto resolved = resolve(root_->get(), path, FinalLink::Keep);
  if (!resolved) return fail(std::move(resolved).error());
  if (resolved->name.empty()) return fail_errno(EEXIST);
  if (::mkdirat(resolved->dir, resolved->name.c_str(), 0777) != 0) return fail_errno(errno);
  return Ok{};
}

StorageStatus FileSystemStorage::remove_dir(std::string_view path) {
  if (cancelled()) return fail(cancelled_error());
  auto resolved = resolve(root_->get(), path, FinalLink::Keep);
  if (!resolved) return fail(std::move(resolved).error());
  if (resolved->name.empty()) return fail(unnamed_target_error());
  if (::unlinkat(resolved->dir, resolved->name.c_str(), AT_REMOVEDIR) != 0) {
    const int err = errno;
    // Some systems report a non-empty folder as EEXIST.
    if (err == EEXIST || err == ENOTEMPTY) {
      return fail(StorageError{StorageErrorKind::FolderNotEmpty,
                               std::generic_category().message(err)});
    }
    return fail_errno(err);
  }
  return Ok{};
}

StorageStatus FileSystemStorage::remove_file(std::string_view path) {
  if (cancelled()) return fail(cancelled_error());
  auto resolved = resolve(root_->get(), path, FinalLink::Keep);
  if (!resolved) return fail(std::move(resolved).error());
  if (resolved->name.empty()) return fail_errno(EISDIR);
  if (::unlinkat(resolved->dir, resolved->name.c_str(), 0) != 0) return fail_errno(errno);
  return Ok{};
}

StorageStatus FileSystemStorage::rename(std::string_view from, std::string_view to) {
  if (cancelled()) return fail(cancelled_error());
  auto source = resolve(root_->get(), from, FinalLink::Keep);
  if (!source) return fail(std::move(source).error());
  auto target = resolve(root_->get(), to, FinalLink::Keep);
  if (!target) return fail(std::move(target).error());
  if (source->name.empty() || target->name.empty()) return fail(unnamed_target_error());
  if (::renameat(source->dir, source->name.c_str(), target->dir, target->name.c_str()) != 0) {
    return fail_errno(errno);
  }
  return Ok{};
}

StorageResult<std::string> FileSystemStorage::md5(std::string_view path) {
  auto file = open_read(path, 0);
  if (!file) return fail(std::move(file).error());
  struct stat st;
  if (::fstat(file->get(), &st) != 0) return fail_errno(errno);

  // Sized for the file at hand, at most one block; an empty file still gets a
  // small buffer in case it grows while being read.
  std::size_t block = kMd5Block;
  if (st.st_size >= 0 && static_cast<std::uint64_t>(st.st_size) < kMd5Block) {
    block = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 4096;
  }
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[block]);
  if (!buffer) return fail_errno(ENOMEM);

  struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    return fail(StorageError{StorageErrorKind::LocalError, "MD5 digest unavailable"});
  }
  for (;;) {
    // A huge file (a sparse one of terabytes reads at memory speed for
    // hours) must not hold a pool thread once nobody waits for the digest.
    if (cancelled()) return fail(cancelled_error());
    const ssize_t n = ::read(file->get(), buffer.get(), block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n)) != 1) {
      return fail(StorageError{StorageErrorKind::LocalError, "MD5 digest failed"});
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    return fail(StorageError{StorageErrorKind::LocalError, "MD5 digest failed"});
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

void FileSystemStorage::cancel() noexcept { cancelled_->store(true, std::memory_order_relaxed); }

bool FileSystemStorage::cancelled() const { return cancelled_->load(std::memory_order_relaxed); }

std::uint64_t folder_opens_on_this_thread() { return folder_opens; }

FileSystemStorageFactory::FileSystemStorageFactory(std::filesystem::path root)
    : root_(std::move(root)) {}

StorageResult<std::unique_ptr<Storage>> FileSystemStorageFactory::open() const {
  UniqueFd fd(open_at(AT_FDCWD, root_.c_str(), O_RDONLY | O_DIRECTORY));
  if (!fd.valid()) return fail_errno(errno);
  return std::unique_ptr<Storage>(std::make_unique<FileSystemStorage>(std::move(fd), claims_));
}

}  // namespace lumvar::storage
