#pragma once
// STAT with a path: the listing lines of a folder as one 200 multi-line reply
// on the control connection.

#include <string>

#include <asio/awaitable.hpp>

#include "ftp/session_runtime.hpp"

namespace lumvar::ftp {

enum class StatusListing {
  Sent,
  FolderUnreadable,  // nothing written: the command's reply is still due
  ConnectionFailed,
};

// Reads and writes the listing a batch of entries at a time, so a session
// listing a huge folder holds its names and one batch of text, never the
// whole reply.
asio::awaitable<StatusListing> send_status_listing(SessionRuntime& s, const std::string& path);

}  // namespace lumvar::ftp
