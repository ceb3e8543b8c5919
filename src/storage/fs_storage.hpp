#pragma once
// The file-system storage: every session works below one open folder handle
// and reaches nothing outside it.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "common/unique_fd.hpp"
#include "storage/storage.hpp"
#include "storage/upload_claims.hpp"

namespace lumvar::storage {

class FileSystemStorage : public Storage {
 public:
  // `root` is the open server root folder. `claims` are shared by every
  // session of one server; a storage made without them has its own.
  explicit FileSystemStorage(UniqueFd root, std::shared_ptr<UploadClaims> claims = nullptr);

  std::string name() const override;
  bool supports_restart() const override;
  bool supports_md5() const override;

  StorageStatus enter_home(const std::filesystem::path& folder) override;

  StorageResult<std::vector<EntryFacts>> list(std::string_view path) override;
  StorageResult<std::unique_ptr<FolderListing>> open_listing(std::string_view path) override;
  StorageResult<EntryFacts> metadata(std::string_view path) override;
  StorageResult<EntryFacts> metadata_followed(std::string_view path) override;
  StorageResult<UniqueFd> open_read(std::string_view path, std::uint64_t offset) override;
  StorageResult<UniqueFd> open_write(std::string_view path, std::uint64_t offset) override;
  StorageResult<UniqueFd> open_append(std::string_view path) override;
  StorageResult<std::unique_ptr<PendingUpload>> prepare_upload(std::string_view path, std::uint64_t offset,
                                                               bool append) override;
  StorageStatus check_dir(std::string_view path) override;
  StorageStatus make_dir(std::string_view path) override;
  StorageStatus remove_dir(std::string_view path) override;
  StorageStatus remove_file(std::string_view path) override;
  StorageStatus rename(std::string_view from, std::string_view to) override;
  StorageResult<std::string> md5(std::string_view path) override;
  void cancel() noexcept override;

 private:
  bool cancelled() const;

  // Shared with the listings this storage opened, which resolve the links
  // they list from it.
  std::shared_ptr<const UniqueFd> root_;
  std::optional<std::pair<dev_t, ino_t>> root_id_;  // the root's identity, once an upload needed it
  std::shared_ptr<UploadClaims> claims_;
  // Shared with the listings this storage opened: a listing still being sent
  // stops too, and it may outlive the storage without dangling.
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

// Folders this thread has opened while resolving paths, ever. Path
// resolution must cost in proportion to the path's length, and tests hold
// it to that by counting.
std::uint64_t folder_opens_on_this_thread();

class FileSystemStorageFactory : public StorageFactory {
 public:
  explicit FileSystemStorageFactory(std::filesystem::path root);

  // Opens the root folder afresh for every session; a root that vanished
  // while serving gives an error for that session only.
  StorageResult<std::unique_ptr<Storage>> open() const override;

 private:
  std::filesystem::path root_;
  std::shared_ptr<UploadClaims> claims_ = std::make_shared<UploadClaims>();
};

}  // namespace lumvar::storage
