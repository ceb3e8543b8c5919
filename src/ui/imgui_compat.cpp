/*
 * Puts one set of calls over several Dear ImGui releases, choosing the branch at compile time:
 * IMGUI_HAS_TEXTURES decides for fonts, the version number for input. Fonts are added first, then
 * the atlas is built with its remapped character, and glyph lookups follow. In the older input
 * branch set_key() goes through the key map, so prepare_keys() has to fill it beforehand.
 */
#include "ui/imgui_compat.hpp"

#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

namespace lumvar::imgui_compat {

namespace {

const ImFontGlyph* glyph_of(ImFont& font, ImWchar c, bool fallback) {
#if defined(IMGUI_HAS_TEXTURES)
  ImFontBaked* baked = font.GetFontBaked(font.LegacySize);
  return fallback ? baked->FindGlyph(c) : baked->FindGlyphNoFallback(c);
#else
  return fallback ? font.FindGlyph(c) : font.FindGlyphNoFallback(c);
#endif
}

}  // namespace

ImFont* add_font(ImFontAtlas& atlas, const unsigned char* data, std::size_t size, float points,
                 float raster_scale, ImFontConfig config, const ImWchar* glyph_ranges) {
  // The negated test also catches NaN, so the division below never sees zero, a negative or NaN.
  if (!(raster_scale > 0.0f)) raster_scale = 1.0f;
  config.FontDataOwnedByAtlas = false;  // the bytes live in the program image
  // For 15 points at a raster scale of 2, glyphs are made at 30 pixels and drawn at 0.5, so they
  // still measure 15.
  ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size),
                                            points * raster_scale, &config, glyph_ranges);
  // Drawn at its size in points, from a raster made for the display.
  if (font != nullptr) font->Scale = 1.0f / raster_scale;
  return font;
}

void build_atlas(ImFontAtlas& atlas, ImFont& font, ImWchar c, ImWchar shown) {
#if defined(IMGUI_HAS_TEXTURES)
  font.AddRemapChar(c, shown);
  atlas.Build();
#else
  atlas.Build();
  // The remap edits the lookup table that Build() creates, so here it has to come second.
  font.AddRemapChar(c, shown);
#endif
}

float font_points(const ImFont& font) {
#if defined(IMGUI_HAS_TEXTURES)
  return font.LegacySize * font.Scale;
#else
  return font.FontSize * font.Scale;
#endif
}

bool has_own_glyph(ImFont& font, ImWchar c) { return glyph_of(font, c, false) != nullptr; }

// A missing character gives the fallback glyph's shape, and all zeros if there is none. The
// numbers are at the loaded size, without font.Scale.
GlyphShape drawn_glyph(ImFont& font, ImWchar c) {
  const ImFontGlyph* g = glyph_of(font, c, true);
  if (g == nullptr) return {};
  return {g->AdvanceX, g->X0, g->Y0, g->X1, g->Y1};
}

float font_raster_scale(float display_scale) {
  return kAtlasFollowsDisplayDensity ? 1.0f : display_scale;
}

void refresh_renderer_fonts() {
#if !defined(IMGUI_HAS_TEXTURES)
  // Creating a texture overwrites the stored handle, so the old one is destroyed first.
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  ImGui_ImplOpenGL3_CreateFontsTexture();
#endif
}

namespace {

// Grows the string to what the field holds; ImGui writes into its buffer.
int resize_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* value = static_cast<std::string*>(data->UserData);
    value->resize(static_cast<std::size_t>(data->BufTextLen));
    // resize() may move the characters, so ImGui must be given the new address.
    data->Buf = value->data();
  }
  return 0;
}

}  // namespace

bool input_text(const char* label, std::string& value, ImGuiInputTextFlags flags) {
  // The extra byte is the string's terminator: a capacity of 15 is passed as a 16-byte buffer.
  return ImGui::InputText(label, value.data(), value.capacity() + 1, flags | ImGuiInputTextFlags_CallbackResize,
                          resize_string, &value);
}

bool key_pressed(ImGuiKey key, bool repeat) {
#if IMGUI_VERSION_NUM >= 18700
  return ImGui::IsKeyPressed(key, repeat);
#else
  return ImGui::IsKeyPressedMap(key, repeat);
#endif
}

void prepare_keys(ImGuiIO& io) {
#if IMGUI_VERSION_NUM >= 18700
  (void)io;
#else
  // 1.86 reads named keys through a map to the window system's key codes;
  // a test's keys are their own names.
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
#endif
}

void set_key(ImGuiIO& io, ImGuiKey key, bool down) {
#if IMGUI_VERSION_NUM >= 18700
  io.AddKeyEvent(key, down);
#else
  io.KeysDown[io.KeyMap[key]] = down;
#endif
}

void set_shift(ImGuiIO& io, bool down) {
#if IMGUI_VERSION_NUM >= 18700
  io.AddKeyEvent(ImGuiMod_Shift, down);
#else
  io.KeyShift = down;
#endif
}

void set_mouse_button(ImGuiIO& io, int button, bool down) {
#if IMGUI_VERSION_NUM >= 18700
  io.AddMouseButtonEvent(button, down);
#else
  io.MouseDown[button] = down;
#endif
}

namespace {

// Some releases activate a text field for the keyboard through a field of
// its own besides the general one.
template <class Context>
void clear_input_activation(Context& g) {
  // The test works because Context is a template parameter: a missing field then makes it false
  // instead of failing to compile.
  if constexpr (requires { g.NavActivateInputId; }) g.NavActivateInputId = 0;
}

}  // namespace

void drop_focus_requests() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return;
  ImGuiContext& g = *context;
  // An id of 0 matches no widget, so this drops the current activation and the next line the one
  // queued for the following frame.
  g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = 0;
  g.NavNextActivateId = 0;
  clear_input_activation(g);
}

bool input_events_pending() {
#if IMGUI_VERSION_NUM >= 18700
  const ImGuiContext* context = ImGui::GetCurrentContext();
  return context != nullptr && !context->InputEventsQueue.empty();
#else
  // Input is written straight into the io state here, so nothing can be waiting.
  return false;
#endif
}

}  // namespace lumvar::imgui_compat
