#include "ui/text_wrap.hpp"

#include <algorithm>

namespace lumvar::ui {

namespace {

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the first UTF-8 sequence of `text` (1 for a stray byte).
std::size_t first_char_length(std::string_view text) {
  std::size_t n = 1;
  while (n < text.size() && is_utf8_continuation(text[n])) ++n;
  return n;
}

// Breaks a word too wide for a line of its own between characters: every
// piece but the last becomes a line; returns the last piece, which may
// still share its line with the words after it.
std::string_view break_word(std::string_view word, float width, const TextMeasure& measure,
                            std::vector<std::string_view>& lines) {
  while (true) {
    std::size_t end = first_char_length(word);  // at least one character per line
    while (end < word.size()) {
      const std::size_t next = end + first_char_length(word.substr(end));
      if (measure(word.substr(0, next)) > width) break;
      end = next;
    }
    if (end == word.size()) return word;
    lines.push_back(word.substr(0, end));
    word.remove_prefix(end);
  }
}

// One paragraph (no line feeds), greedily: each line takes as many whole
// words as fit. Spaces before the first word of a line are not drawn.
void wrap_paragraph(std::string_view text, float width, const TextMeasure& measure,
                    std::vector<std::string_view>& lines) {
  const std::size_t lines_before = lines.size();
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t line_start = kNone;
  std::size_t line_end = 0;
  for (std::size_t word = text.find_first_not_of(' '); word != kNone; word = text.find_first_not_of(' ', line_end)) {
    const std::size_t word_end = std::min(text.find(' ', word), text.size());
    if (line_start != kNone && measure(text.substr(line_start, word_end - line_start)) <= width) {
      line_end = word_end;
      continue;
    }
    if (line_start != kNone) lines.push_back(text.substr(line_start, line_end - line_start));
    // The word starts a new line, broken first if it is too wide alone.
    const std::string_view rest = break_word(text.substr(word, word_end - word), width, measure, lines);
    line_start = word_end - rest.size();
    line_end = word_end;
  }
  if (line_start != kNone) lines.push_back(text.substr(line_start, line_end - line_start));
  if (lines.size() == lines_before) lines.push_back(text.substr(0, 0));  // no words: one empty line
}

}  // namespace

std::vector<std::string_view> wrap_words(std::string_view text, float width, const TextMeasure& measure) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t feed = text.find('\n');
    std::vector<std::string_view> paragraph;
    wrap_paragraph(text.substr(0, feed), width, measure, paragraph);
    lines.insert(lines.end(), paragraph.begin(), paragraph.end());
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

}  // namespace lumvar::ui
