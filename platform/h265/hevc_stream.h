// H.265 byte-stream reading: NAL units of an Annex B stream, their bits, and the parameter sets and slice segment headers.
#ifndef ZEL_PLATFORM_H265_HEVC_STREAM_H
#define ZEL_PLATFORM_H265_HEVC_STREAM_H

#include "base/rbsp_reader.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zel::hevc {

constexpr int kNalVps = 32;
constexpr int kNalSps = 33;
constexpr int kNalPps = 34;
constexpr int kNalAud = 35;
constexpr int kNalEos = 36;
constexpr int kNalEob = 37;
constexpr int kNalFiller = 38;
constexpr int kNalPrefixSei = 39;
constexpr int kNalSuffixSei = 40;
constexpr int kNalIdrWRadl = 19;
constexpr int kNalIdrNLp = 20;

// One NAL unit as libde265's byte-stream parser cuts it: from the byte after
// a start code (00 00 01) to the byte before the next one, trailing zeros
// included; the two header bytes never count towards a start code. Cutting
// exactly as libde265 does is what makes a check of the units a check of what
// it decodes.
struct NalUnit {
    const uint8_t* data;
    size_t size;
    int type;      // nal_unit_type; -1 when the unit is shorter than its header
    int layerId;   // nuh_layer_id
};

// Calls fn(const NalUnit&) for each unit of data[0..size), in order, and
// returns how many there were. Bytes before the first start code are not a
// unit. When fn returns bool, false stops the walk after that unit (counted).
template <typename Fn>
size_t ForEachNal(const uint8_t* data, size_t size, Fn&& fn);

// libde265 reads every type below 32 as a slice segment.
inline bool IsSlice(int type) { return type >= 0 && type < 32; }

// For a slice segment: whether it starts a new picture
// (first_slice_segment_in_pic_flag, the first bit after the header).
inline bool StartsPicture(const NalUnit& nal) {
    return IsSlice(nal.type) && nal.size > 2 && (nal.data[2] & 0x80) != 0;
}

// What an SPS says of its pictures, as far as a decoder must know before it
// allocates them, and its block sizes.
struct SpsFormat {
    uint32_t chromaFormat;   // chroma_format_idc: 1 is 4:2:0
    uint32_t codedWidth;     // pic_width_in_luma_samples
    uint32_t codedHeight;
    uint32_t visibleWidth;   // after the conformance window
    uint32_t visibleHeight;
    uint32_t bitDepthLuma;
    uint32_t bitDepthChroma;
    uint32_t log2MinCb;      // coding blocks, 3 to 6
    uint32_t log2Ctb;
    uint32_t log2MinTb;      // transform blocks, 2 to 5
    uint32_t log2MaxTb;
    uint32_t depthInter;     // max_transform_hierarchy_depth_inter and _intra
    uint32_t depthIntra;
};

// Reads an SPS NAL unit (header included, emulation prevention bytes as in
// the stream) up to its transform hierarchy depths. False when it ends early
// or holds values no stream may have (a conformance window wider than the
// picture, block sizes outside the standard's, say).
bool ParseSps(const NalUnit& nal, SpsFormat* format);

// True when the sizes fit together as the standard requires: whole minimum
// coding blocks, transforms no larger than the CTB and 32, hierarchy depths
// within the CTB. libde265 refuses an SPS that breaks these, printing why to
// stderr, so such an SPS never reaches it.
bool SpsSizesConsistent(const SpsFormat& format);

// The bytes of a unit that belong to it: without the zero bytes a byte stream
// may put after it (trailing_zero_8bits, the first byte of a 4-byte start code).
size_t NalBodySize(const NalUnit& nal);

// What the slice segment headers of a sequence need of its VPS.
struct VpsInfo {
    uint32_t id;
    uint32_t maxSubLayersMinus1;
    uint32_t maxLayersMinus1;
    bool extended;  // vps_extension_flag: data this reader does not read
};

// Reads a whole VPS (header included), up to its trailing bits.
bool ReadVps(const NalUnit& nal, VpsInfo* info);

// One short-term reference picture set, as derived (7.4.8): pictures before
// (S0) and after (S1) the current one, nearest first.
constexpr uint32_t kMaxRpsPictures = 16;
struct ShortTermRps {
    uint32_t numNegative;
    uint32_t numPositive;
    uint32_t usedS0;  // bit i: used_by_curr_pic of S0 entry i
    uint32_t usedS1;
    int32_t deltaS0[kMaxRpsPictures];
    int32_t deltaS1[kMaxRpsPictures];
};
// The sets of an SPS and, after them, the one a slice segment header codes.
struct RpsTable {
    ShortTermRps sets[65];
};

struct SpsInfo {
    SpsFormat format;
    uint32_t vpsId;
    uint32_t id;
    uint32_t maxSubLayersMinus1;
    bool temporalIdNesting;
    bool separateColourPlane;
    uint32_t log2MaxPocLsb;
    uint32_t maxDecPicBufferingMinus1;  // of the highest sub-layer
    uint32_t numShortTermRps;
    bool longTermRefsPresent;
    uint32_t numLongTermRefPicsSps;
    uint32_t longTermUsedMask;  // bit i: used_by_curr_pic_lt_sps_flag[i]
    bool temporalMvp;
    bool sao;
    bool extended;  // an extension this reader does not read; nothing after it was read
};

// Reads a whole SPS up to its trailing bits; its reference picture sets go
// to sets->sets[0 .. numShortTermRps).
bool ReadSps(const NalUnit& nal, SpsInfo* info, RpsTable* sets);

struct PpsInfo {
    uint32_t id;
    uint32_t spsId;
    bool dependentSlices;
    bool outputFlagPresent;
    uint32_t numExtraSliceHeaderBits;
    bool cabacInitPresent;
    uint32_t numRefIdxDefaultMinus1[2];
    int32_t initQpMinus26;
    bool cuQpDelta;
    uint32_t diffCuQpDeltaDepth;
    int32_t cbQpOffset;
    int32_t crQpOffset;
    bool sliceChromaQpOffsets;
    bool weightedPred;
    bool weightedBipred;
    bool tiles;
    uint32_t tileColumns;
    uint32_t tileRows;
    uint32_t explicitColumnsWidth;  // CTBs of the columns but the last, when spaced explicitly (0: uniform)
    uint32_t explicitRowsHeight;
    bool entropyCodingSync;
    bool loopFilterAcrossSlices;
    bool deblockingOverride;
    bool deblockingDisabled;
    bool listsModification;
    uint32_t log2ParallelMergeLevel;
    bool sliceHeaderExtension;
    bool extended;  // an extension this reader does not read; nothing after it was read
};

// Reads a whole PPS up to its trailing bits.
bool ReadPps(const NalUnit& nal, PpsInfo* info);

// Picture size in CTBs of an SPS.
inline uint32_t PicWidthInCtbs(const SpsFormat& f) {
    return static_cast<uint32_t>((uint64_t{f.codedWidth} + (1u << f.log2Ctb) - 1) >> f.log2Ctb);
}
inline uint32_t PicHeightInCtbs(const SpsFormat& f) {
    return static_cast<uint32_t>((uint64_t{f.codedHeight} + (1u << f.log2Ctb) - 1) >> f.log2Ctb);
}
inline uint64_t PicSizeInCtbs(const SpsFormat& f) { return uint64_t{PicWidthInCtbs(f)} * PicHeightInCtbs(f); }

constexpr uint32_t kSliceB = 0;
constexpr uint32_t kSliceP = 1;
constexpr uint32_t kSliceI = 2;

struct SliceHeader {
    bool firstInPic;       // first_slice_segment_in_pic_flag
    bool dependent;        // dependent_slice_segment_flag
    uint32_t ppsId;
    uint32_t address;      // slice_segment_address, 0 for the first segment
    uint32_t sliceType;    // not read for a dependent segment: it has its slice's
    uint32_t entryPoints;  // num_entry_point_offsets
};

// Reads a slice segment header up to slice_pic_parameter_set_id.
bool ReadSlicePpsId(const NalUnit& nal, uint32_t* ppsId);

// Reads a whole slice segment header under the PPS and SPS it names, up to
// its byte alignment, and checks that the entry points it gives lie inside
// the segment's data. `sets` holds the SPS's sets (from ReadSps); the entry
// after them is overwritten with a set the header codes.
bool ReadSliceHeader(const NalUnit& nal, const SpsInfo& sps, const PpsInfo& pps, RpsTable* sets, SliceHeader* out);

// ---- implementation of the template ----

template <typename Fn>
size_t ForEachNal(const uint8_t* data, size_t size, Fn&& fn) {
    // The position of the next 00 00 01 at or after `from`, or size.
    auto next = [data, size](size_t from) {
        for (size_t k = from; k + 2 < size; ++k) {
            if (data[k + 2] > 1) {
                k += 2;  // no start code can begin before k + 3
                continue;
            }
            if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) return k;
        }
        return size;
    };
    size_t count = 0;
    for (size_t i = next(0); i < size;) {
        const size_t begin = i + 3;
        const size_t end = begin + 2 <= size ? next(begin + 2) : size;
        NalUnit nal{data + begin, end - begin, -1, 0};
        if (nal.size >= 2) {
            nal.type = (nal.data[0] >> 1) & 0x3f;
            nal.layerId = ((nal.data[0] & 1) << 5) | (nal.data[1] >> 3);
        }
        ++count;
        if constexpr (std::is_same_v<std::invoke_result_t<Fn&, const NalUnit&>, bool>) {
            if (!fn(static_cast<const NalUnit&>(nal))) return count;
        } else {
            fn(static_cast<const NalUnit&>(nal));
        }
        i = end;
    }
    return count;
}

} // namespace zel::hevc

#endif // ZEL_PLATFORM_H265_HEVC_STREAM_H
