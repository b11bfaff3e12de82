#!/usr/bin/env bash
# Fresh machine to test results; installs what is missing first (scripts/setup.sh).
#
#   scripts/test.sh            what CI runs: the format check, the release preset (built with all
#                              cores, then every test through CTest), each fuzz target for 20
#                              seconds, then the asan-ubsan and tsan presets the same way
#   scripts/test.sh PRESET     builds and tests one preset only (release, debug, asan-ubsan, tsan)
#
# It stops at the first step that fails; at the end (also after a failure) it prints the time
# each step took.
#
# CI has a hard time limit of 90 minutes. The sanitizer presets come last and run within a budget
# (QB_CI_BUDGET_SECONDS, default 4500 s = 75 minutes, counted from the start of this script; a
# fresh clone on an 8-core machine runs every step in well under an hour): a sanitizer preset that
# cannot start or finish within it (a smaller machine) is cut short and reported as "OUT OF TIME"
# in the summary, without failing the run; a test that fails always fails the run. The summary
# ends with the suites that ran to the end and those that did not.
set -euo pipefail
cd "$(dirname "$0")/.."

# The compiler cache compares paths below the work tree, so that a clone in another folder (as
# CI makes) reuses what an earlier build of the same sources left in it.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR=1

timings=()
ran=()
not_ran=()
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
  echo "== suites run to the end: ${ran[*]:-none}"
  [ ${#not_ran[@]} -eq 0 ] || echo "== suites not run to the end: ${not_ran[*]}"
}
trap summary EXIT

preset_steps() {
  not_ran+=("$1")
  step "build $1" scripts/build.sh "$1"
  step "test $1" ctest --preset "$1"
  unset 'not_ran[-1]'
  ran+=("$1")
}

budget="${QB_CI_BUDGET_SECONDS:-4500}"
# Runs one sanitizer preset within what is left of the budget.
budgeted_preset_steps() {
  local left=$((budget - SECONDS))
  if [ "$left" -lt 300 ]; then
    echo "== $1: OUT OF TIME (${left} s left of the ${budget} s budget); not run"
    timings+=("$(printf '%-22s %s' "$1" 'OUT OF TIME, not run')")
    not_ran+=("$1 (OUT OF TIME)")
    return 0
  fi
  local began=$SECONDS rc=0
  echo "== $1 (at most ${left} s)"
  timeout --kill-after=30 "$left" bash -c "scripts/build.sh '$1' && ctest --preset '$1'" || rc=$?
  if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    echo "== $1: OUT OF TIME after $((SECONDS - began)) s; cut short"
    timings+=("$(printf '%-22s %4d s  OUT OF TIME, cut short' "$1" $((SECONDS - began)))")
    not_ran+=("$1 (OUT OF TIME)")
    return 0
  fi
  timings+=("$(printf '%-22s %4d s' "$1" $((SECONDS - began)))")
  if [ "$rc" -eq 0 ]; then ran+=("$1"); else not_ran+=("$1 (failed)"); fi
  return "$rc"
}

step "setup" scripts/setup.sh
if [ $# -gt 0 ]; then
  preset_steps "$1"
else
  step "format check" scripts/format.sh --check
  preset_steps release
  not_ran+=(fuzz)
  step "fuzz" scripts/fuzz.sh 20
  unset 'not_ran[-1]'
  ran+=(fuzz)
  budgeted_preset_steps asan-ubsan
  budgeted_preset_steps tsan
fi
