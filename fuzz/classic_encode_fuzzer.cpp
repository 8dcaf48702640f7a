// Fuzz target: the classic encoder on changing screens with arbitrary moves, capacities and qualities.
//
// Input: geometry (fuzz_input.h), then up to kMaxChunks frames, each a chunk:
// key flag (1 byte), capacity (2 bytes, scaled), quality (1 byte), the two
// move rectangles (4 signed 16-bit fields each), then bytes that are XORed
// into the screen from an offset (2 bytes). Checked: nothing is written past
// the capacity, the result is one the encoder may give, every frame parses
// into whole records inside the screen, and the classic decoder takes it.
#include "api/ascodec.h"
#include "fuzz/fuzz_input.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kGuard = 0xA7;
constexpr uint32_t kGuardBytes = 64;

int16_t S16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

// Every record whole, of a written type, and inside the screen.
bool FrameIsSound(const uint8_t* f, uint32_t n, uint32_t w, uint32_t h) {
    uint32_t pos = 0;
    while (pos < n) {
        const uint8_t type = f[pos];
        if (type == 3) {
            if (n - pos < 13 || pos != 0) return false;  // at most one move, always first
            const int l = S16(f + pos + 1), t = S16(f + pos + 3), rw = S16(f + pos + 5), rh = S16(f + pos + 7);
            const int sl = S16(f + pos + 9), st = S16(f + pos + 11);
            if (rw <= 0 || rh <= 0 || l < 0 || t < 0 || sl < 0 || st < 0) return false;
            if (uint32_t(l + rw) > w || uint32_t(sl + rw) > w || uint32_t(t + rh) > h || uint32_t(st + rh) > h)
                return false;
            pos += 13;
        } else if (type == 1 || type == 2) {
            if (n - pos < 17) return false;
            const int l = S16(f + pos + 1), t = S16(f + pos + 3), rw = S16(f + pos + 5), rh = S16(f + pos + 7);
            uint32_t size = 0;
            std::memcpy(&size, f + pos + 13, 4);
            if (rw <= 0 || rh <= 0 || l < 0 || t < 0 || uint32_t(l + rw) > w || uint32_t(t + rh) > h) return false;
            pos += 17;
            if (size > n - pos) return false;
            pos += size;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::fuzz::Reader in(data, size);
    const zel::fuzz::Geometry g = zel::fuzz::ReadGeometry(in);
    IEncode* enc = CreateAsEncoder(CDC_VER_CLASSIC);
    IDecode* dec = CreateAsDecoder(CDC_VER_CLASSIC);
    if (enc == nullptr || dec == nullptr) std::abort();
    if (enc->InitCodec(g.width, g.height, g.bitCount) != CDC_OK) std::abort();
    if (dec->InitDecode(g.width, g.height, g.width, g.height, g.bitCount) != CDC_OK) std::abort();
    const uint32_t stride = (g.width * g.bitCount + 31) / 32 * 4 + (g.flags & 1) * 12;
    std::vector<uint8_t> screen(size_t{stride} * g.height, 0);

    for (uint32_t i = 0; i < zel::fuzz::kMaxChunks && in.Left() > 0; ++i) {
        const zel::fuzz::Chunk c = zel::fuzz::ReadChunk(in);
        zel::fuzz::Reader frame(c.p.get(), c.n);
        const int key = frame.U8() & 1;
        const uint32_t capacity = frame.U16() * 8;
        const int quality = static_cast<int>(frame.U8());
        uint8_t rects[16];
        for (uint8_t& b : rects) b = static_cast<uint8_t>(frame.U8());
        BmpRect dst{S16(rects), S16(rects + 2), S16(rects + 4), S16(rects + 6)};
        BmpRect src{S16(rects + 8), S16(rects + 10), S16(rects + 12), S16(rects + 14)};
        size_t at = frame.U16() * size_t{7} % screen.size();
        while (frame.Left() > 0) {
            screen[at] ^= static_cast<uint8_t>(frame.U8());
            at = (at + 1) % screen.size();
        }

        std::vector<uint8_t> out(size_t{capacity} + kGuardBytes, kGuard);
        uint32_t n = capacity;
        BmpData bmp{screen.data(), stride, g.width, g.height, g.bitCount};
        const int32_t ret = enc->EncodeData(&bmp, key, out.data(), &n, &dst, &src, quality);
        for (uint32_t k = capacity; k < out.size(); ++k)
            if (out[k] != kGuard) std::abort();
        if (ret == CDC_ERR_NO_CHANGE || ret == CDC_ERR_BUFFER_TOO_SMALL) {
            if (n != 0) std::abort();
            continue;
        }
        if (ret != CDC_OK && ret != CDC_ERR_ZIB_FAILD) std::abort();
        if (n > capacity || !FrameIsSound(out.data(), n, g.width, g.height)) std::abort();
        if (n == 0) continue;
        // Exactly the frame's bytes, so that a decoder reading past them is caught.
        std::vector<uint8_t> exact(out.begin(), out.begin() + n);
        BmpData shown{};
        if (dec->DecodeData(exact.data(), n, &shown) != CDC_OK) std::abort();
    }
    DestroyAsEncoder(enc);
    DestroyAsDecoder(dec);
    return 0;
}
