#include "ui/fonts.hpp"
#include "ui/imgui_compat.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

namespace lumvar {
namespace {

struct Context {
  Context() {
    context = ImGui::CreateContext();
    load_fonts(ImGui::GetIO(), 2.0f);
  }
  ~Context() { ImGui::DestroyContext(context); }
  ImGuiContext* context;
};

TEST(Fonts, EveryTurkishLetterHasAGlyphInEveryFace) {
  Context ctx;
  const ImWchar letters[] = {u'ç', u'Ç', u'ğ', u'Ğ', u'ı', u'I', u'İ', u'i', u'ö', u'Ö', u'ş', u'Ş', u'ü', u'Ü',
                             u'â', u'î', u'û', u'|', u'>', u'[', 0xFFFD};
  for (FontFace face : {FontFace::Regular, FontFace::Bold, FontFace::Mono}) {
    ImFont* f = font(face, 15.0f);
    ASSERT_NE(f, nullptr);
    for (ImWchar c : letters) EXPECT_TRUE(imgui_compat::has_own_glyph(*f, c)) << "U+" << std::hex << c;
  }
}

// Display text is composed (NFC), but a letter with no composed form keeps
// its combining mark, which must then be drawn rather than the fallback box.
TEST(Fonts, CombiningMarksHaveGlyphsInEveryFace) {
  Context ctx;
  const ImWchar marks[] = {0x0300, 0x0301, 0x0302, 0x0303, 0x0306, 0x0307, 0x0308, 0x030A, 0x030C, 0x0327, 0x0328};
  for (FontFace face : {FontFace::Regular, FontFace::Bold, FontFace::Mono}) {
    ImFont* f = font(face, 15.0f);
    ASSERT_NE(f, nullptr);
    for (ImWchar c : marks) EXPECT_TRUE(imgui_compat::has_own_glyph(*f, c)) << "U+" << std::hex << c;
  }
}

TEST(Fonts, SizesAreInPointsWhateverTheRasterScale) {
  Context ctx;
  ImFont* title = font(FontFace::Bold, 30.0f);
  // Rasterised at twice the size, drawn at the size in points.
  EXPECT_FLOAT_EQ(imgui_compat::font_points(*title), 30.0f);
  EXPECT_FLOAT_EQ(imgui_compat::font_points(*font(FontFace::Mono, 15.0f)), 15.0f);
  EXPECT_FLOAT_EQ(imgui_compat::font_points(*font(FontFace::Regular, 18.5f)), 18.5f);
  EXPECT_EQ(ImGui::GetIO().FontDefault, font(FontFace::Regular, 18.5f));
  // A size that was not loaded falls back to the nearest one of that face.
  EXPECT_EQ(font(FontFace::Bold, 29.0f), title);
}

TEST(Fonts, HiddenTextIsDrawnAsBullets) {
  Context ctx;
  ImFont* masked = masked_font();
  ASSERT_NE(masked, font(FontFace::Regular, 18.5f));
  EXPECT_FLOAT_EQ(imgui_compat::font_points(*masked), 18.5f);
  EXPECT_EQ(imgui_compat::drawn_glyph(*masked, u'*'), imgui_compat::drawn_glyph(*masked, 0x2022));
  EXPECT_NE(imgui_compat::drawn_glyph(*font(FontFace::Regular, 18.5f), u'*'),
            imgui_compat::drawn_glyph(*font(FontFace::Regular, 18.5f), 0x2022));
}

}  // namespace
}  // namespace lumvar
