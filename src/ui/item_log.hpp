#pragma once
// Where the building blocks record the rectangle of each named item, so that
// the headless window tests can point the mouse at a real widget.

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <map>
#include <string>

namespace lumvar::ui {

struct ItemLog {
  std::map<std::string, ImRect, std::less<>> items;
};

}  // namespace lumvar::ui
