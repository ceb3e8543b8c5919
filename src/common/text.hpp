#pragma once
// Text helpers shared by every part of the program. All texts are UTF-8.

#include <string>
#include <string_view>

namespace lumvar::text {

// Removes Unicode White_Space code points from both ends; inner space stays.
std::string trim(std::string_view s);

// Unicode full default lower-casing (root locale, not language-aware):
// "İ" becomes "i" + U+0307, a word-final capital sigma becomes "ς".
std::string to_lower(std::string_view s);

// The canonically composed form (NFC). Names from HFS+ volumes, SMB shares
// and some Mac clients arrive decomposed ("s" + U+0327 for "ş"); shown as
// they are, a font draws the mark apart from its letter. For display only:
// a file's name on disk keeps its bytes.
std::string to_nfc(std::string_view s);

// The key under which a volume that ignores letter case (APFS and HFS+ by
// default, ext4 folders with case folding) takes two names as one: Unicode
// full case folding of the canonical form, so "Ali", "ALI" and "ali" share
// a key, and so do a composed and a decomposed "ş".
std::string case_fold_key(std::string_view s);

// ASCII upper-casing; other bytes are kept as they are.
std::string ascii_upper(std::string_view s);

// Whether every byte is below 0x80 (such text is valid UTF-8, and cheap to tell).
bool is_ascii(std::string_view s);

bool is_valid_utf8(std::string_view s);

// Replaces every ill-formed sequence by U+FFFD (one per maximal subpart).
std::string utf8_lossy(std::string_view s);

}  // namespace lumvar::text
