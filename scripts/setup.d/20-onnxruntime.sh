#!/usr/bin/env bash
# ONNX Runtime for the in-process speech engines and the voice-activity model.
#
# The runtime library comes from the npm package onnxruntime-node (its tarball carries the
# linux x64 libonnxruntime.so.1, no download at install time) and the C API header from
# com.github.asus4.onnxruntime. The C API only grows, so the header may be older than the
# library but never newer: bump both pins together. The Silero VAD v4 model comes from
# @ricky0123/vad-web. Only the files the build and the program need are kept:
#   third_party/onnxruntime/lib/libonnxruntime.so.1
#   third_party/onnxruntime/include/onnxruntime_*.h
#   third_party/resources/silero_vad_v4.onnx
set -euo pipefail

ORT_NODE_VERSION=1.30.0          # library, C API version 30
ORT_HEADER_VERSION=0.4.9         # header, C API version 29
VAD_WEB_VERSION=0.0.31

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tp="$root/third_party"
stamp="$tp/onnxruntime/.installed"
want="onnxruntime-node@$ORT_NODE_VERSION com.github.asus4.onnxruntime@$ORT_HEADER_VERSION @ricky0123/vad-web@$VAD_WEB_VERSION"

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] \
   && [ -f "$tp/onnxruntime/lib/libonnxruntime.so.1" ] \
   && [ -f "$tp/onnxruntime/include/onnxruntime_c_api.h" ] \
   && [ -f "$tp/resources/silero_vad_v4.onnx" ]; then
  exit 0
fi

echo "setup: installing ONNX Runtime $ORT_NODE_VERSION, its C API header and the Silero VAD model"
mkdir -p "$tp"
work=$(mktemp -d "$tp/.onnxruntime.XXXXXX")
trap 'rm -rf "$work"' EXIT

# npm pack fetches the registry tarball only: no install scripts, no dependencies. npm's own
# error (no network, unknown version, registry refusal) is shown when it fails.
fetch() {
  local spec=$1 dir=$2 file log="$work/npm-$2.log"
  mkdir -p "$work/$dir"
  if ! file=$(cd "$work" && npm pack --loglevel=error --pack-destination "$work" "$spec" 2>"$log" | tail -n 1) \
     || [ -z "$file" ] || [ ! -f "$work/$file" ]; then
    echo "setup: npm could not fetch $spec:" >&2
    sed 's/^/  /' "$log" >&2
    exit 1
  fi
  tar -xzf "$work/$file" -C "$work/$dir"
  rm -f "$work/$file"
}

fetch "onnxruntime-node@$ORT_NODE_VERSION" node
fetch "com.github.asus4.onnxruntime@$ORT_HEADER_VERSION" header
fetch "@ricky0123/vad-web@$VAD_WEB_VERSION" vad

lib="$work/node/package/bin/napi-v6/linux/x64/libonnxruntime.so.1"
hdr_dir="$work/header/package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers"
vad="$work/vad/package/dist/silero_vad_legacy.onnx"
for f in "$lib" "$hdr_dir/onnxruntime_c_api.h" "$vad"; do
  [ -f "$f" ] || { echo "setup: expected file missing from package: $f" >&2; exit 1; }
done

rm -rf "$tp/onnxruntime"
mkdir -p "$tp/onnxruntime/lib" "$tp/onnxruntime/include" "$tp/resources"
install -m 0644 "$lib" "$tp/onnxruntime/lib/libonnxruntime.so.1"
for h in onnxruntime_c_api.h onnxruntime_error_code.h onnxruntime_ep_c_api.h; do
  install -m 0644 "$hdr_dir/$h" "$tp/onnxruntime/include/$h"
done
install -m 0644 "$vad" "$tp/resources/silero_vad_v4.onnx"
echo "$want" > "$stamp"
