// The H.264 access-unit check: the order and agreement of a packet's units, its parameter sets staged and then committed.
#include "platform/h264/avc_unit_check.h"

#include <cstring>

namespace zel::avc {

namespace {

constexpr const char* kParameterSetAfterSlice = "a parameter set after a slice";

// Compares whole units, header byte included, so a repeated set whose nal_ref_idc alone differs
// counts as changed. The sizes are compared first to keep memcmp within both buffers, and an empty
// slot matches nothing.
bool SameBytes(const uint8_t* bytes, size_t size, bool present, const NalUnit& nal) {
    return present && size == nal.size && std::memcmp(bytes, nal.data, size) == 0;
}

} // namespace

// What the units of the packet read so far have set: counts, the end units,
// and the fields every slice of the one picture must share.
struct UnitCheck::Picture {
    size_t slices = 0;
    size_t others = 0;
    bool sequenceEnded = false;
    bool streamEnded = false;
    int nalType = 0;
    bool reference = false;
    uint32_t ppsId = 0;
    uint32_t frameNum = 0;
    uint32_t idrPicId = 0;
    // Holds the first macroblock of the latest slice taken, not the last one that slice covers:
    // the end of a slice is not known from its header.
    uint32_t lastMb = 0;
    // Types 2 and 7 both set bit 2, so the two ways of writing one type count as one.
    uint32_t typesSeen = 0;     // a bit per slice_type % 5
    bool typesPinned = false;  // a slice_type of 5 to 9 makes every slice of the picture that type

    void Start(const NalUnit& nal, const SliceHeader& slice) {
        nalType = nal.type();
        reference = nal.refIdc() != 0;
        ppsId = slice.ppsId;
        frameNum = slice.frameNum;
        idrPicId = slice.idrPicId;
    }
    // Null when the slice continues the picture of the slices before it.
    const char* Follows(const NalUnit& nal, const SliceHeader& slice) const {
        if (nal.type() != nalType) return "slices of an IDR and a non-IDR picture";
        // Only zero against nonzero matters, so slices with nal_ref_idc 1 and 3 may share a
        // picture.
        if ((nal.refIdc() != 0) != reference) return "slices of a reference and a non-reference picture";
        if (slice.ppsId != ppsId) return "slices naming two PPS";
        if (slice.frameNum != frameNum) return "slices of two frame_num";
        if (slice.idrPicId != idrPicId) return "slices of two idr_pic_id";
        // Starts must rise strictly: after a slice at macroblock 40, one at 40 is refused as a
        // duplicate and one at 41 passes.
        if (slice.firstMb <= lastMb) return "a slice that does not start after the previous one";
        return nullptr;
    }
};

// ReadSpsSize takes no SPS with a visible side of 0, so none can match 0 x 0. Without an SPS no
// PPS is taken, and without a PPS no slice.
UnitCheck::UnitCheck() { Reset(0, 0); }

void UnitCheck::Reset(uint32_t width, uint32_t height) {
    m_width = width;
    m_height = height;
    // Clearing the flags is enough, since lookups and comparisons test present before using the
    // rest of a slot. Both tables must be cleared together, or a stored PPS could name an SPS that
    // is gone.
    for (StoredSps& s : m_sps) s.present = false;
    for (StoredPps& p : m_pps) p.present = false;
    m_waitKey = true;
}

// The stored parameter sets stay, so the next key unit may still refer to them without repeating
// them.
void UnitCheck::RequireKey() { m_waitKey = true; }

// Any refusal, even of a packet without a slice, puts the check back to waiting, and non-IDR
// pictures are then refused until an IDR unit is accepted. Clearing the flag after a non-key unit
// changes nothing, as such a unit passes only when it was already clear.
UnitCheck::Verdict UnitCheck::Check(const uint8_t* data, size_t size) {
    bool key = false;
    if (const char* why = Judge(data, size, &key)) {
        m_waitKey = true;
        return Verdict{false, false, why};
    }
    m_waitKey = false;
    return Verdict{true, key, nullptr};
}

const char* UnitCheck::Judge(const uint8_t* data, size_t size, bool* key) {
    // Staged units point into the packet of the previous call, whose memory may be gone, so they
    // are dropped before anything is looked up. Entries of m_stagedPps need no clearing: they are
    // reached only through the index and the count.
    for (StagedSps& s : m_stagedSps) s.present = false;
    std::memset(m_stagedPpsIndex, 0, sizeof m_stagedPpsIndex);
    m_stagedPpsCount = 0;
    AnnexBReader reader(data, size);
    Picture picture;
    NalUnit nal;
    while (reader.Next(&nal))
        if (const char* why = OnUnit(nal, picture)) return why;
    // Next returns false both at a clean end and at broken bytes; only error() tells them apart.
    // Units before the break have by then been staged, but not stored.
    if (reader.error()) return reader.error();
    if (picture.slices == 0) return "no slice";
    // x & (x - 1) drops the lowest set bit, so a nonzero result means two types or more. Types 5
    // and 2 give bits 0 and 2: 5 & 4 = 4, refused. This waits for the last slice because the
    // pinning one may come after slices of another type.
    if (picture.typesPinned && (picture.typesSeen & (picture.typesSeen - 1)) != 0)
        return "slices of several types beside a slice_type of 5 to 9";
    *key = picture.nalType == kNalIdr;
    // Only a key unit may change the stored sets, and Commit runs after the last test, so no
    // refusal can follow it.
    if (!*key) return RepeatsStored();
    Commit();
    return nullptr;
}

const char* UnitCheck::OnUnit(const NalUnit& nal, Picture& picture) {
    if (nal.forbiddenBit()) return "a NAL unit with forbidden_zero_bit set";
    const int type = nal.type();
    const bool slice = type == kNalSlice || type == kNalIdr;
    // Taken before the counters below move. OnSlice, in contrast, runs after them and sees slices
    // == 1 for the first slice.
    const bool first = picture.slices + picture.others == 0;
    if (slice) {
        if (picture.slices == kMaxSliceUnits) return "more slices than a picture may hold";
        ++picture.slices;
    } else {
        if (picture.others == kMaxOtherUnits) return "more non-slice units than a packet may hold";
        ++picture.others;
    }
    if (picture.streamEnded) return "a unit after the end of the stream";
    // Together with the test above this fixes the tail of a packet: after an end of sequence only
    // an end of stream may come, and after that nothing, filler included.
    if (picture.sequenceEnded && type != kNalEndOfStream) return "a unit after the end of the sequence";
    // Units that carry no picture data are never marked as reference.
    if ((type == kNalSei || (type >= kNalDelimiter && type <= kNalFiller)) && nal.refIdc() != 0)
        return "nal_ref_idc not 0 on a unit that takes only 0";
    switch (type) {
    case kNalSlice:
    case kNalIdr: return OnSlice(nal, picture);
    case kNalSei: return picture.slices != 0 ? "SEI after a slice" : CheckSei(nal);
    case kNalSps: return picture.slices != 0 ? kParameterSetAfterSlice : OnSps(nal);
    case kNalPps: return picture.slices != 0 ? kParameterSetAfterSlice : OnPps(nal);
    case kNalDelimiter: return first ? CheckDelimiter(nal) : "an access unit delimiter that is not the first unit";
    case kNalEndOfSequence:
    case kNalEndOfStream:
        if (picture.slices == 0) return "end of sequence or stream before any slice";
        (type == kNalEndOfSequence ? picture.sequenceEnded : picture.streamEnded) = true;
        return CheckEnd(nal);
    case kNalFiller: return picture.slices != 0 ? CheckFiller(nal) : "filler data before the first slice";
    default: return "a NAL unit type the check does not take";
    }
}

const char* UnitCheck::OnSps(const NalUnit& nal) {
    Sps sps;
    if (const char* why = ReadSps(nal, &sps)) return why;
    if (sps.visibleWidth != m_width || sps.visibleHeight != m_height) return "SPS of another picture size";
    if (m_stagedSps[sps.id].present) return "two SPS with one id";
    // Commit copies the unit into a buffer of this size without testing again, so the bound has to
    // hold before staging.
    if (nal.size > kMaxSpsBytes) return "SPS longer than the check keeps";
    m_stagedSps[sps.id] = StagedSps{true, sps, nal};
    return nullptr;
}

const char* UnitCheck::OnPps(const NalUnit& nal) {
    Pps pps;
    if (const char* why = ReadPps(nal, &pps)) return why;
    if (m_stagedPpsIndex[pps.id] != 0) return "two PPS with one id";
    // The SPS must already be stored or stand earlier in the same packet; a PPS placed before its
    // new SPS is refused.
    if (FindSps(pps.spsId) == nullptr) return "PPS names an unknown SPS";
    if (nal.size > kMaxPpsBytes) return "PPS longer than the check keeps";
    // At most kMaxOtherUnits units reach here per packet, so the table has room.
    m_stagedPps[m_stagedPpsCount] = StagedPps{pps, nal};
    // Incremented first, so the index holds position + 1 and 0 can mean not staged.
    m_stagedPpsIndex[pps.id] = static_cast<uint8_t>(++m_stagedPpsCount);
    return nullptr;
}

const char* UnitCheck::OnSlice(const NalUnit& nal, Picture& picture) {
    const bool idr = nal.type() == kNalIdr;
    const bool first = picture.slices == 1;
    // Asking at the first slice is enough: Follows refuses later slices whose unit type differs
    // from the first.
    if (first && !idr && m_waitKey) return "a non-IDR picture while waiting for a key unit";
    RbspReader bits(nal.data + 1, nal.size - 1);
    SliceHeader slice;
    if (const char* why = ReadSliceStart(bits, &slice)) return why;
    const Pps* pps = FindPps(slice.ppsId);
    if (pps == nullptr) return "slice names an unknown PPS";
    // A PPS is taken only when its SPS is known, and SPS are forgotten only
    // with every PPS: this guards that rule, it cannot refuse a unit today.
    const Sps* sps = FindSps(pps->spsId);
    if (sps == nullptr) return "slice's PPS names an unknown SPS";
    if (const char* why = ReadSliceRest(bits, *sps, idr, &slice)) return why;
    // For 120 x 68 macroblocks the product is 8160, so the last start taken is 8159.
    if (slice.firstMb >= uint64_t{sps->widthMbs} * sps->heightMbs) return "a slice starts past the picture";
    if (idr) {
        if (slice.sliceType % 5 != 2 && slice.sliceType % 5 != 4) return "an IDR slice that is neither I nor SI";
        if (nal.refIdc() == 0) return "an IDR slice with nal_ref_idc 0";
        if (slice.frameNum != 0) return "an IDR picture with frame_num other than 0";
    }
    if (first) {
        if (slice.firstMb != 0) return "the first slice does not start at macroblock 0";
        picture.Start(nal, slice);
    } else if (const char* why = picture.Follows(nal, slice)) {
        return why;
    }
    // Updated only after Follows has compared against the old value, so each slice is measured
    // against the one just before it.
    picture.lastMb = slice.firstMb;
    picture.typesSeen |= 1u << (slice.sliceType % 5);
    picture.typesPinned = picture.typesPinned || slice.sliceType >= 5;
    return nullptr;
}

// Outside a key unit a parameter set may only be repeated byte for byte. One with an id not yet
// stored is refused too, as its slot is not present.
const char* UnitCheck::RepeatsStored() const {
    constexpr const char* kChanged = "a parameter set outside a key unit differs from the stored one";
    for (uint32_t id = 0; id < 32; ++id) {
        const StagedSps& s = m_stagedSps[id];
        if (s.present && !SameBytes(m_sps[id].bytes, m_sps[id].size, m_sps[id].present, s.nal)) return kChanged;
    }
    for (size_t k = 0; k < m_stagedPpsCount; ++k) {
        const StagedPps& p = m_stagedPps[k];
        const StoredPps& stored = m_pps[p.fields.id];
        if (!SameBytes(stored.bytes, stored.size, stored.present, p.nal)) return kChanged;
    }
    return nullptr;
}

// Copies the bytes, since the staged units point into the caller's packet. Slots with no staged
// set keep what they hold, and since no SPS slot is emptied here, stored PPS still find their SPS.
void UnitCheck::Commit() {
    for (uint32_t id = 0; id < 32; ++id) {
        const StagedSps& s = m_stagedSps[id];
        if (!s.present) continue;
        StoredSps& to = m_sps[id];
        to.present = true;
        to.size = static_cast<uint16_t>(s.nal.size);
        to.fields = s.fields;
        std::memcpy(to.bytes, s.nal.data, s.nal.size);
    }
    for (size_t k = 0; k < m_stagedPpsCount; ++k) {
        const StagedPps& p = m_stagedPps[k];
        StoredPps& to = m_pps[p.fields.id];
        to.present = true;
        to.size = static_cast<uint16_t>(p.nal.size);
        to.fields = p.fields;
        std::memcpy(to.bytes, p.nal.data, p.nal.size);
    }
}

// A set staged from this packet hides the stored one of the same id, so later units are read with
// the values that a commit would make current. The pointer leads into the object's own tables and
// must not be kept past the next Check.
const Sps* UnitCheck::FindSps(uint32_t id) const {
    if (id >= 32) return nullptr;
    if (m_stagedSps[id].present) return &m_stagedSps[id].fields;
    return m_sps[id].present ? &m_sps[id].fields : nullptr;
}

const Pps* UnitCheck::FindPps(uint32_t id) const {
    if (id >= 256) return nullptr;
    // The 1 added when staging is taken off again here.
    if (m_stagedPpsIndex[id] != 0) return &m_stagedPps[m_stagedPpsIndex[id] - 1].fields;
    return m_pps[id].present ? &m_pps[id].fields : nullptr;
}

} // namespace zel::avc
