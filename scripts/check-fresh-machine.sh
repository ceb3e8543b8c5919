#!/usr/bin/env bash
# A newcomer's first steps, replayed on a brand-new Debian 12 machine:
#
#  1. a minimal root (debootstrap minbase plus only make, git, ca-certificates
#     and sudo) gets a clone of the committed tree and runs the README's
#     `make test`;
#  2. `make run` there, under a virtual X server: the greeting is served on
#     port 2121, the window appears, and SIGTERM ends the program with 0;
#  3. `make install` puts the program, its desktop entry and its icons in
#     place (the entry passes desktop-file-validate) and `make uninstall`
#     takes them away again;
#  4. `make package` builds the .deb, which a second brand-new root installs
#     with apt-get, runs under a virtual X server and purges, after which that
#     root holds exactly the packages and files it had before.
#
# The base root is made once and kept as a tarball in $LUMVAR_FRESH_CACHE
# (default /var/cache/lumvar-fresh-root); every run unpacks its own copies
# and removes them, mounts and all, however it ends. Only what is committed
# is checked. Needs root and the network to the Debian mirror the host uses.
#
#   scripts/check-fresh-machine.sh            the whole check
#   scripts/check-fresh-machine.sh --prepare  only make sure the base exists
#   scripts/check-fresh-machine.sh --deb FILE only step 4, for a .deb made here
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cache_dir=${LUMVAR_FRESH_CACHE:-/var/cache/lumvar-fresh-root}
suite=bookworm
base_packages=make,git,ca-certificates,sudo
# The program's default port, and the start of its window title.
port=2121
window_name='^Lumvar FTP Server'
# How long the greeting may take to appear (`make run` first checks the
# packages and the build), and the program to end after SIGTERM.
start_limit_s=300
stop_limit_s=30

started_at=$(date +%s)
work=""
roots=()

say() { printf '== %s (%ss)\n' "$*" "$(($(date +%s) - started_at))"; }
die() { printf 'check-fresh-machine: %s\n' "$*" >&2; exit 1; }

# ------------------------------------------------------------------ clean-up
# Mount points below a root, deepest first.
mounts_below() {
  awk -v root="$1" '$5 == root || index($5, root "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

# Processes whose root directory lies in this run's work folder: only ever
# ones this run started inside its roots.
end_processes_in_work() {
  local link pid
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}; pid=${pid%/root}
    case "$(readlink "$link" 2>/dev/null)" in
      "$work"/*) kill -KILL "$pid" 2>/dev/null || true ;;
    esac
  done
}

release_root() {
  local root=$1 point
  for point in $(mounts_below "$root"); do
    umount "$point" 2>/dev/null || umount -l "$point" || true
  done
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$work" ] && [ -d "$work" ]; then
    end_processes_in_work
    local root
    for root in "${roots[@]}"; do release_root "$root"; done
    if [ -n "$(mounts_below "$work")" ]; then
      # Never delete through a mount that is still there (it may be /dev).
      echo "check-fresh-machine: mounts left below $work, not deleting it:" >&2
      mounts_below "$work" >&2
      status=1
    else
      rm -rf --one-file-system "$work"
    fi
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ------------------------------------------------------------------ the host
ensure_host_tools() {
  local missing=()
  command -v debootstrap >/dev/null 2>&1 || missing+=(debootstrap)
  [ -e /usr/share/keyrings/debian-archive-keyring.gpg ] || missing+=(debian-archive-keyring)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "check-fresh-machine: installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# The Debian mirror (and its security counterpart) the host's apt uses.
host_mirror() {
  local kind=$1 url
  url=$(apt-cache policy 2>/dev/null | awk -v want="$suite$kind/main" '$3 == want { print $2; exit }')
  if [ -z "$url" ]; then
    case "$kind" in
      -security) url=http://deb.debian.org/debian-security ;;
      *) url=http://deb.debian.org/debian ;;
    esac
  fi
  echo "$url"
}

port_is_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

# ------------------------------------------------------------------ the roots
mirror=$(host_mirror "")
security_mirror=$(host_mirror -security)
base_key=$(printf '%s %s %s %s\n' "$suite" "$mirror" "$security_mirror" "$base_packages" | md5sum | cut -c1-12)
base_tarball="$cache_dir/$suite-minbase-$base_key.tar.gz"

ensure_base() {
  [ -f "$base_tarball" ] && return 0
  ensure_host_tools
  say "making the base root with debootstrap ($suite, minbase, $base_packages; $mirror)"
  mkdir -p "$cache_dir"
  local staging
  staging=$(mktemp -d "$cache_dir/staging.XXXXXX")
  if ! debootstrap --variant=minbase --include="$base_packages" "$suite" "$staging/root" "$mirror" \
       >"$staging/debootstrap.log" 2>&1; then
    tail -n 30 "$staging/debootstrap.log" >&2
    release_root "$staging/root"
    rm -rf --one-file-system "$staging"
    die "debootstrap failed"
  fi
  release_root "$staging/root"
  cat >"$staging/root/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security_mirror $suite-security main
EOF
  rm -rf "$staging/root/var/cache/apt/archives/"*.deb "$staging/root/var/lib/apt/lists/"*
  tar -C "$staging/root" --numeric-owner -czf "$staging/base.tar.gz" .
  mv "$staging/base.tar.gz" "$base_tarball"
  rm -rf --one-file-system "$staging"
}

# A brand-new root from the base in $work/NAME, with /proc and /dev mounted
# and the host's name server; its path is left in $new_root_dir.
new_root() {
  local root="$work/$1"
  new_root_dir=$root
  mkdir -p "$root"
  tar -C "$root" --numeric-owner -xzf "$base_tarball"
  roots+=("$root")
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  # Nothing mounted or unmounted below it may reach the host's /dev.
  mount --make-rslave "$root/dev"
}

# Runs a command in a root as a non-interactive root user with a clean
# environment, the way a newcomer's login shell would.
in_root() {
  local root=$1
  shift
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -lc "$*"
}

# The check that a program started by $command serves its greeting, shows
# its window and ends with status 0 on SIGTERM; run inside a root under
# xvfb-run. xdotool is installed only once the program is already running,
# so that it cannot supply a library the program lacks.
write_run_check() {
  cat >"$1/tmp/run-check.sh" <<EOF
set -uo pipefail
port=$port
window_name='$window_name'
start_limit_s=$start_limit_s
stop_limit_s=$stop_limit_s
EOF
  cat >>"$1/tmp/run-check.sh" <<'EOF'
fail() { echo "run check: $*" >&2; echo "--- program output" >&2; tail -n 40 /tmp/program.log >&2; exit 1; }

"$@" >/tmp/program.log 2>&1 &
launcher=$!

greeting=""
deadline=$((SECONDS + start_limit_s))
while [ $SECONDS -lt $deadline ]; do
  kill -0 "$launcher" 2>/dev/null || fail "'$*' ended before serving a greeting"
  if { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null; then
    read -r -t 10 greeting <&3 || true
    exec 3<&-
    break
  fi
  sleep 0.5
done
greeting=${greeting%$'\r'}
case "$greeting" in
  220*) echo "run check: greeting: $greeting" ;;
  *) fail "no 220 greeting on 127.0.0.1:$port (got '$greeting')" ;;
esac

# The program itself: the launcher (make) or its child of that name.
program=""
for stat in /proc/[0-9]*/stat; do
  read -r pid comm _ ppid _ <"$stat" 2>/dev/null || continue
  if [ "$comm" = "(lumvar-ftp-serv)" ] && { [ "$pid" = "$launcher" ] || [ "$ppid" = "$launcher" ]; }; then
    program=$pid
  fi
done
[ -n "$program" ] || fail "the program's process was not found"

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xdotool >/dev/null \
  || fail "could not install xdotool for the window check"
window=""
deadline=$((SECONDS + 60))
while [ -z "$window" ] && [ $SECONDS -lt $deadline ]; do
  window=$(xdotool search --onlyvisible --name "$window_name" 2>/dev/null | head -n 1)
  [ -n "$window" ] || sleep 0.5
done
[ -n "$window" ] || fail "no visible window named like '$window_name'"
echo "run check: window: $(xdotool getwindowname "$window")"

kill -TERM "$program"
deadline=$((SECONDS + stop_limit_s))
while kill -0 "$launcher" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
kill -0 "$launcher" 2>/dev/null && fail "still running ${stop_limit_s}s after SIGTERM"
wait "$launcher"
status=$?
[ "$status" -eq 0 ] || fail "ended with status $status after SIGTERM"
echo "run check: SIGTERM ended it with status 0"
EOF
}

check_port_free() {
  port_is_free || die "port $port on 127.0.0.1 is in use; the run check needs it free"
}

# ------------------------------------------------------------------ the steps
step_make_test() {
  say "make test in a brand-new root"
  in_root "$1" 'cd /src && make test' || die "make test failed on the brand-new root"
}

step_make_run() {
  check_port_free
  say "make run under xvfb-run"
  write_run_check "$1"
  in_root "$1" 'cd /src && xvfb-run -a -s "-screen 0 1920x1080x24" bash /tmp/run-check.sh make run' \
    || die "make run check failed"
}

step_make_install() {
  local root=$1
  say "make install / make uninstall"
  local installed=(
    bin/lumvar-ftp-server
    share/applications/lumvar-ftp-server.desktop
    share/icons/hicolor/scalable/apps/lumvar-ftp-server.svg
    share/icons/hicolor/256x256/apps/lumvar-ftp-server.png
    share/man/man1/lumvar-ftp-server.1.gz
  )
  in_root "$root" "cd /src && make install PREFIX=/opt/lumvar-prefix && make install" || die "make install failed"
  local prefix path
  for prefix in /usr/local /opt/lumvar-prefix; do
    for path in "${installed[@]}"; do
      [ -f "$root$prefix/$path" ] || die "make install did not install $prefix/$path"
    done
  done
  in_root "$root" 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends desktop-file-utils >/dev/null &&
    desktop-file-validate /usr/local/share/applications/lumvar-ftp-server.desktop' \
    || die "the desktop entry is not valid"
  cp "$root/src/build-release/install_manifest.txt" "$work/installed-files"
  in_root "$root" "cd /src && make uninstall" || die "make uninstall failed"
  while IFS= read -r path || [ -n "$path" ]; do
    [ ! -e "$root$path" ] || die "make uninstall left $path"
  done <"$work/installed-files"
}

step_make_package() {
  say "make package"
  in_root "$1" 'cd /src && make package' || die "make package failed"
}

# Installs the .deb on a second brand-new root, runs it and purges it; the
# root must then hold the packages and the files it had before.
step_deb() {
  local deb=$1
  new_root deb-root
  local root=$new_root_dir
  say "the .deb on a brand-new root: $(basename "$deb")"
  cp "$deb" "$root/tmp/"
  local name
  name=$(basename "$deb")
  in_root "$root" "apt-get update -qq && dpkg-query -W -f '\${Package}\n' | sort >/tmp/packages-before &&
    dpkg-deb -c /tmp/$name | awk '{ print substr(\$6, 2) }' | grep -v '/\$' >/tmp/deb-files &&
    while read -r f; do [ -e \"\$f\" ] && echo \"\$f\"; done </tmp/deb-files >/tmp/files-before || true" \
    || die "could not survey the brand-new root"
  in_root "$root" "DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends /tmp/$name >/dev/null" \
    || die "apt-get install of the .deb failed"
  in_root "$root" '! ldd /usr/bin/lumvar-ftp-server | grep "not found"' || die "the installed program lacks libraries"
  # The virtual X server is the machine's display here, not the program's.
  in_root "$root" 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xvfb xauth >/dev/null' \
    || die "could not install xvfb"
  check_port_free
  write_run_check "$root"
  in_root "$root" 'cd /root && xvfb-run -a -s "-screen 0 1920x1080x24" bash /tmp/run-check.sh lumvar-ftp-server' \
    || die "the installed program did not run as it should"
  in_root "$root" "DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq --autoremove lumvar-ftp-server xvfb xauth xdotool >/dev/null &&
    dpkg-query -W -f '\${Package}\n' | sort >/tmp/packages-after" || die "apt-get purge failed"
  in_root "$root" 'diff -u /tmp/packages-before /tmp/packages-after' \
    || die "removing the package did not bring the root back to its packages before"
  in_root "$root" 'left=0; while read -r f; do
      if [ -e "$f" ] && ! grep -qxF "$f" /tmp/files-before; then echo "left behind: $f"; left=1; fi
    done </tmp/deb-files; exit $left' || die "removing the package left files behind"
  echo "the .deb installed, ran and was purged without a trace"
}

# ------------------------------------------------------------------ main
[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot, mount)"
ensure_base
case "${1:-}" in
  --prepare)
    say "base root ready: $base_tarball"
    exit 0 ;;
  --deb)
    [ -f "${2:-}" ] || die "--deb needs a .deb file"
    check_port_free
    work=$(mktemp -d /var/tmp/lumvar-fresh.XXXXXX)
    step_deb "$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
    say "the .deb check passed"
    exit 0 ;;
esac
check_port_free

head_commit=$(git -C "$repo" rev-parse HEAD)
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "check-fresh-machine: uncommitted changes are not part of the check (testing $head_commit)"
fi

work=$(mktemp -d /var/tmp/lumvar-fresh.XXXXXX)
new_root build-root
root=$new_root_dir
git clone -q --no-hardlinks "$repo" "$root/src"
git -C "$root/src" checkout -q --detach "$head_commit"

step_make_test "$root"
step_make_run "$root"
step_make_install "$root"
step_make_package "$root"
deb=$(ls "$root"/src/build-release/lumvar-ftp-server_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || die "make package made no lumvar-ftp-server_*.deb"
step_deb "$deb"

say "fresh-machine check passed"
