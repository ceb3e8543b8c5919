#pragma once
// The live activity card: address, user count and root name chips, then the
// activity lines coloured by the kind each was made with.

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

void activity_card(const ServerApp& app, const PageValues& values);

}  // namespace lumvar::ui
