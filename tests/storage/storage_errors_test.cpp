/*
 * Checks how system and network errors are folded into StorageErrorKind. One table runs through
 * both errno functions, the other through data_connection_error, which takes a std::error_code.
 * The same cause can give different kinds on the two paths: a bad descriptor is a LocalError as an
 * errno but a closed connection on a data connection. The message must keep the system's text for
 * the code.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <asio/error.hpp>

#include "storage/storage.hpp"

namespace lumvar::storage {
namespace {

struct ErrnoCase {
  int err;
  StorageErrorKind kind;
};

TEST(StorageErrors, EachErrnoFoldsIntoItsKind) {
  // Several errnos share a kind, so the number cannot be recovered from the kind alone. EEXIST
  // lands in FileUnavailable just like ENOENT, and 0, which is no error at all, still gives
  // LocalError.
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
      {EDQUOT, StorageErrorKind::StorageAllocationExceeded},
      {ESPIPE, StorageErrorKind::FileUnavailable},
      {ELOOP, StorageErrorKind::FileUnavailable},
      {ENAMETOOLONG, StorageErrorKind::FileUnavailable},
      {EILSEQ, StorageErrorKind::FileNameNotAllowed},
      {EOPNOTSUPP, StorageErrorKind::CommandNotImplemented},
      {EIO, StorageErrorKind::LocalError},
      {EINVAL, StorageErrorKind::LocalError},
      {ENOMEM, StorageErrorKind::LocalError},
      {EBADF, StorageErrorKind::LocalError},
      {0, StorageErrorKind::LocalError},
  };
  for (const ErrnoCase& c : cases) {
    // Running every row through both functions keeps the bare kind and the full error in step.
    EXPECT_EQ(storage_error_kind_from_errno(c.err), c.kind) << "errno " << c.err;
    EXPECT_EQ(storage_error_from_errno(c.err).kind, c.kind) << "errno " << c.err;
  }
}

TEST(StorageErrors, MessageIsTheSystemText) {
  const StorageError e = storage_error_from_errno(ENOENT);
  EXPECT_EQ(e.message, std::strerror(ENOENT));
  // Rules out the match above being one between two empty texts.
  EXPECT_FALSE(e.message.empty());
}

// A data connection's errors arrive under Asio's own categories: they are
// told apart by value, and every way of losing the connection is a closed
// connection.
TEST(StorageErrors, DataConnectionErrorsOfAnyCategoryMapByValue) {
  // The number alone cannot decide: Asio's eof has the value 2, which is ENOENT on Linux, yet it
  // must give ConnectionClosed and not FileUnavailable. Only the rows for a full disk and for
  // missing buffer space expect another kind.
  const struct {
    std::error_code ec;
    StorageErrorKind kind;
  } rows[] = {
      {asio::error::connection_reset, StorageErrorKind::ConnectionClosed},
      {asio::error::connection_aborted, StorageErrorKind::ConnectionClosed},
      {asio::error::broken_pipe, StorageErrorKind::ConnectionClosed},
      {asio::error::operation_aborted, StorageErrorKind::ConnectionClosed},
      {asio::error::timed_out, StorageErrorKind::ConnectionClosed},
      {asio::error::not_connected, StorageErrorKind::ConnectionClosed},
      {asio::error::bad_descriptor, StorageErrorKind::ConnectionClosed},
      {asio::error::eof, StorageErrorKind::ConnectionClosed},
      {asio::error::host_not_found, StorageErrorKind::ConnectionClosed},
      {std::make_error_code(std::io_errc::stream), StorageErrorKind::ConnectionClosed},
      {std::error_code(ECONNRESET, std::system_category()), StorageErrorKind::ConnectionClosed},
      {std::error_code(EPIPE, std::generic_category()), StorageErrorKind::ConnectionClosed},
      {std::error_code(ENOSPC, std::system_category()), StorageErrorKind::InsufficientStorageSpace},
      {asio::error::no_buffer_space, StorageErrorKind::LocalError},
  };
  for (const auto& row : rows) {
    // Names the failing row by category as well as text, since the loop shares one set of checks.
    SCOPED_TRACE(row.ec.category().name() + std::string(" ") + row.ec.message());
    const StorageError e = data_connection_error(row.ec);
    EXPECT_EQ(e.kind, row.kind);
    // The text must come from the code's own category; strerror on the bare number would describe
    // a different error for eof.
    EXPECT_EQ(e.message, row.ec.message());
  }
}

}  // namespace
}  // namespace lumvar::storage
