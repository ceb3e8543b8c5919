#include "ftp/session_work.hpp"

#include <string>

#include <fmt/format.h>

#include "ftp/data_connection.hpp"
#include "ftp/fair_share.hpp"
#include "ftp/passive.hpp"
#include "ftp/status_listing.hpp"

namespace lumvar::ftp {
namespace {

// A work with one storage call on the blocking pool.
template <class W>
concept StorageWork = requires(const W& w, Storage& st) { w.done(w.call(st)); };

template <StorageWork W>
asio::awaitable<WorkResult> run_work(const std::shared_ptr<SessionRuntime>& s, const W& w) {
  AddressClaim place;
  if constexpr (kLongStorageWork<W>) {
    place = co_await long_work_place(*s);
    if (!place) co_return WorkResult{{}, SessionEnd::Now};
  }
  // Named first: g++ 12 destroys a lambda temporary inside a co_await twice.
  auto call = [w](Storage& st) { return w.call(st); };
  auto result = co_await s->with_storage(call);
  co_return WorkResult{{w.done(result)}};
}

// Login check: the authenticator must accept name and password, the account
// must be known to the provider and enabled, and the storage must be
// confined to its home folder before the session counts as logged in.
asio::awaitable<WorkResult> run_work(const std::shared_ptr<SessionRuntime>& s, const work::Login& login) {
  auto auth = s->options().authenticator;
  auto provider = s->options().user_provider;
  Credentials creds{login.password, plain_address(s->client.address()).to_string()};
  std::string name = login.username;
  struct Outcome {
    std::shared_ptr<const UserDetail> user;
    std::string failure;
  };
  auto check = [auth, provider, name, creds](Storage& st) -> Outcome {
    auto account = auth->authenticate(name, creds);
    if (!account) return {nullptr, "authentication refused: " + account.error().message};
    auto detail = provider->get_user_detail(*account);
    if (!detail) return {nullptr, "no user detail: " + detail.error().message};
    std::shared_ptr<const UserDetail> user = *detail;
    if (!user || !user->account_enabled()) return {nullptr, "account disabled"};
    auto home = user->home();
    if (!home) return {nullptr, "account has no home folder"};
    if (auto entered = st.enter_home(*home); !entered)
      return {nullptr, "cannot enter home folder: " + entered.error().message};
    return {user, {}};
  };
  // Guessing across connections: once the client's address has failed too
  // often, its logins are checked one at a time at a fixed pace, whichever
  // connection they come on; one whose turn is too far off is refused.
  LoginTurn turn;
  switch (co_await take_login_turn(*s, turn)) {
    case LoginTurnOutcome::Granted: break;
    case LoginTurnOutcome::Refused:
      s->log.warn("Login refused: too many failed logins from this address");
      co_return WorkResult{{notice::LoginRefused{}}};
    case LoginTurnOutcome::SessionEnded: co_return WorkResult{{}, SessionEnd::Now};
  }
  // Right here when it can: a name check and one folder open, which must
  // not wait behind other sessions' long calls on the blocking pool.
  Outcome o = co_await s->with_storage_here_if_free(check);
  turn.set_failed(!o.user);
  if (!o.user) {
    s->log.info(fmt::format("Login of {} failed: {}", name, o.failure));
    co_return WorkResult{{notice::LoginFailed{}}};
  }
  s->state.user = o.user;
  s->log.info(fmt::format("User {} logged in ({})", name, o.user->to_string()));
  co_return WorkResult{{notice::LoginSucceeded{name}}};
}

asio::awaitable<WorkResult> run_work(const std::shared_ptr<SessionRuntime>& s, const work::StatPath& w) {
  const StatusListing sent = co_await send_status_listing(*s, w.path);
  switch (sent) {
    case StatusListing::Sent: co_return WorkResult{};
    case StatusListing::FolderUnreadable: co_return WorkResult{{notice::StatusListingFailed{}}};
    case StatusListing::ConnectionFailed: break;
  }
  co_return WorkResult{{}, SessionEnd::Now};
}

// A data-side outcome as a work's result.
WorkResult work_result(DataOutcome out) { return WorkResult{std::move(out.notices), out.end}; }

asio::awaitable<WorkResult> run_work(const std::shared_ptr<SessionRuntime>& s, const work::Passive& w) {
  DataOutcome out = co_await open_passive_in_share(s, w.extended);
  co_return work_result(std::move(out));
}

asio::awaitable<WorkResult> run_work(const std::shared_ptr<SessionRuntime>& s, const work::Transfer& w) {
  DataOutcome out = co_await hand_over(s, w.command);
  co_return work_result(std::move(out));
}

asio::awaitable<WorkResult> run_work(const std::shared_ptr<SessionRuntime>& s, const work::Abort&) {
  co_return work_result(abort_data(*s));
}

}  // namespace

asio::awaitable<WorkResult> perform(const std::shared_ptr<SessionRuntime>& s, const Work& w) {
  return std::visit([&s](const auto& each) { return run_work(s, each); }, w);
}

}  // namespace lumvar::ftp
