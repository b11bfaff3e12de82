#!/usr/bin/env bash
# Fresh machine to test results; installs what is missing first (scripts/setup.sh).
#
#   scripts/test.sh            what CI runs: the format check, then the release, asan-ubsan and
#                              tsan presets one after the other (each built with all cores, then
#                              every test through CTest), then each fuzz target for 20 seconds
#   scripts/test.sh PRESET     builds and tests one preset only (release, debug, asan-ubsan, tsan)
#
# It stops at the first step that fails; at the end (also after a failure) it prints the time
# each step took.
set -euo pipefail
cd "$(dirname "$0")/.."

# The compiler cache compares paths below the work tree, so that a clone in another folder (as
# CI makes) reuses what an earlier build of the same sources left in it.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR=1

timings=()
step() {
  local name="$1"
  shift
  echo "== $name"
  local began=$SECONDS
  "$@"
  timings+=("$(printf '%-22s %4d s' "$name" $((SECONDS - began)))")
}
summary() {
  echo "== time per step"
  printf '  %s\n' "${timings[@]}"
  echo "  total                  $SECONDS s"
}
trap summary EXIT

preset_steps() {
  step "build $1" scripts/build.sh "$1"
  step "test $1" ctest --preset "$1"
}

step "setup" scripts/setup.sh
if [ $# -gt 0 ]; then
  preset_steps "$1"
else
  step "format check" scripts/format.sh --check
  for preset in release asan-ubsan tsan; do
    preset_steps "$preset"
  done
  step "fuzz" scripts/fuzz.sh 20
fi
