#pragma once
// The live activity card: address, user count and root name chips, then the
// activity lines coloured by the kind each was made with.

#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

#include "app/server_app.hpp"
#include "ui/colors.hpp"
#include "ui/layout.hpp"

namespace lumvar::ui {

struct LineColors {
  Rgba text, fill, border;
  bool operator==(const LineColors&) const = default;
};
// The colours of an activity line by what it reports.
LineColors line_colors(ActivityKind kind);

// The root folder's own name for the "Kök" chip: the last component of the
// path, a trailing separator ignored; the whole text when there is no final
// name ("/", a final "..", empty) or the name is not valid UTF-8.
std::string root_name(const std::string& root_text);

// The activity list is at most this tall, and at least the smaller height
// where the window leaves less room (a few lines).
inline constexpr float kMaxLogHeight = 620.0f;
inline constexpr float kMinFittedLogHeight = 180.0f;
// Where the list cannot fit under the page's top (one column, a short
// window), room left above it in a view of the page for the card's title
// and chips.
inline constexpr float kLogHeadroom = 150.0f;

// Draws the card; the list's bottom stays above `bottom_limit` (a screen y)
// with the page at its top where it can. Returns the list's rectangle.
ImRect activity_card(const ServerApp& app, const PageValues& values, float bottom_limit);

}  // namespace lumvar::ui
