#pragma once
// Colour helpers for the page: opaque sRGB triples and opacity applied to
// every channel, the way the page's translucent borders and titles are made.

#include <imgui.h>

#include <cmath>
#include <cstdint>

namespace lumvar::ui {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

constexpr Rgba rgb(int r, int g, int b) {
  return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b), 255};
}

// Every channel, alpha included, multiplied by `factor` and rounded to the
// nearest whole value (a premultiplied colour).
inline Rgba with_opacity(Rgba c, float factor) {
  auto scale = [factor](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::lround(static_cast<float>(v) * factor));
  };
  return {scale(c.r), scale(c.g), scale(c.b), scale(c.a)};
}

// ImGui takes straight (not premultiplied) alpha; a premultiplied colour is
// converted back so that it blends to the same result.
inline ImU32 to_u32(Rgba c) {
  if (c.a == 0) return 0;
  if (c.a == 255) return IM_COL32(c.r, c.g, c.b, 255);
  auto unpremultiply = [a = c.a](std::uint8_t v) {
    long value = std::lround(static_cast<float>(v) * 255.0f / static_cast<float>(a));
    return static_cast<int>(value > 255 ? 255 : value);
  };
  return IM_COL32(unpremultiply(c.r), unpremultiply(c.g), unpremultiply(c.b), c.a);
}

inline ImVec4 to_vec4(Rgba c) { return ImGui::ColorConvertU32ToFloat4(to_u32(c)); }

}  // namespace lumvar::ui
