#!/usr/bin/env bash
# The front end's npm packages (Vite, React, TypeScript, vitest, happy-dom, the translation
# runtime, toasts, icons and the two font packages), installed from the committed lock file into
# the ignored third_party/frontend and reached by the workspace through frontend/node_modules (a
# link). `npm ci` runs again only when the lock file or package.json changed: a stamp holds their
# hash. The pages' font files and licences are copied from the font packages into the ignored
# frontend/public/fonts under the names the pages load them by.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
src="$root/frontend"
dest="$root/third_party/frontend"
stamp="$dest/.installed"

# Debian 12 ships Node 18.20; the pinned tools run on Node 18 and 20, not below 18.
if ! command -v node >/dev/null 2>&1; then
  echo "setup: the front end needs Node.js 18 or later, and no node is on PATH" >&2
  exit 1
fi
version=$(node -p 'process.versions.node')
if [ "${version%%.*}" -lt 18 ]; then
  echo "setup: the front end needs Node.js 18 or later; this node is $version" >&2
  exit 1
fi

want=$(cat "$src/package.json" "$src/package-lock.json" | sha256sum | cut -d' ' -f1)

link_workspace() {
  # A link, not a copy: the workspace resolves its packages through frontend/node_modules.
  if [ "$(readlink "$src/node_modules" 2>/dev/null)" != "../third_party/frontend/node_modules" ]; then
    rm -rf "$src/node_modules"
    ln -s ../third_party/frontend/node_modules "$src/node_modules"
  fi
}

copy_fonts() {
  local modules="$dest/node_modules" fonts="$src/public/fonts"
  local montserrat="$modules/@fontsource-variable/montserrat" serif="$modules/@fontsource/instrument-serif"
  mkdir -p "$fonts"
  local pair from to
  for pair in \
    "$montserrat/files/montserrat-latin-wght-normal.woff2:Montserrat-Variable.woff2" \
    "$montserrat/files/montserrat-latin-wght-italic.woff2:Montserrat-Italic-Variable.woff2" \
    "$montserrat/LICENSE:OFL.txt" \
    "$serif/files/instrument-serif-latin-400-normal.woff2:InstrumentSerif-Regular.woff2" \
    "$serif/LICENSE:OFL-InstrumentSerif.txt"; do
    from=${pair%%:*}
    to="$fonts/${pair##*:}"
    # Unchanged files keep their time, so the pages are not rebuilt for nothing.
    cmp -s "$from" "$to" || cp "$from" "$to"
  done
}

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -d "$dest/node_modules/vite" ]; then
  link_workspace
  copy_fonts
  exit 0
fi

echo "setup: installing the front end's npm packages (npm ci)"
mkdir -p "$dest"
rm -f "$stamp"
cp "$src/package.json" "$src/package-lock.json" "$dest/"
log="$dest/npm-ci.log"
if ! (cd "$dest" && npm ci --no-audit --no-fund --loglevel=error) >"$log" 2>&1; then
  echo "setup: npm ci for the front end failed:" >&2
  cat "$log" >&2
  exit 1
fi
rm -f "$log"
link_workspace
copy_fonts
echo "$want" > "$stamp"
