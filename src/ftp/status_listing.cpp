#include "ftp/status_listing.hpp"

#include <ctime>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "common/asio_tokens.hpp"
#include "ftp/blocking.hpp"
#include "ftp/reply.hpp"

namespace lumvar::ftp {
namespace {

// Entries per write: about 50 KiB of reply text.
constexpr std::size_t kBatch = 512;

asio::awaitable<bool> write_text(SessionRuntime& s, const std::string& text) {
  if (text.empty()) co_return true;
  auto [ec, n] = co_await asio::async_write(s.control, asio::buffer(text), kToken);
  co_return !ec;
}

}  // namespace

asio::awaitable<StatusListing> send_status_listing(SessionRuntime& s, const std::string& path) {
  std::vector<EntryFacts> batch;
  auto open = [&path, &batch](Storage& st) -> StorageResult<std::unique_ptr<FolderListing>> {
    auto listing = st.open_listing(path);
    if (!listing) return listing;
    if (auto first = (*listing)->next(kBatch, batch); !first) return unexpected(first.error());
    return listing;
  };
  auto listing = co_await s.with_storage(open);
  if (!listing) co_return StatusListing::FolderUnreadable;

  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  LinesReplyWriter writer(200);
  std::string text;
  for (;;) {
    for (const EntryFacts& entry : batch)
      if (listable(entry)) writer.add(text, format_list_line(entry, now));
    // Reading ahead before writing lets the closing line go out with the last entries: with 600
    // entries, round one sends 512 and reads 88, round two sends those 88 plus the ending. An
    // empty folder gets just the writer's ending.
    bool more = !batch.empty();
    if (more) {
      // The listing is this call's own: its reads need no storage lock.
      auto next = [&listing, &batch] { return (*listing)->next(kBatch, batch); };
      auto read = co_await run_blocking(*s.engine->pool, next);
      if (!read) {
        // The reply has begun; it ends where the folder could no longer be read.
        s.log.info(fmt::format("Status listing cut short: {}", read.error().message));
        more = false;
      } else {
        more = !batch.empty();
      }
    }
    if (!more) writer.finish(text);
    if (!co_await write_text(s, text)) co_return StatusListing::ConnectionFailed;
    if (!more) co_return StatusListing::Sent;
    text.clear();
  }
}

}  // namespace lumvar::ftp
