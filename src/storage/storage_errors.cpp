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

namespace {

// Asio's categories are told by name: the storage does not link Asio, whose
// category objects live in its compiled part.
bool category_named(const std::error_category& category, const char* name) {
  return std::strcmp(category.name(), name) == 0;
}

// Asio's "end of stream" in its category of miscellaneous errors.
constexpr int kAsioEndOfStream = 2;

}  // namespace

StorageError storage_error_from_code(const std::error_code& ec) {
  const std::error_category& category = ec.category();
  // Asio reports socket errors in a system category of its own, with errno values.
  if (category == std::system_category() || category == std::generic_category() ||
      category_named(category, "asio.system")) {
    return {storage_error_kind_from_errno(ec.value()), ec.message()};
  }
  // The peer ended the stream where more was due.
  if (category_named(category, "asio.misc") && ec.value() == kAsioEndOfStream) {
    return {StorageErrorKind::ConnectionClosed, ec.message()};
  }
  return {StorageErrorKind::LocalError, ec.message()};
}

}  // namespace lumvar::storage
