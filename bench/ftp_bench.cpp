// Side-by-side FTP benchmark. Drives every server named on the command line
// with the same clients and workloads, interleaving rounds (A, B, C, then B, C,
// A, then C, A, B, ...) after a warm-up, and prints for each server the median and the
// spread (min-max) of the rounds, and the ratio of the first server to the
// best of the other --server ones, the peers (--also builds are left out):
// of the medians, and the lowest and highest ratio of one round's figures. Two clients: this program's own, and curl (a child
// process) for the 1 GiB download and upload. Also measures raw loopback TCP
// as the physical limit: from a user buffer, and sending big.bin from the
// page cache with sendfile.
//
//   ftp-bench --user U --pass P --server NAME=IP:PORT:PID [--server ...] [--also NAME=IP:PORT:PID ...]
//             [--rounds N] [--only WORKLOAD[,WORKLOAD]] [--big-file PATH_OF_BIG_BIN]
//             [--skip WORKLOAD=SERVER ...]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ftp_client.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using lumvar::test::FtpClient;
using lumvar::test::reply_code;
using lumvar::test::Socket;

// A transfer's replies may wait for a gigabyte to reach the disk.
constexpr std::chrono::seconds kReplyWait{60};

struct Server {
  std::string name;
  std::string ip;
  std::uint16_t port = 0;
  int pid = 0;
  // Another build of our own server (--also), run in the same interleaving
  // to weigh a change; never the best peer.
  bool other_build = false;
};

struct Options {
  std::string user;
  std::string pass;
  std::vector<Server> servers;
  int rounds = 5;
  std::set<std::string> only;
  std::string big_file;  // big.bin on disk, for the raw sendfile figure
  std::set<std::string> skip;  // "WORKLOAD=SERVER": that server sits that workload out
};

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Resident memory of a process and all its descendants, in KiB.
long tree_rss_kib(int root) {
  std::map<int, int> parent;
  std::map<int, long> rss;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream st("/proc/" + std::to_string(pid) + "/status");
      std::string line;
      while (std::getline(st, line)) {
        if (line.rfind("PPid:", 0) == 0) parent[pid] = std::atoi(line.c_str() + 5);
        if (line.rfind("VmRSS:", 0) == 0) rss[pid] = std::atol(line.c_str() + 6);
      }
    }
    closedir(d);
  }
  long total = 0;
  for (auto& [pid, kib] : rss) {
    for (int p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        total += kib;
        break;
      }
    }
  }
  return total;
}

// ------------------------------------------------------------------ workloads
// Each returns its figure for one round (higher is better unless noted), or a
// negative number on failure.

struct Result {
  double value = -1;
  int failures = 0;
  double extra = -1;  // a second figure of the same round, where a workload has one
};

using Workload = std::function<Result(const Options&, const Server&)>;

bool login(FtpClient& c, const Options& o, const Server& s) {
  return c.connect_greeted(s.ip, s.port) && c.login(o.user, o.pass) && reply_code(c.command("TYPE I")) == 200;
}

int next_code(FtpClient& c) { return reply_code(c.read_reply(kReplyWait)); }

// The code of the reply that ends a transfer, after its 150.
int transfer_end(FtpClient& c) {
  const int code = next_code(c);
  return code == 150 ? next_code(c) : code;
}

// EPSV and a connection to the port it names. The reply's text is each
// server's own: only the "(|||port|)" part is read.
Socket open_data(FtpClient& c, const Server& s) {
  const std::string reply = c.command("EPSV");
  const auto open = reply.find("(|||");
  if (reply_code(reply) != 229 || open == std::string::npos) return {};
  const int port = std::atoi(reply.c_str() + open + 4);
  if (port <= 0 || port > 65535) return {};
  return Socket::connect_to(s.ip, static_cast<std::uint16_t>(port));
}

// Sends `line` over a fresh data connection and reads the data to its end:
// the byte count, or -1; `code` receives the reply that ends the transfer.
std::int64_t download(FtpClient& c, const Server& s, const std::string& line, std::vector<char>& buf, int& code) {
  Socket d = open_data(c, s);
  if (!d.valid() || !c.send_line(line)) return -1;
  const std::int64_t n = d.drain(buf);
  d.close();
  code = transfer_end(c);
  return n;
}

Result retr_rate(const Options& o, const Server& s, const std::string& file, std::int64_t* bytes_out) {
  FtpClient c;
  if (!login(c, o, s)) return {};
  std::vector<char> buf(4 << 20);
  auto t = Clock::now();
  int code = 0;
  const std::int64_t n = download(c, s, "RETR " + file, buf, code);
  double secs = seconds_since(t);
  if (n <= 0 || code != 226) return {};
  if (bytes_out) *bytes_out = n;
  else if (n != std::int64_t{1} << 30) return {};
  return {static_cast<double>(n) / secs / 1e9};
}

Result stor_rate(const Options& o, const Server& s, const std::string& file, std::int64_t size) {
  FtpClient c;
  if (!login(c, o, s)) return {};
  std::vector<char> buf(4 << 20, 'x');
  // The last round's gigabyte (the other server's, as rounds alternate) is
  // written back to disk now, not while this round runs.
  ::sync();
  auto t = Clock::now();
  Socket d = open_data(c, s);
  if (!d.valid() || !c.send_line("STOR " + file)) return {};
  if (next_code(c) != 150) return {};
  std::int64_t left = size;
  while (left > 0) {
    auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, buf.size()));
    if (!d.send_all({buf.data(), n})) return {};
    left -= static_cast<std::int64_t>(n);
  }
  d.shutdown_write();
  d.close();
  int code = next_code(c);
  double secs = seconds_since(t);
  if (code != 226) return {};
  return {static_cast<double>(size) / secs / 1e9};
}

Result small_files(const Options& o, const Server& s, int count) {
  FtpClient c;
  if (!login(c, o, s)) return {};
  std::vector<char> buf(64 << 10);
  Result r{0, 0};
  auto t = Clock::now();
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "small/f%05d", i);
    int code = 0;
    const std::int64_t n = download(c, s, std::string("RETR ") + name, buf, code);
    if (n < 0) return {};
    if (n != 4096 || code != 226) ++r.failures;
  }
  r.value = count / seconds_since(t);
  return r;
}

Result concurrent_sessions(const Options& o, const Server& s, int count) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      FtpClient c;
      std::vector<char> buf(64 << 10);
      bool ok = c.connect_greeted(s.ip, s.port) && c.login(o.user, o.pass);
      if (ok) {
        int code = 0;
        ok = download(c, s, "LIST", buf, code) >= 0 && code == 226 && reply_code(c.command("QUIT")) == 221;
      }
      if (!ok) failures.fetch_add(1);
    });
  }
  while (ready.load() < count) std::this_thread::yield();
  auto t = Clock::now();
  go = true;
  for (auto& th : threads) th.join();
  // Reported as sessions per second so that higher is better like the rest.
  return {count / seconds_since(t), failures.load()};
}

Result sequential_logins(const Options& o, const Server& s, int count) {
  Result r{0, 0};
  auto t = Clock::now();
  for (int i = 0; i < count; ++i) {
    FtpClient c;
    if (!(c.connect_greeted(s.ip, s.port) && c.login(o.user, o.pass) && reply_code(c.command("QUIT")) == 221)) {
      ++r.failures;
    }
  }
  r.value = count / seconds_since(t);
  return r;
}

// `repeats` listings in one session: one listing alone is too short a
// sample on a busy machine.
Result listing(const Options& o, const Server& s, const std::string& verb, const std::string& dir,
               int repeats) {
  FtpClient c;
  if (!login(c, o, s)) return {};
  std::vector<char> buf(1 << 20);
  Result r{0, 0};
  auto t = Clock::now();
  for (int i = 0; i < repeats; ++i) {
    int code = 0;
    const std::int64_t n = download(c, s, verb + " " + dir, buf, code);
    if (n <= 0 || code != 226) ++r.failures;
  }
  r.value = repeats / seconds_since(t);  // listings per second
  return r;
}

// Idle sessions come from 1,000 per loopback address (127.0.0.2, .3, ...),
// so that thousands of connections to one port, after rounds that left
// theirs in TIME-WAIT, never depend on the local ports of one address.
std::string idle_source(const Server& s, int i) {
  if (s.ip.rfind("127.", 0) != 0) return {};
  return "127.0.0." + std::to_string(2 + i / 1000);
}

Result idle_memory(const Options& o, const Server& s, int count) {
  std::vector<std::unique_ptr<FtpClient>> sessions;
  Result r{0, 0};
  for (int i = 0; i < count; ++i) {
    auto c = std::make_unique<FtpClient>();
    if (c->connect_greeted(s.ip, s.port, idle_source(s, i)) && c->login(o.user, o.pass)) {
      sessions.push_back(std::move(c));
    } else {
      ++r.failures;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  r.value = static_cast<double>(tree_rss_kib(s.pid)) / 1024.0;  // MiB, lower is better
  for (auto& c : sessions) c->command("QUIT");
  return r;
}

// curl as the client: its own figures, bytes over the time from the
// connection being made to the end. curl's pre-transfer time cannot serve
// as the start: it ends with the server's 150, so the work a server does
// before its 150 (cutting an old file of the name, for one) would be left
// out for that server and counted for one that does it after. The own
// client's figures count it for every server alike; this does too, at the
// cost of the login's few round trips on loopback.
Result curl_transfer(const Options& o, const Server& s, const std::string& remote, const std::string& upload_from) {
  if (!upload_from.empty()) ::sync();  // as stor_rate: the last round's write-back runs now
  const std::string url = "ftp://" + o.user + ":" + o.pass + "@" + s.ip + ":" + std::to_string(s.port) + "/" + remote;
  std::string cmd = "curl -s -S --max-time 120 -o /dev/null ";
  if (!upload_from.empty()) {
    cmd += "-T '" + upload_from + "' -w '%{size_upload} %{time_connect} %{time_total}' ";
  } else {
    cmd += "-w '%{size_download} %{time_connect} %{time_total}' ";
  }
  cmd += "'" + url + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  double bytes = 0, pre = 0, total = 0;
  const int got = std::fscanf(p, "%lf %lf %lf", &bytes, &pre, &total);
  const int status = ::pclose(p);
  if (got != 3 || status != 0 || total <= pre || bytes < static_cast<double>(std::int64_t{1} << 30)) return {};
  return {bytes / (total - pre) / 1e9};
}

// `count` sessions download the same file at once: aggregate GB/s over the
// time until the last one ends. `extra` is the aggregate over one download
// of the same file alone, measured just before in the same round: how far
// the server spreads parallel transfers over the cores.
Result parallel_downloads(const Options& o, const Server& s, const std::string& file, int count) {
  std::int64_t one_bytes = 0;
  Result single = retr_rate(o, s, file, &one_bytes);
  if (single.value <= 0) return {};
  std::vector<std::unique_ptr<FtpClient>> clients;
  for (int i = 0; i < count; ++i) {
    auto c = std::make_unique<FtpClient>();
    if (!login(*c, o, s)) return {};
    clients.push_back(std::move(c));
  }
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<std::int64_t> total{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (auto& c : clients) {
    threads.emplace_back([&, client = c.get()] {
      std::vector<char> buf(4 << 20);
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      int code = 0;
      const std::int64_t n = download(*client, s, "RETR " + file, buf, code);
      if (n != one_bytes || code != 226) failures.fetch_add(1);
      else total.fetch_add(n);
    });
  }
  while (ready.load() < count) std::this_thread::yield();
  auto t = Clock::now();
  go = true;
  for (auto& th : threads) th.join();
  const double secs = seconds_since(t);
  if (failures.load() > 0) return {-1, failures.load()};
  const double gbps = static_cast<double>(total.load()) / secs / 1e9;
  return {gbps, 0, gbps / single.value};
}

// Raw loopback TCP: one thread sends 1 GiB, the other receives it.
// Loopback TCP between two threads, no FTP: `send(fd)` writes the bytes
// into the connected socket; the receiving side reads as the FTP client does.
double raw_tcp_gbps(const std::function<void(Socket&)>& send) {
  int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(lfd, 1);
  socklen_t len = sizeof a;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread sender([&] {
    Socket out = Socket::connect_to("127.0.0.1", ntohs(a.sin_port));
    send(out);
  });
  Socket in(::accept(lfd, nullptr, nullptr));
  std::vector<char> buf(4 << 20);
  auto t = Clock::now();
  std::int64_t n = in.drain(buf);
  double secs = seconds_since(t);
  sender.join();
  ::close(lfd);
  return static_cast<double>(n) / secs / 1e9;
}

// From one hot 4 MiB user buffer: the most loopback TCP can carry.
double raw_buffer_gbps(std::int64_t size) {
  return raw_tcp_gbps([size](Socket& out) {
    std::vector<char> buf(4 << 20, 'x');
    for (std::int64_t left = size; left > 0; left -= static_cast<std::int64_t>(buf.size())) {
      out.send_all({buf.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, buf.size()))});
    }
  });
}

// A file's pages from the page cache with sendfile: what a server sending
// that file can reach at best.
double raw_sendfile_gbps(const std::string& path) {
  return raw_tcp_gbps([&path](Socket& out) {
    int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    while (::sendfile(out.fd(), file, nullptr, 16 << 20) > 0) {
    }
    ::close(file);
  });
}

struct WorkloadDef {
  std::string name;
  std::string unit;
  bool lower_is_better;
  bool first_server_only;  // peers that fork a process per session cannot take it
  Workload run;
  std::string extra_label = {};  // what Result::extra means, if the workload sets it
};

void raise_fd_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--user") o.user = v;
    else if (k == "--pass") o.pass = v;
    else if (k == "--rounds") o.rounds = std::atoi(v.c_str());
    else if (k == "--big-file") o.big_file = v;
    else if (k == "--skip") o.skip.insert(v);
    else if (k == "--only") {
      std::stringstream ss(v);
      for (std::string w; std::getline(ss, w, ',');) o.only.insert(w);
    } else if (k == "--server" || k == "--also") {
      Server s;
      s.other_build = k == "--also";
      auto eq = v.find('=');
      s.name = v.substr(0, eq);
      std::string rest = v.substr(eq + 1);
      auto c1 = rest.find(':'), c2 = rest.rfind(':');
      s.ip = rest.substr(0, c1);
      s.port = static_cast<std::uint16_t>(std::atoi(rest.substr(c1 + 1, c2 - c1 - 1).c_str()));
      s.pid = std::atoi(rest.substr(c2 + 1).c_str());
      o.servers.push_back(s);
    }
  }
  if (o.servers.empty() || o.user.empty()) {
    std::fprintf(stderr, "usage: ftp-bench --user U --pass P --server NAME=IP:PORT:PID ...\n");
    return 2;
  }
  raise_fd_limit();

  const std::int64_t big = std::int64_t{1} << 30;
  const std::string big_file = o.big_file;
  std::vector<WorkloadDef> workloads = {
      {"retr_1g", "GB/s", false, false, [](auto& o, auto& s) { return retr_rate(o, s, "big.bin", nullptr); }},
      {"retr_1g_curl", "GB/s", false, false, [](auto& o, auto& s) { return curl_transfer(o, s, "big.bin", ""); }},
      {"stor_1g", "GB/s", false, false, [&](auto& o, auto& s) { return stor_rate(o, s, "upload-" + s.name + ".bin", big); }},
      {"stor_1g_curl", "GB/s", false, false,
       [&](auto& o, auto& s) { return curl_transfer(o, s, "upload-curl-" + s.name + ".bin", big_file); }},
      {"retr_256m_par8", "GB/s", false, false,
       [](auto& o, auto& s) { return parallel_downloads(o, s, "mid.bin", 8); }, "x one download"},
      {"retr_4k_x5000", "files/s", false, false, [](auto& o, auto& s) { return small_files(o, s, 5000); }},
      {"sessions_200", "sessions/s", false, false, [](auto& o, auto& s) { return concurrent_sessions(o, s, 200); }},
      {"sessions_1000", "sessions/s", false, false, [](auto& o, auto& s) { return concurrent_sessions(o, s, 1000); }},
      {"logins_seq", "logins/s", false, false, [](auto& o, auto& s) { return sequential_logins(o, s, 200); }},
      {"list_20k", "lists/s", false, false, [](auto& o, auto& s) { return listing(o, s, "LIST", "d20k", 10); }},
      {"mlsd_20k", "lists/s", false, false, [](auto& o, auto& s) { return listing(o, s, "MLSD", "d20k", 10); }},
      {"list_100k", "lists/s", false, false, [](auto& o, auto& s) { return listing(o, s, "LIST", "d100k", 3); }},
      {"mlsd_100k", "lists/s", false, false, [](auto& o, auto& s) { return listing(o, s, "MLSD", "d100k", 3); }},
      {"idle_1000_rss", "MiB", true, false, [](auto& o, auto& s) { return idle_memory(o, s, 1000); }},
      // Our server only: a peer's process per session would be 9,900
      // processes. 9,900 and not 10,000: each of our sessions holds two
      // descriptors (its control connection and its folder), and 10,000
      // sessions would pass the 20,000 descriptors a process may have here.
      {"idle_9900_rss", "MiB", true, true, [](auto& o, auto& s) { return idle_memory(o, s, 9900); }},
  };

  // The physical limit, measured between the RETR rounds so that it sees
  // the same machine state as they do.
  std::vector<double> raw_buffer, raw_sendfile;
  auto measure_raw = [&] {
    raw_buffer.push_back(raw_buffer_gbps(big));
    if (!o.big_file.empty()) raw_sendfile.push_back(raw_sendfile_gbps(o.big_file));
  };

  const Server& ours = o.servers[0];
  std::printf("%d interleaved rounds per workload (each starting with the next server) after one warm-up round (none for sessions_1000, logins_seq\n"
              "and the idle workloads); figure per server: median [min-max].\n",
              o.rounds);
  std::printf("Dirty data is flushed (sync) before each upload round; no page-cache drops (a shared machine),\n"
              "so every download reads warm pages; no process or thread is pinned to a core.\n");
  std::printf("ratio: %s / best peer (by median), then [lowest-highest] of the per-round ratios against that peer;\n"
              "rates: above 1.0 means %s is faster; memory: peer/%s, above 1.0 means %s uses less.\n\n",
              ours.name.c_str(), ours.name.c_str(), ours.name.c_str(), ours.name.c_str());
  std::printf("%-15s %-10s", "workload", "unit");
  for (auto& s : o.servers) std::printf(" %28s", s.name.c_str());
  std::printf("  %-10s %-20s  failures\n", "best peer", "ratio [per round]");

  auto cell = [](const std::vector<double>& v) {
    char buf[64];
    if (v.empty()) return std::string("-");
    std::snprintf(buf, sizeof buf, "%.4g [%.4g-%.4g]", median(v), *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return std::string(buf);
  };

  std::vector<std::string> notes;
  for (auto& w : workloads) {
    if (!o.only.empty() && !o.only.count(w.name)) continue;
    std::vector<const Server*> servers;
    for (auto& s : o.servers) {
      if (o.skip.count(w.name + "=" + s.name)) continue;
      if (!w.first_server_only || &s == &ours) servers.push_back(&s);
    }
    // Per server, one entry per round (-1 for a failed round) so that rounds line up.
    std::map<std::string, std::vector<double>> rounds, extras;
    std::map<std::string, int> failures;
    // A warm-up round, except where a round of the peers that fork a process
    // per session takes most of a minute and warms nothing a later round uses.
    static const std::set<std::string> kNoWarmUp = {"sessions_1000", "logins_seq", "idle_1000_rss", "idle_9900_rss"};
    if (!kNoWarmUp.count(w.name))
      for (auto* s : servers) w.run(o, *s);
    for (int r = 0; r < o.rounds; ++r) {
      // Each round starts with the next server, so that none always runs
      // right after the same one: a peer that forks a process per session
      // is still reaping thousands of them when the next server's round
      // begins, and that cost must not land on one server every time.
      for (std::size_t i = 0; i < servers.size(); ++i) {
        const Server* s = servers[(i + static_cast<std::size_t>(r)) % servers.size()];
        Result res = w.run(o, *s);
        if (res.value < 0) ++failures[s->name];
        rounds[s->name].push_back(res.value);
        if (res.extra >= 0) extras[s->name].push_back(res.extra);
        failures[s->name] += res.failures;
      }
      if (w.name == "retr_1g") measure_raw();
    }
    auto valid = [](const std::vector<double>& v) {
      std::vector<double> out;
      for (double x : v) if (x >= 0) out.push_back(x);
      return out;
    };
    auto ratio_of = [&](double a, double peer) {
      if (a <= 0 || peer <= 0) return 0.0;
      return w.lower_is_better ? peer / a : a / peer;
    };
    std::printf("%-15s %-10s", w.name.c_str(), w.unit.c_str());
    for (auto& s : o.servers) std::printf(" %28s", cell(valid(rounds[s.name])).c_str());
    // The best peer by median; where no peer ran the workload (BENCH_PEERS=0),
    // the best of the other builds, so that an A/B run still gets its ratio.
    const bool peer_ran = std::any_of(servers.begin(), servers.end(),
                                      [&](const Server* s) { return s != &ours && !s->other_build; });
    const Server* best = nullptr;
    double best_median = 0;
    for (auto* s : servers) {
      if (s == &ours || s->other_build == peer_ran) continue;
      const auto v = valid(rounds[s->name]);
      if (v.empty()) continue;
      const double m = median(v);
      if (!best || (w.lower_is_better ? m < best_median : m > best_median)) {
        best = s;
        best_median = m;
      }
    }
    const double ours_median = median(valid(rounds[ours.name]));
    if (best) {
      std::vector<double> per_round;
      for (int r = 0; r < o.rounds; ++r) {
        const double a = rounds[ours.name][r], b = rounds[best->name][r];
        if (a > 0 && b > 0) per_round.push_back(ratio_of(a, b));
      }
      char buf[64] = "-";
      if (!per_round.empty()) {
        std::snprintf(buf, sizeof buf, "%.2fx [%.2f-%.2f]", ratio_of(ours_median, best_median),
                      *std::min_element(per_round.begin(), per_round.end()),
                      *std::max_element(per_round.begin(), per_round.end()));
      }
      std::printf("  %-10s %-20s ", best->name.c_str(), buf);
    } else {
      std::printf("  %-10s %-20s ", "-", "-");
    }
    for (auto* s : servers) std::printf(" %s=%d", s->name.c_str(), failures[s->name]);
    std::printf("\n");
    if (!w.extra_label.empty()) {
      std::string line = w.name + ", " + w.extra_label + ":";
      for (auto* s : servers) line += " " + s->name + " " + cell(extras[s->name]);
      notes.push_back(line);
    }
    if (w.name == "retr_1g" && !raw_buffer.empty()) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "retr_1g: %s/raw TCP %.2fx, %s/raw sendfile %.2fx (medians)", ours.name.c_str(),
                    ours_median / median(raw_buffer), ours.name.c_str(),
                    raw_sendfile.empty() ? 0.0 : ours_median / median(raw_sendfile));
      notes.push_back(buf);
    }
    std::fflush(stdout);
  }
  std::printf("\n");
  for (auto& n : notes) std::printf("%s\n", n.c_str());
  if (!raw_buffer.empty()) {
    std::printf("Raw loopback TCP between the retr_1g rounds: %s GB/s from a user buffer", cell(raw_buffer).c_str());
    if (!raw_sendfile.empty()) std::printf(", %s GB/s sending big.bin with sendfile", cell(raw_sendfile).c_str());
    std::printf(".\n");
  }
  return 0;
}
