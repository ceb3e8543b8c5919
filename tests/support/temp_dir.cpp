/*
 * Writes and reads whole files as raw bytes and gives a test its own temporary folder. The free
 * functions do the file work, which Folder calls with paths below its own; TempDir creates the
 * folder and removes it when destroyed.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace lumvar::test {
namespace fs = std::filesystem;

void write_file(const fs::path& p, std::string_view bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void make_sparse_file(const fs::path& p, std::uint64_t size) {
  // Truncates first, so no earlier content remains; the resize then extends the empty file, which
  // reads as zeros.
  write_file(p, {});
  fs::resize_file(p, size);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TempDir::TempDir(std::string_view prefix) {
  // mkdtemp picks a name no one else holds, even beside parallel test runs.
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports file system errors there instead of throwing from the
  // destructor.
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

}  // namespace lumvar::test
