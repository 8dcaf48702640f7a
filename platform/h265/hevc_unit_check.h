// A strict check of each H.265 access unit a peer sends, before any decoder library sees it.
#ifndef ZEL_PLATFORM_H265_HEVC_UNIT_CHECK_H
#define ZEL_PLATFORM_H265_HEVC_UNIT_CHECK_H

#include "platform/h265/hevc_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zel::hevc {

constexpr size_t kMaxSliceUnits = 600;  // MaxSliceSegmentsPerPicture of levels 6 to 6.2
constexpr size_t kMaxOtherUnits = 32;   // parameter sets, SEI, delimiters, filler

// The longest parameter sets kept, NAL unit header included. Ours are a few
// dozen bytes; a longer one is refused rather than kept in part.
constexpr size_t kMaxVpsBytes = 256;
constexpr size_t kMaxSpsBytes = 512;
constexpr size_t kMaxPpsBytes = 256;

// One access unit of one picture at a time, each checked against the H.265
// syntax and against the stream this viewer expects: the size it was told,
// 8-bit 4:2:0, closed GOPs (IDR and trailing pictures only), one layer. A
// unit is accepted whole or refused whole; a refused unit changes no stored
// parameter set, and after it only a key unit (one with an IDR picture) is
// accepted. Time is linear in the unit's size and nothing is allocated: all
// state lives in fixed tables inside the object (about 55 KB).
class UnitCheck {
public:
    struct Verdict {
        bool accepted;
        bool key;            // the unit holds an IDR picture
        const char* reason;  // static text saying what was refused (null when accepted), for the trace
    };
    UnitCheck();
    // A new stream whose pictures are width x height (the visible size every SPS must declare, after its
    // conformance window). Forgets all parameter sets; the next unit must be a key unit.
    void Reset(uint32_t width, uint32_t height);
    // One packet's bitstream (Annex B, the 5-byte packet header already removed).
    Verdict Check(const uint8_t* data, size_t size);
    // The library refused a unit this check accepted: wait for the next key unit.
    void RequireKey();

private:
    // One kind of parameter set by id: those of accepted units, and those of
    // the unit being checked, which point into its bytes until it is accepted.
    template <typename Info, size_t Ids, size_t Capacity>
    struct SetTable {
        struct Stored {
            Info info;
            size_t size;
            uint8_t bytes[Capacity];
        };
        struct Pending {
            Info info;
            const uint8_t* data;
            size_t size;
        };
        Stored stored[Ids];
        Pending pending[Ids];
        uint64_t storedMask = 0;
        uint64_t pendingMask = 0;

        static uint64_t Mask(uint32_t id) { return uint64_t{1} << id; }
        // The set as the unit being checked sees it: its own, else the stored one.
        const Info* Find(uint32_t id) const {
            if (id >= Ids) return nullptr;
            if (pendingMask & Mask(id)) return &pending[id].info;
            return (storedMask & Mask(id)) ? &stored[id].info : nullptr;
        }
        NalUnit Bytes(uint32_t id, int type) const {
            if (pendingMask & Mask(id)) return NalUnit{pending[id].data, pending[id].size, type, 0};
            return NalUnit{stored[id].bytes, stored[id].size, type, 0};
        }
        // False when the unit already holds a set with this id.
        bool Add(uint32_t id, const Info& info, const uint8_t* data, size_t size) {
            if (pendingMask & Mask(id)) return false;
            pending[id] = Pending{info, data, size};
            pendingMask |= Mask(id);
            return true;
        }
        // Whether every set of the unit repeats the stored one byte for byte.
        bool PendingRepeatStored() const {
            for (uint32_t id = 0; id < Ids; ++id) {
                if (!(pendingMask & Mask(id))) continue;
                if (!(storedMask & Mask(id)) || stored[id].size != pending[id].size ||
                    std::memcmp(stored[id].bytes, pending[id].data, pending[id].size) != 0)
                    return false;
            }
            return true;
        }
        void Commit() {
            for (uint32_t id = 0; id < Ids; ++id) {
                if (!(pendingMask & Mask(id))) continue;
                stored[id].info = pending[id].info;
                stored[id].size = pending[id].size;
                std::memcpy(stored[id].bytes, pending[id].data, pending[id].size);
                storedMask |= Mask(id);
            }
            pendingMask = 0;
        }
    };

    // What the unit being checked has shown so far.
    struct UnitState {
        size_t index = 0;   // NAL units seen
        size_t slices = 0;  // slice segments
        size_t others = 0;
        bool sequenceEnded = false;   // end of sequence or of bitstream seen
        bool bitstreamEnded = false;  // end of bitstream seen
        bool key = false;
        int vclType = -1;
        int temporalId = -1;     // of the slice segments
        int audTemporalId = -1;  // of the access unit delimiter
        uint32_t allowedSliceTypes = 7;  // bit t: slice_type t may occur
        uint32_t ppsId = 0;
        const SpsInfo* sps = nullptr;  // those the slice segments use
        const PpsInfo* pps = nullptr;
        uint32_t sliceType = kSliceI;  // of the latest independent segment
        uint32_t lastAddress = 0;      // the latest segment's
        uint32_t lastEntryPoints = 0;
    };

    const char* CheckUnit(const uint8_t* data, size_t size, UnitState& u);
    const char* CheckNal(const NalUnit& nal, UnitState& u);
    const char* CheckNonVcl(const NalUnit& nal, int temporalId, UnitState& u);
    const char* CheckParameterSet(const NalUnit& nal, int temporalId, const UnitState& u);
    const char* AddVps(const NalUnit& nal, size_t body);
    const char* AddSps(const NalUnit& nal, size_t body);
    const char* AddPps(const NalUnit& nal, size_t body);
    const char* CheckSlice(const NalUnit& nal, int temporalId, UnitState& u);
    const char* StartPicture(uint32_t ppsId, int temporalId, UnitState& u);
    const char* PlaceSegment(const SliceHeader& h, UnitState& u);
    static const char* CheckRows(const UnitState& u, uint64_t end);
    const char* FinishUnit(const UnitState& u) const;

    SetTable<VpsInfo, 16, kMaxVpsBytes> m_vps;
    SetTable<SpsInfo, 16, kMaxSpsBytes> m_sps;
    SetTable<PpsInfo, 64, kMaxPpsBytes> m_pps;
    RpsTable m_rps;  // the reference picture sets of the SPS being read or used
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    bool m_waitKey = true;
};

} // namespace zel::hevc

#endif // ZEL_PLATFORM_H265_HEVC_UNIT_CHECK_H
