#!/usr/bin/env bash
# Builds upstream OpenH264 2.6.0's decoder from third_party/ under AddressSanitizer, links our decoder layer
# and access-unit check over it, and shows that the packets which overflow its heap never reach it once
# checked: straight to the layer they must still overflow it (so this test sees the fault it guards
# against), through the check every one is refused, and our encoder's own stream still decodes.
#
#   openh264_fixture.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
archive=$src/third_party/openh264-2.6.0.tar.gz
tree=$work/openh264-2.6.0
cxx=${CXX:-g++}
mkdir -p "$work"

# The archive is the one pinned in third_party/SHA256SUMS, or nothing is built from it.
(cd "$src/third_party" && grep ' openh264-2.6.0.tar.gz$' SHA256SUMS | sha256sum --check --status) ||
  { echo "openh264-2.6.0.tar.gz does not match third_party/SHA256SUMS" >&2; exit 1; }

if [ ! -f "$tree/libdecoder.a" ] || [ "$archive" -nt "$tree/libdecoder.a" ]; then
  rm -rf "$tree"
  tar -xzf "$archive" -C "$work"
  # The decoder and its common code only; C paths without assembly (nasm is not needed), with ASan.
  make -C "$tree" -j "${ZEL_JOBS:-2}" BUILDTYPE=Release USE_ASM=No USE_ASAN=Yes libdecoder.a libcommon.a \
    >"$work/openh264-build.log" 2>&1 || { tail -30 "$work/openh264-build.log"; exit 1; }
fi

driver=$work/openh264_check
"$cxx" -std=c++20 -O1 -g -fsanitize=address -fno-omit-frame-pointer -I"$src" -I"$tree/codec/api" \
  "$src/tests/upstream/openh264_check.cpp" "$src/platform/h264/ikp264d_openh264.cpp" \
  "$src/platform/h264/avc_unit_check.cpp" "$src/platform/h264/avc_stream.cpp" "$src/base/rbsp_reader.cpp" \
  "$tree/libdecoder.a" "$tree/libcommon.a" -lpthread -o "$driver"

# Each variant with the screen its viewer is set up for: the stored packets (screen 17 x 16), and the
# same units without their junk and header faults, once for that screen and once for the 64 x 48 their SPS
# declares, so that the check must refuse them for what they are and not only for their size.
variants=("$src/tests/unitcheck/data/h264_two_packet_overflow.pk 17 16"
          "$src/tests/upstream/data/h264_two_packet_overflow_clean.pk 17 16"
          "$src/tests/upstream/data/h264_two_packet_overflow_clean.pk 64 48")
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:exitcode=66
status=0
for variant in "${variants[@]}"; do
  read -r f w h <<<"$variant"
  name="$(basename "$f") at ${w}x$h"
  # Unchecked, the library must still be the faulty one: otherwise this test proves nothing.
  if "$driver" direct "$f" "$w" "$h" >"$work/out.direct" 2>&1; then
    echo "FAIL $name: reached the library unchecked without a fault; is this the upstream decoder?"; status=1
  elif ! grep -q 'heap-buffer-overflow' "$work/out.direct"; then
    echo "FAIL $name: unchecked run failed without the known overflow:"; tail -20 "$work/out.direct"; status=1
  else
    echo "ok   $name: unchecked, OpenH264 2.6.0 overflows its heap (as expected)"
  fi
  # Checked, nothing reaches it.
  if ! "$driver" checked "$f" "$w" "$h" >"$work/out.checked" 2>&1; then
    echo "FAIL $name: checked run failed:"; cat "$work/out.checked"; status=1
  elif ! grep -q '^packets 2 accepted 0 refused 2 pictures 0$' "$work/out.checked"; then
    echo "FAIL $name: a packet passed the check:"; cat "$work/out.checked"; status=1
  else
    echo "ok   $name: checked, both packets refused before the library:"; sed 's/^/       /' "$work/out.checked"
  fi
done

# Our own encoder's packets pass the check and decode to a picture each.
stream=$src/tests/upstream/data/h264_96x64.pk
if "$driver" checked "$stream" 96 64 >"$work/stream.out" 2>&1 &&
   grep -q '^packets 6 accepted 6 refused 0 pictures 6$' "$work/stream.out"; then
  echo "ok   h264_96x64.pk: every packet accepted and decoded by OpenH264 2.6.0"
else
  echo "FAIL h264_96x64.pk:"; cat "$work/stream.out"; status=1
fi
exit $status
