#pragma once
// The page: header card, body columns chosen by the window width, and the
// footer link floating in the bottom-right corner.

#include <cstddef>
#include <functional>
#include <string>

#include "app/server_app.hpp"

namespace lumvar::ui {

// Decisions taken from the page width W, each a strict "less than".
struct LayoutFlags {
  bool narrow_title = false;    // W < 980: badge under the subtitle
  bool stacked_header = false;  // W < 1320: control card under the summary row
  bool single_column = false;   // W < 1200
  bool two_columns = false;     // W < 1680 (and not single)
  int body_columns() const { return single_column ? 1 : two_columns ? 2 : 3; }
  bool operator==(const LayoutFlags&) const = default;
};

LayoutFlags layout_flags(float page_width);

// Values computed once per frame and shown by several panels.
struct PageValues {
  std::string access_url;
  std::size_t active_user_count = 0;
  std::string root_text;  // root_dir, trimmed
};

// The access address of the example host of `bind_ip` (`lan_ip` for
// "0.0.0.0") and the trimmed port text (not validated). Opens no socket: it is drawn
// every frame.
std::string access_url(const std::string& bind_ip, const std::string& port_text, const std::string& lan_ip);

PageValues page_values(const ServerApp& app);

// What the page needs from the platform.
struct PageEnv {
  std::function<void(const std::string& url)> open_url;
};

// The top edge of the footer link's frame in a window `display_height` tall.
float footer_top(float display_height);

// The footer link's label and address, fixed when the program is built.
const char* footer_label();
const char* footer_url();

// Draws the whole page for this frame; button presses act at once. Returns
// whether the layout is still moving: the next frame would draw it
// differently without any change.
bool draw_page(ServerApp& app, const PageEnv& env);

}  // namespace lumvar::ui
