#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds hosts against it the two usual ways: pkg-config and the CMake package.
set -euo pipefail
build_dir=$1
source_dir=$2
cmake=${3:-cmake}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null

# The README's host: it shares a few frames and shows them, and says so.
host=$source_dir/examples/host.cpp
check_host() { grep -q 'frame 7: update' <<<"$1" || { echo "the host did not show its frames" >&2; exit 1; }; }

# pkg-config: the README's host and the one that creates a codec of every type code.
pcdir=$(dirname "$(find "$prefix" -name zel_conf_screencodec.pc | head -1)")
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs zel_conf_screencodec)
libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir zel_conf_screencodec)
c++ -std=c++11 -Wall -Wextra -Werror "$host" $flags -o "$prefix/readme_host_pc"
check_host "$(LD_LIBRARY_PATH=$libdir "$prefix/readme_host_pc")"
c++ -std=c++11 -Wall -Wextra -Werror "$source_dir/tests/api/host/host_check.cpp" $flags -o "$prefix/host"
out=$(LD_LIBRARY_PATH=$libdir "$prefix/host")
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
# The imported library's folder is in the build tree's run path: no LD_LIBRARY_PATH.
check_host "$("$prefix/cmake_host/build/readme_host")"
echo "the README's host built and run through pkg-config and through the CMake package"
