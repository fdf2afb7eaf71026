#!/usr/bin/env bash
# Browser tests: Chromium drives the real page served by Tavrin's browser mode against
# the Kubernetes API simulator. Usage: scripts/browser-test.sh BUILD_DIR
# Skips (exit 0, one line) while BUILD_DIR/main/tavrin is not built.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath -m "${1:-build}")
if [ ! -x "$BUILD/main/tavrin" ]; then
  echo "browser-test: skipped: $BUILD/main/tavrin is not built"
  exit 0
fi
cd frontend
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund
fi
exec node e2e/run.mjs "$BUILD"
