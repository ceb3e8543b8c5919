#pragma once
// Which files uploads are writing right now, across every session of a
// server: one writer per file at a time.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

namespace lumvar::storage {

// A file named by the folder that holds it (device and inode, the same
// whatever path or home led there) and its name in that folder.
struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
  friend bool operator<(const FileKey& a, const FileKey& b) {
    return std::tie(a.dev, a.ino, a.name) < std::tie(b.dev, b.ino, b.name);
  }
};

class UploadClaims;

// Holds one file for one upload; letting go of it frees the file.
class UploadClaim {
 public:
  UploadClaim(std::shared_ptr<UploadClaims> claims, FileKey key)
      : claims_(std::move(claims)), key_(std::move(key)) {}
  ~UploadClaim();
  UploadClaim(const UploadClaim&) = delete;
  UploadClaim& operator=(const UploadClaim&) = delete;

 private:
  std::shared_ptr<UploadClaims> claims_;
  FileKey key_;
};

// Bounded by the uploads running: each session runs at most one transfer.
class UploadClaims : public std::enable_shared_from_this<UploadClaims> {
 public:
  // The claim, or null while another upload holds the file.
  std::unique_ptr<UploadClaim> claim(FileKey key);
  std::size_t held();

 private:
  friend class UploadClaim;
  void release(const FileKey& key);

  std::mutex mutex_;
  std::set<FileKey> held_;
};

}  // namespace lumvar::storage
