#!/bin/sh
# Runs a window test on a virtual display when there is no display; without xvfb-run the
# program runs as is and its window tests skip themselves (or fail when CI=true).
case "$*" in *--gtest_list_tests*) exec "$@" ;; esac
if [ -n "$DISPLAY" ] || ! command -v xvfb-run >/dev/null 2>&1; then exec "$@"; fi
export WEBKIT_DISABLE_COMPOSITING_MODE=1
exec xvfb-run -a -s '-screen 0 1280x900x24' "$@"
