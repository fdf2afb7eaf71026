#!/usr/bin/env bash
# Sanitizer builds with clang.
#   scripts/sanitize.sh [BUILD_DIR]      (default: build-asan; the TSan build goes to BUILD_DIR-tsan)
# 1. AddressSanitizer + UndefinedBehaviorSanitizer, nothing recovers: the whole C++ test suite
#    (ctest). The libraries carry -fsanitize=fuzzer-no-link, so the same build also links the
#    libFuzzer targets of fuzz/ (scripts/fuzz.sh uses it).
# 2. ThreadSanitizer: only the streaming and service test binaries.
# Environment:
#   SANITIZE_SKIP=asan|tsan|all   skip one or both parts
#   SANITIZE_JOBS=N               build and test parallelism (default 2)
#   SANITIZE_TESTS=REGEX          ctest -R filter for the ASan part (default: everything)
#   SANITIZE_EXCLUDE=REGEX        ctest -E filter for the ASan part
#   SANITIZE_TSAN_TARGETS="a b"   TSan test binaries (default: stream, services, logwrap tests)
#   SANITIZE_SKIP_LOAD=1          skip the streaming load test under ASan
# Each part prints its build and test time. Exit status: non-zero when a build or test fails.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ASAN_DIR="${1:-$ROOT/build-asan}"
TSAN_DIR="${ASAN_DIR}-tsan"
JOBS="${SANITIZE_JOBS:-2}"
SKIP="${SANITIZE_SKIP:-}"
TSAN_TARGETS="${SANITIZE_TSAN_TARGETS:-stream_test stream_sim_test cluster_service_test logwrap_test worker_pool_test}"

# clang 14 (Debian's default) cannot build the coroutine sources under ASan ("Cannot represent
# a difference across sections"); clang 16 can, and has std::source_location with libstdc++ 12.
export CC="${SANITIZE_CC:-clang-16}" CXX="${SANITIZE_CXX:-clang++-16}"
command -v "$CXX" >/dev/null || { echo "sanitize.sh: $CXX is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
# Boost 1.81's ssl_stream declares its teardown hook twice with different constraints, which
# clang 16 finds ambiguous; without Asio's concepts the two declarations agree.
CLANG_FLAGS="-DBOOST_ASIO_DISABLE_CONCEPTS"
# Leaks fail the run; a report names the whole stack.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Reports name functions and lines only with a symbolizer.
SYMBOLIZER=""
for sym in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v "$sym" >/dev/null; then SYMBOLIZER="$(command -v "$sym")"; break; fi
done
if [[ -n "$SYMBOLIZER" ]]; then export ASAN_SYMBOLIZER_PATH="$SYMBOLIZER"; fi
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1${SYMBOLIZER:+:external_symbolizer_path=$SYMBOLIZER}}"

status=0
now() { date +%s; }
took() { echo "sanitize.sh: $1 took $(( $(now) - $2 )) s"; }

# No debug info: the build is twice as fast without, and reports still name the functions.
configure() {  # dir flags...
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g0" \
    -DTAVRIN_BUILD_SHELL=OFF "$@" >/dev/null
}

if [[ "$SKIP" != asan && "$SKIP" != all ]]; then
  t0=$(now)
  # TAVRIN_SANITIZE carries -fsanitize=address,undefined and -fno-sanitize-recover=undefined;
  # "all" stops at the first report of any UBSan check, not only the default set.
  configure "$ASAN_DIR" -DTAVRIN_SANITIZE=ON -DTAVRIN_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="$CLANG_FLAGS -fsanitize=fuzzer-no-link -fno-sanitize-recover=all"
  cmake --build "$ASAN_DIR" -j "$JOBS" || status=1
  took "ASan+UBSan build" "$t0"
  if [[ $status == 0 ]]; then
    t1=$(now)
    ctest --test-dir "$ASAN_DIR" -j "$JOBS" --output-on-failure --timeout 300 \
      ${SANITIZE_TESTS:+-R "$SANITIZE_TESTS"} ${SANITIZE_EXCLUDE:+-E "$SANITIZE_EXCLUDE"} || status=1
    took "ASan+UBSan tests" "$t1"
    # The streaming server's load test (50 log streams and 10 terminals for a minute) under
    # ASan: a memory error kills the server and fails the run; the table shows the server's
    # memory and descriptors before and after.
    if [[ "${SANITIZE_SKIP_LOAD:-}" != 1 && -x "$ASAN_DIR/bench/streams/stream_bench" ]]; then
      t1=$(now)
      # A small quarantine, so that the memory figures show what the server holds rather than
      # what ASan keeps back to catch late uses.
      (cd "$ROOT" && ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=8:thread_local_quarantine_size_kb=64" \
        "$ASAN_DIR/bench/streams/stream_bench") || status=1
      took "ASan+UBSan load test" "$t1"
    fi
  fi
fi

if [[ "$SKIP" != tsan && "$SKIP" != all ]]; then
  t0=$(now)
  configure "$TSAN_DIR" -DCMAKE_CXX_FLAGS="$CLANG_FLAGS -fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread"
  targets=()
  for t in $TSAN_TARGETS; do
    if ninja -C "$TSAN_DIR" -t query "$t" >/dev/null 2>&1; then targets+=("$t"); fi
  done
  if ((${#targets[@]} == 0)); then
    echo "sanitize.sh: none of the TSan targets exists in this build" >&2
    status=1
  else
    cmake --build "$TSAN_DIR" -j "$JOBS" --target "${targets[@]}" || status=1
    took "TSan build" "$t0"
    if [[ $status == 0 ]]; then
      t1=$(now)
      # Run the binaries themselves: one process each, so the TSan report names the binary.
      for t in "${targets[@]}"; do
        bin="$(find "$TSAN_DIR" -type f -name "$t" -perm -u+x | head -1)"
        [[ -n "$bin" ]] || { echo "sanitize.sh: $t was not built" >&2; status=1; continue; }
        echo "sanitize.sh: TSan $t"
        (cd "$(dirname "$bin")" && "$bin" --gtest_brief=1) || status=1
      done
      took "TSan tests" "$t1"
    fi
  fi
fi
exit $status
