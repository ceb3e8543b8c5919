#include "common/text.hpp"

#include <gtest/gtest.h>

namespace lumvar::text {
namespace {

struct Case {
  const char* in;
  const char* out;
};

TEST(TextTrim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n x \v\f", "x"},
      {"\u00A0\u2003name\u3000", "name"},  // no-break, em and ideographic spaces
      {"\u200Bx", "\u200Bx"},               // zero-width space is not White_Space
      {"   ", ""},
      {"", ""},
      {"a\u2003b", "a\u2003b"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(TextLower, FullDefaultMappingNotLanguageAware) {
  const Case cases[] = {
      {"AYŞE", "ayşe"},
      {"aYşE", "ayşe"},
      {"IŞIK", "işik"},            // capital I becomes i, not dotless ı
      {"Işık", "işık"},
      {"İ", "i\u0307"},            // dotted capital I gains a combining dot
      {"ΟΔΟΣ", "οδος"},            // final capital sigma becomes ς
      {"ΣΑ", "σα"},
      {"LUMVAR", "lumvar"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "\u03BF\u03B4\u03BF\u03C2");
}

TEST(TextUtf8, ValidityAndLossyReplacement) {
  EXPECT_TRUE(is_valid_utf8("çğıİöşü"));
  EXPECT_FALSE(is_valid_utf8("a\xFF" "b"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));           // truncated
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));   // surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));       // overlong
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\uFFFD" "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\uFFFD");   // one maximal subpart, one mark
  EXPECT_EQ(utf8_lossy("\xE2\x82" "A"), "\uFFFD" "A");
  EXPECT_EQ(utf8_lossy("\xF0\x80\x80"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(utf8_lossy("ş"), "ş");
}

}  // namespace
}  // namespace lumvar::text
