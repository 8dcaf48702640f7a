// The strict check every H.264 access unit from a peer passes before a decoder library sees it.
#ifndef ZEL_PLATFORM_H264_AVC_UNIT_CHECK_H
#define ZEL_PLATFORM_H264_AVC_UNIT_CHECK_H

#include "platform/h264/avc_stream.h"

#include <cstddef>
#include <cstdint>

namespace zel::avc {

// Bounds per packet, from the levels: H.264 bounds the slices of a picture
// only through a slice rate that depends on the frame rate (and in Baseline
// not at all), so H.265's per-picture bound stands in for it. Beside its
// parameter sets and SEI a picture needs at most a delimiter and the two end
// units: 32 leaves room for repeated SPS and PPS of several ids and a few SEI.
constexpr size_t kMaxSliceUnits = 600;   // the most slice segments H.265's highest level allows a picture; taken for H.264 too
constexpr size_t kMaxOtherUnits = 32;    // parameter sets, SEI, delimiters, filler

// The longest SPS and PPS units kept to compare later repetitions with. Ours
// are under 20 bytes; these leave room for a VUI with timing and HRD
// parameters, a long picture order cycle and PPS scaling lists.
constexpr size_t kMaxSpsBytes = 512;
constexpr size_t kMaxPpsBytes = 256;

// The check keeps the SPS and PPS of accepted units in fixed tables inside
// the object (about 90 KB) and uses no heap: a packet is judged in one pass
// over its bytes, reading stops at the first fault, and a refused packet
// changes no stored parameter set.
class UnitCheck {
public:
    struct Verdict {
        bool accepted;
        bool key;            // the unit holds an IDR picture
        const char* reason;  // static text saying what was refused (null when accepted), for the trace
    };
    UnitCheck();  // takes no stream until Reset gives it a size
    // A new stream whose pictures are width x height (the visible size every SPS must declare, after
    // its cropping). Forgets all parameter sets; the next unit must be a key unit.
    void Reset(uint32_t width, uint32_t height);
    // One packet's bitstream (Annex B, the 5-byte packet header already removed).
    Verdict Check(const uint8_t* data, size_t size);
    // The library refused a unit this check accepted: wait for the next key unit.
    void RequireKey();

private:
    struct StoredSps {
        bool present;
        uint16_t size;
        Sps fields;
        uint8_t bytes[kMaxSpsBytes];
    };
    struct StoredPps {
        bool present;
        uint16_t size;
        Pps fields;
        uint8_t bytes[kMaxPpsBytes];
    };
    // Parameter sets of the packet being judged, pointing into it.
    struct StagedSps {
        bool present;
        Sps fields;
        NalUnit nal;
    };
    struct StagedPps {
        Pps fields;
        NalUnit nal;
    };
    struct Picture;  // what the units read so far have set

    const char* Judge(const uint8_t* data, size_t size, bool* key);
    const char* OnUnit(const NalUnit& nal, Picture& picture);
    const char* OnSps(const NalUnit& nal);
    const char* OnPps(const NalUnit& nal);
    const char* OnSlice(const NalUnit& nal, Picture& picture);
    const char* RepeatsStored() const;
    void Commit();
    const Sps* FindSps(uint32_t id) const;
    const Pps* FindPps(uint32_t id) const;

    uint32_t m_width = 0;
    uint32_t m_height = 0;
    bool m_waitKey = true;
    StoredSps m_sps[32] = {};
    StoredPps m_pps[256] = {};
    StagedSps m_stagedSps[32] = {};
    StagedPps m_stagedPps[kMaxOtherUnits] = {};
    uint8_t m_stagedPpsIndex[256] = {};  // 1 + index into m_stagedPps, 0 when not staged
    size_t m_stagedPpsCount = 0;
};

} // namespace zel::avc

#endif // ZEL_PLATFORM_H264_AVC_UNIT_CHECK_H
