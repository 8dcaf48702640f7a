// Test helper: a builder of small H.265 NAL units and Annex B packets, for fixtures of the access-unit check.
#ifndef ZEL_TESTS_UNITCHECK_HEVC_UNITS_H
#define ZEL_TESTS_UNITCHECK_HEVC_UNITS_H

#include "tests/unitcheck/bit_writer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zel::test::hevc {

using test::Bytes;

class BitWriter : public test::BitWriter {
public:
    // The two header bytes, then the escaped RBSP.
    Bytes Nal(int type, int temporalId = 0, int layerId = 0) const {
        return Escaped({uint8_t((type << 1) | (layerId >> 5)), uint8_t(((layerId & 31) << 3) | (temporalId + 1))});
    }
};

// Units behind 4-byte start codes.
inline Bytes Stream(const std::vector<Bytes>& nals) { return Packet(nals); }

inline void ProfileTierLevel(BitWriter& w) {
    w.Bits(0, 2);           // profile space
    w.Flag(false);          // tier
    w.Bits(1, 5);           // Main
    w.Bits(0x60000000, 32); // compatible with Main and Main 10
    w.Bits(0x9, 4);         // progressive, frame only
    w.Bits(0, 43);
    w.Bits(0, 1);
    w.Bits(186, 8);  // level 6.2
}

inline Bytes Vps(uint32_t id = 0) {
    BitWriter w;
    w.Bits(id, 4);
    w.Bits(3, 2);       // base layer internal and available
    w.Bits(0, 6);       // one layer
    w.Bits(0, 3);       // one sub-layer
    w.Flag(true);       // temporal id nesting
    w.Bits(0xffff, 16);
    ProfileTierLevel(w);
    w.Flag(true);  // ordering for all sub-layers
    w.Ue(1);       // two pictures buffered
    w.Ue(0);
    w.Ue(0);
    w.Bits(0, 6);  // max layer id
    w.Ue(0);       // one layer set
    w.Flag(false); // no timing
    w.Flag(false); // no extension
    w.TrailingBits();
    return w.Nal(32);
}

struct SpsParams {
    uint32_t id = 0;
    uint32_t vpsId = 0;
    uint32_t width = 64;  // visible, even
    uint32_t height = 48;
    uint32_t log2Ctb = 4;
    uint32_t chroma = 1;
    uint32_t bitDepth = 8;
    bool sao = false;
    bool rangeExtension = false;  // sps_range_extension_flag, with its fields all 0
};

// Coded sizes are whole 8 x 8 coding blocks; the window crops the rest.
inline uint32_t CodedSide(uint32_t visible) { return (visible + 7) & ~7u; }

inline Bytes Sps(const SpsParams& p) {
    BitWriter w;
    w.Bits(p.vpsId, 4);
    w.Bits(0, 3);
    w.Flag(true);
    ProfileTierLevel(w);
    w.Ue(p.id);
    w.Ue(p.chroma);
    if (p.chroma == 3) w.Flag(false);
    const uint32_t cw = CodedSide(p.width), ch = CodedSide(p.height);
    w.Ue(cw);
    w.Ue(ch);
    const bool window = cw != p.width || ch != p.height;
    w.Flag(window);
    if (window) {  // in chroma samples: two luma samples each
        w.Ue(0);
        w.Ue((cw - p.width) / 2);
        w.Ue(0);
        w.Ue((ch - p.height) / 2);
    }
    w.Ue(p.bitDepth - 8);
    w.Ue(p.bitDepth - 8);
    w.Ue(4);       // 8 bits of picture order count
    w.Flag(true);  // ordering for all sub-layers
    w.Ue(1);
    w.Ue(0);
    w.Ue(0);
    w.Ue(0);                                          // 8 x 8 coding blocks
    w.Ue(p.log2Ctb - 3);                              // up to the CTB
    w.Ue(0);                                          // 4 x 4 transforms
    w.Ue((p.log2Ctb < 5 ? p.log2Ctb : 5) - 2);        // up to the CTB or 32
    w.Ue(0);
    w.Ue(0);
    w.Flag(false);  // scaling lists
    w.Flag(false);  // AMP
    w.Flag(p.sao);
    w.Flag(false);  // PCM
    w.Ue(0);        // no reference picture sets in the SPS
    w.Flag(false);  // long-term pictures
    w.Flag(false);  // temporal MV prediction
    w.Flag(false);  // strong intra smoothing
    w.Flag(false);  // VUI
    w.Flag(p.rangeExtension);
    if (p.rangeExtension) {
        w.Bits(0x80, 8);  // the range extension alone
        w.Bits(0, 9);
    }
    w.TrailingBits();
    return w.Nal(33);
}

struct PpsParams {
    uint32_t id = 0;
    uint32_t spsId = 0;
    bool wavefronts = false;
    bool tiles = false;
    int32_t initQpMinus26 = 0;
    int32_t cuQpDeltaDepth = -1;  // diff_cu_qp_delta_depth, or no cu_qp_delta
};

inline Bytes Pps(const PpsParams& p) {
    BitWriter w;
    w.Ue(p.id);
    w.Ue(p.spsId);
    w.Flag(false);  // dependent slice segments
    w.Flag(false);  // output flag
    w.Bits(0, 3);   // extra slice header bits
    w.Flag(false);  // sign data hiding
    w.Flag(false);  // cabac_init_present_flag
    w.Ue(0);
    w.Ue(0);
    w.Se(p.initQpMinus26);
    w.Flag(false);  // constrained intra
    w.Flag(false);  // transform skip
    w.Flag(p.cuQpDeltaDepth >= 0);
    if (p.cuQpDeltaDepth >= 0) w.Ue(uint32_t(p.cuQpDeltaDepth));
    w.Se(0);
    w.Se(0);
    w.Flag(false);  // slice chroma QP offsets
    w.Flag(false);  // weighted prediction
    w.Flag(false);
    w.Flag(false);  // transquant bypass
    w.Flag(p.tiles);
    w.Flag(p.wavefronts);
    if (p.tiles) {
        w.Ue(1);  // two columns
        w.Ue(0);
        w.Flag(true);  // uniform
        w.Flag(false);
    }
    w.Flag(false);  // loop filter across slices
    w.Flag(false);  // deblocking control
    w.Flag(false);  // scaling lists
    w.Flag(false);  // list modification
    w.Ue(0);        // merge level 2
    w.Flag(false);  // header extension
    w.Flag(false);  // extension
    w.TrailingBits();
    return w.Nal(34);
}

struct SliceParams {
    int type = 19;  // IDR_W_RADL
    int temporalId = 0;
    bool first = true;
    uint32_t address = 0;
    uint32_t ppsId = 0;
    uint32_t sliceType = 2;  // I
    uint32_t entryPoints = 0;  // written when the PPS has wavefronts, each substream 2 bytes
    size_t dataBytes = 4;      // slice data after the entry points' substreams
};

inline uint32_t CeilLog2(uint64_t x) {
    uint32_t n = 0;
    while ((uint64_t{1} << n) < x) ++n;
    return n;
}

inline Bytes Slice(const SliceParams& s, const SpsParams& sps, const PpsParams& pps) {
    BitWriter w;
    w.Flag(s.first);
    if (s.type >= 16 && s.type <= 23) w.Flag(false);  // no_output_of_prior_pics_flag
    w.Ue(s.ppsId);
    const uint32_t ctb = 1u << sps.log2Ctb;
    const uint64_t ctbs = uint64_t{(CodedSide(sps.width) + ctb - 1) / ctb} * ((CodedSide(sps.height) + ctb - 1) / ctb);
    if (!s.first) w.Bits(s.address, int(CeilLog2(ctbs)));
    w.Ue(s.sliceType);
    if (s.type != 19 && s.type != 20) {
        w.Bits(1, 8);   // picture order count
        w.Flag(false);  // its own reference picture set:
        w.Ue(1);        // the picture before,
        w.Ue(0);
        w.Ue(0);
        w.Flag(true);   // used
    }
    if (sps.sao) {
        w.Flag(false);
        w.Flag(false);
    }
    if (s.sliceType != 2) {
        w.Flag(false);  // num_ref_idx_active_override_flag
        w.Ue(0);        // five merge candidates
    }
    w.Se(0);  // slice_qp_delta
    const uint32_t substreams = pps.wavefronts ? s.entryPoints : 0;
    if (pps.wavefronts || pps.tiles) {
        w.Ue(s.entryPoints);
        if (s.entryPoints > 0) {
            w.Ue(7);  // 8-bit offsets
            for (uint32_t i = 0; i < s.entryPoints; ++i) w.Bits(1, 8);
        }
    }
    w.TrailingBits();  // byte_alignment(): a one, then zeros up to the byte boundary
    // The data: the substreams the entry points mark, two bytes each, then the last one.
    for (size_t i = 0; i < size_t{substreams} * 2 + s.dataBytes; ++i) w.Byte(0x5a);
    return w.Nal(s.type, s.temporalId);
}

} // namespace zel::test::hevc

#endif // ZEL_TESTS_UNITCHECK_HEVC_UNITS_H
