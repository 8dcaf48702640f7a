// Fuzz target: the classic encoder on changing screens with arbitrary moves, capacities and qualities.
//
// Input: geometry (fuzz_input.h, sides up to kEncodeMaxSide), then up to
// kEncodeFrames frames, each a chunk: key flag (1 byte), capacity (2 bytes:
// below 0x8000 that many bytes, else a share of the most a frame can take),
// quality (1 byte), the two move rectangles (4 signed 16-bit fields each),
// then bytes that are XORed into the screen from an offset (2 bytes), one in
// every `step` bytes (2 bytes).
// Checked: nothing is written past the capacity, the result is one the
// encoder may give, every frame reads strictly as whole records inside the
// screen (block scrolls whole blocks from rows inside it) with at most one
// move, first, and the classic decoder takes it.
//
// Screens and inputs are kept small for speed (every pixel loop is
// instrumented; classic_encode_fuzzer.options caps an input at 1 KB): 96 x 96
// still has three block rows and columns with partial blocks at the edges, a
// few bytes with a step touch many blocks, and four frames reach a key frame,
// difference frames and moves against a reference that has itself moved.
// Measured against 128 x 128 and 4 KB inputs over ten minutes each: 1.6 times
// the executions, the same edges of the classic encoder.
#include "api/ascodec.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/classic_frame_reader.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kEncodeMaxSide = 96;
constexpr uint32_t kEncodeFrames = 4;
constexpr uint8_t kGuard = 0xA7;
constexpr uint32_t kGuardBytes = 64;

int16_t S16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

// Exact small capacities, where a frame stops fitting, or a share of one
// that always holds a frame of the screen (twice its pixels and some).
uint32_t Capacity(uint32_t code, uint32_t screenBytes) {
    if (code < 0x8000) return code;
    const uint64_t most = uint64_t{screenBytes} * 2 + 4096;
    return static_cast<uint32_t>(most * (code - 0x8000 + 1) / 0x8000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::fuzz::Reader in(data, size);
    const zel::fuzz::Geometry g = zel::fuzz::ReadGeometry(in, kEncodeMaxSide);
    IEncode* enc = CreateAsEncoder(CDC_VER_CLASSIC);
    IDecode* dec = CreateAsDecoder(CDC_VER_CLASSIC);
    if (enc == nullptr || dec == nullptr) std::abort();
    if (enc->InitCodec(g.width, g.height, g.bitCount) != CDC_OK) std::abort();
    if (dec->InitDecode(g.width, g.height, g.width, g.height, g.bitCount) != CDC_OK) std::abort();
    // A caller's rows may be longer than the pixels need.
    const uint32_t stride = zel::fuzz::LineBytes(g) + (g.flags & 1) * 12;
    std::vector<uint8_t> screen(size_t{stride} * g.height, 0);
    zel::test::FrameRules rules;
    rules.moveFirstOnly = true;
    rules.screenWidth = g.width;
    rules.screenHeight = g.height;
    std::vector<zel::test::FrameRecord> records;
    std::string why;

    for (uint32_t i = 0; i < kEncodeFrames && in.Left() > 0; ++i) {
        const zel::fuzz::Chunk c = zel::fuzz::ReadChunk(in);
        zel::fuzz::Reader frame(c.p.get(), c.n);
        const int key = frame.U8() & 1;
        const uint32_t capacity = Capacity(frame.U16(), zel::fuzz::LineBytes(g) * g.height);
        const int quality = static_cast<int>(frame.U8());
        uint8_t rects[16];
        for (uint8_t& b : rects) b = static_cast<uint8_t>(frame.U8());
        BmpRect dst{S16(rects), S16(rects + 2), S16(rects + 4), S16(rects + 6)};
        BmpRect src{S16(rects + 8), S16(rects + 10), S16(rects + 12), S16(rects + 14)};
        // Changed bytes from an offset, one in every `step`: a few bytes can touch many blocks.
        size_t at = frame.U16() * size_t{7} % screen.size();
        const size_t step = 1 + frame.U16() % (size_t{stride} * 2);
        while (frame.Left() > 0) {
            screen[at] ^= static_cast<uint8_t>(frame.U8());
            at = (at + step) % screen.size();
        }

        // Not cleared: the encoder must not need it to be, and only the guard is read back unwritten.
        std::unique_ptr<uint8_t[]> out(new uint8_t[size_t{capacity} + kGuardBytes]);
        std::memset(out.get() + capacity, kGuard, kGuardBytes);
        uint32_t n = capacity;
        BmpData bmp{screen.data(), stride, g.width, g.height, g.bitCount};
        const int32_t ret = enc->EncodeData(&bmp, key, out.get(), &n, &dst, &src, quality);
        for (uint32_t k = 0; k < kGuardBytes; ++k)
            if (out[capacity + k] != kGuard) std::abort();
        if (ret == CDC_ERR_NO_CHANGE || ret == CDC_ERR_BUFFER_TOO_SMALL) {
            if (n != 0) std::abort();
            continue;
        }
        if (ret != CDC_OK && ret != CDC_ERR_ZIB_FAILD) std::abort();
        if (n > capacity || !zel::test::ReadFrame(out.get(), n, &records, &why, rules)) std::abort();
        if (n == 0) continue;
        // Exactly the frame's bytes, so that a decoder reading past them is caught.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
        std::memcpy(exact.get(), out.get(), n);
        BmpData shown{};
        if (dec->DecodeData(exact.get(), n, &shown) != CDC_OK) std::abort();
    }
    DestroyAsEncoder(enc);
    DestroyAsDecoder(dec);
    return 0;
}
