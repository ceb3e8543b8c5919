/*
 * Turns errno values and std::error_code into the storage layer's error kinds, keeping the
 * system's message text. Both conversions share one errno table, so a given errno yields the same
 * kind by either route.
 */
#include <cerrno>
#include <system_error>

#include <asio/error.hpp>

#include "ftp/storage.hpp"

namespace lumvar::ftp {

// Unlisted values, 0 included, become LocalError.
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

StorageError storage_error_from_code(const std::error_code& ec) {
  // The value is an errno only in these categories, so the category is checked before the table is
  // used. Asio's eof, for example, has value 2 in another category; looked up as an errno it would
  // read as ENOENT and become FileUnavailable.
  const std::error_category& category = ec.category();
  // Asio reports socket errors in a system category of its own, with errno values.
  if (category == std::system_category() || category == std::generic_category() ||
      category == asio::error::get_system_category()) {
    return {storage_error_kind_from_errno(ec.value()), ec.message()};
  }
  // The peer ended the stream where more was due.
  if (ec == asio::error::eof) return {StorageErrorKind::ConnectionClosed, ec.message()};
  return {StorageErrorKind::LocalError, ec.message()};
}

}  // namespace lumvar::ftp
