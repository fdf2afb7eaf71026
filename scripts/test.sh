#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite.
# Prints how long each stage took. Exits non-zero on the first failing stage.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${TAVRIN_BUILD_DIR:-$ROOT/build}

stage_names=()
stage_secs=()
run_stage() {
  local name=$1; shift
  local t0=$SECONDS
  echo "=== $name"
  "$@"
  stage_names+=("$name"); stage_secs+=($((SECONDS - t0)))
}
summary() {
  echo "=== stage times"
  for i in "${!stage_names[@]}"; do printf '%-28s %5ss\n' "${stage_names[$i]}" "${stage_secs[$i]}"; done
}
trap summary EXIT

# CI builds in a fresh clone elsewhere: let ccache hit across folders.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

run_stage "set-up" bash scripts/setup.sh
# Unoptimised and without debug info: Beast and Asio compile twice as fast at -O0, and the
# tests run on small data. Benchmarks build their own Release tree (bench/run).
run_stage "configure" cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DTAVRIN_WERROR=$werror
run_stage "build" cmake --build "$BUILD" -j "$(nproc)"
run_stage "c++ tests" ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 600
if [ -f frontend/package.json ]; then
  run_stage "front-end tests" bash -c 'cd frontend && npm test --silent'
fi
if [ -x scripts/browser-test.sh ]; then
  run_stage "browser tests" scripts/browser-test.sh "$BUILD"
fi
if [ -x bench/run ]; then
  run_stage "benchmark smoke" bench/run --smoke --build "$BUILD"
fi
