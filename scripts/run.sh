#!/usr/bin/env bash
# Fresh machine to a running program: installs what is missing, builds, starts Quillbeam.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
if [ -x build/release/Quillbeam/ui/Quillbeam ]; then
  exec build/release/Quillbeam/ui/Quillbeam "$@"
fi
echo "Quillbeam: the engine and its tests are built; the desktop interface is not built yet."
