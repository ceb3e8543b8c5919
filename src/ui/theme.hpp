#pragma once
// The window's look: a light palette with the program's own colours, widget
// states, corner radii and spacing, installed once at creation.

#include <imgui.h>

#include "ui/colors.hpp"

namespace lumvar::theme {

// Text sizes in points (the height from ascent to descent).
inline constexpr float kSmallText = 14.0f;
inline constexpr float kBodyText = 18.5f;
inline constexpr float kButtonText = 16.5f;
inline constexpr float kHeadingText = 30.0f;
inline constexpr float kMonoText = 15.0f;

// Spacing.
inline const ImVec2 kItemSpacing{12.0f, 12.0f};
inline const ImVec2 kButtonPadding{16.0f, 10.0f};
inline const ImVec2 kMinInteractSize{52.0f, 38.0f};
inline constexpr float kWindowMargin = 12.0f;
inline constexpr float kTextFieldWidth = 320.0f;
inline constexpr float kWidgetRounding = 12.0f;
inline constexpr float kMenuRounding = 10.0f;
inline constexpr float kWindowRounding = 20.0f;

// Colours.
inline constexpr ui::Rgba kText = ui::rgb(0x1F, 0x28, 0x34);
inline constexpr ui::Rgba kTextFieldFill = ui::rgb(255, 255, 255);
inline constexpr ui::Rgba kCodeFill = ui::rgb(0xF4, 0xF7, 0xFB);
inline constexpr ui::Rgba kFaintFill = ui::rgb(0xEF, 0xF3, 0xF8);
inline constexpr ui::Rgba kHyperlink = ui::rgb(0x00, 0x5F, 0xB8);
inline constexpr ui::Rgba kWarningText = ui::rgb(0x99, 0x63, 0x25);
inline constexpr ui::Rgba kErrorText = ui::rgb(0xA0, 0x3D, 0x37);
inline constexpr ui::Rgba kPanelFill = ui::rgb(0xF7, 0xF9, 0xFC);
inline constexpr ui::Rgba kWindowFill = ui::rgb(0xF7, 0xF9, 0xFC);
inline constexpr ui::Rgba kWindowBorder = ui::rgb(0xD3, 0xDD, 0xE7);
inline constexpr ui::Rgba kSelectionFill = ui::rgb(0x00, 0x5F, 0xB8);
inline constexpr ui::Rgba kSelectionText = ui::rgb(0xF3, 0xF8, 0xFF);

// Widgets by interaction state.
struct WidgetLook {
  ui::Rgba border;
  ui::Rgba fill;
};
inline constexpr ui::Rgba kStaticBorder = ui::rgb(0xD6, 0xDF, 0xE8);  // frames, separators
inline constexpr ui::Rgba kStaticText = ui::rgb(0x45, 0x51, 0x60);
inline constexpr WidgetLook kAtRest{ui::rgb(0xD0, 0xDB, 0xE6), ui::rgb(255, 255, 255)};
inline constexpr ui::Rgba kAtRestText = ui::rgb(0x21, 0x2D, 0x3C);
inline constexpr WidgetLook kHovered{ui::rgb(0x7D, 0xA5, 0xD2), ui::rgb(0xF5, 0xF9, 0xFF)};
inline constexpr WidgetLook kPressed{ui::rgb(0x00, 0x5F, 0xB8), ui::rgb(0xE9, 0xF2, 0xFC)};

// Starts from the light palette and applies everything above.
void apply_theme(ImGuiStyle& style);

}  // namespace lumvar::theme
