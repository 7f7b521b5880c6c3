#!/usr/bin/env bash
# Builds the web client for the desktop shell into web/dist-desktop, or OUT_DIR.
# Usage: build-desktop.sh DEFAULT_SERVER [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")"

default_server="${1:-}"
out_dir="${2:-dist-desktop}"

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
  npm ci --no-audit --no-fund
  touch node_modules
fi

rm -rf "$out_dir"
VITE_DEFAULT_SERVER="$default_server" npx --no-install vite build --mode desktop --logLevel warn \
  --outDir "$out_dir" --emptyOutDir

# The shell serves these files under a policy that allows no inline script.
html="$out_dir/index.html"
scripts=$(grep -o '<script[^>]*>' "$html" | wc -l)
module_scripts=$(grep -oE '<script type="module"[^>]* src="\./assets/[^"]+\.js"' "$html" | wc -l)
styles=$(grep -oE '<link rel="stylesheet"[^>]* href="\./assets/[^"]+\.css"' "$html" | wc -l)
if [ "$scripts" != 1 ] || [ "$module_scripts" != 1 ] || [ "$styles" != 1 ] \
   || grep -qiE '<style|[[:space:]]on[a-z]+=|javascript:' "$html"; then
  echo "build-desktop.sh: $html must load exactly one module script and one stylesheet from ./assets and inline nothing" >&2
  cat "$html" >&2
  exit 1
fi
