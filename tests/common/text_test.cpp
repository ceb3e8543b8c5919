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

// Names from HFS+ volumes, SMB shares and some Mac clients come decomposed.
TEST(TextNfc, ComposesDecomposedLetters) {
  for (const Case& c : {Case{"s\u0327en", "\u015Fen"},                  // ş
                        Case{"c\u0327ic\u0327ek", "\u00E7i\u00E7ek"},  // çiçek
                        Case{"g\u0306u\u0308l", "\u011F\u00FCl"},      // ğül
                        Case{"I\u0307stanbul", "\u0130stanbul"},         // İstanbul
                        Case{"x\u0327", "x\u0327"},                       // no composed form: the mark stays
                        Case{"\u015Fen", "\u015Fen"}, Case{"plain", "plain"}, Case{"", ""},
                        Case{"bad\xFF", "bad\uFFFD"}}) {
    EXPECT_EQ(to_nfc(c.in), c.out) << c.in;
  }
}

TEST(TextCaseFoldKey, NamesACaseInsensitiveVolumeTakesAsOne) {
  EXPECT_EQ(case_fold_key("Ali"), case_fold_key("ali"));
  EXPECT_EQ(case_fold_key("ALİ"), case_fold_key("ali\u0307"));
  EXPECT_EQ(case_fold_key("\u015Een"), case_fold_key("s\u0327en"));
  EXPECT_EQ(case_fold_key("Stra\u00DFe"), case_fold_key("STRASSE"));  // full folding
  EXPECT_NE(case_fold_key("ali"), case_fold_key("al\u0131"));          // dotless ı is a letter of its own
  EXPECT_NE(case_fold_key("ali"), case_fold_key("veli"));
}

}  // namespace
}  // namespace lumvar::text
