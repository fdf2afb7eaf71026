#!/usr/bin/env bash
# Bounded libFuzzer runs over every target of fuzz/.
#   scripts/fuzz.sh [SECONDS_EACH]          (default: $FUZZ_SECONDS or 60)
# Environment:
#   FUZZ_SECONDS=N     seconds per target (the argument wins); 0 only replays the seed corpus
#   FUZZ_BUILD_DIR=D   the clang ASan+UBSan build (default build-asan, as scripts/sanitize.sh
#                      makes it); configured and the fuzzers built here when missing
#   FUZZ_TARGETS="a b" a subset of the targets
#   FUZZ_JOBS=N        build parallelism (default 2)
# New inputs go to a scratch corpus, never into the repository; a crash leaves its input in
# $FUZZ_BUILD_DIR/fuzz-artifacts/<target>/ and fails the script. To keep a crash as a
# regression test, add the input to fuzz/corpus/<target>/ once the fault is fixed: every
# build replays the corpus as the ctest <target>_corpus.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_EACH="${1:-${FUZZ_SECONDS:-60}}"
BUILD="${FUZZ_BUILD_DIR:-$ROOT/build-asan}"
JOBS="${FUZZ_JOBS:-2}"
ALL="terminal_message_fuzz log_text_fuzz query_params_fuzz kubeconfig_fuzz exec_channel_fuzz describe_fuzz bridge_dispatch_fuzz"
TARGETS="${FUZZ_TARGETS:-$ALL}"

# The same compiler as scripts/sanitize.sh: clang 14 cannot build the coroutine sources under ASan.
CC_BIN="${SANITIZE_CC:-clang-16}"
CXX_BIN="${SANITIZE_CXX:-clang++-16}"
command -v "$CXX_BIN" >/dev/null || { echo "fuzz.sh: $CXX_BIN is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
CLANG_FLAGS="-DBOOST_ASIO_DISABLE_CONCEPTS"  # as scripts/sanitize.sh: Boost 1.81 with clang 16
[[ "$SECONDS_EACH" =~ ^[0-9]+$ ]] || { echo "fuzz.sh: SECONDS_EACH must be a whole number" >&2; exit 2; }

if [[ ! -f "$BUILD/build.ninja" ]] || ! grep -q "TAVRIN_FUZZ:BOOL=ON" "$BUILD/CMakeCache.txt" 2>/dev/null; then
  CC="$CC_BIN" CXX="$CXX_BIN" cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g0" -DTAVRIN_BUILD_SHELL=OFF \
    -DTAVRIN_SANITIZE=ON -DTAVRIN_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="$CLANG_FLAGS -fsanitize=fuzzer-no-link -fno-sanitize-recover=all" >/dev/null
fi
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "$JOBS" --target $TARGETS

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
start=$(date +%s)
for t in $TARGETS; do
  bin="$BUILD/fuzz/$t"
  seeds="$ROOT/fuzz/corpus/$t"
  work="$BUILD/fuzz-corpus/$t"
  art="$BUILD/fuzz-artifacts/$t"
  mkdir -p "$work" "$art"
  [[ -x "$bin" ]] || { echo "fuzz.sh: $t was not built" >&2; status=1; continue; }
  if [[ "$SECONDS_EACH" == 0 ]]; then
    args=(-runs=0)
  else
    args=(-max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -max_len=65536)
  fi
  t0=$(date +%s)
  # The first folder collects new inputs; the seed folder is only read.
  if "$bin" "${args[@]}" -artifact_prefix="$art/" -print_final_stats=1 "$work" "$seeds" >"$art/log.txt" 2>&1; then
    echo "fuzz.sh: $t ok in $(( $(date +%s) - t0 )) s ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$art/log.txt" | grep -o '[0-9]*$' || echo '?') runs)"
  else
    status=1
    echo "fuzz.sh: $t FAILED; input and log in $art/" >&2
    grep -m20 -E "ERROR|SUMMARY|runtime error|==[0-9]+==|#[0-9]+ 0x" "$art/log.txt" >&2 || tail -20 "$art/log.txt" >&2
  fi
done
echo "fuzz.sh: all targets took $(( $(date +%s) - start )) s"
exit $status
