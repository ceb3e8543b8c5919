// Every file of the fuzz seed corpus, found crashes included, through its
// fuzz target's body: what the fuzzer once found stays fixed in every build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_entry.hpp"

namespace {

namespace fs = std::filesystem;

TEST(FuzzReplay, EveryCorpusFileKeepsEveryProperty) {
  const fs::path corpus = LUMVAR_FUZZ_CORPUS;
  ASSERT_EQ(lumvar::fuzz::targets().size(), 3u);
  for (const auto& [name, body] : lumvar::fuzz::targets()) {
    const fs::path dir = corpus / name;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes(std::istreambuf_iterator<char>(in), {});
      lumvar::fuzz::failures().clear();
      body(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      for (const auto& failure : lumvar::fuzz::failures())
        ADD_FAILURE() << name << " " << entry.path().filename() << ": " << failure;
      ++files;
    }
    EXPECT_GT(files, 0u) << name;
    std::printf("[ figures  ] %s: %zu corpus files replayed\n", name.c_str(), files);
  }
}

}  // namespace
