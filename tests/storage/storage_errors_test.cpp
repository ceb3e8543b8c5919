#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <asio/error.hpp>

#include "storage/storage.hpp"

namespace lumvar::storage {
namespace {

struct ErrnoCase {
  int err;
  StorageErrorKind kind;
};

TEST(StorageErrors, EachErrnoFoldsIntoItsKind) {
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
  for (const ErrnoCase& c : cases) {
    EXPECT_EQ(storage_error_kind_from_errno(c.err), c.kind) << "errno " << c.err;
    EXPECT_EQ(storage_error_from_errno(c.err).kind, c.kind) << "errno " << c.err;
  }
}

TEST(StorageErrors, MessageIsTheSystemText) {
  const StorageError e = storage_error_from_errno(ENOENT);
  EXPECT_EQ(e.message, std::strerror(ENOENT));
  EXPECT_FALSE(e.message.empty());
}

// Socket errors come in Asio's own categories; an error code of any category
// folds into the kind its errno value (or its meaning) gives.
TEST(StorageErrors, ErrorCodesOfEveryCategory) {
  struct CodeCase {
    const char* name;
    std::error_code ec;
    StorageErrorKind kind;
  };
  const CodeCase cases[] = {
      {"asio reset", asio::error::connection_reset, StorageErrorKind::ConnectionClosed},
      {"asio aborted", asio::error::connection_aborted, StorageErrorKind::ConnectionClosed},
      {"asio broken pipe", asio::error::broken_pipe, StorageErrorKind::ConnectionClosed},
      {"asio end of stream", asio::error::eof, StorageErrorKind::ConnectionClosed},
      {"asio cancelled", asio::error::operation_aborted, StorageErrorKind::LocalError},
      {"asio host not found", asio::error::host_not_found, StorageErrorKind::LocalError},
      {"system reset", std::error_code(ECONNRESET, std::system_category()),
       StorageErrorKind::ConnectionClosed},
      {"generic no space", std::make_error_code(std::errc::no_space_on_device),
       StorageErrorKind::InsufficientStorageSpace},
      {"system not found", std::error_code(ENOENT, std::system_category()),
       StorageErrorKind::FileUnavailable},
      {"foreign category", std::make_error_code(std::io_errc::stream),
       StorageErrorKind::LocalError},
  };
  for (const CodeCase& c : cases) {
    const StorageError e = storage_error_from_code(c.ec);
    EXPECT_EQ(e.kind, c.kind) << c.name;
    EXPECT_EQ(e.message, c.ec.message()) << c.name;
  }
}

}  // namespace
}  // namespace lumvar::storage
