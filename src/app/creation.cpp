/*
 * Builds a ServerApp: it applies the theme, scans the bind addresses, logs the opening lines and
 * starts the server. A failed start yields its error instead of an app.
 */
#include "app/creation.hpp"

#include <fmt/format.h>

#include "common/product.hpp"
#include "ftp/engine_tuning.hpp"
#include "app/theme.hpp"
#include "net/bind_choices.hpp"
#include "server/lifecycle.hpp"
#include "settings/settings.hpp"

namespace lumvar {

std::vector<std::string> opening_lines() {
  return {
      fmt::format("{} {} sürümü açıldı.", kProductTitle, kEdition),
      fmt::format("Varsayılan başlangıç: {}:{}", kDefaultBindIp, kDefaultPort),
      fmt::format("Pasif port aralığı sabit: {}-{}", ftp::kEngineDefaults.passive_first, ftp::kEngineDefaults.passive_last),
  };
}

Expected<std::unique_ptr<ServerApp>> create_app(ImGuiStyle& style) {
  theme::apply_theme(style);
  std::vector<BindChoice> choices = discover_bind_choices();
  // The constructor creates the event channel and fills in the defaults.
  auto app = std::make_unique<ServerApp>();
  app->bind_choices = std::move(choices);
  // Logged before the start, so these lines stand above those the start adds.
  for (const std::string& line : opening_lines()) push_activity(*app, line);
  if (auto started = start_server(*app, true); !started) {
    // The app is destroyed on this return, and its destructor still posts a stop job.
    return unexpected(std::move(started).error());
  }
  return app;
}

}  // namespace lumvar
