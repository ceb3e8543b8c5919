/*
 * Gathers the IPv4 addresses a person can choose to listen on. Discovery feeds three inputs into
 * one assembling step: the local address the kernel picks for an outbound route, the text printed
 * by hostname, and a lookup that asks either the resolver or the interface list. A source that
 * fails yields loopback or an empty list instead of an error, so the wildcard and loopback entries
 * still appear. The lookups are passed in as functions, so choosing and assembling make no network
 * calls of their own.
 */
#include "net/bind_choices.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <set>

#include <fmt/core.h>

#include "common/any_address.hpp"
#include "common/platform.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "net/program_output.hpp"

namespace lumvar {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
// Any routable public address serves: a UDP connect sends nothing to it.
constexpr const char* kProbeTarget = "8.8.8.8";
constexpr std::uint16_t kProbePort = 80;

std::string ipv4_text(const in_addr& addr) {
  char buf[INET_ADDRSTRLEN] = {};
  // An empty result means no usable text: detect_lan_ip then falls back to loopback, and the two
  // listing functions skip the entry.
  if (::inet_ntop(AF_INET, &addr, buf, sizeof buf) == nullptr) return {};
  return buf;
}

}  // namespace

std::string bind_label(const std::string& address) {
  if (address == kAnyIpv4Address) return "Tüm Arayüzler (0.0.0.0)";
  if (address == kLoopback) return "Yerel Makine (127.0.0.1)";
  return fmt::format("Ağ Arayüzü ({})", address);
}

std::string detect_lan_ip() {
  UniqueFd fd(platform::open_socket(AF_INET, SOCK_DGRAM, 0));
  if (!fd.valid()) return kLoopback;

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return kLoopback;

  // Connecting a UDP socket only picks the route and the local address.
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(kProbePort);
  ::inet_pton(AF_INET, kProbeTarget, &target.sin_addr);
  int rc;
  do {
    // A signal can interrupt the call, so only EINTR is tried again; other errors end the loop.
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target);
  } while (rc != 0 && errno == EINTR);
  // With no route to the target, as on an offline machine, connect fails and loopback is the
  // answer.
  if (rc != 0) return kLoopback;

  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  // This must come after connect: until then the socket is bound to the wildcard, and the address
  // read back would be 0.0.0.0.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0 || bound.sin_family != AF_INET) {
    return kLoopback;
  }
  std::string text = ipv4_text(bound.sin_addr);
  return text.empty() ? kLoopback : text;
}

std::vector<std::string> resolve_ipv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one answer per address instead of one per socket type
  addrinfo* answer = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0) return {};
  std::vector<std::string> out;
  for (const addrinfo* a = answer; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    // The text is copied out here because the entries belong to the list that freeaddrinfo
    // releases after the loop.
    std::string text = ipv4_text(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
    if (!text.empty()) out.push_back(std::move(text));
  }
  ::freeaddrinfo(answer);
  return out;
}

std::vector<std::string> interface_ipv4_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<std::string> out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // getifaddrs can list an interface with no address, so the null test has to come before the
    // family is read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    std::string text = ipv4_text(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
    if (!text.empty()) out.push_back(std::move(text));
  }
  ::freeifaddrs(list);
  return out;
}

bool is_mdns_name(const std::string& host) {
  std::string_view name = host;
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  constexpr std::string_view kSuffix = ".local";
  // A bare ".local" has no host part and is refused. The test also keeps the subtraction below
  // from wrapping around for names shorter than the suffix.
  if (name.size() <= kSuffix.size()) return false;
  return text::to_lower(name.substr(name.size() - kSuffix.size())) == kSuffix;
}

std::vector<std::string> host_ipv4_addresses(const std::string& host, LocalNames mode, const AddressLookup& resolve,
                                             const std::function<std::vector<std::string>()>& interfaces) {
  // Calling an empty std::function throws, so an unset source counts as one that found nothing.
  if (mode == LocalNames::FromInterfaces && is_mdns_name(host)) return interfaces ? interfaces() : std::vector<std::string>{};
  return resolve ? resolve(host) : std::vector<std::string>{};
}

std::vector<BindChoice> assemble_bind_choices(const std::string& lan_ip,
                                              const std::optional<std::string>& hostname_output,
                                              const std::function<std::vector<std::string>(const std::string&)>& resolve) {
  // std::set orders by plain byte comparison of the texts.
  std::set<std::string> choices{kAnyIpv4Address, kLoopback, lan_ip};
  if (hostname_output) {
    // hostname ends its line with a newline, and inet_pton would reject an address that still
    // carried it.
    const std::string host = text::trim(text::utf8_lossy(*hostname_output));
    if (!host.empty() && host.find('\0') == std::string::npos) {
      in_addr v4{};
      in6_addr v6{};
      if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        choices.insert(host);
      } else if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1 && resolve) {
        for (std::string& address : resolve(host)) choices.insert(std::move(address));
      }
    }
  }
  return {choices.begin(), choices.end()};
}

std::vector<BindChoice> discover_bind_choices() {
  return assemble_bind_choices(detect_lan_ip(), capture_command_output({"hostname"}), [](const std::string& host) {
    return host_ipv4_addresses(host, kLocalNames, resolve_ipv4, interface_ipv4_addresses);
  });
}

}  // namespace lumvar
