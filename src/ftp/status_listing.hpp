#pragma once
// STAT with a path: the listing lines of a folder as one 200 multi-line reply
// on the control connection.

#include <string>

#include <asio/awaitable.hpp>

#include "ftp/session_runtime.hpp"

namespace lumvar::ftp {

// Reads and writes the listing a batch of entries at a time, so a session
// listing a huge folder holds its names and one batch of text, never the
// whole reply; a folder that cannot be read gets 451 "Local error". False
// when the control connection failed.
asio::awaitable<bool> send_status_listing(SessionShared& s, const std::string& path);

}  // namespace lumvar::ftp
