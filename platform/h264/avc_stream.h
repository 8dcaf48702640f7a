// H.264 byte-stream reading for the access-unit check: NAL units of an Annex B stream, and the SPS, PPS and slice-header fields the check judges.
#ifndef ZEL_PLATFORM_H264_AVC_STREAM_H
#define ZEL_PLATFORM_H264_AVC_STREAM_H

#include "base/rbsp_reader.h"

#include <cstddef>
#include <cstdint>

namespace zel::avc {

enum NalType : int {
    kNalSlice = 1,  // a slice of a non-IDR picture
    kNalIdr = 5,
    kNalSei = 6,
    kNalSps = 7,
    kNalPps = 8,
    kNalDelimiter = 9,
    kNalEndOfSequence = 10,
    kNalEndOfStream = 11,
    kNalFiller = 12,
};

// One NAL unit: its header byte first, emulation prevention bytes as in the
// stream, never empty, and without the zero bytes that may trail it before
// the next start code (a unit never ends in a zero byte).
struct NalUnit {
    const uint8_t* data;
    size_t size;

    int type() const { return data[0] & 0x1F; }
    int refIdc() const { return (data[0] >> 5) & 3; }
    bool forbiddenBit() const { return (data[0] & 0x80) != 0; }
};

// The NAL units of an Annex B byte stream, in order. Strict: only zero bytes
// before the first start code, only zero bytes between a unit and the next
// start code, and inside a unit none of the three-byte patterns 00 00 00,
// 00 00 01, 00 00 02, nor an emulation prevention byte 00 00 03 followed by a
// byte above 3. Reading costs one pass over the bytes and nothing else.
class AnnexBReader {
public:
    AnnexBReader(const uint8_t* data, size_t size);

    // The next unit into *nal and true; false at the end of the data or at
    // bytes that break the format, which error() then names (null at a clean end).
    bool Next(NalUnit* nal);
    const char* error() const { return m_error; }

private:
    bool Fail(const char* reason);
    // Where the unit that starts at `begin` ends: the first 00 00 0x (x <= 2)
    // at or after it, or m_size; false when the unit breaks the format.
    bool FindEnd(size_t begin, size_t* end);

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;     // first byte of the next unit
    bool m_more = false;  // a start code has announced that unit
    const char* m_error = nullptr;
};

// What the check keeps of an SPS.
struct Sps {
    uint32_t id;
    uint32_t log2MaxFrameNum;  // bits of frame_num in a slice header
    uint32_t widthMbs;         // PicWidthInMbs
    uint32_t heightMbs;        // FrameHeightInMbs (frames only)
    uint32_t visibleWidth;     // after the cropping
    uint32_t visibleHeight;
};

// Reads an SPS unit. Null when it is one the check takes, else what was
// refused: a profile other than Constrained Baseline/Baseline (66), Main (77)
// or High (100); in High anything but 8-bit 4:2:0 without scaling matrices or
// transform bypass; fields outside their ranges; field coding; a coded size
// beyond level 5.2; an SPS that ends early. A VUI is read whole (our encoder
// writes one), and the trailing bits must follow the last field.
const char* ReadSps(const NalUnit& nal, Sps* sps);

// What the check keeps of a PPS.
struct Pps {
    uint32_t id;
    uint32_t spsId;
};

// Reads a PPS unit up to redundant_pic_cnt_present_flag (the fields after it
// are left unread). Null when it is one the check takes: no slice groups and
// every field read within its range.
const char* ReadPps(const NalUnit& nal, Pps* pps);

// The fields of a slice header up to idr_pic_id.
struct SliceHeader {
    uint32_t firstMb;
    uint32_t sliceType;  // 0 to 9
    uint32_t ppsId;
    uint32_t frameNum;
    uint32_t idrPicId;   // 0 outside IDR pictures
};

// A slice header comes in two steps: the fields before the PPS is known,
// then those whose shape its SPS sets. `bits` reads the unit after its header byte.
const char* ReadSliceStart(RbspReader& bits, SliceHeader* slice);
const char* ReadSliceRest(RbspReader& bits, const Sps& sps, bool idr, SliceHeader* slice);

// The other units the check takes, each whole: SEI messages that end where
// their unit does, a delimiter of primary_pic_type alone, filler of 0xFF
// bytes, and end of sequence or stream units without payload.
const char* CheckSei(const NalUnit& nal);
const char* CheckDelimiter(const NalUnit& nal);
const char* CheckFiller(const NalUnit& nal);
const char* CheckEnd(const NalUnit& nal);

} // namespace zel::avc

#endif // ZEL_PLATFORM_H264_AVC_STREAM_H
