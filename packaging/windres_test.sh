#!/bin/sh
# Compiles the Windows resource script as the Windows build would, and checks the result.
#   windres_test.sh <folder with tavrin.rc, tavrin.manifest and tavrin.ico> <scratch folder>
set -eu
WINDRES=x86_64-w64-mingw32-windres
if ! command -v "$WINDRES" >/dev/null 2>&1; then
  if [ "${CI:-}" = "true" ]; then echo "windres missing in CI"; exit 1; fi
  echo "skipped: $WINDRES not installed"; exit 0
fi
src=$1; out=$2
mkdir -p "$out"
# windres preprocesses with the MinGW compiler; without it the host's cpp does the same job.
set --
if ! command -v x86_64-w64-mingw32-gcc >/dev/null 2>&1; then set -- --preprocessor=cpp; fi
"$WINDRES" "$@" -I "$src" -i "$src/tavrin.rc" -O coff -o "$out/tavrin.res.o"
"$WINDRES" "$@" -I "$src" -i "$src/tavrin.rc" -O rc -o "$out/tavrin.decompiled.rc"
# Version record, manifest and the six icon images must all be in the compiled resources.
for want in 'FILEVERSION 1, 0, 0, 0' 'PRODUCTVERSION 1, 0, 0, 0' '"FileVersion", "1.0.0.0"' '"ProductVersion", "1.0.0"' '"CompanyName", "Tavrin"' '"FileDescription", "Tavrin"' \
            '"ProductName", "Tavrin"' 'permonitorv2' 'asInvoker' 'Microsoft.Windows.Common-Controls'; do
  if ! grep -q -- "$want" "$out/tavrin.decompiled.rc"; then echo "missing in resources: $want"; exit 1; fi
done
icons=$(grep -c 'RT_ICON \*/' "$out/tavrin.decompiled.rc" || true)
if [ "$icons" != 6 ]; then echo "expected 6 icon images, found $icons"; exit 1; fi
if ! grep -q 'RT_MANIFEST' "$out/tavrin.decompiled.rc"; then echo "no manifest resource"; exit 1; fi
echo "resources compiled: $icons icon images, version record and manifest"
