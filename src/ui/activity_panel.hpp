#pragma once
// The live activity card: address, user count and root name chips, then the
// activity lines coloured by what they report.

#include <string>
#include <string_view>

#include "app/server_app.hpp"
#include "ui/colors.hpp"
#include "ui/layout.hpp"

namespace lumvar::ui {

enum class LineKind { Error, Upload, Download, Connection, Other };

// The first matching test wins; case-sensitive substring tests on the whole
// line, time stamp included.
LineKind line_kind(std::string_view line);

struct LineColors {
  Rgba text, fill, border;
  bool operator==(const LineColors&) const = default;
};
LineColors line_colors(LineKind kind);

// The root folder's own name for the "Kök" chip: the last component of the
// path, a trailing separator ignored; the whole text when there is no final
// name ("/", a final "..", empty) or the name is not valid UTF-8.
std::string root_name(const std::string& root_text);

void activity_card(const ServerApp& app, const PageValues& values);

}  // namespace lumvar::ui
