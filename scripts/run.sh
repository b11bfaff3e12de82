#!/usr/bin/env bash
# Fresh machine to a running program: installs what is missing, builds, starts Quillbeam.
#
# Without an installed site profile (QUILLBEAM_SITE_PROFILE, or sites.profile beside the program
# or in the data folder) it first starts the loopback demonstration site, whose auctions end
# within minutes, points the program at it and stops it when the program ends.
#
# QUILLBEAM_QUIT_AFTER_START=<ms> ends the program that long after its start (a smoke run, e.g.
# with QT_QPA_PLATFORM=offscreen). Arguments are passed to the program (-tray,
# -add_auctions_from_registry).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release

program=build/release/bin/Quillbeam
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
trap 'kill "$site_pid" 2>/dev/null; wait "$site_pid" 2>/dev/null; rm -f "$site_log"' EXIT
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
