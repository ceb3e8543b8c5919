#pragma once
// Running a system command directly (no shell) and capturing its output.

#include <optional>
#include <string>
#include <vector>

namespace lumvar {

// Runs argv[0], found through PATH, with the given arguments; waits for it and
// returns its standard output when it exits with status 0, otherwise nothing.
std::optional<std::string> capture_command_output(const std::vector<std::string>& argv);

}  // namespace lumvar
