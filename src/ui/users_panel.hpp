#pragma once
// The users card: add, edit, deactivate and remove FTP users in place.

#include <cstddef>

#include "app/server_app.hpp"

namespace lumvar::ui {

void users_card(ServerApp& app);

}  // namespace lumvar::ui
