#!/usr/bin/env bash
# Installs what is missing, builds Tavrin and the simulator, starts the simulator with demo
# data and opens Tavrin on it. Without a display Tavrin runs in browser mode and prints its URL.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${TAVRIN_BUILD_DIR:-$ROOT/build-release}

bash scripts/setup.sh
if [ -f frontend/package.json ]; then (cd frontend && npm run build --silent); fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TEST_HOOKS=OFF >/dev/null
# Only what runs: the tests and benchmarks are scripts/test.sh's and bench/run's business.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
cmake --build "$BUILD" -j "$(nproc)" --target tavrin kube-sim

DEMO=$(mktemp -d /tmp/tavrin-demo.XXXXXX)
"$BUILD/tools/kube-sim/kube-sim" --port 0 --kubeconfig "$DEMO/kubeconfig" --log-rate 5 >"$DEMO/sim.log" 2>&1 &
SIM_PID=$!
trap 'kill $SIM_PID 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -s "$DEMO/kubeconfig" ] && break; sleep 0.1; done
echo "simulator: $(head -1 "$DEMO/sim.log"), kubeconfig: $DEMO/kubeconfig"

if [ ! -x "$BUILD/main/tavrin" ]; then
  echo "tavrin is not built yet; the simulator keeps running (Ctrl-C ends it)."
  wait $SIM_PID
  exit 0
fi
export KUBECONFIG="$DEMO/kubeconfig"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$BUILD/main/tavrin" "$@"
else
  echo "no display: starting Tavrin in browser mode"
  "$BUILD/main/tavrin" -serve "$@"
fi
