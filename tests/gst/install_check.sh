#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that GStreamer's own tools find the plugin there and run it.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
plugin=$(find "$prefix" -name libgstzsc.so | head -1)
[ -n "$plugin" ] || { echo "libgstzsc.so was not installed"; exit 1; }
plugin_dir=$(dirname "$plugin")
[ "$(basename "$plugin_dir")" = gstreamer-1.0 ] || { echo "installed into $plugin_dir"; exit 1; }
# The plugin finds the installed library beside its folder, with no search path set.
deps=$(ldd "$plugin")
grep -q "libzel_conf_screencodec.so.2 => $prefix/" <<<"$deps" || { echo "$deps"; exit 1; }

export GST_PLUGIN_PATH=$plugin_dir GST_REGISTRY=$prefix/registry.bin
enc=$(gst-inspect-1.0 zscenc)
dec=$(gst-inspect-1.0 zscdec)
grep -q "Filename *$plugin" <<<"$enc"
for text in 'codec  *: Codec family' 'quality  *: JPEG quality' 'key-interval  *: Pictures from one key frame' \
            'application/x-zsc' 'video/x-h264' 'video/x-h265'; do
  grep -q -- "$text" <<<"$enc" || { echo "gst-inspect-1.0 zscenc does not show: $text"; exit 1; }
done
grep -q 'Codec/Decoder/Video' <<<"$dec"
timeout 60 gst-launch-1.0 -q videotestsrc num-buffers=10 ! video/x-raw,format=BGRx,width=160,height=120 ! \
  zscenc ! zscdec ! video/x-raw,format=BGRx,width=160,height=120 ! fakesink
echo "plugin installed and working: $plugin"
