#include <cerrno>
#include <cstring>
#include <system_error>

#include "storage/storage.hpp"

namespace lumvar::storage {

StorageErrorKind storage_error_kind_from_errno(int err) {
  switch (err) {
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
      return StorageErrorKind::ConnectionClosed;
    case ENOSPC:
      return StorageErrorKind::InsufficientStorageSpace;
    // The user's quota: a permanent refusal (a 4xx reply would have the
    // client try again and again).
    case EDQUOT:
      return StorageErrorKind::StorageAllocationExceeded;
    // A name the file system will not take by its bytes (a Mac volume
    // refuses some that are not valid UTF-8): permanent too.
    case EILSEQ:
      return StorageErrorKind::FileNameNotAllowed;
    case EROFS:
    case EACCES:
    case EPERM:
      return StorageErrorKind::PermissionDenied;
    case ENOTDIR:
      return StorageErrorKind::FolderUnavailable;
    case ENOTEMPTY:
      return StorageErrorKind::FolderNotEmpty;
    // The file system cannot do this at all (a rename on some network
    // shares, for one): permanent too.
    case EOPNOTSUPP:
    case ENOSYS:
      return StorageErrorKind::CommandNotImplemented;
    case ENOENT:
    case EEXIST:
    case EISDIR:
    case EFBIG:
    case ESPIPE:
    case ELOOP:
    case ENAMETOOLONG:  // a path past the system's limit is not there to be had
      return StorageErrorKind::FileUnavailable;
    default:
      return StorageErrorKind::LocalError;
  }
}

StorageError storage_error_from_errno(int err) {
  return {storage_error_kind_from_errno(err), std::generic_category().message(err)};
}

bool connection_gone(int err) {
  switch (err) {
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ECANCELED:
    case ETIMEDOUT:
    case ENOTCONN:
    case ESHUTDOWN:
    case EBADF:
    case ENETRESET:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
      return true;
    default:
      return false;
  }
}

namespace {

// Asio's categories are told by name: the storage does not link Asio, whose
// category objects live in its compiled part.
bool category_named(const std::error_category& category, const char* name) {
  return std::strcmp(category.name(), name) == 0;
}

}  // namespace

StorageError data_connection_error(const std::error_code& ec) {
  // Asio reports socket errors in a system category of its own; on POSIX
  // its values are errno values all the same. Its other categories (end of
  // stream and the like) only ever say that the connection ended.
  const std::error_category& category = ec.category();
  const bool errno_valued = category == std::system_category() || category == std::generic_category() ||
                            category_named(category, "asio.system");
  if (!errno_valued || connection_gone(ec.value())) return {StorageErrorKind::ConnectionClosed, ec.message()};
  return {storage_error_kind_from_errno(ec.value()), ec.message()};
}

}  // namespace lumvar::storage
