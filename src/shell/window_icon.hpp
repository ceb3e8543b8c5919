#pragma once
// The window's icon (the application icon, compiled into the program), so
// that task bars and window switchers show it instead of a generic one.

#include <cstdint>
#include <vector>

struct GLFWwindow;

namespace lumvar {

// Straight-alpha RGBA pixels, row by row from the top left.
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// A copy `factor` times smaller on each side, each pixel the coverage-
// weighted average of the block it replaces (so transparent pixels do not
// darken the edges). The sides must be multiples of `factor`.
IconImage shrink_icon(const IconImage& image, int factor);

// The embedded icon at its full 256 px, then at 64, 32 and 16 px: the sizes
// window systems pick from without scaling. Empty if it does not decode.
std::vector<IconImage> window_icon_images();

// Gives the window those images. On macOS, where windows have no icons of
// their own, it does nothing; on Wayland the window system reports that it
// cannot, and the window keeps the platform's icon.
void set_window_icon(GLFWwindow* window);

}  // namespace lumvar
