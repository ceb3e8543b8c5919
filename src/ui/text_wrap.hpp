#pragma once
// Wrapping text between words only. Addresses, paths and numbers such as
// "ftp://192.0.2.2:2121" hold dots and colons but no spaces, so they move
// to the next line whole and stay readable.

#include <functional>
#include <string_view>
#include <vector>

namespace lumvar::ui {

// The width of a piece of text as drawn.
using TextMeasure = std::function<float(std::string_view)>;

// Breaks `text` into lines no wider than `width`: at spaces (which the break
// drops) and at line feeds. A word wider than `width` on its own is broken
// between characters, never inside a UTF-8 sequence; every line holds at
// least one character. The lines point into `text`.
std::vector<std::string_view> wrap_words(std::string_view text, float width, const TextMeasure& measure);

}  // namespace lumvar::ui
