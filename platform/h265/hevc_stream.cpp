// Reading of an SPS up to its picture format, with emulation prevention bytes skipped on the way.
#include "platform/h265/hevc_stream.h"

namespace zel::hevc {
namespace {

// Bits of a NAL unit's payload, MSB first, skipping every 03 that follows 00 00.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // The next byte is loaded only when a bit of it is wanted, so the last bit of the data still
    // reads and only the one after it fails.
    bool Bit(uint32_t* bit) {
        if (m_bitsLeft == 0 && !LoadByte()) return false;
        --m_bitsLeft;
        *bit = (m_byte >> m_bitsLeft) & 1u;
        return true;
    }
    // With n = 0 the value is 0, which Ue needs for its one-bit code. A failed read leaves *value
    // alone, but the bits taken are gone.
    bool Bits(int n, uint32_t* value) {
        uint32_t v = 0;
        for (int k = 0; k < n; ++k) {
            uint32_t b;
            if (!Bit(&b)) return false;
            v = (v << 1) | b;
        }
        *value = v;
        return true;
    }
    bool Skip(int n) {
        uint32_t ignored;
        for (int k = 0; k < n; ++k)
            if (!Bit(&ignored)) return false;
        return true;
    }
    // ue(v), up to 2^32 - 2.
    bool Ue(uint32_t* value) {
        // Example: 00101 has two zeros before its 1, then the two bits 01, giving (1 << 2) - 1 + 1
        // = 4.
        int zeros = 0;
        for (;;) {
            uint32_t b;
            if (!Bit(&b)) return false;
            if (b) break;
            // With 31 zeros the largest result is 2^31 - 1 + 2^31 - 1 = 2^32 - 2, which still
            // fits; a 32nd zero is refused.
            if (++zeros > 31) return false;
        }
        uint32_t rest = 0;
        if (!Bits(zeros, &rest)) return false;
        *value = static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + rest);
        return true;
    }

private:
    bool LoadByte() {
        if (m_pos >= m_size) return false;
        // The run restarts after a dropped 03, so in 00 00 03 00 00 03 01 both 03 bytes go and the
        // payload is 00 00 00 00 01.
        if (m_zeros >= 2 && m_data[m_pos] == 3) {
            m_zeros = 0;
            if (++m_pos >= m_size) return false;
        }
        m_byte = m_data[m_pos++];
        m_zeros = m_byte == 0 ? m_zeros + 1 : 0;
        m_bitsLeft = 8;
        return true;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    // Zero bytes loaded in a row, kept between loads since a run can span several reads.
    int m_zeros = 0;
    uint32_t m_byte = 0;
    int m_bitsLeft = 0;
};

// profile_tier_level with its profile present, for maxSubLayersMinus1 sub-layers.
bool SkipProfileTierLevel(BitReader& r, uint32_t maxSubLayersMinus1) {
    // general profile space, tier, idc, 32 compatibility flags, 4 source
    // flags, 43 + 1 reserved or constraint bits, then the level.
    if (!r.Skip(2 + 1 + 5 + 32 + 4 + 43 + 1 + 8)) return false;
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        uint32_t p, l;
        if (!r.Bit(&p) || !r.Bit(&l)) return false;
        profilePresent[i] = p != 0;
        levelPresent[i] = l != 0;
    }
    // The flag pairs are padded to eight: two sub-layers give 4 flag bits and 12 skipped ones.
    // Without sub-layers there is neither flag nor padding.
    if (maxSubLayersMinus1 > 0 && !r.Skip(2 * static_cast<int>(8 - maxSubLayersMinus1))) return false;
    // A second loop is needed because all the flags come before the first sub-layer's data: 88
    // bits of profile, 8 of level.
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i] && !r.Skip(88)) return false;
        if (levelPresent[i] && !r.Skip(8)) return false;
    }
    return true;
}

} // namespace

bool ParseSps(const NalUnit& nal, SpsFormat* format) {
    // The size test also keeps nal.size - 2 below from wrapping.
    if (nal.type != kNalSps || nal.size < 2 || format == nullptr) return false;
    BitReader r(nal.data + 2, nal.size - 2);
    uint32_t vpsId, maxSubLayersMinus1, nesting;
    if (!r.Bits(4, &vpsId) || !r.Bits(3, &maxSubLayersMinus1) || !r.Bit(&nesting)) return false;
    // This bounds the flag arrays and the padding length in SkipProfileTierLevel.
    if (maxSubLayersMinus1 > 6) return false;
    if (!SkipProfileTierLevel(r, maxSubLayersMinus1)) return false;

    uint32_t spsId, chroma, width, height, window;
    if (!r.Ue(&spsId) || !r.Ue(&chroma)) return false;
    if (chroma > 3) return false;
    if (chroma == 3 && !r.Skip(1)) return false;  // separate_colour_plane_flag
    if (!r.Ue(&width) || !r.Ue(&height) || !r.Bit(&window)) return false;

    // The window is counted in chroma samples: two luma samples each way in 4:2:0.
    const uint64_t unitX = (chroma == 1 || chroma == 2) ? 2 : 1;
    const uint64_t unitY = chroma == 1 ? 2 : 1;
    uint32_t left = 0, right = 0, top = 0, bottom = 0;
    if (window && (!r.Ue(&left) || !r.Ue(&right) || !r.Ue(&top) || !r.Ue(&bottom))) return false;
    // Summed in 64 bits, as two offsets near 2^32 would wrap and pass the check below. Example:
    // 1088 coded lines in 4:2:0 with bottom = 4 lose 8 and show 1080.
    const uint64_t cropX = unitX * (uint64_t{left} + right);
    const uint64_t cropY = unitY * (uint64_t{top} + bottom);
    // Refuses a zero width or height too, and keeps the visible size at 1 or more.
    if (cropX >= width || cropY >= height) return false;

    uint32_t depthLuma, depthChroma;
    if (!r.Ue(&depthLuma) || !r.Ue(&depthChroma)) return false;
    if (depthLuma > 8 || depthChroma > 8) return false;  // the standard stops at 16 bits

    uint32_t pocLsbMinus4, orderingAll;
    if (!r.Ue(&pocLsbMinus4) || pocLsbMinus4 > 12 || !r.Bit(&orderingAll)) return false;
    // Without the flag only the highest sub-layer's set is in the stream, so the loop runs once.
    // The values are read just to get past them.
    for (uint32_t i = orderingAll ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        uint32_t buffering, reorder, latency;
        if (!r.Ue(&buffering) || !r.Ue(&reorder) || !r.Ue(&latency)) return false;
    }
    uint32_t minCbMinus3, diffCb, minTbMinus2, diffTb, depthInter, depthIntra;
    if (!r.Ue(&minCbMinus3) || !r.Ue(&diffCb) || !r.Ue(&minTbMinus2) || !r.Ue(&diffTb) || !r.Ue(&depthInter) ||
        !r.Ue(&depthIntra))
        return false;
    // Each minimum is tested before it is subtracted from 3, so the unsigned difference cannot
    // wrap.
    if (minCbMinus3 > 3 || diffCb > 3 - minCbMinus3 || minTbMinus2 > 3 || diffTb > 3 - minTbMinus2 ||
        depthInter > 4 || depthIntra > 4)
        return false;

    // Nothing is written before this point, so a refused SPS leaves *format as it was.
    format->chromaFormat = chroma;
    format->codedWidth = width;
    format->codedHeight = height;
    format->visibleWidth = static_cast<uint32_t>(width - cropX);
    format->visibleHeight = static_cast<uint32_t>(height - cropY);
    format->bitDepthLuma = depthLuma + 8;
    format->bitDepthChroma = depthChroma + 8;
    format->log2MinCb = minCbMinus3 + 3;
    format->log2Ctb = format->log2MinCb + diffCb;
    format->log2MinTb = minTbMinus2 + 2;
    format->log2MaxTb = format->log2MinTb + diffTb;
    format->depthInter = depthInter;
    format->depthIntra = depthIntra;
    return true;
}

// Expects values ParseSps accepted, which keep the shift small. The depth tests come after
// log2MinTb <= log2Ctb, or their unsigned differences could wrap. Example: CTB 64 and smallest
// transform 4 allow depths up to 6 - 2 = 4.
bool SpsSizesConsistent(const SpsFormat& f) {
    const uint32_t minCb = 1u << f.log2MinCb;
    return f.codedWidth % minCb == 0 && f.codedHeight % minCb == 0 && f.log2MinTb <= f.log2MinCb &&
           f.log2MaxTb <= (f.log2Ctb < 5 ? f.log2Ctb : 5) && f.log2MinTb <= f.log2Ctb &&
           f.depthInter <= f.log2Ctb - f.log2MinTb && f.depthIntra <= f.log2Ctb - f.log2MinTb;
}

} // namespace zel::hevc
