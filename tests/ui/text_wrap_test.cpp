/*
 * Pins down how wrap_words breaks a text at a width limit, using a measure that counts characters
 * so that the expected lines can be checked by hand. The first test compares the lines' contents
 * over a table of cases. The second checks that the lines are views into the caller's text and not
 * copies.
 */
#include "ui/text_wrap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumvar::ui {
namespace {

// One unit per character (UTF-8 sequence), like a monospace font.
float characters(std::string_view text) {
  float n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and add nothing, so "ğü" is four bytes but
  // measures 2.
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1.0f : 0.0f;
  return n;
}

std::vector<std::string> wrapped(std::string_view text, float width) {
  std::vector<std::string> lines;
  for (const std::string_view line : wrap_words(text, width, characters)) lines.emplace_back(line);
  return lines;
}

TEST(WrapWords, BreaksBetweenWordsOnly) {
  struct Case {
    const char* what;
    const char* text;
    float width;
    std::vector<std::string> lines;
  };
  // A line may fill the width exactly. At width 50 the status line breaks after "Erişim", at 45
  // characters, since " örneği:" would make it 53.
  const Case cases[] = {
      {"fits", "Sunucu aktif.", 20, {"Sunucu aktif."}},
      {"exactly fits", "abc def", 7, {"abc def"}},
      {"an address moves to the next line whole, dots and colons included",
       "Erişim örneği: ftp://192.0.2.2:2121", 30, {"Erişim örneği:", "ftp://192.0.2.2:2121"}},
      {"the status line at a narrow width",
       "Sunucu aktif. 0.0.0.0:2121 dinleniyor. Erişim örneği: ftp://192.0.2.2:2121",
       50,
       {"Sunucu aktif. 0.0.0.0:2121 dinleniyor. Erişim", "örneği: ftp://192.0.2.2:2121"}},
      {"several lines", "a bb ccc dddd", 6, {"a bb", "ccc", "dddd"}},
      {"the spaces at a break are dropped", "abc     def", 5, {"abc", "def"}},
      {"a path with no spaces stays whole when it fits a line", "kök: /srv/ftp/veri/arsiv", 20,
       {"kök:", "/srv/ftp/veri/arsiv"}},
      {"a word wider than the line breaks between characters", "ab 1234567890", 4, {"ab", "1234", "5678", "90"}},
      {"its last piece shares a line with the next word", "1234567 ab", 4, {"1234", "567", "ab"}},
      {"multi-byte letters are never split", "ğüşiöçĞÜŞİ", 3, {"ğüş", "iöç", "ĞÜŞ", "İ"}},
      {"at least one character per line", "xyz", 0.5f, {"x", "y", "z"}},
      {"line feeds break too", "bir\niki üç", 20, {"bir", "iki üç"}},
      {"empty text is one empty line", "", 10, {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapped(c.text, c.width), c.lines) << c.what;
}

TEST(WrapWords, LinesPointIntoTheText) {
  const std::string text = "ab cd ef";
  const auto lines = wrap_words(text, 5, characters);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].data(), text.data());
  // "ab cd" takes all 5 units and the space at index 5 is dropped, so the second line starts at
  // index 6.
  EXPECT_EQ(lines[1].data(), text.data() + 6);
}

}  // namespace
}  // namespace lumvar::ui
