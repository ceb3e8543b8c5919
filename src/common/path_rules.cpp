/*
 * Cuts a path at its slashes in one left-to-right pass, copying no text.
 */
#include "common/path_rules.hpp"

namespace lumvar {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    // Steps past the slash; if none was left, pos becomes size() + 1, which ends the loop.
    pos = end + 1;
  }
  return parts;
}

}  // namespace lumvar
