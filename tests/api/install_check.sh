#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a host against it the usual way (pkg-config).
set -euo pipefail
build_dir=$1
source_dir=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name zel_conf_screencodec.pc | head -1)")
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs zel_conf_screencodec)
c++ -std=c++11 -Wall -Wextra -Werror "$source_dir/tests/api/host/host_check.cpp" $flags -o "$prefix/host"
libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir zel_conf_screencodec)
out=$(LD_LIBRARY_PATH=$libdir "$prefix/host")
echo "$out"
grep -q '^type 0:' <<<"$out"
