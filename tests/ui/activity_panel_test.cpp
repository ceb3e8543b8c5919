#include "ui/activity_panel.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumvar::ui {
namespace {

struct KindCase {
  const char* line;
  LineKind kind;
};

TEST(LineKind, FirstMatchingTestWins) {
  const KindCase cases[] = {
      {"[10:00:00] HATA: port in use", LineKind::Error},
      {"[10:00:00] Fatal error", LineKind::Error},
      {"[10:00:00] BAĞLANDI: HATAY (1.2.3.4:5)", LineKind::Error},  // a user called HATAY
      {"[10:00:00] İNDİRİLDİ: YÜKLENDİ.txt | 1.2.3.4:5 | 10 bayt", LineKind::Upload},
      {"[10:00:00] YÜKLENDİ: rapor.pdf | 1.2.3.4:5 | 1048576 bayt", LineKind::Upload},
      {"[10:00:00] İNDİRİLDİ: sunum.pdf | 1.2.3.4:5 | 5242880 bayt", LineKind::Download},
      {"[10:00:00] GELEN BAĞLANTI: 192.168.1.20:51234", LineKind::Connection},
      {"[10:00:00] BAĞLANDI: ayse (192.168.1.20:51234)", LineKind::Connection},
      {"[10:00:00] ÇIKIŞ: ayse (192.168.1.20:51234)", LineKind::Other},
      {"[10:00:00] SİLİNDİ: eski.zip | 1.2.3.4:5", LineKind::Other},
      {"[10:00:00] KLASÖR OLUŞTU: arsiv | 1.2.3.4:5", LineKind::Other},
      {"[10:00:00] KLASÖR SİLİNDİ: arsiv | 1.2.3.4:5", LineKind::Other},
      {"[10:00:00] YENİ AD: a.txt -> b.txt | 1.2.3.4:5", LineKind::Other},
      {"[10:00:00] Sunucu durduruldu.", LineKind::Other},
      {"[10:00:00] bir hata oldu", LineKind::Other},          // lower case is not an error
      {"[10:00:00] fatal", LineKind::Other},                  // tests are case-sensitive
      {"[10:00:00] yüklendi", LineKind::Other},
      {"", LineKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(line_kind(c.line), c.kind) << c.line;
}

TEST(LineKind, ColoursPerKind) {
  EXPECT_EQ(line_colors(LineKind::Error), (LineColors{rgb(122, 52, 49), rgb(255, 246, 245), rgb(231, 187, 184)}));
  EXPECT_EQ(line_colors(LineKind::Upload), (LineColors{rgb(45, 102, 66), rgb(244, 251, 246), rgb(194, 223, 202)}));
  EXPECT_EQ(line_colors(LineKind::Download),
            (LineColors{rgb(36, 77, 120), rgb(245, 249, 255), rgb(190, 210, 236)}));
  EXPECT_EQ(line_colors(LineKind::Connection),
            (LineColors{rgb(49, 68, 92), rgb(248, 250, 253), rgb(204, 216, 229)}));
  EXPECT_EQ(line_colors(LineKind::Other), (LineColors{rgb(55, 69, 87), rgb(250, 252, 255), rgb(213, 223, 234)}));
}

TEST(RootName, LastComponentOrTheWholeText) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Users/Shared/Lumvar", "Lumvar"},
      {"/home/ayse/Lumvar/", "Lumvar"},
      {"/srv//ftp", "ftp"},
      {"ftp", "ftp"},
      {"a/.", "a"},
      {"/", "/"},
      {"", ""},
      {"/srv/..", "/srv/.."},
      {"..", ".."},
      {".", "."},
      {"/srv/Kök Klasör", "Kök Klasör"},
      {std::string("/srv/bad\xff"), std::string("/srv/bad\xff")},
  };
  for (const auto& [root, name] : cases) EXPECT_EQ(root_name(root), name) << root;
}

}  // namespace
}  // namespace lumvar::ui
