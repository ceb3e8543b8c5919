#pragma once
// Everything that shows or drives the server itself: the status badge and
// line, the settings card and the control card.

#include <imgui.h>

#include "app/server_app.hpp"
#include "ui/colors.hpp"

namespace lumvar::ui {

struct BadgeColors {
  Rgba fill;
  Rgba text;
  bool operator==(const BadgeColors&) const = default;
};

BadgeColors badge_colors(ServerStatus status);
// The badge's border: its text colour at 35 % in every channel.
Rgba badge_border(ServerStatus status);

// The note under the control card's buttons while the window's settings or
// users differ from those the running server was started with.
inline constexpr const char* kPendingNote = "Değişiklikler henüz uygulanmadı: sunucu önceki ayarlarla çalışıyor.";

ImVec2 status_badge_size(ServerStatus status);
void status_badge(ServerStatus status);
void status_line(const ServerApp& app);
void settings_card(ServerApp& app);
void control_card(ServerApp& app);

}  // namespace lumvar::ui
