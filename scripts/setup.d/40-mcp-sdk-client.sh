#!/usr/bin/env bash
# The official MCP client (@modelcontextprotocol/sdk), with which a test drives `orvak mcp`
# from outside as an assistant would. Its package and lockfile live in tests/mcp/sdk_client;
# `npm ci` installs exactly the locked tree into third_party/mcp-sdk-client (no install
# scripts). Nothing is fetched when the tests run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
src="$root/tests/mcp/sdk_client"
dest="$root/third_party/mcp-sdk-client"
stamp="$dest/.installed"
want=$(cat "$src/package.json" "$src/package-lock.json" | sha256sum | cut -d' ' -f1)

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] \
   && [ -f "$dest/node_modules/@modelcontextprotocol/sdk/package.json" ]; then
  exit 0
fi

echo "setup: installing the MCP client for the MCP server tests"
rm -rf "$dest"
mkdir -p "$dest"
cp "$src/package.json" "$src/package-lock.json" "$dest/"
log="$dest/npm.log"
if ! (cd "$dest" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >"$log" 2>&1); then
  echo "setup: npm could not install the MCP client:" >&2
  sed 's/^/  /' "$log" >&2
  exit 1
fi
rm -f "$log"
echo "$want" > "$stamp"
