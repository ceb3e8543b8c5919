#pragma once
// Opens a web address with the platform's opener (`open` on macOS,
// `xdg-open` elsewhere), started directly with an argument vector. The
// window thread never waits for it: the opener is waited for on a thread of
// its own, and its failure, known only when it ends, comes back as an
// activity line through the event channel.

#include <functional>
#include <string>

#include "app/server_app.hpp"
#include "common/failure.hpp"

namespace lumvar {

// `open` on macOS, `xdg-open` elsewhere.
const char* default_opener();

// Starts `opener url` (looked up on PATH) and returns at once: a failure to
// start is returned. When the opener later ends unsuccessfully,
// `on_late_failure` runs with the failure on the thread that waited for it.
Expected<Ok> open_url(const std::string& url, const std::string& opener,
                      std::function<void(const Failure&)> on_late_failure);

// Opens `url` for the person at the window. A failure, at once or when the
// opener ends, is written as "Error: {}" to standard error and shown as a
// "HATA: {}" activity line, like every other failure.
void open_url_reporting(ServerApp& app, const std::string& url, const std::string& opener = default_opener());

}  // namespace lumvar
