/*
 * Pins how errno values fold into the storage error kinds, and that an error built from an errno
 * carries the system's own text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "ftp/storage.hpp"

namespace lumvar::ftp {
namespace {

struct ErrnoCase {
  int err;
  StorageErrorKind kind;
};

TEST(StorageErrors, EachErrnoFoldsIntoItsKind) {
  // Values outside the named groups, and 0 as well, end as LocalError, so a call that failed
  // without setting errno still gets a kind.
  const ErrnoCase cases[] = {
      {ECONNRESET, StorageErrorKind::ConnectionClosed},
      {ECONNABORTED, StorageErrorKind::ConnectionClosed},
      {EPIPE, StorageErrorKind::ConnectionClosed},
      {ENOSPC, StorageErrorKind::InsufficientStorageSpace},
      {EROFS, StorageErrorKind::PermissionDenied},
      {EACCES, StorageErrorKind::PermissionDenied},
      {EPERM, StorageErrorKind::PermissionDenied},
      {ENOTDIR, StorageErrorKind::FolderUnavailable},
      {ENOTEMPTY, StorageErrorKind::FolderNotEmpty},
      {ENOENT, StorageErrorKind::FileUnavailable},
      {EEXIST, StorageErrorKind::FileUnavailable},
      {EISDIR, StorageErrorKind::FileUnavailable},
      {EFBIG, StorageErrorKind::FileUnavailable},
      {ESPIPE, StorageErrorKind::FileUnavailable},
      {ELOOP, StorageErrorKind::FileUnavailable},
      {ENAMETOOLONG, StorageErrorKind::FileUnavailable},
      {EIO, StorageErrorKind::LocalError},
      {EINVAL, StorageErrorKind::LocalError},
      {ENOMEM, StorageErrorKind::LocalError},
      {EBADF, StorageErrorKind::LocalError},
      {0, StorageErrorKind::LocalError},
  };
  // Both ways to the kind are checked, the bare mapping and the full error, so they can't drift
  // apart.
  for (const ErrnoCase& c : cases) {
    EXPECT_EQ(storage_error_kind_from_errno(c.err), c.kind) << "errno " << c.err;
    EXPECT_EQ(storage_error_from_errno(c.err).kind, c.kind) << "errno " << c.err;
  }
}

TEST(StorageErrors, MessageIsTheSystemText) {
  // The expected text comes from strerror because its wording differs between platforms and
  // locales.
  const StorageError e = storage_error_from_errno(ENOENT);
  EXPECT_EQ(e.message, std::strerror(ENOENT));
  // Equality alone would also pass if both texts were empty.
  EXPECT_FALSE(e.message.empty());
}

}  // namespace
}  // namespace lumvar::ftp
