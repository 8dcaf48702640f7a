// Feeds video packets to our decoder layer over an upstream OpenH264 built from source, with or without our access-unit check in front.
//
//   openh264_check direct  FILE W H   every packet straight to the layer
//   openh264_check checked FILE W H   only what the access-unit check accepts
//
// FILE holds packets as 32-bit little-endian lengths, each followed by the
// packet (5 header bytes, then the bitstream); W x H is the screen, whose even
// part the pictures must have. Prints one line per packet and a summary line:
// "packets N accepted A refused R pictures P".
#include "platform/h264/avc_unit_check.h"
#include "platform/ikp264d.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<std::vector<uint8_t>> ReadPackets(const char* path) {
    std::vector<std::vector<uint8_t>> packets;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return packets;
    uint8_t len[4];
    while (std::fread(len, 1, 4, f) == 4) {
        const uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | uint32_t{len[3]} << 24;
        if (n > (1u << 24)) break;
        std::vector<uint8_t> p(n);
        if (std::fread(p.data(), 1, n, f) != n) break;
        packets.push_back(std::move(p));
    }
    std::fclose(f);
    return packets;
}

void* Malloc(uint64_t, uint32_t size) { return size ? std::malloc(size) : nullptr; }
void Free(uint64_t, void* p) { std::free(p); }

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (std::strcmp(argv[1], "direct") != 0 && std::strcmp(argv[1], "checked") != 0)) {
        std::fprintf(stderr, "usage: %s direct|checked FILE WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    const bool checked = std::strcmp(argv[1], "checked") == 0;
    const auto packets = ReadPackets(argv[2]);
    if (packets.empty()) {
        std::fprintf(stderr, "no packets in %s\n", argv[2]);
        return 2;
    }
    const uint32_t width = static_cast<uint32_t>(std::atoi(argv[3])) & ~1u;
    const uint32_t height = static_cast<uint32_t>(std::atoi(argv[4])) & ~1u;

    IKP264D_CreateParam create{};
    create.pfMalloc = &Malloc;
    create.pfFree = &Free;
    void* decoder = nullptr;
    if (IKP264D_Create(&decoder, &create) != 0) return 3;
    zel::avc::UnitCheck check;
    check.Reset(width, height);

    int accepted = 0, refused = 0, pictures = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto& p = packets[i];
        const uint8_t* stream = p.data() + (p.size() >= 5 ? 5 : p.size());
        const uint32_t size = static_cast<uint32_t>(p.size() >= 5 ? p.size() - 5 : 0);
        if (checked) {
            const zel::avc::UnitCheck::Verdict v = check.Check(stream, size);
            if (!v.accepted) {
                ++refused;
                std::printf("packet %zu: refused: %s\n", i, v.reason ? v.reason : "(no reason)");
                continue;
            }
        }
        ++accepted;
        // The layer's first call with the whole unit, as the adapter makes it.
        IKP264D_InArgs in{stream, size, 0};
        IKP264D_OutArgs out;
        std::memset(&out, 0, sizeof out);
        const int32_t ret = IKP264D_Decode(decoder, &in, &out);
        if (ret == 0 && out.bFrame == 1) ++pictures;
        if (checked && ret != 0 && ret != IKP264D_NO_PICTURE) check.RequireKey();
        std::printf("packet %zu: decoded: result 0x%08x, picture %d (%d x %d)\n", i, static_cast<unsigned>(ret),
                    out.bFrame, out.Width, out.Height);
    }
    IKP264D_Delete(decoder);
    std::printf("packets %zu accepted %d refused %d pictures %d\n", packets.size(), accepted, refused, pictures);
    return 0;
}
