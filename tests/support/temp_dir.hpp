#pragma once
// Folders and files for tests: a folder with helpers to write and read the
// files below it, and a fresh temporary one removed at the end.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumvar::test {

void write_file(const std::filesystem::path& p, std::string_view bytes);
// A sparse file of `size` bytes: reading it costs no disk, only the time.
void make_sparse_file(const std::filesystem::path& p, std::uint64_t size);
std::string read_file(const std::filesystem::path& p);

// A folder named by its path; files are named relative to it.
class Folder {
 public:
  explicit Folder(std::filesystem::path path = {}) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }
  // Writes `rel` (its folders made as needed).
  void write(const std::string& rel, std::string_view content) const { write_file(path_ / rel, content); }
  std::string read(const std::string& rel) const { return read_file(path_ / rel); }

 protected:
  std::filesystem::path path_;
};

// A fresh folder below the system's temporary folder, named
// "<prefix>-XXXXXX", removed with everything in it at the end.
class TempDir : public Folder {
 public:
  explicit TempDir(std::string_view prefix = "lumvar-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

}  // namespace lumvar::test
