#pragma once
// The window is built against two generations of ImGui: Debian's 1.86 and
// the 1.92 release built from source (macOS, and any build given a source
// tree). Every place their interfaces differ is here, so the panels and the
// shell call one set of functions.
//
// The big difference is the font atlas. Up to 1.91 a font is rasterised
// once, at the size it was added with; a sharp font on a Retina display
// means adding it at the framebuffer scale and drawing it scaled back down,
// and rebuilding the renderer's texture when that scale changes. From 1.92
// the atlas bakes each font at the size and framebuffer density it is drawn
// with, and the renderer back end follows the atlas by itself.

#include <imgui.h>

#include <cstddef>
#include <string>

namespace lumvar::imgui_compat {

#if defined(IMGUI_HAS_TEXTURES)
inline constexpr bool kAtlasFollowsDisplayDensity = true;
#else
inline constexpr bool kAtlasFollowsDisplayDensity = false;
#endif

// The shading language of the OpenGL 3.2 core context the window asks for
// (the newest macOS offers without the compatibility profile it lacks).
inline constexpr const char* kGlslVersion = "#version 150";

// Adds a font of `points` size from TrueType bytes that stay in the
// program image. `raster_scale` is the display's pixels per point: the
// font stays sharp there and still measures `points`.
ImFont* add_font(ImFontAtlas& atlas, const unsigned char* data, std::size_t size, float points,
                 float raster_scale, ImFontConfig config, const ImWchar* glyph_ranges);

// Builds the atlas, with `font` drawing character `c` as the glyph of
// `shown`. 1.86 remaps only in a built atlas; 1.92 applies a remap when it
// first bakes the glyph, so there it must come first.
void build_atlas(ImFontAtlas& atlas, ImFont& font, ImWchar c, ImWchar shown);

// The size a font added with add_font measures, in points.
float font_points(const ImFont& font);

// Whether `font` has a glyph of its own for `c`.
bool has_own_glyph(ImFont& font, ImWchar c);

// What is drawn for `c` (fallback and remapping applied), at the size the
// font was added with: two characters drawn alike compare equal.
struct GlyphShape {
  float advance, x0, y0, x1, y1;
  bool operator==(const GlyphShape&) const = default;
};
GlyphShape drawn_glyph(ImFont& font, ImWchar c);

// The pixels per point to add fonts with for a display of `display_scale`:
// the display's own where the atlas is baked once, 1 where the atlas bakes
// at the density it draws with anyway.
float font_raster_scale(float display_scale);

// After fonts were added anew: the OpenGL renderer's copy of the atlas is
// made again where the renderer does not follow the atlas itself.
void refresh_renderer_fonts();

// A text field editing `value` in place.
bool input_text(const char* label, std::string& value, ImGuiInputTextFlags flags);

// Whether the toolkit keeps its own queue of input events and hands them
// to the frames one change at a time (1.87 on). Without it, a key pressed
// and released between two frames never shows, and the shell queues keys.
#if IMGUI_VERSION_NUM >= 18700
inline constexpr bool kToolkitQueuesInput = true;
#else
inline constexpr bool kToolkitQueuesInput = false;
#endif

// Whether `key` (one of the named keys both generations have: Tab, Enter,
// Space, Escape, arrows) went down this frame.
bool key_pressed(ImGuiKey key, bool repeat = false);

// For tests, as the window system would report it for the next frame:
// presses or releases a named key, or Shift. prepare_keys first, once.
void prepare_keys(ImGuiIO& io);
void set_key(ImGuiIO& io, ImGuiKey key, bool down);
void set_shift(ImGuiIO& io, bool down);

// Presses (`down`) or releases mouse button `button`, as the window system
// would report it, for the next frame.
void set_mouse_button(ImGuiIO& io, int button, bool down);

// Forgets the activations the toolkit has lined up for this frame from
// earlier focus requests (SetKeyboardFocusHere): a text field asked for in
// an earlier frame would otherwise still take the keyboard this frame, after
// the focus has moved on.
void drop_focus_requests();

// Whether the toolkit holds input events it has not applied yet. From 1.87
// on it queues them and applies a burst over several frames (a press and
// its release never in one), so a burst needs those frames even when no new
// input arrives; 1.86 has no queue.
bool input_events_pending();

}  // namespace lumvar::imgui_compat
