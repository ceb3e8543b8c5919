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

#include <asio/error.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "common/asio_tokens.hpp"
#include "common/platform.hpp"
#include "ftp/blocking.hpp"
#include "ftp/glob.hpp"

namespace lumvar::ftp {
namespace {

// Download blocks of the plain copy (files sendfile cannot send).
constexpr std::size_t kBlock = 1024 * 1024;
// Files up to this size are sent with one read and one write.
constexpr std::size_t kSmallFile = 64 * 1024;
// Listing entries formatted per write: about 200 KiB of LIST text.
constexpr std::size_t kListBatch = 2048;
// How long an upload waits for a file another upload holds before it is
// refused: 10 looks, 50 ms apart.
constexpr int kClaimWaits = 10;
constexpr auto kClaimWait = std::chrono::milliseconds(50);

StorageError errno_error(int err) { return storage::storage_error_from_errno(err); }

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

// Reads from the data connection until `size` bytes are in `buffer` or the
// client closed; every byte read is counted in `received` at once.
asio::awaitable<Filled> fill(asio::ip::tcp::socket& socket, char* buffer, std::size_t size,
                             std::uint64_t& received) {
  Filled out;
  while (out.size < size) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer + out.size, size - out.size),
                                                   kToken);
    out.size += n;
    received += n;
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

// An upload or download block, left uninitialised: it is always filled before
// it is read, and zero-filling it would touch every page of it for nothing.
std::unique_ptr<char[]> new_block(std::size_t size = kBlock) {
  return std::unique_ptr<char[]>(new char[size]);
}

// The portable copy: file blocks read on the pool, written to the socket.
asio::awaitable<StorageStatus> copy_file_to_socket(asio::ip::tcp::socket& socket, int fd,
                                                   asio::thread_pool& pool, std::uint64_t& sent) {
  auto buffer = new_block();
  for (;;) {
    auto got = co_await read_block(pool, fd, buffer.get(), kBlock);
    if (!got) co_return unexpected(got.error());
    if (*got == 0) co_return Ok{};
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(buffer.get(), *got), kToken);
    sent += n;
    if (ec) co_return unexpected(storage::data_connection_error(ec));
  }
}

}  // namespace

HeadSend send_head(int socket, int file) {
  HeadSend out;
  auto head = std::unique_ptr<char[]>(new char[kSmallFile]);
  ssize_t n;
  do n = ::read(file, head.get(), kSmallFile);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    out.failure = errno_error(errno);
    return out;
  }
  const auto size = static_cast<std::size_t>(n);
  ssize_t k = 0;
  if (size > 0 && size < kSmallFile) {
    do k = platform::send_no_signal(socket, head.get(), size, 0);
    while (k < 0 && errno == EINTR);
    if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      out.failure = storage::data_connection_error(std::error_code(errno, std::system_category()));
      return out;
    }
    k = std::max<ssize_t>(k, 0);
  }
  out.sent = static_cast<std::uint64_t>(k);
  out.whole = size < kSmallFile && static_cast<std::size_t>(k) == size;
  if (!out.whole && static_cast<std::size_t>(k) < size && ::lseek(file, k - n, SEEK_CUR) < 0)
    out.failure = errno_error(errno);
  return out;
}

asio::awaitable<StorageStatus> send_file(asio::ip::tcp::socket& socket, UniqueFd& file,
                                         asio::thread_pool& pool, std::uint64_t& sent) {
  // sendfile: no pass through user memory. On Linux the kernel hands file
  // pages to the socket without copying them; macOS copies them inside the
  // kernel, which still saves the read and write calls. The socket is
  // non-blocking, so a full send buffer means waiting for writability
  // here instead of blocking an I/O thread.
  const std::uint64_t before = sent;
  std::error_code ec;
  socket.native_non_blocking(true, ec);
  if (!ec) {
    for (;;) {
      ssize_t n = platform::send_file_chunk(socket.native_handle(), file.get(), 16 * kBlock);
      if (n > 0) {
        sent += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) co_return Ok{};
      int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        auto [wait_ec] = co_await socket.async_wait(asio::ip::tcp::socket::wait_write, kToken);
        if (wait_ec) co_return unexpected(storage::data_connection_error(wait_ec));
        continue;
      }
      // Files that cannot be sent this way (some special file systems) take the plain copy.
      if ((err == EINVAL || err == ENOSYS) && sent == before) break;
      co_return unexpected(storage::data_connection_error(std::error_code(err, std::system_category())));
    }
  }
  auto result = co_await copy_file_to_socket(socket, file.get(), pool, sent);
  co_return result;
}

std::uint64_t delivered_bytes(std::uint64_t moved, std::uint64_t unacknowledged, std::uint64_t shown) {
  return std::max(shown, moved - std::min(moved, unacknowledged));
}

asio::awaitable<StorageStatus> wait_until_delivered(asio::ip::tcp::socket& socket) {
  // The kernel tells no one when the last acknowledgement comes, so the
  // wait looks: at once, then after 1 ms, doubling up to 50 ms. On a local
  // network the first or second look finds it done; a slow client's last
  // megabytes cost a look every 50 ms.
  constexpr auto kLongestPause = std::chrono::milliseconds(50);
  std::chrono::milliseconds pause(1);
  asio::steady_timer timer(socket.get_executor());
  for (;;) {
    if (!socket.is_open()) co_return unexpected(storage::data_connection_error(asio::error::connection_aborted));
    if (platform::unacknowledged_bytes(socket.native_handle()) == 0) co_return Ok{};
    timer.expires_after(pause);
    auto [ec] = co_await timer.async_wait(kToken);
    if (ec) co_return unexpected(storage::data_connection_error(ec));
    pause = std::min(pause * 2, kLongestPause);
  }
}

asio::awaitable<StorageStatus> receive_file(asio::ip::tcp::socket& socket, storage::PendingUpload& upload,
                                            asio::thread_pool& pool,
                                            std::chrono::nanoseconds slow_write,
                                            std::uint64_t& received) {
  using namespace asio::experimental::awaitable_operators;
  // Nothing is allocated for an upload before its first bytes are there, so
  // uploads that never send cost a socket, not memory.
  auto [wait_ec] = co_await socket.async_wait(asio::ip::tcp::socket::wait_read, kToken);
  if (wait_ec) co_return unexpected(storage::data_connection_error(wait_ec));
  auto current = new_block(kUploadBlock);
  std::unique_ptr<char[]> next;  // only once writes go to the pool
  // A write into the page cache is a memory copy: made right here, the
  // block is still in this core's cache (1 GiB uploads ran 40% faster than
  // with every block handed to a pool thread on the other core). A write
  // that takes long means the disk has fallen behind and the kernel makes
  // writers wait: from then on the blocks go to the blocking pool, written
  // while the next one arrives, and this thread's other sessions do not
  // wait for the disk.
  bool write_here = true;
  Filled filled = co_await fill(socket, current.get(), kUploadBlock, received);
  // A connection lost before its first byte leaves the file untouched.
  if (filled.size == 0 && filled.ec) co_return unexpected(storage::data_connection_error(filled.ec));
  auto open = [&upload] { return upload.open(); };
  auto opened = co_await run_blocking(pool, open);
  if (!opened) co_return unexpected(opened.error());
  UniqueFd file = std::move(*opened);
  // Freeing the blocks of a file this upload took the place of is slow for
  // a large one: it runs on the pool beside the transfer, which never waits for it.
  if (UniqueFd replaced = upload.take_replaced(); replaced.valid())
    asio::post(pool, [old = std::move(replaced)]() mutable { old.reset(); });
  while (write_here) {
    if (filled.size == 0 && !filled.ec) break;
    const auto started = std::chrono::steady_clock::now();
    auto written = write_all(file.get(), current.get(), filled.size);
    if (!written) co_return unexpected(written.error());
    if (filled.ec) co_return unexpected(storage::data_connection_error(filled.ec));
    if (filled.eof) {
      filled = {};
      break;
    }
    write_here = std::chrono::steady_clock::now() - started <= slow_write;
    filled = co_await fill(socket, current.get(), kUploadBlock, received);
  }
  for (;;) {
    if (filled.size == 0 && !filled.ec) break;
    if (filled.eof || filled.ec) {
      auto written = co_await write_block(pool, file.get(), current.get(), filled.size);
      if (!written) co_return unexpected(written.error());
      if (filled.ec) co_return unexpected(storage::data_connection_error(filled.ec));
      break;
    }
    if (!next) next = new_block(kUploadBlock);
    // Write this block to the file while the next one arrives.
    auto both = co_await (write_block(pool, file.get(), current.get(), filled.size) &&
                          fill(socket, next.get(), kUploadBlock, received));
    if (!std::get<0>(both)) co_return unexpected(std::get<0>(both).error());
    std::swap(current, next);
    filled = std::get<1>(both);
  }
  // A delayed write error (full disk on some file systems) shows up at close.
  int fd = file.release();
  if (::close(fd) != 0 && errno != EINTR) co_return unexpected(errno_error(errno));
  co_return Ok{};
}

namespace {

ListFormat list_format(DataCommand::Kind kind) {
  using Kind = DataCommand::Kind;
  if (kind == Kind::ListLong) return ListFormat::Long;
  if (kind == Kind::ListNames) return ListFormat::Names;
  return ListFormat::Facts;
}

bool is_listing(DataCommand::Kind kind) {
  using Kind = DataCommand::Kind;
  return kind == Kind::ListLong || kind == Kind::ListNames || kind == Kind::ListFacts;
}

// Formats and sends the listing a batch at a time through reused buffers,
// reading the next batch from the folder only once the last is sent: a
// listing in progress holds one batch, however large the folder.
asio::awaitable<SessionNotice> send_listing(asio::ip::tcp::socket& socket, PreparedTransfer& p,
                                            asio::thread_pool& pool, std::uint64_t& sent) {
  const ListFormat format = list_format(p.command.kind);
  std::vector<EntryFacts>& batch = p.first_batch;
  FolderListing& listing = *p.listing;
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const std::string& prefix = p.command.glob_prefix;
  std::string text;
  text.reserve(batch.size() * 128);  // a small folder gets a small buffer
  while (!batch.empty()) {
    if (format == ListFormat::Names && !prefix.empty())
      for (EntryFacts& entry : batch) entry.name.insert(0, prefix);
    text.clear();
    append_listing_part(text, batch, format, now, p.command.facts);
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(text), kToken);
    sent += n;
    if (ec) {
      if (format == ListFormat::Facts) co_return notice::ListingCopyFailed{};
      co_return notice::StorageFailure{storage::data_connection_error(ec)};
    }
    // The listing is this transfer's own: its reads need no storage lock.
    auto next = [&listing, &batch] { return listing.next(kListBatch, batch); };
    auto read = co_await run_blocking(pool, next);
    if (!read) co_return notice::StorageFailure{read.error()};
  }
  co_return notice::DirectoryListed{};
}

// Opens the folder and reads its first batch, keeping only the names
// `filter` accepts (all when it is empty).
StorageResult<std::unique_ptr<FolderListing>> open_first_batch(Storage& st, const std::string& path,
                                                               std::vector<EntryFacts>& batch,
                                                               FolderListing::NameFilter filter) {
  auto listing = st.open_listing(path);
  if (!listing) return listing;
  if (filter) (*listing)->keep_only(std::move(filter));
  if (auto first = (*listing)->next(kListBatch, batch); !first) return unexpected(first.error());
  return listing;
}

// LIST and NLST of a path that names nothing but whose last part holds a
// wildcard: the entries of its folder that match. Nothing matches: the
// path's own error.
StorageResult<std::unique_ptr<FolderListing>> open_matching(Storage& st, const std::string& path,
                                                            std::vector<EntryFacts>& batch,
                                                            StorageResult<std::unique_ptr<FolderListing>> own) {
  auto glob = split_glob(path);
  if (!glob) return own;
  auto matches = [pattern = glob->pattern](std::string_view name) { return glob_match(pattern, name); };
  auto matched = open_first_batch(st, glob->folder, batch, matches);
  if (!matched || batch.empty()) return own;
  return matched;
}

}  // namespace

asio::awaitable<StorageResult<PreparedTransfer>> prepare_transfer(
    const std::shared_ptr<SessionRuntime>& s, DataCommand command, std::string path) {
  using Kind = DataCommand::Kind;
  PreparedTransfer p{std::move(command), path, {}, UniqueFd{}, nullptr, nullptr, {}};
  const std::uint64_t offset = p.command.offset;
  if (p.command.kind == Kind::Retrieve) {
    auto open = [&path, offset](Storage& st) { return st.open_read(path, offset); };
    auto file = co_await s->with_storage_here_if_free(open);
    if (!file) co_return unexpected(file.error());
    p.file = std::move(*file);
  } else if (!is_listing(p.command.kind)) {
    // Checked and held now (a second writer of the file is refused before
    // any 150); the file is only touched once the first byte arrives.
    // APPE writes at the end of the file whatever the restart offset.
    const bool append = p.command.kind == Kind::Append;
    auto prepare = [&path, append, offset](Storage& st) {
      return st.prepare_upload(path, append ? 0 : offset, append);
    };
    auto upload = co_await s->with_storage_here_if_free(prepare);
    // A writer that has just ended (its client vanished a moment ago and
    // reconnects) lets go of the file within moments: a short bounded wait
    // for it, then the refusal stands.
    for (int wait = 0; wait < kClaimWaits && !upload &&
                       upload.error().kind == StorageErrorKind::TransientFileUnavailable;
         ++wait) {
      asio::steady_timer pause(s->strand, kClaimWait);
      co_await pause.async_wait(kToken);
      if (s->ended) break;
      upload = co_await s->with_storage_here_if_free(prepare);
    }
    if (!upload) co_return unexpected(upload.error());
    p.upload = std::move(*upload);
  } else {
    // The folder is opened and its first batch read before a byte is
    // sent: a folder that cannot be read is answered before any 150.
    const bool may_glob = p.command.kind != Kind::ListFacts;
    auto open = [&path, &batch = p.first_batch, may_glob](Storage& st)
        -> StorageResult<std::unique_ptr<FolderListing>> {
      auto listing = open_first_batch(st, path, batch, {});
      if (listing || !may_glob || listing.error().kind != StorageErrorKind::FileUnavailable) return listing;
      return open_matching(st, path, batch, std::move(listing));
    };
    auto listing = co_await s->with_storage(open);
    if (!listing) co_return unexpected(listing.error());
    // The names carry the pattern's folder only when the pattern was used.
    if (!(*listing)->filtered()) p.command.glob_prefix.clear();
    p.listing = std::move(*listing);
  }
  co_return p;
}

asio::awaitable<SessionNotice> run_transfer(const std::shared_ptr<SessionRuntime>& s,
                                            asio::ip::tcp::socket& socket,
                                            PreparedTransfer& prepared, std::uint64_t& moved) {
  using Kind = DataCommand::Kind;
  const std::string& path = prepared.path;
  asio::thread_pool& pool = *s->engine->pool;
  switch (prepared.command.kind) {
    case Kind::Retrieve: {
      auto sent = co_await send_file(socket, prepared.file, pool, moved);
      if (!sent) co_return notice::StorageFailure{sent.error()};
      auto delivered = co_await wait_until_delivered(socket);
      if (!delivered) co_return notice::StorageFailure{delivered.error()};
      co_return notice::FileSent{path, moved};
    }
    case Kind::Store:
    case Kind::Append: {
      auto got = co_await receive_file(socket, *prepared.upload, pool,
                                       s->tuning().slow_upload_write, moved);
      if (!got) {
        // Bytes arrived, so the file was opened and holds some of them.
        if (moved > 0) co_return notice::UploadCut{path, moved, got.error()};
        co_return notice::StorageFailure{got.error()};
      }
      co_return notice::FileWritten{path, moved};
    }
    case Kind::ListLong:
    case Kind::ListNames:
    case Kind::ListFacts: {
      auto listed = co_await send_listing(socket, prepared, pool, moved);
      co_return listed;
    }
  }
  co_return notice::StorageFailure{{StorageErrorKind::LocalError, "unknown transfer"}};
}

}  // namespace lumvar::ftp
