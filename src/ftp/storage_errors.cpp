#include <cerrno>
#include <system_error>

#include "ftp/storage.hpp"

namespace lumvar::ftp {

StorageErrorKind storage_error_kind_from_errno(int err) {
  switch (err) {
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
      return StorageErrorKind::ConnectionClosed;
    case ENOSPC:
      return StorageErrorKind::InsufficientStorageSpace;
    case EROFS:
    case EACCES:
    case EPERM:
      return StorageErrorKind::PermissionDenied;
    case ENOTDIR:
      return StorageErrorKind::FolderUnavailable;
    case ENOTEMPTY:
      return StorageErrorKind::FolderNotEmpty;
    case ENOENT:
    case EEXIST:
    case EISDIR:
    case EFBIG:
    case ESPIPE:
    case ELOOP:
    case ENAMETOOLONG:
      return StorageErrorKind::FileUnavailable;
    default:
      return StorageErrorKind::LocalError;
  }
}

StorageError storage_error_from_errno(int err) {
  return {storage_error_kind_from_errno(err), std::generic_category().message(err)};
}

}  // namespace lumvar::ftp
