#pragma once
// Everything one start of the server needs, made once by whoever starts it
// and carried whole to the engine: nothing on the way looks anything up
// again.

#include <memory>
#include <string>

#include "ftp/engine_tuning.hpp"
#include "ftp/hooks.hpp"
#include "settings/settings.hpp"

namespace lumvar {

struct StartPlan {
  ServerSettings settings;
  ftp::EngineTuning tuning;
  // Follows the running file transfers; may be null.
  std::shared_ptr<ftp::TransferListener> transfers;
  // This machine's LAN address as detected for this start: the host of the
  // access address shown when the server listens on every interface.
  std::string lan_ip;
};

}  // namespace lumvar
