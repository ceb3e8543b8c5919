#pragma once
// Carrying out one transfer command on an open data connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>

#include "common/result.hpp"
#include "common/unique_fd.hpp"
#include "ftp/session.hpp"
#include "ftp/session_runtime.hpp"

namespace lumvar::ftp {

// What a transfer command has opened before its 150 goes out, so that a
// missing file or folder is the command's first and only reply.
struct PreparedTransfer {
  DataCommand command;
  std::string path;  // settled at hand-over: the working folder when the command named none
  EventMeta meta;    // the session's, at hand-over: what the transfer listener is told
  UniqueFd file;                           // RETR
  std::unique_ptr<storage::PendingUpload> upload;  // STOR, STOU, APPE: opened at the first byte
  std::unique_ptr<FolderListing> listing;  // LIST, NLST, MLSD
  std::vector<EntryFacts> first_batch;     // the listing's first entries with their facts
};

// Opens the file or reads the folder at `path`, for `command`.
asio::awaitable<StorageResult<PreparedTransfer>> prepare_transfer(
    const std::shared_ptr<SessionRuntime>& s, DataCommand command, std::string path);

// What sending a file's head came to: the bytes sent, and whether that was
// the whole file. When it was not (a larger file, or a send that took only
// part), the file's position is just past the bytes sent, for the usual
// transfer to go on from.
struct HeadSend {
  std::uint64_t sent = 0;
  bool whole = false;
  std::optional<StorageError> failure;
};

// A download's first step: one read of up to 64 KiB and one send on the
// non-blocking `socket`, without the reactor. Most files are small: this
// sends them whole, at less than the two sendfile calls (data, then end of
// file) and the splice set-up behind them. A larger file is not sent here
// at all (its position goes back), so sendfile takes it from its start.
HeadSend send_head(int socket, int file);

// Streams `file` from its current position to `socket` (after its head,
// `send_head`), adding the bytes sent to `sent` as they go.
asio::awaitable<StorageStatus> send_file(asio::ip::tcp::socket& socket, UniqueFd& file,
                                         asio::thread_pool& pool, std::uint64_t& sent);

// Bytes of `moved` the client has acknowledged: what the kernel still holds
// unacknowledged (`unacknowledged`) has not reached the client, and a send
// buffer can hold megabytes. Never below `shown`, what was shown before: a
// meter does not run backwards.
std::uint64_t delivered_bytes(std::uint64_t moved, std::uint64_t unacknowledged, std::uint64_t shown);

// Waits until the client has acknowledged everything sent on `socket`, so
// that a download ends when its last byte has left, not when it was handed
// to the kernel. Fails when the connection closes first (the transfer watch
// closes it once nothing more arrives for the idle timeout).
asio::awaitable<StorageStatus> wait_until_delivered(asio::ip::tcp::socket& socket);

// Uploads are received and written in blocks of this size (two per upload
// once writes go to the pool). Measured on 1 GiB uploads against 256 KiB
// blocks, which stay in the core's cache between the receive and the write:
// the smaller blocks made write() itself cheaper but cost more in calls and
// wake-ups than they saved (0.48 against 0.43 s of server CPU per GiB).
inline constexpr std::size_t kUploadBlock = 1024 * 1024;

// Writes everything the client sends until it closes the connection, adding
// the bytes received to `received` as they come; from the first block write
// that takes longer than `slow_write` on, writes go to `pool`. The file is
// opened once the first byte is there (or the client has closed cleanly:
// an empty upload): one that fails before changes nothing.
asio::awaitable<StorageStatus> receive_file(asio::ip::tcp::socket& socket, storage::PendingUpload& upload,
                                            asio::thread_pool& pool,
                                            std::chrono::nanoseconds slow_write,
                                            std::uint64_t& received);

// Runs a prepared command and gives the notice for its outcome. `moved`
// counts the bytes that crossed the data connection while it runs.
asio::awaitable<SessionNotice> run_transfer(const std::shared_ptr<SessionRuntime>& s,
                                            asio::ip::tcp::socket& socket,
                                            PreparedTransfer& prepared, std::uint64_t& moved);

}  // namespace lumvar::ftp
