#pragma once
// How a slash-separated path splits into the components that name something.

#include <string_view>
#include <vector>

namespace lumvar {

// The components of `path` in order. Empty ones (repeated, leading or
// trailing slashes) and "." carry no meaning and are left out; ".." is kept
// for the caller to judge. The views point into `path`.
std::vector<std::string_view> path_components(std::string_view path);

}  // namespace lumvar
