#pragma once
// The creation step run once before the first frame: theme, listen-address
// list, application state with its defaults, opening lines, automatic start.

#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "app/server_app.hpp"
#include "common/failure.hpp"

namespace lumvar {

// The three lines every launch begins with.
std::vector<std::string> opening_lines(const ftp::EngineTuning& tuning);

// Installs the theme into `style`, builds the `ServerApp` and starts the
// server. When the start fails the new state is disposed of and the failure
// returned; the window must then not open.
Expected<std::unique_ptr<ServerApp>> create_app(ImGuiStyle& style);

}  // namespace lumvar
