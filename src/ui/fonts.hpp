#pragma once
// The window's fonts: DejaVu Sans (regular and bold) and DejaVu Sans Mono,
// compiled into the program and loaded once per size the page uses.

#include <imgui.h>

namespace lumvar {

enum class FontFace { Regular, Bold, Mono };

// Loads every face and size the page uses into the atlas, rasterised at
// `scale` pixels per point for sharp text on high-density displays, and
// makes the body text (18.5) the default font. Clears the atlas first.
void load_fonts(ImGuiIO& io, float scale);

// The loaded font of that face and size (in points). A size that was not
// loaded falls back to the nearest loaded size of the face.
ImFont* font(FontFace face, float size);

// The body font for hidden text: the toolkit masks every character with '*',
// which this font draws as a bullet (•).
ImFont* masked_font();

}  // namespace lumvar
