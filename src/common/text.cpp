/*
 * Checks, repairs and transforms UTF-8 text. One scanner, utf8_sequence, drives both is_valid_utf8
 * and utf8_lossy, so the two agree on what is ill-formed. Lower-casing, normalization and case
 * folding go through ICU's UTF-16 strings and back, and to_nfc and case_fold_key first repair
 * their input with utf8_lossy. to_lower, to_nfc and utf8_lossy return early for pure ASCII.
 */
#include "common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace lumvar::text {

bool is_ascii(std::string_view s) {
  // Read as unsigned char: where plain char is signed, bytes from 0x80 up would compare as
  // negative.
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

namespace {

// Length of the well-formed sequence at s[i], or 0 with `bad` set to the
// length of the maximal ill-formed subpart to replace.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  // Bounds for the second byte only; later bytes take the full 0x80 to 0xBF. The cases below
  // narrow them to shut out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF
  // (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char t = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return 0;
    // Counts the bytes accepted so far. For E2 82 41 the 82 fits and makes this 2, then 41 fails,
    // so utf8_lossy replaces two bytes by one U+FFFD and goes on at 41.
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string trim(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t start = 0;
  while (start < n) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    // U8_NEXT gives a negative c for an ill-formed sequence, which ends the trimming there, so
    // broken bytes are kept.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    start = next;
  }
  int32_t end = n;
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, start, prev, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = prev;
  }
  return std::string(s.substr(start, end - start));
}

std::string to_lower(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

namespace {

icu::UnicodeString from_utf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

// `u` in the normal form of `form`; `u` itself when ICU has no data for it.
icu::UnicodeString normalized(const icu::Normalizer2* form, const icu::UnicodeString& u) {
  if (form == nullptr) return u;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = form->normalize(u, status);
  return U_SUCCESS(status) ? out : u;
}

const icu::Normalizer2* nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? form : nullptr;
}

const icu::Normalizer2* nfd() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form = icu::Normalizer2::getNFDInstance(status);
  return U_SUCCESS(status) ? form : nullptr;
}

}  // namespace

std::string to_nfc(std::string_view s) {
  if (is_ascii(s)) return std::string(s);  // ASCII is its own NFC
  std::string out;
  normalized(nfc(), from_utf8(utf8_lossy(s))).toUTF8String(out);
  return out;
}

std::string case_fold_key(std::string_view s) {
  // Decomposed, folded, then composed again below, since folding can leave text that is not in
  // normal form. When ICU has no data, each normalizing step passes its input through.
  icu::UnicodeString u = normalized(nfd(), from_utf8(utf8_lossy(s)));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  normalized(nfc(), u).toUTF8String(out);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad;
    const std::size_t len = utf8_sequence(s, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  if (is_ascii(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad;
    const std::size_t len = utf8_sequence(s, i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // At least 1, so the loop moves on even at a stray continuation byte.
      i += bad;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace lumvar::text
