#pragma once
// The page's building blocks and layout primitives, shared by every panel.
//
// Sizes are in points. A frame hugs its content plus its inner margin; in
// `columns` a frame placed directly in a column fills the column instead.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/fonts.hpp"
#include "ui/colors.hpp"

namespace lumvar::ui {

struct Margin {
  float left = 0, right = 0, top = 0, bottom = 0;
  static constexpr Margin all(float m) { return {m, m, m, m}; }
  static constexpr Margin symmetric(float x, float y) { return {x, x, y, y}; }
};

struct FrameLook {
  Rgba fill;
  Rgba border;  // drawn as a 1-point stroke
  float rounding = 0;
  Margin margin;
};

struct ButtonLook {
  FontFace face = FontFace::Bold;
  float text_size = 15.5f;
  Rgba text;
  Rgba fill;
  Rgba border;
  float rounding = 14;
  float min_height = 40;
  float min_width = 0;
};

// --- layout primitives ---------------------------------------------------

// N points of extra space below the last item, on top of the item spacing.
void add_space(float points);

// The x coordinate where the current layout region ends.
float region_right();
// Width left in the current layout region from the cursor.
float available_width();

// A frame drawn behind `body`; returns its rectangle.
ImRect frame(const FrameLook& look, const std::function<void()>& body);

// A plain label; wraps at the region's right edge, in which case it spans the
// whole width left.
void label(std::string_view text, FontFace face, float size, Rgba color);
// The size `label` would take, given the width available.
ImVec2 label_size(std::string_view text, FontFace face, float size, float available);

// Left-to-right items that wrap onto further lines; each `item` call places
// the cursor for an item taking at least `slot_width`.
class WrapRow {
 public:
  WrapRow();
  ~WrapRow();
  WrapRow(const WrapRow&) = delete;
  WrapRow& operator=(const WrapRow&) = delete;
  void item(float slot_width, const std::function<void()>& draw);

 private:
  float left_, right_, x_, y_, line_bottom_;
  bool first_in_line_ = true;
  bool saved_fill_;
};

// The toolkit's equal-width column split: (available − (n−1)·12) / n each,
// tops aligned, the whole as tall as the tallest column.
void columns(int n, const std::function<void(int column)>& body);

// A vertical scroll area as wide as the region, as tall as its content but
// at most `max_height`. With `stick_to_bottom` the view follows new content
// while it is at the end.
void scroll_area(const char* id, float max_height, bool stick_to_bottom,
                 const std::function<void()>& body);
// The same, where `content_shift` points of content were taken away from the
// top since the last frame: a view that is not kept at the end stays on
// what it showed.
void scroll_area(const char* id, float max_height, bool stick_to_bottom, float content_shift,
                 const std::function<void()>& body);

// Whether a scroll area drawn since begin_layout_frame measured content of
// another size than it was laid out with, so the next frame draws it
// differently (its height, its scroll bar, what follows it).
void begin_layout_frame();
bool layout_moved();
// Asks for the next frame at once: something this frame set (a scroll
// position) shows only then.
void mark_layout_moved();

// --- keyboard focus ------------------------------------------------------
//
// Tab and Shift+Tab go through every field, check box, combo box and button
// of the page in the order they are drawn (reading order), wrapping at the
// ends; Space or Enter presses the focused button, toggles the focused check
// box or opens the focused combo box. The toolkit's own tabbing is off: it
// knows only text fields and stops at the edge of a scroll area.

enum class FocusKind { Field, Button, CheckBox, Combo };

// Starts the page's keyboard handling for this frame (Tab moves the focus
// along the order of the last frame); before anything is drawn.
void begin_focus_frame();
// Registers the next widget, `id` at `rect`, in the order; returns whether
// it has the keyboard's focus, to be drawn with a focus ring. A widget the
// keyboard just reached is scrolled into view (a text field scrolls itself).
bool focus_stop(ImGuiID id, FocusKind kind, const ImRect& rect = {});
// Gives the text field `id` the focus as soon as it is drawn.
void focus_field(ImGuiID id);
// Whether a text field is taking the focus and has not yet: keys typed now
// would reach no field, so the shell holds them back for a frame.
bool focus_moving();
// The ring drawn around a widget that has the keyboard's focus.
void draw_focus_ring(const ImRect& rect, float rounding);

// A text field the pointer clicks outside of lets go of the focus before
// anything is drawn, so a button drawn above it takes that very click.
void release_field_on_outside_click();

// The blink clock of the focused text field's caret (see caret_visible), or
// nothing when no field is focused or the caret does not blink.
std::optional<float> caret_blink_clock();

// --- building blocks -----------------------------------------------------

void section_card(std::string_view title, std::string_view subtitle,
                  const std::function<void()>& body);
void field_label(std::string_view text);
void hint_line(std::string_view text);

ImVec2 button_size(std::string_view text, const ButtonLook& look);
// A button drawn in `look`; true when clicked this frame, or pressed with
// Space or Enter while it has the keyboard's focus. `key` names it for the
// item log (the text when empty); `id` keeps its toolkit state (the text
// when empty), for a button whose text changes.
bool button(std::string_view text, const ButtonLook& look, std::string_view key = {}, std::string_view id = {});
bool outline_button(std::string_view text);
extern const ButtonLook kOutlineButton;

// A single-line text field exactly `width` × 38. `id` keeps its toolkit
// state; `key` names it for the item log (the id when empty).
bool text_field(const char* id, std::string& value, float width, bool masked, std::string_view key = {});

// Text field width: the width available here, at least 220.
float field_width();

void stat_card(std::string_view title, std::string_view value, Rgba border);
// The slot a stat card takes in a row: its frame width, at least 180.
float stat_card_slot(std::string_view title, std::string_view value);

// Makes `rect` (an item already drawn, such as a frame) a place to click to
// copy `text` to the clipboard; under the pointer it says so, and once
// clicked that it was copied. `key` names it for the item log.
void copy_on_click(const ImRect& rect, std::string_view text, std::string_view key);

// --- item log ------------------------------------------------------------

// Records `rect` under `key` when a test has installed an ItemLog as the
// context's user data. Used by the headless window tests to click widgets.
void record_item(std::string_view key, const ImRect& rect);
// Whether an item log is installed (to skip building keys otherwise).
bool recording_items();

}  // namespace lumvar::ui
