#!/usr/bin/env bash
# Runs the side-by-side benchmark: our server (through the test fixture),
# pure-ftpd and proftpd from Debian, same user, same data, loopback,
# interleaved rounds.
#   bench/run.sh BUILD_DIR [--data DIR] [extra ftp-bench options, e.g. --rounds 7 --only retr_1g]
# --data DIR keeps the prepared files in DIR and reuses them on the next run
# (preparing them takes about 20 s); without it they go to a temporary folder.
set -euo pipefail
build=${1:?build directory}
shift || true
data_dir=
if [ "${1:-}" = "--data" ]; then
  data_dir=${2:?--data needs a folder}
  shift 2
fi

sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
apt_updated=
apt_install() {
  [ -n "$apt_updated" ] || { "${sudo[@]}" apt-get update -qq; apt_updated=1; }
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "$@"
}
command -v pure-ftpd >/dev/null 2>&1 || apt_install pure-ftpd curl
# Debian's proftpd and pure-ftpd packages exclude each other (both are "the"
# FTP server of the system), so proftpd's binary is unpacked from its package
# into a folder of the benchmark's own, with its libraries installed as usual.
# It runs from there with a configuration written below and no modules loaded.
proftpd_dir=/var/cache/lumvar-bench/proftpd
proftpd_bin=$proftpd_dir/usr/sbin/proftpd
if [ ! -x "$proftpd_bin" ]; then
  apt_install libacl1 libcap2 libcrypt1 libhiredis0.14 libidn2-0 libmemcached11 libmemcachedutil2 \
    libncursesw6 libpam0g libpcre2-8-0 libpcre2-posix3 libssl3 libtinfo6 zlib1g
  "${sudo[@]}" mkdir -p "$proftpd_dir"
  (cd "$proftpd_dir" && "${sudo[@]}" apt-get download proftpd-core >/dev/null &&
    "${sudo[@]}" dpkg-deb -x proftpd-core_*.deb . && "${sudo[@]}" rm -f proftpd-core_*.deb)
fi

work=$(mktemp -d /tmp/lumvar-bench.XXXXXX)
root=$work/root
[ -n "$data_dir" ] && root=$data_dir
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 130" INT TERM

if [ -n "$data_dir" ] && [ -f "$root/.prepared" ]; then
  echo "bench: reusing data in $root"
  rm -f "$root"/upload-*.bin
  # Data prepared before the parallel-download workload existed.
  [ -f "$root/mid.bin" ] || head -c $((256 << 20)) "$root/big.bin" > "$root/mid.bin"
else
mkdir -p "$root"
echo "bench: preparing data in $root"
python3 - "$root" <<'PY'
import os, sys
root = sys.argv[1]
with open(os.path.join(root, "big.bin"), "wb") as f:
    block = os.urandom(1 << 20)
    for _ in range(1024):
        f.write(block)
os.makedirs(os.path.join(root, "small"))
data = os.urandom(4096)
for i in range(5000):
    with open(os.path.join(root, "small", "f%05d" % i), "wb") as f:
        f.write(data)
with open(os.path.join(root, "mid.bin"), "wb") as f:
    block = os.urandom(1 << 20)
    for _ in range(256):
        f.write(block)
for name, count in (("d20k", 20000), ("d100k", 100000)):
    d = os.path.join(root, name)
    os.makedirs(d)
    for i in range(count):
        open(os.path.join(d, "entry-%06d.txt" % i), "wb").close()
PY
touch "$root/.prepared"
fi
# Warm the page cache so every server reads from memory.
cat "$root/big.bin" "$root/mid.bin" > /dev/null
chown -R nobody:nogroup "$root"

pass=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
user=bench

# pure-ftpd with one virtual user whose home is the same root.
# pure-pw stores an argon2id hash with hundreds of iterations, which would make
# the peer's login rate a measure of its password hashing; SHA-512 crypt (the
# usual system hash) keeps the comparison about serving.
printf '%s\n%s\n' "$pass" "$pass" | pure-pw useradd "$user" -u nobody -g nogroup -d "$root" \
  -f "$work/pureftpd.passwd" >/dev/null
hash=$(openssl passwd -6 "$pass")
awk -F: -v OFS=: -v h="$hash" '{ $2 = h; print }' "$work/pureftpd.passwd" > "$work/pureftpd.passwd.new"
mv "$work/pureftpd.passwd.new" "$work/pureftpd.passwd"
pure-pw mkdb "$work/pureftpd.pdb" -f "$work/pureftpd.passwd"
peer_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# pure-ftpd caps its client count at half the passive range, so both servers
# get the same wide range (they never serve at the same time).
passive_first=46000
passive_last=49999
pure-ftpd -c 3000 -C 3000 -L 200000:5 -E -H -A -u 1 -p "$passive_first:$passive_last" \
  -S "127.0.0.1,$peer_port" -l "puredb:$work/pureftpd.pdb" >"$work/pure.log" 2>&1 &
peer_pid=$!
pids+=("$peer_pid")

# proftpd, standalone in the foreground, the same user (its password file has
# the passwd format) and the same passive range; no reverse lookups, no
# login delay, no logs beyond its own errors.
proftpd_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '%s:%s:%s:%s::%s:/bin/sh\n' "$user" "$hash" "$(id -u nobody)" "$(id -g nobody)" "$root" > "$work/proftpd.passwd"
printf 'nogroup:x:%s:\n' "$(id -g nobody)" > "$work/proftpd.group"
chmod 600 "$work/proftpd.passwd"
cat > "$work/proftpd.conf" <<CONF
ServerType standalone
DefaultAddress 127.0.0.1
SocketBindTight on
Port $proftpd_port
User nobody
Group nogroup
PidFile $work/proftpd.pid
ScoreboardFile $work/proftpd.scoreboard
DelayEngine off
WtmpLog off
UseReverseDNS off
MaxInstances 12000
MaxLoginAttempts 10
PassivePorts $passive_first $passive_last
AuthOrder mod_auth_file.c
AuthUserFile $work/proftpd.passwd
AuthGroupFile $work/proftpd.group
RequireValidShell off
DefaultRoot ~
TransferLog none
<Directory />
  AllowOverwrite on
</Directory>
CONF
"$proftpd_bin" -n -q -c "$work/proftpd.conf" >"$work/proftpd.log" 2>&1 &
proftpd_pid=$!
pids+=("$proftpd_pid")

# Our server through the test fixture. The benchmark's loads come from few
# addresses (sessions_1000 from one, the idle loads 1,000 from each of
# 127.0.0.2, .3, ...), far above what one client address may hold by
# default (128 sessions), and the idle load passes the total the default
# takes from the descriptor limit: both caps are raised for it. Builds
# added with BENCH_ALSO get BENCH_ALSO_FLAGS (builds from before the caps
# take no such flags).
ours_caps=(--max-sessions 12000 --max-sessions-per-address 12000)
ours_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$build/tests/lumvar-test-server" --root "$root" --bind 127.0.0.1 --port "$ours_port" \
  --passive "$passive_first-$passive_last" "${ours_caps[@]}" --user "$user:$pass:" >"$work/ours.log" 2>&1 &
ours_pid=$!
pids+=("$ours_pid")

for _ in $(seq 100); do
  if grep -q '^SERVING' "$work/ours.log" 2>/dev/null && \
     (exec 3<>"/dev/tcp/127.0.0.1/$peer_port") 2>/dev/null && \
     (exec 3<>"/dev/tcp/127.0.0.1/$proftpd_port") 2>/dev/null; then break; fi
  sleep 0.1
done

# Other builds of our server, to weigh a change against the build without
# it in the same interleaving: BENCH_ALSO="name=/path/to/lumvar-test-server ..."
# adds each as one more server; BENCH_PEERS=0 leaves the peers out.
servers=(--server "ours=127.0.0.1:$ours_port:$ours_pid")
for also in ${BENCH_ALSO:-}; do
  also_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  # shellcheck disable=SC2086
  "${also#*=}" --root "$root" --bind 127.0.0.1 --port "$also_port" \
    --passive "$passive_first-$passive_last" ${BENCH_ALSO_FLAGS:-} --user "$user:$pass:" >"$work/${also%%=*}.log" 2>&1 &
  pids+=("$!")
  servers+=(--also "${also%%=*}=127.0.0.1:$also_port:$!")
  for _ in $(seq 100); do grep -q '^SERVING' "$work/${also%%=*}.log" 2>/dev/null && break; sleep 0.1; done
done
if [ "${BENCH_PEERS:-1}" != 0 ]; then
  servers+=(--server "pure-ftpd=127.0.0.1:$peer_port:$peer_pid")
  servers+=(--server "proftpd=127.0.0.1:$proftpd_port:$proftpd_pid")
  # proftpd's master pauses about 0.2 s after starting each session's
  # process (seen with strace): 1,000 idle sessions would take it over a
  # minute per round, and pure-ftpd already shows a process per session.
  servers+=(--skip idle_1000_rss=proftpd)
fi

# 9,900 idle sessions need as many descriptors in the client and twice as
# many in our server (the fixture raises its own limit to the hard one).
ulimit -n "$(ulimit -Hn)"
"$build/bench/ftp-bench" --user "$user" --pass "$pass" --big-file "$root/big.bin" "${servers[@]}" "$@"
