#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds hosts against it the two usual ways: pkg-config and the CMake package.
set -euo pipefail
build_dir=$1
source_dir=$2
cmake=${3:-cmake}
zsc_installed=${4:-0}  # 1 when the build installs zsc
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null

# The README's host: it shares a few frames and shows them, and says so.
host=$source_dir/examples/host.cpp
check_host() { grep -q 'frame 7: update' <<<"$1" || { echo "the host did not show its frames" >&2; exit 1; }; }

# Nothing here may find the library through the environment: each program finds it through its run path.
unset LD_LIBRARY_PATH

# pkg-config: the README's host and the one that creates a codec of every type code, each with the run path
# the README advises for a prefix outside the loader's path.
pcdir=$(dirname "$(find "$prefix" -name zel_conf_screencodec.pc | head -1)")
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs zel_conf_screencodec)
libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir zel_conf_screencodec)
c++ -std=c++11 -Wall -Wextra -Werror "$host" $flags -Wl,-rpath,"$libdir" -o "$prefix/readme_host_pc"
check_host "$("$prefix/readme_host_pc")"
c++ -std=c++11 -Wall -Wextra -Werror "$source_dir/tests/api/host/host_check.cpp" $flags -Wl,-rpath,"$libdir" \
    -o "$prefix/host"
out=$("$prefix/host")
echo "$out"
grep -q '^type 0:' <<<"$out"

# The CMake package: find_package and the imported target, nothing else.
mkdir "$prefix/cmake_host"
cp "$host" "$prefix/cmake_host/host.cpp"
cat > "$prefix/cmake_host/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(readme_host CXX)
find_package(zel_conf_screencodec 2 CONFIG REQUIRED)
add_executable(readme_host host.cpp)
set_target_properties(readme_host PROPERTIES CXX_STANDARD 11 CXX_EXTENSIONS OFF)
target_compile_options(readme_host PRIVATE -Wall -Wextra -Werror)
target_link_libraries(readme_host PRIVATE zel_conf_screencodec::zel_conf_screencodec)
CMAKE
"$cmake" -S "$prefix/cmake_host" -B "$prefix/cmake_host/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
"$cmake" --build "$prefix/cmake_host/build" >/dev/null
# The imported library's folder is in the build tree's run path.
check_host "$("$prefix/cmake_host/build/readme_host")"
echo "the README's host built and run through pkg-config and through the CMake package"

# The installed zsc finds the installed library from its own place (a run path relative to itself), so the
# prefix works even when moved.
if [ "$zsc_installed" = 1 ]; then
  zsc=$prefix/bin/zsc
  [ -x "$zsc" ] || { echo "zsc was not installed into $prefix/bin" >&2; exit 1; }
  readelf -d "$zsc" | grep -q 'R.*PATH.*\$ORIGIN/\.\./lib' || { readelf -d "$zsc" >&2; exit 1; }
  moved=$(mktemp -d)
  trap 'rm -rf "$prefix" "$moved"' EXIT
  cp -a "$prefix/." "$moved/"
  for tree in "$prefix" "$moved"; do
    deps=$(ldd "$tree/bin/zsc")
    grep -q "libzel_conf_screencodec.so.2 => $tree/" <<<"$deps" || { echo "$deps" >&2; exit 1; }
    out=$("$tree/bin/zsc" codecs)
    grep -q '^classic' <<<"$out" || { echo "$out" >&2; exit 1; }
  done
  echo "the installed zsc runs from its prefix, and from a copy of it"
  # Its manual page beside it, with the version filled in, readable by man without warnings.
  page=$(find "$prefix/share/man" -name zsc.1 | head -1)
  [ -n "$page" ] || { echo "zsc.1 was not installed under $prefix/share/man" >&2; exit 1; }
  grep -q '^\.TH ZSC 1 .*zel_conf_screencodec [0-9]' "$page" || { head -3 "$page" >&2; exit 1; }
  if command -v groff >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$page" 2>&1)
    [ -z "$warnings" ] || { echo "$warnings" >&2; exit 1; }
    text=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou "$page" 2>/dev/null)  # plain text, no overstriking
    for part in NAME SYNOPSIS COMMANDS 'EXIT STATUS' demo encode decode inspect capture codecs --version --json \
                --overwrite --psnr --duration; do
      grep -q -- "$part" <<<"$text" || { echo "the manual page does not mention $part" >&2; exit 1; }
    done
  fi
fi
