/*
 * Prepares everything the first frame needs and hands back a running application, or the failure
 * that prevented it. The opening lines are pushed before the start is attempted, so they come
 * ahead of whatever the start itself reports.
 */
#include "shell/creation.hpp"

#include <fmt/format.h>

#include <system_error>

#include "common/product.hpp"
#include "ftp/engine_tuning.hpp"
#include "ui/theme.hpp"
#include "net/bind_choices.hpp"
#include "settings/settings.hpp"

namespace lumvar {

std::vector<std::string> opening_lines(const ftp::EngineTuning& tuning) {
  return {
      fmt::format("{} {} sürümü açıldı.", kProductTitle, kEdition),
      fmt::format("Varsayılan başlangıç: {}:{}", kDefaultBindIp, kDefaultPort),
      fmt::format("Pasif port aralığı sabit: {}", passive_range_text(tuning)),
  };
}

Expected<std::unique_ptr<ServerApp>> create_app(ImGuiStyle& style) {
  theme::apply_theme(style);
  // The constructor creates the event channel and fills in the defaults.
  std::unique_ptr<ServerApp> app;
  // Only a `std::system_error` becomes a failure here; other exceptions pass on to the caller.
  try {
    app = std::make_unique<ServerApp>();
  } catch (const std::system_error& e) {
    return unexpected(Failure::with_cause("sunucu iş parçacığı başlatılamadı", e.code()));
  }
  app->scan_choices();
  for (const std::string& line : opening_lines(app->tuning())) push_activity(*app, line);
  if (auto started = app->start(true); !started) {
    // Returning here destroys `app`, so the caller receives the failure alone.
    return unexpected(std::move(started).error());
  }
  return app;
}

}  // namespace lumvar
