/*
 * Runs the engine harness with the program's login and notification hooks, and keeps two records
 * of what happens. Hooks::make() builds the users map, the UI channel and the log sink when the
 * engine asks for its hooks, and keeps its own ends of them. activity() then reads from the
 * channel and log_records() from the sink, so both depend on make() having run.
 */
#include "support/program_engine.hpp"

#include <mutex>
#include <variant>

#include "hooks/auth.hpp"
#include "hooks/notifier.hpp"
#include "settings/settings.hpp"

namespace lumvar::test {
namespace fs = std::filesystem;
namespace {

// Keeps every record of every level as text (the program itself shows no
// log records).
class RecordSink final : public ftp::LogSink {
 public:
  bool enabled(ftp::LogLevel) const override { return true; }
  void log(const ftp::LogRecord& record, const std::vector<ftp::LogField>& bound) override {
    // The text is put together before the lock is taken, so threads that log at once wait for each
    // other just for the push. A message "login" with a field user=alice is kept as "login
    // user=alice".
    std::string text = record.message;
    for (const auto& [k, v] : bound) text += " " + k + "=" + v;
    for (const auto& [k, v] : record.fields) text += " " + k + "=" + v;
    {
      std::lock_guard lock(mutex_);
      records_.push_back(std::move(text));
    }
  }
  std::vector<std::string> records() {
    // Returns a copy made under the lock, so the caller can walk it while the engine goes on
    // logging.
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> records_;
};

}  // namespace

struct ProgramEngine::Hooks {
  UiEventReceiver receiver;
  std::vector<std::string> drained;
  std::shared_ptr<UiNotifier> notifier;
  std::shared_ptr<RecordSink> sink;

  EngineHooks make(const fs::path& root) {
    fs::create_directories(root / kUser);
    ServerSettings settings;
    settings.bind_ip = "127.0.0.1";
    settings.root = root;
    settings.users.push_back(ServerUser{kUser, kPassword, root / kUser, kUser, true});
    const SharedUsers users = build_users_map(settings);
    auto [tx, rx] = make_ui_channel();
    receiver = std::move(rx);
    notifier = std::make_shared<UiNotifier>(tx);
    sink = std::make_shared<RecordSink>();
    EngineHooks hooks;
    hooks.authenticator = std::make_shared<ConfigAuthenticator>(users);
    hooks.user_provider = std::make_shared<ConfigUserProvider>(users);
    // One notifier serves as both presence and data hook, so both kinds of event arrive in the
    // same channel.
    hooks.presence = notifier;
    hooks.data = notifier;
    hooks.log = sink;
    hooks.user = kUser;
    hooks.password = kPassword;
    return hooks;
  }
};

// Delegates so that one Hooks object reaches both the factory handed to the base class and hooks_.
// The base is initialized first and its lambda copies the pointer; the member may then move it.
ProgramEngine::ProgramEngine(EngineConfig config) : ProgramEngine(std::move(config), std::make_shared<Hooks>()) {}

// The hooks are made before the engine, which they outlive.
ProgramEngine::ProgramEngine(EngineConfig config, std::shared_ptr<Hooks> hooks)
    : Engine(std::move(config), [hooks](const fs::path& root) { return hooks->make(root); }),
      hooks_(std::move(hooks)) {}

ProgramEngine::~ProgramEngine() = default;

// Taking an event removes it from the channel, so log lines are added to drained and the whole
// list is returned: two lines now and one more later give three on the second call. Events of
// other kinds are dropped.
std::vector<std::string> ProgramEngine::activity() {
  while (auto e = hooks_->receiver.try_receive()) {
    if (const auto* log = std::get_if<ui_event::Log>(&e->what)) hooks_->drained.push_back(log->text);
  }
  return hooks_->drained;
}

std::vector<std::string> ProgramEngine::log_records() { return hooks_->sink->records(); }

}  // namespace lumvar::test
