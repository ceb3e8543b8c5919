#include "ftp/mlst_options.hpp"

#include <array>
#include <utility>

#include "common/text.hpp"

namespace lumvar::ftp {
namespace {

// In the order a fact string shows them.
constexpr std::array<std::pair<std::string_view, FactSet>, 5> kFacts{{
    {"type", fact::kType},
    {"size", fact::kSize},
    {"modify", fact::kModify},
    {"unix.uid", fact::kUid},
    {"unix.gid", fact::kGid},
}};

}  // namespace

FactSet parse_mlst_facts(std::string_view list) {
  // The list is one word: a fact name holds no space.
  list = list.substr(0, list.find(' '));
  FactSet chosen = 0;
  while (!list.empty()) {
    const std::size_t semi = list.find(';');
    // Compared in upper case: fact names are ASCII and case does not matter.
    const std::string name = text::ascii_upper(list.substr(0, semi));
    for (const auto& [known, bit] : kFacts)
      if (name == text::ascii_upper(known)) chosen |= bit;
    if (semi == std::string_view::npos) break;
    list.remove_prefix(semi + 1);
  }
  return chosen;
}

std::string mlst_facts_text(FactSet facts) {
  std::string out;
  for (const auto& [known, bit] : kFacts) {
    if ((facts & bit) == 0) continue;
    out.append(known);
    out.push_back(';');
  }
  return out;
}

}  // namespace lumvar::ftp
