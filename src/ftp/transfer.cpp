#include "ftp/transfer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "ftp/blocking.hpp"
#include "ftp/listing.hpp"

#if defined(__linux__)
#include <sys/sendfile.h>
#endif

namespace lumvar::ftp {
namespace {

constexpr std::size_t kBlock = 1024 * 1024;
// Files up to this size are sent with one read and one write.
constexpr std::size_t kSmallFile = 64 * 1024;
// Listing entries formatted per write: about 200 KiB of LIST text.
constexpr std::size_t kListBatch = 2048;
constexpr auto kToken = asio::experimental::as_tuple(asio::use_awaitable);

using Bytes = Result<std::uint64_t, StorageError>;

StorageError errno_error(int err) { return storage_error_from_errno(err); }

// Reads up to `size` bytes at the file's position on the blocking pool.
asio::awaitable<Result<std::size_t, StorageError>> read_block(asio::thread_pool& pool, int fd,
                                                             char* data, std::size_t size) {
  auto job = [=]() -> Result<std::size_t, StorageError> {
    for (;;) {
      ssize_t n = ::read(fd, data, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return unexpected(errno_error(errno));
    }
  };
  auto result = co_await run_blocking(pool, job);
  co_return result;
}

// Writes all `size` bytes on the blocking pool.
Status<StorageError> write_all(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(errno_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return Ok{};
}

// Writes all `size` bytes on the blocking pool.
asio::awaitable<Status<StorageError>> write_block(asio::thread_pool& pool, int fd,
                                                  const char* data, std::size_t size) {
  auto job = [=] { return write_all(fd, data, size); };
  auto result = co_await run_blocking(pool, job);
  co_return result;
}

struct Filled {
  std::size_t size = 0;
  bool eof = false;
  std::error_code ec;
};

// Reads from the data connection until `buffer` is full or the client closed.
asio::awaitable<Filled> fill(asio::ip::tcp::socket& socket, std::vector<char>& buffer) {
  Filled out;
  while (out.size < buffer.size()) {
    auto [ec, n] = co_await socket.async_read_some(
        asio::buffer(buffer.data() + out.size, buffer.size() - out.size), kToken);
    out.size += n;
    if (ec == asio::error::eof) {
      out.eof = true;
      break;
    }
    if (ec) {
      out.ec = ec;
      break;
    }
  }
  co_return out;
}

// The portable copy: file blocks read on the pool, written to the socket.
asio::awaitable<Bytes> copy_file_to_socket(asio::ip::tcp::socket& socket, int fd,
                                           asio::thread_pool& pool, std::uint64_t total) {
  std::vector<char> buffer(kBlock);
  for (;;) {
    auto got = co_await read_block(pool, fd, buffer.data(), buffer.size());
    if (!got) co_return unexpected(got.error());
    if (*got == 0) co_return total;
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(buffer.data(), *got), kToken);
    total += n;
    if (ec) co_return unexpected(socket_storage_error(ec));
  }
}

}  // namespace

StorageError socket_storage_error(const std::error_code& ec) {
  if (ec == asio::error::eof) return {StorageErrorKind::ConnectionClosed, ec.message()};
  if (ec.category() == std::system_category()) return storage_error_from_errno(ec.value());
  return {StorageErrorKind::LocalError, ec.message()};
}

asio::awaitable<Bytes> send_file(asio::ip::tcp::socket& socket, UniqueFd& file,
                                 asio::thread_pool& pool) {
  std::uint64_t total = 0;
  {
    // Most files are small. One read and one send cost less than the two
    // sendfile calls (data, then end of file) and the splice set-up behind
    // them; a short read means the whole file is in the buffer. Larger
    // files go on from here with sendfile.
    auto head = std::make_unique_for_overwrite<char[]>(kSmallFile);
    ssize_t n;
    do n = ::read(file.get(), head.get(), kSmallFile);
    while (n < 0 && errno == EINTR);
    if (n < 0) co_return unexpected(errno_error(errno));
    if (n > 0) {
      const auto size = static_cast<std::size_t>(n);
      auto [ec, sent] = co_await asio::async_write(socket, asio::buffer(head.get(), size), kToken);
      total += sent;
      if (ec) co_return unexpected(socket_storage_error(ec));
    }
    if (static_cast<std::size_t>(n) < kSmallFile) co_return total;
  }
#if defined(__linux__)
  // Zero-copy: the kernel moves file pages straight to the socket. The socket
  // is non-blocking, so a full send buffer means waiting for writability
  // here instead of blocking an I/O thread.
  std::error_code ec;
  socket.native_non_blocking(true, ec);
  if (!ec) {
    for (;;) {
      ssize_t n = ::sendfile(socket.native_handle(), file.get(), nullptr, 16 * kBlock);
      if (n > 0) {
        total += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) co_return total;
      int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        auto [wait_ec] = co_await socket.async_wait(asio::ip::tcp::socket::wait_write, kToken);
        if (wait_ec) co_return unexpected(socket_storage_error(wait_ec));
        continue;
      }
      // Files that cannot be sent this way (some special file systems) take the plain copy.
      if ((err == EINVAL || err == ENOSYS) && total == 0) break;
      co_return unexpected(errno_error(err));
    }
  }
#endif
  auto result = co_await copy_file_to_socket(socket, file.get(), pool, total);
  co_return result;
}

asio::awaitable<Bytes> receive_file(asio::ip::tcp::socket& socket, UniqueFd& file,
                                    asio::thread_pool& pool, std::chrono::nanoseconds slow_write) {
  using namespace asio::experimental::awaitable_operators;
  std::vector<char> current(kBlock), next(kBlock);
  std::uint64_t total = 0;
  // A write into the page cache is a memory copy: made right here, the
  // block is still in this core's cache (1 GiB uploads ran 40% faster than
  // with every block handed to a pool thread on the other core). A write
  // that takes long means the disk has fallen behind and the kernel makes
  // writers wait: from then on the blocks go to the blocking pool, written
  // while the next one arrives, and this thread's other sessions do not
  // wait for the disk.
  bool write_here = true;
  Filled filled = co_await fill(socket, current);
  while (write_here) {
    if (filled.size == 0 && !filled.ec) break;
    const auto started = std::chrono::steady_clock::now();
    auto written = write_all(file.get(), current.data(), filled.size);
    if (!written) co_return unexpected(written.error());
    total += filled.size;
    if (filled.ec) co_return unexpected(socket_storage_error(filled.ec));
    if (filled.eof) {
      filled = {};
      break;
    }
    write_here = std::chrono::steady_clock::now() - started <= slow_write;
    filled = co_await fill(socket, current);
  }
  for (;;) {
    if (filled.size == 0 && !filled.ec) break;
    if (filled.eof || filled.ec) {
      auto written = co_await write_block(pool, file.get(), current.data(), filled.size);
      if (!written) co_return unexpected(written.error());
      total += filled.size;
      if (filled.ec) co_return unexpected(socket_storage_error(filled.ec));
      break;
    }
    // Write this block to the file while the next one arrives.
    auto both = co_await (write_block(pool, file.get(), current.data(), filled.size) &&
                          fill(socket, next));
    if (!std::get<0>(both)) co_return unexpected(std::get<0>(both).error());
    total += filled.size;
    std::swap(current, next);
    filled = std::get<1>(both);
  }
  // A delayed write error (full disk on some file systems) shows up at close.
  int fd = file.release();
  if (::close(fd) != 0 && errno != EINTR) co_return unexpected(errno_error(errno));
  co_return total;
}

asio::awaitable<SessionNotice> run_transfer(const std::shared_ptr<SessionShared>& s,
                                            asio::ip::tcp::socket& socket,
                                            const DataCommand& command) {
  using Kind = DataCommand::Kind;
  const std::string path = command.path.value_or(s->state.cwd);
  asio::thread_pool& pool = *s->engine->pool;

  switch (command.kind) {
    case Kind::Retrieve: {
      auto job0 = [&path, offset = command.offset](Storage& st) { return st.open_read(path, offset); };
      auto file = co_await s->with_storage_here_if_free(job0);
      if (!file) co_return notice::StorageFailure{file.error()};
      auto sent = co_await send_file(socket, *file, pool);
      if (!sent) co_return notice::StorageFailure{sent.error()};
      co_return notice::FileSent{path, *sent};
    }
    case Kind::Store:
    case Kind::Append: {
      const bool append = command.kind == Kind::Append;
      // APPE continues after the end of the file it opened, or starts a new file.
      auto job1 = [&path, append, offset = command.offset](Storage& st) {
        return append ? st.open_append(path) : st.open_write(path, offset);
      };
      auto file = co_await s->with_storage(job1);
      if (!file) co_return notice::StorageFailure{file.error()};
      auto got = co_await receive_file(socket, *file, pool, s->options().slow_upload_write);
      if (!got) co_return notice::StorageFailure{got.error()};
      co_return notice::FileWritten{path, *got};
    }
    case Kind::ListLong:
    case Kind::ListNames:
    case Kind::ListFacts: {
      ListFormat format = command.kind == Kind::ListLong    ? ListFormat::Long
                          : command.kind == Kind::ListNames ? ListFormat::Names
                                                            : ListFormat::Facts;
      // Every name is read before a byte is sent (a folder that cannot be
      // read sends nothing). The facts are then read, formatted and sent a
      // batch at a time through reused buffers, so a huge folder costs its
      // names, not its every entry's facts or one huge string.
      std::vector<EntryFacts> batch;
      auto job2 = [&path, &batch](Storage& st) -> StorageResult<std::unique_ptr<FolderListing>> {
        auto listing = st.open_listing(path);
        if (!listing) return listing;
        if (auto first = (*listing)->facts(0, kListBatch, batch); !first) return unexpected(first.error());
        return listing;
      };
      auto listing = co_await s->with_storage(job2);
      if (!listing) co_return notice::StorageFailure{listing.error()};
      const std::size_t total = (*listing)->size();
      const auto now = static_cast<std::int64_t>(std::time(nullptr));
      std::string text;
      text.reserve(std::min(kListBatch, total) * 128);  // a small folder gets a small buffer
      for (std::size_t at = 0;;) {
        text.clear();
        append_listing_part(text, batch, format, now);
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(text), kToken);
        if (ec) {
          if (command.kind == Kind::ListFacts) co_return notice::ListingCopyFailed{};
          co_return notice::StorageFailure{socket_storage_error(ec)};
        }
        at += kListBatch;
        if (at >= total) break;
        // The listing is this transfer's own: its facts need no storage lock.
        auto next = [&listing, &batch, at] { return (*listing)->facts(at, kListBatch, batch); };
        auto read = co_await run_blocking(pool, next);
        if (!read) co_return notice::StorageFailure{read.error()};
      }
      co_return notice::DirectoryListed{};
    }
  }
  co_return notice::StorageFailure{{StorageErrorKind::LocalError, "unknown transfer"}};
}

}  // namespace lumvar::ftp
