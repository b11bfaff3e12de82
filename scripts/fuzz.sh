#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs each for a short while on a
# temporary corpus seeded from tests/fuzz/corpus/<name>/ when that folder exists.
# Usage: scripts/fuzz.sh [seconds per target]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"

targets=()
for src in tests/fuzz/*_fuzz.cpp; do
  [ -e "$src" ] || continue
  targets+=("$(basename "$src" .cpp)")
done
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz.sh: no fuzz targets" >&2
  exit 0
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/config" "$work/home/data" "$work/home/registry" "$work/home/run"
chmod 700 "$work/home/run"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
for name in "${targets[@]}"; do
  corpus="$work/$name"
  mkdir -p "$corpus"
  if [ -d "tests/fuzz/corpus/$name" ]; then
    cp -r "tests/fuzz/corpus/$name/." "$corpus/"
  fi
  echo "== $name: ${seconds} s"
  # Test homes as for the tests: a target must never touch the real user's files.
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
    XDG_RUNTIME_DIR="$work/home/run" QUILLBEAM_REGISTRY_DIR="$work/home/registry" \
    "build/fuzz/tests/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -artifact_prefix="$work/$name-" "$corpus" 2>&1 | tail -n 5 || {
      echo "fuzz.sh: $name found a fault; the input is kept in build/fuzz/fuzz-artifacts" >&2
      mkdir -p build/fuzz/fuzz-artifacts
      cp "$work/$name"-* build/fuzz/fuzz-artifacts/ 2>/dev/null || true
      exit 1
    }
done
