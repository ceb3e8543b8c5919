#pragma once
// The users card: add, edit, deactivate and remove FTP users in place.

#include <cstddef>

#include "app/server_app.hpp"

namespace lumvar::ui {

// The record "+ Kullanıcı Ekle" appends when `existing` users are listed:
// user{n} with n = existing + 1, access folder the same, empty password.
UserRecord new_user(std::size_t existing);

void users_card(ServerApp& app);

}  // namespace lumvar::ui
