#include "ui/fonts.hpp"

#include <cmath>
#include <cstddef>
#include <iterator>

#include "ui/imgui_compat.hpp"

namespace lumvar {

namespace embedded {
extern const unsigned char font_regular[];
extern const std::size_t font_regular_size;
extern const unsigned char font_bold[];
extern const std::size_t font_bold_size;
extern const unsigned char font_mono[];
extern const std::size_t font_mono_size;
}  // namespace embedded

namespace {

struct FontSpec {
  FontFace face;
  float size;
};

// Every face and size the page draws with. The atlas holds them in this
// order, so a font is found by its index; the first is the default.
constexpr FontSpec kFonts[] = {
    {FontFace::Regular, 18.5f},  // body text, text fields
    {FontFace::Regular, 14.0f},  // small text, hints
    {FontFace::Regular, 15.0f},  // subtitles, user count
    {FontFace::Regular, 16.0f},  // header subtitle
    {FontFace::Regular, 16.5f},  // button text style, combo box
    {FontFace::Regular, 17.0f},  // status line
    {FontFace::Regular, 30.0f},  // heading style
    {FontFace::Bold, 12.5f},     // chip captions
    {FontFace::Bold, 13.0f},     // stat card titles, state pill
    {FontFace::Bold, 14.0f},     // "Sil", footer link
    {FontFace::Bold, 15.0f},     // field labels, badge, chip values
    {FontFace::Bold, 15.5f},     // control buttons
    {FontFace::Bold, 18.0f},     // stat card values
    {FontFace::Bold, 19.0f},     // user card title
    {FontFace::Bold, 24.0f},     // section card title
    {FontFace::Bold, 25.0f},     // activity card title
    {FontFace::Bold, 30.0f},     // product title
    {FontFace::Mono, 15.0f},     // activity lines
};

// Basic Latin and Latin-1, Latin Extended-A (ç ğ ı İ ö ş ü and their
// capitals), the combining marks a name composed as far as it goes may
// still carry, general punctuation, and U+FFFD for text that was not UTF-8.
constexpr ImWchar kGlyphRanges[] = {
    0x0020, 0x00FF, 0x0100, 0x017F, 0x0300, 0x036F, 0x2010, 0x205E, 0x2190, 0x2193, 0xFFFD, 0xFFFD, 0,
};

const unsigned char* face_data(FontFace face, std::size_t& size) {
  switch (face) {
    case FontFace::Bold: size = embedded::font_bold_size; return embedded::font_bold;
    case FontFace::Mono: size = embedded::font_mono_size; return embedded::font_mono;
    case FontFace::Regular: break;
  }
  size = embedded::font_regular_size;
  return embedded::font_regular;
}

}  // namespace

void load_fonts(ImGuiIO& io, float scale) {
  io.Fonts->Clear();
  ImFontConfig config;
  config.OversampleH = 2;
  config.OversampleV = 1;
  config.PixelSnapH = false;
  for (const FontSpec& font : kFonts) {
    std::size_t size = 0;
    const unsigned char* data = face_data(font.face, size);
    imgui_compat::add_font(*io.Fonts, data, size, font.size, scale, config, kGlyphRanges);
  }
  // One more body font, used only for hidden text (the last in the atlas).
  std::size_t size = 0;
  const unsigned char* data = face_data(FontFace::Regular, size);
  ImFont* masked = imgui_compat::add_font(*io.Fonts, data, size, kFonts[0].size, scale, config, kGlyphRanges);
  imgui_compat::build_atlas(*io.Fonts, *masked, U'*', 0x2022);
  io.FontDefault = io.Fonts->Fonts[0];
}

ImFont* masked_font() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (atlas->Fonts.Size <= static_cast<int>(std::size(kFonts))) return font(FontFace::Regular, kFonts[0].size);
  return atlas->Fonts[static_cast<int>(std::size(kFonts))];
}

ImFont* font(FontFace face, float size) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  int best = -1;
  float best_distance = 0.0f;
  for (int i = 0; i < static_cast<int>(std::size(kFonts)) && i < atlas->Fonts.Size; ++i) {
    if (kFonts[i].face != face) continue;
    float distance = std::fabs(kFonts[i].size - size);
    if (best < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  if (best < 0) return atlas->Fonts.Size > 0 ? atlas->Fonts[0] : nullptr;
  return atlas->Fonts[best];
}

}  // namespace lumvar
