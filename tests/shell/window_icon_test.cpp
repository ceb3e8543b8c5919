/*
 * Checks icon shrinking and the decoding of the embedded window icon against exact pixel values.
 * Small RGBA images are built from pixel lists, shrunk by a factor of 2 and read back one pixel at
 * a time; the embedded images go through the same reader. Dimensions and buffer length are
 * asserted before pixels are read, since the reader does no bounds check of its own.
 */
#include "shell/window_icon.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace lumvar {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

Pixel pixel_at(const IconImage& image, int x, int y) {
  // Rows follow one another at 4 bytes a pixel: in a 4-wide image, (1, 1) starts at (1 * 4 + 1) *
  // 4 = 20.
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

// The caller must pass width * height pixels, row by row; a mismatch is not detected here.
IconImage image_of(int width, int height, const std::vector<Pixel>& pixels) {
  IconImage image{width, height, {}};
  for (const Pixel& p : pixels) image.pixels.insert(image.pixels.end(), p.begin(), p.end());
  return image;
}

constexpr Pixel kClear{0, 0, 0, 0};
constexpr Pixel kBlue{0, 95, 184, 255};
constexpr Pixel kWhite{255, 255, 255, 255};

TEST(WindowIcon, ShrinkAveragesEachBlockByCoverage) {
  struct Case {
    const char* what;
    std::vector<Pixel> block;  // 2 x 2
    // Rounded to nearest: one opaque pixel of four gives alpha 255 / 4 = 63.75, so 64. With alphas
    // 255 and 85, red is 200 * 255 / 340 = 150, blue 200 * 85 / 340 = 50, and alpha 340 / 4 = 85.
    Pixel expected;
  };
  const Case cases[] = {
      // Transparent pixels count for nothing in the colour: no dark fringe.
      {"one opaque pixel of four", {kBlue, kClear, kClear, kClear}, {0, 95, 184, 64}},
      {"opaque colours mixed", {kBlue, kWhite, kBlue, kWhite}, {128, 175, 220, 255}},
      {"half covered by two colours", {kBlue, kWhite, kClear, kClear}, {128, 175, 220, 128}},
      {"nothing covered", {kClear, kClear, kClear, kClear}, kClear},
      {"weights follow alpha", {{200, 0, 0, 255}, {0, 0, 200, 85}, kClear, kClear}, {150, 0, 50, 85}},
  };
  for (const Case& c : cases) {
    const IconImage small = shrink_icon(image_of(2, 2, c.block), 2);
    ASSERT_EQ(small.width, 1) << c.what;
    ASSERT_EQ(small.height, 1) << c.what;
    ASSERT_EQ(small.pixels.size(), 4u) << c.what;
    EXPECT_EQ(pixel_at(small, 0, 0), c.expected) << c.what;
  }
}

TEST(WindowIcon, ShrinkKeepsEachBlockInItsPlace) {
  // 4 x 2 halved: left block blue, right block white.
  const IconImage image = image_of(4, 2, {kBlue, kBlue, kWhite, kWhite, kBlue, kBlue, kWhite, kWhite});
  const IconImage small = shrink_icon(image, 2);
  ASSERT_EQ(small.width, 2);
  ASSERT_EQ(small.height, 1);
  EXPECT_EQ(pixel_at(small, 0, 0), kBlue);
  EXPECT_EQ(pixel_at(small, 1, 0), kWhite);
}

TEST(WindowIcon, EmbeddedIconDecodesAtEverySize) {
  const std::vector<IconImage> images = window_icon_images();
  // Fatal on mismatch, because the loop's index also reads the four-element sides array.
  ASSERT_EQ(images.size(), 4u);
  const int sides[] = {256, 64, 32, 16};
  for (std::size_t i = 0; i < images.size(); ++i) {
    const IconImage& image = images[i];
    SCOPED_TRACE(sides[i]);
    ASSERT_EQ(image.width, sides[i]);
    ASSERT_EQ(image.height, sides[i]);
    ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(sides[i] * sides[i] * 4));
    // A rounded tile: clear in the corners, the product's blue at the edge
    // midpoints, opaque in the middle.
    EXPECT_EQ(pixel_at(image, 0, 0)[3], 0);
    // The inset scales with the icon: row 16 at side 256, row 1 at side 16.
    const Pixel edge = pixel_at(image, sides[i] / 2, sides[i] / 16);
    EXPECT_EQ(edge, kBlue);
    EXPECT_EQ(pixel_at(image, sides[i] / 2, sides[i] / 2)[3], 255);
  }
}

}  // namespace
}  // namespace lumvar
