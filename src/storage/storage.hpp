#pragma once
// The storage a session works on. Every method is a blocking file-system call:
// the engine runs them on its pool of blocking threads, never on I/O threads.
// Paths are the engine's joined paths ("/docs/a.txt"); the storage resolves
// them inside its session root and never lets them out of it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace lumvar::storage {

// The kinds every storage failure is folded into, in reply order; the last
// one came later and is only given by uploads.
enum class StorageErrorKind {
  TransientFileUnavailable,
  FileUnavailable,
  FolderUnavailable,
  FolderNotEmpty,
  PermissionDenied,
  ConnectionClosed,
  LocalError,
  PageTypeUnknown,
  InsufficientStorageSpace,
  StorageAllocationExceeded,
  FileNameNotAllowed,
  CommandNotImplemented,
  // A restart offset beyond the end of the file an upload opened.
  InvalidRestart,
};

struct StorageError {
  StorageErrorKind kind;
  std::string message;  // the io message; diagnostics only
};

// Folds an errno value of a file-system call into its kind.
StorageErrorKind storage_error_kind_from_errno(int err);
StorageError storage_error_from_errno(int err);
// Whether an errno value of a socket call means the connection itself went
// away (the client reset or closed it, the network vanished, or the server
// cut it).
bool connection_gone(int err);
// The kind of a data connection's failure, for an error code of the system,
// generic or Asio categories: a connection that went away, or that ended in
// any way Asio's other categories report, is ConnectionClosed; any other
// errno value folds as a file-system one would (a full disk while sending
// from a pipe, say).
StorageError data_connection_error(const std::error_code& ec);

template <class T>
using StorageResult = Result<T, StorageError>;
using StorageStatus = Status<StorageError>;

// Other is a regular file (or anything the system reports that is none of
// the rest); pipes, sockets and devices are told apart so that listings show
// them for what they are.
enum class EntryType { Folder, Symlink, Other, Fifo, Socket, CharDevice, BlockDevice };

// A pipe, socket or device: never opened, digested or measured as a file.
inline bool is_special(EntryType type) { return type >= EntryType::Fifo; }

// Facts of one entry, read without following a final symbolic link.
struct EntryFacts {
  std::string name;  // last path component as raw bytes; empty when the path has none
  EntryType type = EntryType::Other;
  std::uint16_t mode = 0;  // permission bits
  std::uint64_t links = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // seconds since the epoch, UTC
  std::optional<std::string> link_target;
  // For a symbolic link in a listing: the facts of what it leads to inside
  // the session root (what a download or a folder change of the name
  // reaches); none when it leads nowhere or outside.
  struct Reached {
    EntryType type = EntryType::Other;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
  };
  std::optional<Reached> reached;
};

// A folder opened for listing: its entries are read from the folder a
// batch at a time as they are asked for, facts and all, so a listing in
// progress holds one batch, never the names of a huge folder.
class FolderListing {
 public:
  // Which names to keep, decided on the name alone (no facts are read for
  // the others); every name when empty.
  using NameFilter = std::function<bool(std::string_view name)>;

  virtual ~FolderListing() = default;
  // Replaces `out` with the facts of the next entries, at most `count` of
  // them ("." and ".." are never among them); `out` comes back empty only
  // at the end. A name removed since it was read is left out.
  virtual StorageStatus next(std::size_t count, std::vector<EntryFacts>& out) = 0;

  // Keeps only the names `filter` accepts from the next batch on.
  void keep_only(NameFilter filter) { filter_ = std::move(filter); }
  // Whether only some names are kept.
  bool filtered() const { return static_cast<bool>(filter_); }

 protected:
  bool wanted(std::string_view name) const { return !filter_ || filter_(name); }

 private:
  NameFilter filter_;
};

// An upload that has been checked and holds its file, but has not touched
// it yet: the file is created or cut only when the first byte arrives, so
// an upload that never gets one leaves everything as it was.
class PendingUpload {
 public:
  virtual ~PendingUpload() = default;
  // Opens (creating) the file: cut to the restart offset and positioned
  // there (from the start, a new empty file may take the old one's place
  // instead of the old one being cut), or, for an append, opened so that
  // every write lands at the end the file has at that moment.
  virtual StorageResult<UniqueFd> open() = 0;
  // The old file an upload from the start put a new one in the place of,
  // still open: nobody can reach it by name any more, and closing this
  // frees its blocks, which takes long for a large file. The caller closes
  // it where that wait holds up nobody. Invalid when the file was created
  // or cut where it stood.
  virtual UniqueFd take_replaced() { return UniqueFd(); }
};

class Storage {
 public:
  virtual ~Storage() = default;

  // Name of the back end, shown by STAT.
  virtual std::string name() const = 0;
  virtual bool supports_restart() const = 0;
  virtual bool supports_md5() const = 0;

  // Re-roots the session at the user's home folder, given relative to the
  // session root ("" or "." is the root itself) and resolved from it like
  // any client path, so it can never lead outside.
  virtual StorageStatus enter_home(const std::filesystem::path& folder) = 0;

  virtual StorageResult<std::vector<EntryFacts>> list(std::string_view path) = 0;
  // Opens the folder `path` names for reading its entries; fails as `list` does.
  virtual StorageResult<std::unique_ptr<FolderListing>> open_listing(std::string_view path) = 0;
  virtual StorageResult<EntryFacts> metadata(std::string_view path) = 0;
  // The facts of what `path` reaches: a final link followed inside the
  // session root, as open_read and check_dir follow it; a link leading
  // outside fails as they do. The default does not follow.
  virtual StorageResult<EntryFacts> metadata_followed(std::string_view path) { return metadata(path); }
  // Opens a regular file for reading, positioned at `offset`.
  virtual StorageResult<UniqueFd> open_read(std::string_view path, std::uint64_t offset) = 0;
  // Opens (creating) a regular file for writing, cut to `offset` bytes and
  // positioned there. An offset beyond the file's end fails (InvalidRestart)
  // and leaves the file as it was: an upload never makes a file longer than
  // the bytes it sends.
  virtual StorageResult<UniqueFd> open_write(std::string_view path, std::uint64_t offset) = 0;
  // Opens (creating) a regular file for writing, positioned at its end as the
  // opened file itself reports it (the file a final link leads to, not the link).
  virtual StorageResult<UniqueFd> open_append(std::string_view path) = 0;
  // Checks an upload (STOR, STOU with `offset`, APPE with `append`) the way
  // open_write and open_append would, and holds the file for it until the
  // returned value is gone: meanwhile every other upload to that file, from
  // any session, fails with TransientFileUnavailable. Nothing is created or
  // changed until `open`. The default holds nothing and opens at `open`.
  virtual StorageResult<std::unique_ptr<PendingUpload>> prepare_upload(std::string_view path,
                                                                       std::uint64_t offset, bool append);
  virtual StorageStatus check_dir(std::string_view path) = 0;
  virtual StorageStatus make_dir(std::string_view path) = 0;
  virtual StorageStatus remove_dir(std::string_view path) = 0;
  virtual StorageStatus remove_file(std::string_view path) = 0;
  virtual StorageStatus rename(std::string_view from, std::string_view to) = 0;
  // Lower-case hexadecimal MD5 of the whole file.
  virtual StorageResult<std::string> md5(std::string_view path) = 0;

  // Makes a running long call (md5, listing facts) and every later one stop
  // early with ConnectionClosed; safe from any thread. Called when the
  // session ends.
  virtual void cancel() noexcept = 0;
};

namespace detail {
// The plain upload: opens through the storage's own calls when asked.
class OpenLater final : public PendingUpload {
 public:
  OpenLater(Storage& storage, std::string path, std::uint64_t offset, bool append)
      : storage_(storage), path_(std::move(path)), offset_(offset), append_(append) {}
  StorageResult<UniqueFd> open() override {
    return append_ ? storage_.open_append(path_) : storage_.open_write(path_, offset_);
  }

 private:
  Storage& storage_;
  std::string path_;
  std::uint64_t offset_;
  bool append_;
};
}  // namespace detail

inline StorageResult<std::unique_ptr<PendingUpload>> Storage::prepare_upload(std::string_view path,
                                                                             std::uint64_t offset,
                                                                             bool append) {
  return std::unique_ptr<PendingUpload>(
      std::make_unique<detail::OpenLater>(*this, std::string(path), offset, append));
}

// Makes a fresh storage for every session, rooted at the server root.
class StorageFactory {
 public:
  virtual ~StorageFactory() = default;
  virtual StorageResult<std::unique_ptr<Storage>> open() const = 0;
};

}  // namespace lumvar::storage
