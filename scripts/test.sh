#!/usr/bin/env bash
# Fresh machine to test results: installs what is missing, builds, runs every test through CTest.
# Usage: scripts/test.sh [preset]   (release, asan-ubsan or tsan; default release)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
scripts/setup.sh
scripts/build.sh "$preset"
ctest --preset "$preset"
scripts/fuzz.sh 20
