// Test helper: a builder of H.264 NAL units and Annex B packets, for fixtures of the access-unit check.
#ifndef ZEL_TESTS_UNITCHECK_AVC_UNITS_H
#define ZEL_TESTS_UNITCHECK_AVC_UNITS_H

#include "tests/unitcheck/bit_writer.h"

#include <cstdint>
#include <vector>

namespace zel::test::avc {

using test::Bytes;
using test::Packet;

class BitWriter : public test::BitWriter {
public:
    // The header byte, then the escaped RBSP.
    Bytes Nal(uint8_t header) const { return Escaped({header}); }
};

inline uint8_t Header(int refIdc, int type) { return static_cast<uint8_t>(refIdc << 5 | type); }

// An SPS; Coded() sets the coded size in macroblocks and the cropping to a visible size.
struct SpsFields {
    uint32_t profile = 66;
    uint32_t constraints = 0xC0;  // Constrained Baseline, as our encoder writes
    uint32_t level = 40;
    uint64_t id = 0;
    uint64_t chromaFormat = 1;     // these five only in profile 100
    uint64_t bitDepthLumaMinus8 = 0;
    uint64_t bitDepthChromaMinus8 = 0;
    bool transformBypass = false;
    bool scalingMatrix = false;
    uint64_t log2MaxFrameNumMinus4 = 0;
    uint64_t pocType = 2;
    uint64_t log2MaxPocLsbMinus4 = 0;
    uint64_t pocCycle = 0;         // offset_for_ref_frame entries of type 1
    int64_t pocOffset = 2;         // each of them
    uint64_t maxRefFrames = 1;
    uint64_t widthMbsMinus1 = 3;   // 64 x 48
    uint64_t heightMbsMinus1 = 2;
    bool frameMbsOnly = true;
    bool cropping = false;
    uint64_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom, in pairs of samples
    bool vui = false;
    bool vuiSar = false;     // an extended sample aspect ratio
    int64_t vuiChromaLoc = -1;  // both fields; absent when negative
    bool vuiTiming = false;  // 50 ticks a second
    uint32_t vuiTick = 1;
    bool vuiHrd = false;     // one NAL HRD schedule
    bool vuiRestriction = false;
    uint64_t vuiReorder = 0;
    uint64_t vuiBuffering = 1;

    SpsFields& Coded(uint32_t width, uint32_t height) {
        const uint32_t mbsW = (width + 15) / 16, mbsH = (height + 15) / 16;
        widthMbsMinus1 = mbsW - 1;
        heightMbsMinus1 = mbsH - 1;
        cropping = mbsW * 16 != width || mbsH * 16 != height;
        crop[0] = crop[2] = 0;
        crop[1] = (mbsW * 16 - width) / 2;
        crop[3] = (mbsH * 16 - height) / 2;
        return *this;
    }
};

// Overscan and video signal absent; the rest as the fields say.
inline void Vui(BitWriter& w, const SpsFields& f) {
    w.Flag(f.vuiSar);
    if (f.vuiSar) {
        w.Bits(255, 8);  // Extended_SAR
        w.Bits(4, 16);
        w.Bits(3, 16);
    }
    w.Flag(false);  // overscan_info_present_flag
    w.Flag(false);  // video_signal_type_present_flag
    w.Flag(f.vuiChromaLoc >= 0);
    if (f.vuiChromaLoc >= 0) {
        w.Ue(uint64_t(f.vuiChromaLoc));
        w.Ue(uint64_t(f.vuiChromaLoc));
    }
    w.Flag(f.vuiTiming);
    if (f.vuiTiming) {
        w.Bits(f.vuiTick, 32);
        w.Bits(50, 32);
        w.Flag(true);  // fixed_frame_rate_flag
    }
    w.Flag(f.vuiHrd);
    if (f.vuiHrd) {
        w.Ue(0);            // cpb_cnt_minus1
        w.Bits(0x45, 8);    // bit rate and CPB size scales
        w.Ue(12499);        // bit_rate_value_minus1
        w.Ue(24999);        // cpb_size_value_minus1
        w.Flag(false);      // cbr_flag
        for (int k = 0; k < 4; ++k) w.Bits(23, 5);  // delay and offset lengths
    }
    w.Flag(false);                // vcl_hrd_parameters_present_flag
    if (f.vuiHrd) w.Flag(false);  // low_delay_hrd_flag
    w.Flag(false);                // pic_struct_present_flag
    w.Flag(f.vuiRestriction);
    if (f.vuiRestriction) {
        w.Flag(true);  // motion_vectors_over_pic_boundaries_flag
        w.Ue(2);       // max_bytes_per_pic_denom
        w.Ue(1);       // max_bits_per_mb_denom
        w.Ue(16);      // log2_max_mv_length_horizontal, as our encoder writes
        w.Ue(16);
        w.Ue(f.vuiReorder);
        w.Ue(f.vuiBuffering);
    }
}

inline Bytes Sps(const SpsFields& f) {
    BitWriter w;
    w.Bits(f.profile, 8);
    w.Bits(f.constraints, 8);
    w.Bits(f.level, 8);
    w.Ue(f.id);
    if (f.profile == 100) {
        w.Ue(f.chromaFormat);
        if (f.chromaFormat == 3) w.Flag(false);  // separate_colour_plane_flag
        w.Ue(f.bitDepthLumaMinus8);
        w.Ue(f.bitDepthChromaMinus8);
        w.Flag(f.transformBypass);
        w.Flag(f.scalingMatrix);
        if (f.scalingMatrix)
            for (int list = 0; list < 8; ++list) w.Flag(false);  // every list the fall-back one
    }
    w.Ue(f.log2MaxFrameNumMinus4);
    w.Ue(f.pocType);
    if (f.pocType == 0) w.Ue(f.log2MaxPocLsbMinus4);
    if (f.pocType == 1) {
        w.Flag(false);  // delta_pic_order_always_zero_flag
        w.Se(-1);       // offset_for_non_ref_pic
        w.Se(0);        // offset_for_top_to_bottom_field
        w.Ue(f.pocCycle);
        for (uint64_t k = 0; k < f.pocCycle; ++k) w.Se(f.pocOffset);
    }
    w.Ue(f.maxRefFrames);
    w.Flag(false);  // gaps_in_frame_num_value_allowed_flag
    w.Ue(f.widthMbsMinus1);
    w.Ue(f.heightMbsMinus1);
    w.Flag(f.frameMbsOnly);
    if (!f.frameMbsOnly) w.Flag(false);  // mb_adaptive_frame_field_flag
    w.Flag(true);                        // direct_8x8_inference_flag
    w.Flag(f.cropping);
    if (f.cropping)
        for (uint64_t c : f.crop) w.Ue(c);
    w.Flag(f.vui);
    if (f.vui) Vui(w, f);
    w.TrailingBits();
    return w.Nal(Header(3, 7));
}

struct PpsFields {
    uint64_t id = 0;
    uint64_t spsId = 0;
    uint64_t sliceGroupsMinus1 = 0;
    uint64_t refIdxL0Minus1 = 0;
    uint64_t refIdxL1Minus1 = 0;
    uint32_t weightedBipred = 0;
    int64_t qpMinus26 = 0;
    int64_t qsMinus26 = 0;
    int64_t chromaQpOffset = 0;
};

inline Bytes Pps(const PpsFields& f) {
    BitWriter w;
    w.Ue(f.id);
    w.Ue(f.spsId);
    w.Flag(false);  // entropy_coding_mode_flag
    w.Flag(false);  // bottom_field_pic_order_in_frame_present_flag
    w.Ue(f.sliceGroupsMinus1);
    if (f.sliceGroupsMinus1 > 0) {
        w.Ue(0);  // slice_group_map_type: interleaved runs
        for (uint64_t g = 0; g <= f.sliceGroupsMinus1; ++g) w.Ue(0);
    }
    w.Ue(f.refIdxL0Minus1);
    w.Ue(f.refIdxL1Minus1);
    w.Flag(false);  // weighted_pred_flag
    w.Bits(f.weightedBipred, 2);
    w.Se(f.qpMinus26);
    w.Se(f.qsMinus26);
    w.Se(f.chromaQpOffset);
    w.Flag(true);   // deblocking_filter_control_present_flag
    w.Flag(false);  // constrained_intra_pred_flag
    w.Flag(false);  // redundant_pic_cnt_present_flag
    w.TrailingBits();
    return w.Nal(Header(3, 8));
}

// A slice: its header up to idr_pic_id, then stand-in bytes for the rest.
struct SliceFields {
    int nalType = 5;
    int refIdc = 3;
    uint64_t firstMb = 0;
    uint64_t sliceType = 7;  // I, and so is every slice of the picture
    uint64_t ppsId = 0;
    uint32_t frameNum = 0;
    int frameNumBits = 4;    // log2_max_frame_num of the SPS
    uint64_t idrPicId = 0;
};

inline Bytes Slice(const SliceFields& f) {
    BitWriter w;
    w.Ue(f.firstMb);
    w.Ue(f.sliceType);
    w.Ue(f.ppsId);
    w.Bits(f.frameNum, f.frameNumBits);
    if (f.nalType == 5) w.Ue(f.idrPicId);
    w.Bits(0x2A5, 10);
    w.Align();
    for (uint8_t b : {0x5A, 0x00, 0x00, 0x01, 0x9C}) w.Byte(b);  // 00 00 01 inside needs escaping
    w.TrailingBits();
    return w.Nal(Header(f.refIdc, f.nalType));
}

inline Bytes PSlice(uint32_t frameNum, uint64_t firstMb = 0) {
    return Slice(SliceFields{.nalType = 1, .refIdc = 2, .firstMb = firstMb, .sliceType = 5, .frameNum = frameNum});
}

// A unit of only its header byte and a payload of raw RBSP bytes (escaped).
inline Bytes Unit(uint8_t header, const Bytes& rbsp) {
    BitWriter w;
    for (uint8_t b : rbsp) w.Byte(b);
    return w.Nal(header);
}

inline Bytes Delimiter() { return Unit(Header(0, 9), {0x10}); }        // primary_pic_type 0
inline Bytes Sei() { return Unit(Header(0, 6), {0x04, 0x02, 0xB5, 0x00, 0x80}); }  // 2 bytes of registered user data
inline Bytes Filler() { return Unit(Header(0, 12), {0xFF, 0xFF, 0x80}); }
inline Bytes EndOfSequence() { return Bytes{Header(0, 10)}; }
inline Bytes EndOfStream() { return Bytes{Header(0, 11)}; }

} // namespace zel::test::avc

#endif // ZEL_TESTS_UNITCHECK_AVC_UNITS_H
