#!/usr/bin/env bash
# Runs the tests that touch file names on a volume that ignores letter case,
# as a Mac's default volume does: an ext4 image made with case folding,
# mounted from a loop device, with the case-folding attribute (chattr +F) on
# the folder the tests use as TMPDIR.
#
#   casefold-run.sh <build folder>        (root; uses that build's tests)
#
# Needs a kernel whose ext4 has case folding (CONFIG_UNICODE; it shows as
# /sys/fs/ext4/features/casefold). Without it the run is reported as not
# made and the script ends successfully, unless LUMVAR_CASEFOLD_REQUIRED=1.
# The mount lives in a mount namespace of its own and ends with the script;
# the tests run in a network namespace of their own.
set -euo pipefail

build=$(realpath "${1:?usage: casefold-run.sh <build folder>}")
if [ "${LUMVAR_CASEFOLD_NAMESPACE:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "casefold: needs root (a loop mount)" >&2; exit 1; }
  if [ ! -e /sys/fs/ext4/features/casefold ]; then
    echo "casefold: NOT RUN: this kernel's ext4 has no case folding (CONFIG_UNICODE is off)" >&2
    [ "${LUMVAR_CASEFOLD_REQUIRED:-0}" = 1 ] && exit 1
    exit 0
  fi
  exec env LUMVAR_CASEFOLD_NAMESPACE=1 unshare --mount --net --propagation private "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d /tmp/lumvar-casefold.XXXXXX)
trap 'umount "$work/volume" 2>/dev/null || true; rm -rf "$work"' EXIT
truncate -s 256M "$work/volume.img"
mkfs.ext4 -q -O casefold -E encoding=utf8 "$work/volume.img"
mkdir "$work/volume"
mount -o loop "$work/volume.img" "$work/volume"
folded=$work/volume/folded
mkdir "$folded"
chattr +F "$folded"
mkdir "$folded/tmp"  # inherits the attribute
touch "$folded/tmp/Probe"
[ -e "$folded/tmp/PROBE" ] || { echo "casefold: $folded does not ignore letter case" >&2; exit 1; }
rm "$folded/tmp/Probe"
echo "casefold: tests run with TMPDIR=$folded/tmp (ext4, case folding)"

cd "$build"
# Settings (the refusal of user folders that differ only in case), the
# storage rules and listings, and the real clients against the server.
TMPDIR=$folded/tmp LUMVAR_CASEFOLD_DIR=$folded \
  ctest --output-on-failure --timeout 300 -j "${JOBS:-2}" \
  -R '(ValidationTable|ValidateSettings|CaseInsensitiveVolumes|CreateFolders|DefaultRootDir|FsStorage|Listing|ListLine|Facts|StorageErrors|Timestamp|Interop|Rclone|RealClients)'
