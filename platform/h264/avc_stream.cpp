// Annex B splitting, and the SPS, PPS, slice-header and small-unit readers of the H.264 access-unit check.
#include "platform/h264/avc_stream.h"

#include "base/screen_limits.h"

namespace zel::avc {

// ---- byte stream ----

AnnexBReader::AnnexBReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {
    // j counts the leading zeros, so 00 00 01 gives j = 2 and a first unit at byte 3, and 00 00 00
    // 01 gives j = 3 and byte 4. On empty or all-zero data m_more stays false and m_error null,
    // which Next reports as a clean end.
    size_t j = 0;
    while (j < m_size && m_data[j] == 0) ++j;
    if (j == m_size) return;  // nothing but zeros: no unit at all
    // A start code needs at least two zeros before its 01, so data opening with 01 or 00 01 is
    // refused.
    if (m_data[j] != 1 || j < 2) {
        m_error = "bytes other than zeros before the first start code";
        return;
    }
    m_pos = j + 1;
    m_more = true;
}

// Clearing m_more makes the failure final: later calls of Next return false at once and the reason
// stays in m_error.
bool AnnexBReader::Fail(const char* reason) {
    m_error = reason;
    m_more = false;
    return false;
}

bool AnnexBReader::FindEnd(size_t begin, size_t* end) {
    size_t k = begin;
    while (k + 2 < m_size) {
        const uint8_t third = m_data[k + 2];
        if (third > 3) {
            k += 3;  // no 00 00 0x with x <= 3 can start at k, k + 1 or k + 2
            continue;
        }
        // The third byte is 0 to 3 here and may itself belong to a pattern that starts one or two
        // bytes on, so only one byte can be skipped. In 05 00 00 01 the step from k = 0 to k = 1
        // is what finds the start code.
        if (m_data[k] != 0 || m_data[k + 1] != 0) {
            ++k;
            continue;
        }
        if (third == 3) {
            // Only 00 00 03 0x with x <= 3 has a reason to be escaped.
            if (k + 3 < m_size && m_data[k + 3] > 3) return Fail("an emulation prevention byte before a byte above 3");
            k += 3;
            continue;
        }
        // What remains is a third byte of 0, 1 or 2. Both 00 00 01 and 00 00 00 end the unit;
        // whether the zeros of the latter lead to a start code is left to Next.
        if (third == 2) return Fail("a NAL unit holds 00 00 02");
        *end = k;
        return true;
    }
    *end = m_size;
    // Fewer than three bytes are left, too few for a pattern, so the unit runs to the end of the
    // data. One or two closing zeros may still be counted in it; Next takes them off.
    return true;
}

// Each call finds the end of the unit at m_pos and moves m_pos past the following start code, or
// clears m_more when there is none. With 65 88 00 00 00 01 at m_pos, the unit is the two bytes 65
// 88 and m_pos advances by 6.
bool AnnexBReader::Next(NalUnit* nal) {
    if (!m_more) return false;
    const size_t begin = m_pos;
    size_t end = m_size;
    if (!FindEnd(begin, &end)) return false;
    if (end < m_size) {
        // Zero bytes, then either the next start code's 01 or the end of the packet.
        size_t j = end;
        while (j < m_size && m_data[j] == 0) ++j;
        if (j == m_size) {
            m_more = false;
        } else if (m_data[j] == 1) {
            m_pos = j + 1;
        } else {
            return Fail("zero bytes that lead to no start code");
        }
    } else {
        m_more = false;
        while (end > begin && m_data[end - 1] == 0) --end;  // zero bytes closing the packet
    }
    // Two start codes in a row, or one that closes the data, leave nothing between them. Refusing
    // that here is what lets the readers below use data[0] and size - 1 without testing for an
    // empty unit.
    if (end == begin) return Fail("a NAL unit of no bytes");
    *nal = NalUnit{m_data + begin, end - begin};
    return true;
}

// ---- SPS ----

namespace {

constexpr const char* kSpsShort = "SPS ends early or holds an over-long code";

// profile_idc to seq_scaling_matrix_present_flag.
const char* ReadSpsProfile(RbspReader& r, Sps* sps) {
    // The fields are read in stream order, and each || stops at the first failed read. The
    // constraint flags and the level are read only to move on; their values are not judged.
    uint32_t profile, constraints, level, id;
    if (!r.Bits(8, &profile) || !r.Bits(8, &constraints) || !r.Bits(8, &level) || !r.Ue(&id)) return kSpsShort;
    if (profile != 66 && profile != 77 && profile != 100) return "SPS of a profile other than 66, 77 or 100";
    // The caller indexes a table of 32 entries with this id, so the bound must hold before the id
    // is handed on.
    if (id > 31) return "SPS id above 31";
    sps->id = id;
    if (profile != 100) return nullptr;  // 8-bit 4:2:0 without scaling matrices is implied
    uint32_t chroma, depthLuma, depthChroma;
    bool bypass, scaling;
    if (!r.Ue(&chroma)) return kSpsShort;
    // This must come before the next read: chroma_format_idc 3 would put one more flag ahead of
    // the bit depths and shift everything after it.
    if (chroma != 1) return "SPS with chroma other than 4:2:0";
    if (!r.Ue(&depthLuma) || !r.Ue(&depthChroma)) return kSpsShort;
    if (depthLuma != 0 || depthChroma != 0) return "SPS with a bit depth other than 8";
    if (!r.Flag(&bypass) || !r.Flag(&scaling)) return kSpsShort;
    if (bypass) return "SPS with lossless transform bypass";
    if (scaling) return "SPS with a scaling matrix";
    return nullptr;
}

// log2_max_frame_num_minus4 to the picture order count fields.
const char* ReadSpsOrder(RbspReader& r, Sps* sps) {
    uint32_t frameNumMinus4, pocType;
    if (!r.Ue(&frameNumMinus4)) return kSpsShort;
    // Tested before 4 is added, so the sum cannot wrap and log2MaxFrameNum lies in 4 to 16, the
    // number of bits ReadSliceRest asks for.
    if (frameNumMinus4 > 12) return "SPS frame_num of more than 16 bits";
    sps->log2MaxFrameNum = frameNumMinus4 + 4;
    if (!r.Ue(&pocType)) return kSpsShort;
    // The order count fields are read for their ranges and to reach what follows. None is kept,
    // because the slice-header readers stop before the order count of a slice.
    if (pocType == 0) {
        uint32_t lsbMinus4;
        if (!r.Ue(&lsbMinus4)) return kSpsShort;
        if (lsbMinus4 > 12) return "SPS pic_order_cnt_lsb of more than 16 bits";
    } else if (pocType == 1) {
        bool alwaysZero;
        int32_t offset;
        uint32_t cycle;
        if (!r.Flag(&alwaysZero) || !r.Se(&offset) || !r.Se(&offset) || !r.Ue(&cycle)) return kSpsShort;
        // Bounds the loop below to 255 reads whatever the stream claims.
        if (cycle > 255) return "SPS picture order cycle of more than 255 frames";
        for (uint32_t k = 0; k < cycle; ++k)
            if (!r.Se(&offset)) return kSpsShort;
    } else if (pocType != 2) {
        return "SPS pic_order_cnt_type above 2";
    }
    return nullptr;
}

// max_num_ref_frames to the cropping.
const char* ReadSpsSize(RbspReader& r, Sps* sps, uint32_t* refFrames) {
    uint32_t widthMinus1, heightMinus1;
    bool gaps, frameMbsOnly, direct8x8, cropping;
    if (!r.Ue(refFrames)) return kSpsShort;
    if (*refFrames > 16) return "SPS of more than 16 reference frames";
    if (!r.Flag(&gaps) || !r.Ue(&widthMinus1) || !r.Ue(&heightMinus1) || !r.Flag(&frameMbsOnly)) return kSpsShort;
    if (!frameMbsOnly) return "SPS with field coding";
    // Widened before the 1 is added, since 0xFFFFFFFF + 1 would wrap to 0 in 32 bits and pass as a
    // tiny picture. For 1920x1080 the stream holds 119 and 67, giving 120 x 68 macroblocks.
    const uint64_t w = uint64_t{widthMinus1} + 1, h = uint64_t{heightMinus1} + 1;
    if (w > kH264MaxSideMbs || h > kH264MaxSideMbs || w * h > kH264MaxFrameMbs) return "SPS picture beyond level 5.2";
    // The offsets stay 0 when the cropping flag is clear, so the same arithmetic serves both
    // cases.
    uint32_t crop[4] = {};  // left, right, top, bottom
    if (!r.Flag(&direct8x8) || !r.Flag(&cropping)) return kSpsShort;
    if (cropping)
        for (uint32_t& c : crop)
            if (!r.Ue(&c)) return kSpsShort;
    // 4:2:0 frames crop in units of two samples both ways.
    const uint64_t cropX = 2 * (uint64_t{crop[0]} + crop[1]), cropY = 2 * (uint64_t{crop[2]} + crop[3]);
    // Refusing equality as well keeps both visible sides above 0 and the subtractions below from
    // wrapping. With 68 macroblock rows and a bottom offset of 4, cropY is 8 and the visible
    // height 1088 - 8 = 1080.
    if (cropX >= 16 * w || cropY >= 16 * h) return "SPS cropping leaves no picture";
    sps->widthMbs = static_cast<uint32_t>(w);
    sps->heightMbs = static_cast<uint32_t>(h);
    sps->visibleWidth = static_cast<uint32_t>(16 * w - cropX);
    sps->visibleHeight = static_cast<uint32_t>(16 * h - cropY);
    return nullptr;
}

// hrd_parameters(): read only to reach what follows.
bool SkipHrd(RbspReader& r) {
    // The count is checked before the loop, which therefore runs 1 to 32 times. The values are
    // dropped, but each must be read because their codes vary in length.
    uint32_t cpbCountMinus1, scales, value, lengths;
    bool cbr;
    if (!r.Ue(&cpbCountMinus1) || cpbCountMinus1 > 31 || !r.Bits(8, &scales)) return false;
    for (uint32_t k = 0; k <= cpbCountMinus1; ++k)
        if (!r.Ue(&value) || !r.Ue(&value) || !r.Flag(&cbr)) return false;
    return r.Bits(20, &lengths);
}

// vui_parameters() up to the bitstream restriction; the fields decoders act
// on (chroma siting, tick, reorder depth) within their ranges.
const char* ReadVui(RbspReader& r, uint32_t refFrames) {
    constexpr const char* kBad = "SPS with a VUI that ends early or holds a value out of range";
    // present is reused as the flag of each optional group in turn, and v takes values that are
    // dropped or judged on the spot. The order of the reads is the syntax itself: a group skipped
    // or moved would misread all that follows.
    uint32_t v, tick, scale;
    bool present, nalHrd, vclHrd;
    if (!r.Flag(&present)) return kBad;
    if (present && (!r.Bits(8, &v) || (v == 255 && !r.Bits(32, &v)))) return kBad;  // aspect ratio, extended SAR
    if (!r.Flag(&present) || (present && !r.Bits(1, &v))) return kBad;                // overscan
    if (!r.Flag(&present)) return kBad;                                                // video signal type
    if (present) {
        bool colour;
        if (!r.Bits(4, &v) || !r.Flag(&colour) || (colour && !r.Bits(24, &v))) return kBad;
    }
    if (!r.Flag(&present)) return kBad;  // chroma sample location
    if (present && (!r.Ue(&v) || v > 5 || !r.Ue(&v) || v > 5)) return kBad;
    if (!r.Flag(&present)) return kBad;  // timing
    if (present && (!r.Bits(32, &tick) || !r.Bits(32, &scale) || !r.Bits(1, &v) || tick == 0 || scale == 0)) return kBad;
    if (!r.Flag(&nalHrd) || (nalHrd && !SkipHrd(r)) || !r.Flag(&vclHrd) || (vclHrd && !SkipHrd(r))) return kBad;
    // This flag is in the stream once, when either HRD is present, and not once for each.
    if ((nalHrd || vclHrd) && !r.Bits(1, &v)) return kBad;  // low_delay_hrd_flag
    if (!r.Bits(1, &v) || !r.Flag(&present)) return kBad;    // pic_struct_present_flag, bitstream restriction
    if (!present) return nullptr;
    uint32_t bytesPerPic, bitsPerMb, mvH, mvV, reorder, buffering;
    if (!r.Bits(1, &v) || !r.Ue(&bytesPerPic) || !r.Ue(&bitsPerMb) || !r.Ue(&mvH) || !r.Ue(&mvV) || !r.Ue(&reorder) ||
        !r.Ue(&buffering))
        return kBad;
    if (bytesPerPic > 16 || bitsPerMb > 16 || mvH > 16 || mvV > 16) return kBad;
    // The buffer must hold the frames waiting for output as well as the reference frames of the
    // SPS. With refFrames 4, a reorder of 2 and a buffering of 3 are refused, while a buffering of
    // 4 passes.
    if (reorder > buffering || buffering > 16 || buffering < refFrames) return kBad;
    return nullptr;
}

} // namespace

// The three readers share one RbspReader and each starts at the bit where the one before stopped,
// so their order is fixed. On a refusal *sps may be partly filled and must not be used.
const char* ReadSps(const NalUnit& nal, Sps* sps) {
    RbspReader r(nal.data + 1, nal.size - 1);
    uint32_t refFrames = 0;
    const char* why = ReadSpsProfile(r, sps);
    if (!why) why = ReadSpsOrder(r, sps);
    if (!why) why = ReadSpsSize(r, sps, &refFrames);
    if (why) return why;
    bool vui;
    if (!r.Flag(&vui)) return kSpsShort;
    if (vui && (why = ReadVui(r, refFrames)) != nullptr) return why;
    if (!r.AtTrailingBits()) return "SPS does not end after its fields";
    return nullptr;
}

// ---- PPS ----

const char* ReadPps(const NalUnit& nal, Pps* pps) {
    // *pps is written only after every field has passed, so a refused unit leaves it untouched.
    constexpr const char* kShort = "PPS ends early or holds an over-long code";
    RbspReader r(nal.data + 1, nal.size - 1);
    uint32_t id, spsId, groupsMinus1, refL0, refL1, bipred;
    bool cabac, bottomFieldOrder, weighted, deblocking, constrainedIntra, redundant;
    int32_t qp, qs, chromaOffset;
    if (!r.Ue(&id) || !r.Ue(&spsId)) return kShort;
    if (id > 255) return "PPS id above 255";
    if (spsId > 31) return "PPS names an SPS id above 31";
    if (!r.Flag(&cabac) || !r.Flag(&bottomFieldOrder) || !r.Ue(&groupsMinus1)) return kShort;
    // More than one slice group would insert its map fields at this point, and the reads below
    // would then take the wrong bits.
    if (groupsMinus1 != 0) return "PPS with slice groups";
    if (!r.Ue(&refL0) || !r.Ue(&refL1)) return kShort;
    if (refL0 > 31 || refL1 > 31) return "PPS of more than 32 default reference indices";
    if (!r.Flag(&weighted) || !r.Bits(2, &bipred)) return kShort;
    if (bipred > 2) return "PPS weighted_bipred_idc 3";
    if (!r.Se(&qp) || !r.Se(&qs) || !r.Se(&chromaOffset)) return kShort;
    // The stream holds the QP as an offset from 26: -26 stands for 0 and 25 for 51. The QS below
    // works the same way.
    if (qp < -26 || qp > 25) return "PPS initial QP outside 0 to 51";
    if (qs < -26 || qs > 25) return "PPS initial QS outside 0 to 51";
    if (chromaOffset < -12 || chromaOffset > 12) return "PPS chroma QP offset outside -12 to 12";
    if (!r.Flag(&deblocking) || !r.Flag(&constrainedIntra) || !r.Flag(&redundant)) return kShort;
    pps->id = id;
    pps->spsId = spsId;
    return nullptr;
}

// ---- slice header ----

namespace {
constexpr const char* kSliceShort = "slice header ends early or holds an over-long code";
}

// firstMb gets no upper bound here, because the picture size is known only once the PPS has led to
// its SPS; OnSlice compares it then.
const char* ReadSliceStart(RbspReader& bits, SliceHeader* slice) {
    if (!bits.Ue(&slice->firstMb) || !bits.Ue(&slice->sliceType) || !bits.Ue(&slice->ppsId)) return kSliceShort;
    if (slice->sliceType > 9) return "slice_type above 9";
    if (slice->ppsId > 255) return "slice names a PPS id above 255";
    return nullptr;
}

// Must follow ReadSliceStart on the same reader, with the SPS that the slice's PPS names: another
// SPS could give frame_num another width and shift idr_pic_id.
const char* ReadSliceRest(RbspReader& bits, const Sps& sps, bool idr, SliceHeader* slice) {
    // 4:2:0 leaves out colour_plane_id and frames only field_pic_flag.
    if (!bits.Bits(static_cast<int>(sps.log2MaxFrameNum), &slice->frameNum)) return kSliceShort;
    // A fixed 0 outside IDR pictures lets slices be compared on this field without asking for
    // their type.
    slice->idrPicId = 0;
    if (!idr) return nullptr;
    if (!bits.Ue(&slice->idrPicId)) return kSliceShort;
    if (slice->idrPicId > 65535) return "idr_pic_id above 65535";
    return nullptr;
}

// ---- other units ----

namespace {

// An SEI payload type or size: 0xFF bytes adding 255 each, closed by one below 0xFF.
bool ReadSeiValue(RbspReader& r, uint64_t* value) {
    // FF FF 05 reads as 255 + 255 + 5 = 515, and exactly 255 takes two bytes, FF 00. The sum is 64
    // bits wide, so a long run of FF bytes cannot wrap it to a small size.
    uint64_t v = 0;
    uint32_t byte;
    do {
        if (!r.Bits(8, &byte)) return false;
        v += byte;
    } while (byte == 0xFF);
    *value = v;
    return true;
}

} // namespace

const char* CheckSei(const NalUnit& nal) {
    RbspReader r(nal.data + 1, nal.size - 1);
    // The body runs before MoreData is asked, so a unit must hold at least one whole message.
    // Payloads are stepped over without regard to their type.
    do {
        uint64_t type, size;
        if (!ReadSeiValue(r, &type) || !ReadSeiValue(r, &size) || !r.SkipBytes(size))
            return "SEI message runs past its unit";
    } while (r.MoreData());
    return nullptr;
}

const char* CheckDelimiter(const NalUnit& nal) {
    RbspReader r(nal.data + 1, nal.size - 1);
    uint32_t primaryPicType;
    if (!r.Bits(3, &primaryPicType) || !r.AtTrailingBits()) return "access unit delimiter of more than primary_pic_type";
    return nullptr;
}

const char* CheckFiller(const NalUnit& nal) {
    // Neither 0xFF nor the closing 0x80 is ever escaped, so the stream bytes are the RBSP.
    if (nal.size < 2 || nal.data[nal.size - 1] != 0x80) return "filler data not closed by its trailing bits";
    for (size_t k = 1; k + 1 < nal.size; ++k)
        if (nal.data[k] != 0xFF) return "filler data of bytes other than 0xFF";
    return nullptr;
}

const char* CheckEnd(const NalUnit& nal) {
    return nal.size == 1 ? nullptr : "end of sequence or stream with a payload";
}

} // namespace zel::avc
