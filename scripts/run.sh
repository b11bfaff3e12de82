#!/usr/bin/env bash
# Fresh machine to a running program: installs what is missing, builds, starts Quillbeam.
#
# Without an installed site profile (QUILLBEAM_SITE_PROFILE, or sites.profile beside the program
# or in the data folder) it first starts the loopback demonstration site, whose auctions end
# within minutes, points the program at it and stops it when the program ends. While the program
# runs already, it only says so and starts the program as a second start (nothing is built and no
# site started).
#
# QUILLBEAM_QUIT_AFTER_START=<ms> ends the program that long after its start (a smoke run, e.g.
# with QT_QPA_PLATFORM=offscreen). Arguments are passed to the program (-tray,
# -add_auctions_from_registry).
set -euo pipefail
cd "$(dirname "$0")/.."
program=build/release/bin/Quillbeam

# The private runtime folder of the single-instance lock, found and checked as the program finds
# and checks it (platform/core/RuntimeFolder.cpp).
runtime_folder() {
  if [[ "${XDG_RUNTIME_DIR:-}" == /* ]]; then
    echo "$XDG_RUNTIME_DIR/Kestrelwick"
    return
  fi
  local temp="${TMPDIR:-}"
  [[ "$temp" == /* ]] || temp=/tmp
  echo "$temp/Kestrelwick-run-$(id -ru)"
}

# Whether the folder is one the program takes as its runtime folder (IsPrivateFolder there): a
# real folder, not a link, owned by this user, with no access for group and others.
private_folder() {
  local owner mode kind
  read -r owner mode kind < <(stat -c '%u %a %F' -- "$1" 2>/dev/null) || return 1
  [ "$kind" = directory ] && [ "$owner" = "$(id -ru)" ] && (((8#$mode & 8#077) == 0))
}

# Whether a running program holds the single-instance lock, read from the kernel's table of locks
# without taking the lock: a probe that took it, even for a moment, could make a program starting
# in that moment take itself for a second one. Without XDG_RUNTIME_DIR the folder lies in the
# shared temporary folder, where another local user can make it first and hold a lock in it: a lock
# in a folder that the program would not take is not trusted, and the program runs then without
# the single-instance lock.
instance_running() {
  local folder lock device_major device_minor inode kind id major minor number
  folder="$(runtime_folder)"
  [ -e "$folder" ] || [ -L "$folder" ] || return 1
  if ! private_folder "$folder"; then
    echo "Quillbeam: $folder is not a private folder of this user (a real folder of this user's own, closed to others); its lock is not trusted, and the program runs without the single-instance lock."
    return 1
  fi
  lock="$folder/QuillbeamMutex_7c41d09fe2b85a36c0d4e9f17b2a6358"
  [ -f "$lock" ] && [ ! -L "$lock" ] && [ -r /proc/locks ] || return 1
  read -r device_major device_minor inode < <(stat -c '%Hd %Ld %i' -- "$lock") || return 1
  # Lines such as "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953755 0 EOF" (device in hex).
  while read -r _ kind _ _ _ id _; do
    [ "$kind" = FLOCK ] || continue
    IFS=: read -r major minor number <<<"$id"
    [[ "$major" =~ ^[0-9a-fA-F]+$ && "$minor" =~ ^[0-9a-fA-F]+$ && "$number" == "$inode" ]] || continue
    if ((16#$major == device_major && 16#$minor == device_minor)); then return 0; fi
  done </proc/locks
  return 1
}

# A second run while the program runs starts it as a second start does (it brings the running
# one's window forward, or hands the registry's auctions over) and nothing else: no set-up, no
# build under the running program, no demonstration site of its own.
if instance_running; then
  echo "Quillbeam already runs; this start hands over to it (its window comes forward) and starts no demonstration site."
  if [ -x "$program" ]; then exec "$program" "$@"; fi
  echo "Quillbeam: $program is not built here, so the running program cannot be asked to come forward."
  exit 0
fi

scripts/setup.sh
scripts/build.sh release

fakesite=build/release/tests/fakesite/fakesite
data_folder="${XDG_DATA_HOME:-$HOME/.local/share}/Kestrelwick/Quillbeam"

if [ -n "${QUILLBEAM_SITE_PROFILE:-}" ] || [ -f "$(dirname "$program")/sites.profile" ] ||
   [ -f "$data_folder/sites.profile" ]; then
  exec "$program" "$@"
fi

if [ ! -x "$fakesite" ]; then
  echo "Quillbeam: no site profile is installed and the demonstration site is not built; starting alone."
  exec "$program" "$@"
fi

site_log=$(mktemp "${TMPDIR:-/tmp}/quillbeam-demo-site.XXXXXX")
"$fakesite" >"$site_log" 2>&1 &
site_pid=$!
# The script ends with the program's own exit status, not the stopped site's.
trap 'kill "$site_pid" 2>/dev/null || true; wait "$site_pid" 2>/dev/null || true; rm -f "$site_log"' EXIT
for _ in $(seq 1 100); do
  grep -q "running; Ctrl-C stops" "$site_log" && break
  kill -0 "$site_pid" 2>/dev/null || { cat "$site_log"; echo "Quillbeam: the demonstration site did not start"; exit 1; }
  sleep 0.1
done
site_value() { sed -n "s/^fakesite: $1 *//p" "$site_log" | head -n 1; }
QUILLBEAM_SITE_PROFILE=$(site_value profile)
QUILLBEAM_CA_FILE=$(site_value "CA file")
QUILLBEAM_DEMO_SITE=$(site_value http)
# The demonstration site also answers the update check and the log upload.
QUILLBEAM_MAKER_SERVER=$QUILLBEAM_DEMO_SITE
export QUILLBEAM_SITE_PROFILE QUILLBEAM_CA_FILE QUILLBEAM_DEMO_SITE QUILLBEAM_MAKER_SERVER
echo "Quillbeam: no site profile is installed; using the loopback demonstration site at $QUILLBEAM_DEMO_SITE"
demo_account=$(site_value account)
echo "Quillbeam: sign in to it with its demonstration account: $demo_account (Settings > eBay Account, Location US)"
"$program" "$@"
