// H.265 byte-stream reading for the decoder layer: NAL units of an Annex B stream and the picture format of an SPS.
#ifndef ZEL_PLATFORM_H265_HEVC_STREAM_H
#define ZEL_PLATFORM_H265_HEVC_STREAM_H

#include <cstddef>
#include <cstdint>

namespace zel::hevc {

constexpr int kNalVps = 32;
constexpr int kNalSps = 33;
constexpr int kNalPps = 34;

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
// returns how many there were. Bytes before the first start code are not a unit.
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
        fn(static_cast<const NalUnit&>(nal));
        ++count;
        i = end;
    }
    return count;
}

} // namespace zel::hevc

#endif // ZEL_PLATFORM_H265_HEVC_STREAM_H
