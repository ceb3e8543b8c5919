#pragma once
// Opens a web address with the platform's opener (`open` on macOS,
// `xdg-open` elsewhere), started directly with an argument vector.

#include <string>

#include "common/failure.hpp"

namespace lumvar {

Expected<Ok> open_url(const std::string& url);

}  // namespace lumvar
