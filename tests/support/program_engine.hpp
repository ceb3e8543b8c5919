#pragma once
// The engine harness with the program's own hooks: the login hooks over a
// users map and the activity notifier. Every engine log record is kept as
// text as well, whatever its level, so tests can search all of the
// engine's output.

#include <memory>
#include <string>
#include <vector>

#include "support/engine.hpp"

namespace lumvar::test {

// The one user of the program engine, whose home is root/alice.
inline constexpr const char* kUser = "alice";
inline constexpr const char* kPassword = "Zq7#pw-Only-Here-5150";

class ProgramEngine : public Engine {
 public:
  explicit ProgramEngine(EngineConfig config = {});
  ~ProgramEngine();

  // Activity lines the notifier sent so far (drained from its channel).
  std::vector<std::string> activity();
  // Every engine log record so far, with its fields, one text each.
  std::vector<std::string> log_records();

 private:
  struct Hooks;
  ProgramEngine(EngineConfig config, std::shared_ptr<Hooks> hooks);
  std::shared_ptr<Hooks> hooks_;
};

}  // namespace lumvar::test
