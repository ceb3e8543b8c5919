/*
 * Decodes the embedded PNG to RGBA, averages it down to smaller copies and hands the whole set to
 * GLFW. The full image is the source of each copy, so rounding errors do not add up from size to
 * size. A failed decode travels on as an empty list, and the window's icon is then left alone.
 */
#include "shell/window_icon.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <stb_image.h>

#include <cstddef>
#include <memory>

namespace lumvar {

namespace embedded {
extern const unsigned char window_icon_png[];
extern const std::size_t window_icon_png_size;
}  // namespace embedded

namespace {

constexpr int kChannels = 4;
constexpr int kShrinkFactors[] = {4, 8, 16};  // 256 px to 64, 32 and 16

// Byte index of a pixel; with x = 0 and y = height it is one past the last row, which is the
// buffer's size in bytes.
std::size_t offset(const IconImage& image, int x, int y) {
  return (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) *
         kChannels;
}

std::uint8_t rounded_quotient(unsigned long total, unsigned long divisor) {
  return static_cast<std::uint8_t>((total + divisor / 2) / divisor);
}

}  // namespace

IconImage shrink_icon(const IconImage& image, int factor) {
  IconImage small{image.width / factor, image.height / factor, {}};
  small.pixels.resize(offset(small, 0, small.height));
  const auto block = static_cast<unsigned long>(factor * factor);
  for (int y = 0; y < small.height; ++y) {
    for (int x = 0; x < small.width; ++x) {
      unsigned long colour[3] = {0, 0, 0};  // weighted by alpha
      unsigned long alpha = 0;
      for (int by = 0; by < factor; ++by) {
        for (int bx = 0; bx < factor; ++bx) {
          const std::uint8_t* p = &image.pixels[offset(image, x * factor + bx, y * factor + by)];
          // One opaque pixel of red 255 among 15 clear ones sums to 65025 over alpha 255: red
          // stays 255, while alpha becomes (255 + 8) / 16 = 16.
          for (int c = 0; c < 3; ++c) colour[c] += static_cast<unsigned long>(p[c]) * p[3];
          alpha += p[3];
        }
      }
      std::uint8_t* out = &small.pixels[offset(small, x, y)];
      // A fully transparent block has no weight to divide by, so its colour is set to zero.
      for (int c = 0; c < 3; ++c) out[c] = alpha == 0 ? 0 : rounded_quotient(colour[c], alpha);
      out[3] = rounded_quotient(alpha, block);
    }
  }
  return small;
}

std::vector<IconImage> window_icon_images() {
  int width = 0, height = 0, channels = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> decoded(
      stbi_load_from_memory(embedded::window_icon_png, static_cast<int>(embedded::window_icon_png_size), &width,
                            &height, &channels, kChannels),
      stbi_image_free);
  if (!decoded) return {};
  IconImage full{width, height, {}};
  full.pixels.assign(decoded.get(), decoded.get() + offset(full, 0, height));

  std::vector<IconImage> images;
  for (int factor : kShrinkFactors) {
    if (width % factor == 0 && height % factor == 0) images.push_back(shrink_icon(full, factor));
  }
  // Moved only after the loop, since shrink_icon still reads its pixels there.
  images.insert(images.begin(), std::move(full));
  return images;
}

void set_window_icon(GLFWwindow* window) {
#if defined(__APPLE__)
  (void)window;  // the application bundle's icon is the one shown
#else
  std::vector<IconImage> images = window_icon_images();
  std::vector<GLFWimage> views;
  // The views only point into `images`, which must stay alive and unchanged until GLFW has copied
  // the pixels.
  for (IconImage& image : images) views.push_back({image.width, image.height, image.pixels.data()});
  if (!views.empty()) glfwSetWindowIcon(window, static_cast<int>(views.size()), views.data());
#endif
}

}  // namespace lumvar
