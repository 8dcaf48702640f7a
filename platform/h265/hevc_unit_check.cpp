// The strict H.265 access-unit check: byte stream, NAL unit order, parameter sets and slice segment headers.
#include "platform/h265/hevc_unit_check.h"

namespace zel::hevc {
namespace {

// Level 6.2, the highest: MaxLumaPs, and the longest side, sqrt(8 * MaxLumaPs).
constexpr uint64_t kMaxLumaPs = 35651584;
// The square root of 8 * 35651584 is about 16888.2, rounded down here.
constexpr uint32_t kMaxSide = 16888;

bool IsIdr(int type) { return type == kNalIdrWRadl || type == kNalIdrNLp; }

// Slice segment types we take: TRAIL, TSA, STSA and IDR. RADL and RASL
// belong to open GOPs, which our encoder never makes, as do CRA and BLA.
bool IsTakenSlice(int type) { return (type >= 0 && type <= 5) || IsIdr(type); }

// Inside a NAL unit (up to its trailing zeros) the byte stream forbids
// 00 00 00, 00 00 01 and 00 00 02, and 00 00 03 may only be followed by a
// byte up to 03. Decoders end a unit at such a pattern or read it otherwise
// than we would, so what they decode would not be what was checked.
bool EmulationClean(const uint8_t* p, size_t n) {
    // Fewer than three bytes cannot hold a pattern, so the loop does not run for them and they
    // pass.
    for (size_t i = 0; i + 2 < n; ++i) {
        // The threshold is 3, not 1 as in ForEachNal, because 00 00 02 and 00 00 03 matter here
        // too. With the loop's own step the scan goes on at i + 3.
        if (p[i + 2] > 3) {
            i += 2;  // no pattern can start at i + 1 or i + 2 either
            continue;
        }
        if (p[i] != 0 || p[i + 1] != 0) continue;
        if (p[i + 2] < 3) return false;
        // 00 00 03 01 passes and 00 00 03 04 does not. 00 00 03 as the last bytes of the unit
        // passes too, as no byte follows it.
        if (p[i + 2] == 3 && i + 3 < n && p[i + 3] > 3) return false;
    }
    return true;
}

// filler_data_rbsp: 0xFF bytes, then the stop bit.
bool FillerWellFormed(const uint8_t* p, size_t n) {
    // The least that passes is the two header bytes and the stop bit byte, that is, filler with no
    // 0xFF bytes at all. The caller passes the size without trailing zeros, so the last byte has
    // to be 0x80.
    if (n < 3 || p[n - 1] != 0x80) return false;
    for (size_t i = 2; i + 1 < n; ++i)
        if (p[i] != 0xff) return false;
    return true;
}

// sei_rbsp: messages, each a type, a size and that many payload bytes, then the stop bit.
bool SeiWellFormed(const uint8_t* p, size_t n) {
    // n must be at least 2 or n - 2 wraps around; CheckNonVcl tests that before the call.
    RbspReader r(p + 2, n - 2);
    // The loop body runs before its condition is tested, so a unit without a complete message
    // fails.
    do {
        uint64_t size = 0;
        uint32_t byte;
        do {  // payloadType
            if (!r.Bits(8, &byte)) return false;
        } while (byte == 0xff);
        // The size is a sum of bytes that goes on while they are 0xFF: FF 05 means 255 + 5 = 260
        // payload bytes. The type above is coded the same way, but its value is dropped, so
        // messages are not told apart by type.
        do {
            if (!r.Bits(8, &byte)) return false;
            size += byte;
        } while (byte == 0xff);
        // The size is compared with the whole unit before it is turned into bits; Skip then has to
        // find that many bits actually left.
        if (size > n || !r.Skip(size * 8)) return false;
    } while (r.BeforeStopBit());
    return r.TrailingBits();
}

// access_unit_delimiter_rbsp: the slice types the picture may hold, as a mask
// (bit t: slice_type t), or 0 for a delimiter no stream may have.
uint32_t DelimitedSliceTypes(const uint8_t* p, size_t n) {
    // n is at least 2 here: CheckNal has refused a zero nuh_temporal_id_plus1, so the second
    // header byte is not zero and is not stripped as a trailing zero.
    RbspReader r(p + 2, n - 2);
    uint32_t picType;
    if (!r.Bits(3, &picType) || !r.TrailingBits()) return 0;
    constexpr uint32_t kMasks[3] = {1u << kSliceI, (1u << kSliceI) | (1u << kSliceP), 7u};
    return picType < 3 ? kMasks[picType] : 0;
}

// What the SPS a picture uses asks of its PPS.
const char* PpsFitsSps(const PpsInfo& pps, const SpsInfo& sps) {
    const SpsFormat& f = sps.format;
    // With 32x32 CTBs (log2 5) and 8x8 smallest coding blocks (log2 3), the depth may be at most
    // 2.
    if (pps.cuQpDelta && pps.diffCuQpDeltaDepth > f.log2Ctb - f.log2MinCb)
        return "a PPS with QP groups below the SPS's smallest coding block";
    if (pps.log2ParallelMergeLevel > f.log2Ctb) return "a PPS with a merge level above the SPS's CTB size";
    // The lower bound moves with the luma bit depth: -26 for 8 bits, -38 for 10 bits.
    if (pps.initQpMinus26 < -(26 + 6 * (static_cast<int32_t>(f.bitDepthLuma) - 8)))
        return "a PPS with an initial QP below the SPS's range";
    return nullptr;
}

} // namespace

// With a size of 0x0, AddSps turns down an SPS that shows a picture, so Reset must be called with
// the real size before a stream can pass.
UnitCheck::UnitCheck() : m_vps(), m_sps(), m_pps(), m_rps() { Reset(0, 0); }

// Starts over for a stream of the given visible size. Stored parameter sets are dropped along with
// pending ones, so the next accepted unit must be an IDR picture that brings its own VPS, SPS and
// PPS.
void UnitCheck::Reset(uint32_t width, uint32_t height) {
    m_width = width;
    m_height = height;
    m_vps.storedMask = m_sps.storedMask = m_pps.storedMask = 0;
    m_vps.pendingMask = m_sps.pendingMask = m_pps.pendingMask = 0;
    m_waitKey = true;
}

// Unlike Reset, this keeps the stored parameter sets, so the awaited IDR picture may still refer
// to them.
void UnitCheck::RequireKey() { m_waitKey = true; }

// CheckUnit adds parameter sets as pending, and they are committed here once the whole unit has
// passed. A refused unit therefore leaves the stored sets as they were, but a key unit is awaited
// again, because later pictures might refer to the one refused.
UnitCheck::Verdict UnitCheck::Check(const uint8_t* data, size_t size) {
    UnitState u;
    const char* reason = CheckUnit(data, size, u);
    if (reason != nullptr) {
        m_vps.pendingMask = m_sps.pendingMask = m_pps.pendingMask = 0;
        m_waitKey = true;
        return Verdict{false, false, reason};
    }
    // A non-key unit's parameter sets repeat the stored ones: nothing to keep.
    m_vps.Commit();
    m_sps.Commit();
    m_pps.Commit();
    // After the end of a sequence the next picture is an IDR picture.
    m_waitKey = u.sequenceEnded;
    return Verdict{true, u.key, nullptr};
}

const char* UnitCheck::CheckUnit(const uint8_t* data, size_t size, UnitState& u) {
    m_vps.pendingMask = m_sps.pendingMask = m_pps.pendingMask = 0;
    if (data == nullptr || size == 0) return "an empty unit";
    const char* reason = nullptr;
    // The callback returns bool, so ForEachNal stops at the first refusal and that reason is the
    // one reported.
    ForEachNal(data, size, [&](const NalUnit& nal) {
        if (u.index == 0) {
            // Only leading zero bytes may come before the first start code.
            const size_t lead = static_cast<size_t>(nal.data - data) - 3;
            // With 00 00 00 01 at the front, nal.data is data + 4 and lead is 1: the extra zero
            // byte of the long start code.
            for (size_t i = 0; i < lead && reason == nullptr; ++i)
                if (data[i] != 0) reason = "bytes other than zeros before the first start code";
        }
        if (reason == nullptr) reason = CheckNal(nal, u);
        // Counted after CheckNal, so that a unit sees its own position from 0; the delimiter test
        // relies on this.
        ++u.index;
        return reason == nullptr;
    });
    if (reason != nullptr) return reason;
    if (u.index == 0) return "no start code";
    return FinishUnit(u);
}

const char* UnitCheck::CheckNal(const NalUnit& nal, UnitState& u) {
    if (nal.size < 2) return "a NAL unit shorter than its header";
    if (nal.data[0] & 0x80) return "a NAL unit with forbidden_zero_bit set";
    if (nal.layerId != 0) return "a NAL unit of a layer above the base layer";
    const int temporalId = (nal.data[1] & 7) - 1;
    if (temporalId < 0) return "a NAL unit with nuh_temporal_id_plus1 0";
    const bool vcl = IsSlice(nal.type);
    // The count goes up before CheckSlice runs, so the picture's first segment sees u.slices == 1.
    // CheckSlice and PlaceSegment recognise it by that.
    if (vcl && ++u.slices > kMaxSliceUnits) return "more slice segments than a picture may have";
    if (!vcl && ++u.others > kMaxOtherUnits) return "more units other than slice segments than a picture needs";
    // Trailing zeros are left out, since a run of them after the unit is legal but would look like
    // 00 00 00.
    if (!EmulationClean(nal.data, NalBodySize(nal)))
        return "a NAL unit holding a byte pattern the byte stream forbids";
    if (u.bitstreamEnded) return "a NAL unit after the end of bitstream";
    if (u.sequenceEnded && nal.type != kNalEob) return "a NAL unit after the end of sequence";
    if (vcl) {
        if (!IsTakenSlice(nal.type))
            return "a slice segment type of an open GOP or a reserved one (RADL, RASL, BLA, CRA)";
        return CheckSlice(nal, temporalId, u);
    }
    return CheckNonVcl(nal, temporalId, u);
}

const char* UnitCheck::CheckNonVcl(const NalUnit& nal, int temporalId, UnitState& u) {
    const size_t body = NalBodySize(nal);
    switch (nal.type) {
    case kNalVps:
    case kNalSps:
    case kNalPps:
        return CheckParameterSet(nal, temporalId, u);
    case kNalAud:
        if (u.index != 0) return "an access unit delimiter that is not the first unit";
        u.allowedSliceTypes = DelimitedSliceTypes(nal.data, body);
        // The picture's temporal id is not known yet; FinishUnit compares the two.
        u.audTemporalId = temporalId;
        return u.allowedSliceTypes != 0 ? nullptr : "an access unit delimiter that does not read";
    case kNalEos:
    case kNalEob:
        if (u.slices == 0) return "an end of sequence or bitstream before the picture";
        if (temporalId != 0) return "an end of sequence or bitstream of a temporal id above 0";
        if (body != 2) return "an end of sequence or bitstream with a payload";
        // Set for an end of bitstream as well, so after either unit Check awaits an IDR picture.
        u.sequenceEnded = true;
        u.bitstreamEnded = nal.type == kNalEob;
        return nullptr;
    case kNalFiller:
        if (u.slices == 0) return "filler data before the picture";
        return FillerWellFormed(nal.data, body) ? nullptr : "filler data that is not 0xFF bytes";
    case kNalPrefixSei:
    case kNalSuffixSei:
        // A prefix SEI passes while no slice segment has come, a suffix SEI once one has. The two
        // sides differ in exactly the other two cases.
        if ((nal.type == kNalPrefixSei) != (u.slices == 0))
            return nal.type == kNalPrefixSei ? "a prefix SEI after a slice segment" : "a suffix SEI before the picture";
        return body >= 2 && SeiWellFormed(nal.data, body) ? nullptr : "an SEI unit that does not read";
    default:
        return "a NAL unit type our encoder never sends (reserved or unspecified)";
    }
}

const char* UnitCheck::CheckParameterSet(const NalUnit& nal, int temporalId, const UnitState& u) {
    // StartPicture keeps pointers to the PPS and SPS found for the picture. As no set is added
    // after the first slice segment, they hold until FinishUnit.
    if (u.slices > 0) return "a parameter set after a slice segment";
    if (temporalId != 0) return "a parameter set of a temporal id above 0";
    const size_t body = NalBodySize(nal);
    if (nal.type == kNalVps) return AddVps(nal, body);
    if (nal.type == kNalSps) return AddSps(nal, body);
    return AddPps(nal, body);
}

const char* UnitCheck::AddVps(const NalUnit& nal, size_t body) {
    VpsInfo v;
    if (body > kMaxVpsBytes) return "a VPS longer than this check keeps";
    if (!ReadVps(nal, &v)) return "a VPS that does not read to its end";
    if (v.extended) return "a VPS with an extension";
    return m_vps.Add(v.id, v, nal.data, body) ? nullptr : "two VPSs with one id in a unit";
}

const char* UnitCheck::AddSps(const NalUnit& nal, size_t body) {
    SpsInfo s;
    if (body > kMaxSpsBytes) return "an SPS longer than this check keeps";
    // m_rps is shared scratch space that the next SPS overwrites, which is why StartPicture fills
    // it again.
    if (!ReadSps(nal, &s, &m_rps)) return "an SPS that does not read to its end";
    if (s.extended) return "an SPS with an extension";
    const SpsFormat& f = s.format;
    if (!SpsSizesConsistent(f)) return "an SPS with block sizes that do not fit together";
    // The VPS must be stored already or come earlier in this unit, and likewise the SPS for a PPS.
    const VpsInfo* vps = m_vps.Find(s.vpsId);
    if (vps == nullptr) return "an SPS naming an unknown VPS";
    if (s.maxSubLayersMinus1 > vps->maxSubLayersMinus1) return "an SPS with more sub-layers than its VPS";
    if (f.chromaFormat != 1 || s.separateColourPlane || f.bitDepthLuma != 8 || f.bitDepthChroma != 8)
        return "an SPS other than 8-bit 4:2:0";
    // The visible size is what counts: 1080 rows may be coded as 1088 with 8 cut off by the
    // conformance window.
    if (f.visibleWidth != m_width || f.visibleHeight != m_height) return "an SPS of another picture size";
    // The window could hide a far larger coded picture, so the coded size has its own limit.
    // 8192x4320 is 35389440 samples and fits; 16888x16888 passes both side tests but fails on
    // area.
    if (f.codedWidth > kMaxSide || f.codedHeight > kMaxSide || uint64_t{f.codedWidth} * f.codedHeight > kMaxLumaPs)
        return "an SPS of a coded size beyond level 6.2";
    return m_sps.Add(s.id, s, nal.data, body) ? nullptr : "two SPSs with one id in a unit";
}

const char* UnitCheck::AddPps(const NalUnit& nal, size_t body) {
    PpsInfo p;
    if (body > kMaxPpsBytes) return "a PPS longer than this check keeps";
    if (!ReadPps(nal, &p)) return "a PPS that does not read to its end";
    if (p.extended) return "a PPS with an extension";
    if (p.tiles) return "a PPS with tiles, which our encoder never uses";
    if (m_sps.Find(p.spsId) == nullptr) return "a PPS naming an unknown SPS";
    return m_pps.Add(p.id, p, nal.data, body) ? nullptr : "two PPSs with one id in a unit";
}

const char* UnitCheck::CheckSlice(const NalUnit& nal, int temporalId, UnitState& u) {
    const bool idr = IsIdr(nal.type);
    // The first segment sets the type, temporal id and key flag of the picture; the later ones
    // must agree with it.
    if (u.slices == 1) {
        u.vclType = nal.type;
        u.temporalId = temporalId;
        u.key = idr;
        if (m_waitKey && !idr) return "a unit without an IDR picture while a key unit is awaited";
    } else if (nal.type != u.vclType) {
        return "slice segments of different NAL unit types";
    } else if (temporalId != u.temporalId) {
        return "slice segments of different temporal ids";
    }
    if (idr && temporalId != 0) return "an IDR picture of a temporal id above 0";
    // Types 2 to 5 are TSA and STSA, which mark a switch up to a higher sub-layer and so cannot be
    // in the lowest one.
    if (!idr && nal.type >= 2 && temporalId == 0) return "a sub-layer switch at temporal id 0";
    uint32_t ppsId;
    // The PPS id is read on its own first, because the layout of the rest of the header depends on
    // that PPS and its SPS.
    if (!ReadSlicePpsId(nal, &ppsId)) return "a slice segment header that ends early";
    if (u.slices == 1) {
        if (const char* reason = StartPicture(ppsId, temporalId, u)) return reason;
    } else if (ppsId != u.ppsId) {
        return "slice segments naming different PPSs";
    }
    SliceHeader h;
    // A set coded in the header goes into the entry after the SPS's own sets, so those stay intact
    // for the next segment.
    if (!ReadSliceHeader(nal, *u.sps, *u.pps, &m_rps, &h)) return "a slice segment header that does not read";
    return PlaceSegment(h, u);
}

// Resolves PPS, SPS and VPS for the picture. The links are tested again although AddSps and AddPps
// did so, because a set may come later in the unit than the one that names it.
const char* UnitCheck::StartPicture(uint32_t ppsId, int temporalId, UnitState& u) {
    u.pps = m_pps.Find(ppsId);
    if (u.pps == nullptr) return "a slice segment naming an unknown PPS";
    u.sps = m_sps.Find(u.pps->spsId);
    if (u.sps == nullptr) return "a PPS naming an unknown SPS";
    const VpsInfo* vps = m_vps.Find(u.sps->vpsId);
    if (vps == nullptr || u.sps->maxSubLayersMinus1 > vps->maxSubLayersMinus1)
        return "an SPS that does not fit its VPS";
    // With three sub-layers the field is 2 and the ids 0 to 2 pass. The cast is sound because
    // CheckNal refuses negative ids.
    if (static_cast<uint32_t>(temporalId) > u.sps->maxSubLayersMinus1)
        return "a temporal id above the SPS's sub-layers";
    if (const char* reason = PpsFitsSps(*u.pps, *u.sps)) return reason;
    // The slice segment headers may predict from the SPS's reference picture sets.
    SpsInfo again;
    // m_rps may hold the sets of another SPS read since, so they are read again from the kept
    // bytes; the other values read into `again` are not used.
    if (!ReadSps(m_sps.Bytes(u.pps->spsId, kNalSps), &again, &m_rps)) return "an SPS that does not read again";
    u.ppsId = ppsId;
    return nullptr;
}

// Entry points of the latest segment, which ends before CTB `end`: with
// wavefronts each CTB row the segment touches is a substream of its own.
const char* UnitCheck::CheckRows(const UnitState& u, uint64_t end) {
    // Without wavefronts there is no such tie between rows and entry points to test.
    if (!u.pps->entropyCodingSync || u.pps->tiles) return nullptr;
    const uint64_t width = PicWidthInCtbs(u.sps->format);
    // A 1920x1080 picture with 64x64 CTBs is 30 wide and 510 in all. One segment over all of it
    // gives 509 / 30 - 0 + 1 = 17 rows and so needs 16 entry points.
    const uint64_t rows = (end - 1) / width - u.lastAddress / width + 1;
    if (u.lastEntryPoints + uint64_t{1} == rows) return nullptr;
    return "a slice segment whose entry points do not match its CTB rows";
}

const char* UnitCheck::PlaceSegment(const SliceHeader& h, UnitState& u) {
    const bool first = u.slices == 1;
    if (h.firstInPic != first)
        return first ? "a first slice segment that does not start a picture" : "two pictures in one unit";
    if (!first) {
        // Increasing addresses also keep `end` above lastAddress in CheckRows, so end - 1 cannot
        // wrap.
        if (h.address <= u.lastAddress) return "slice segment addresses that do not increase";
        // Where a segment ends is known only when the next one starts. This must run before
        // lastAddress and lastEntryPoints are overwritten below.
        if (const char* reason = CheckRows(u, h.address)) return reason;
    }
    // A dependent segment codes no type, so u.sliceType keeps that of the slice it continues.
    if (!h.dependent) u.sliceType = h.sliceType;
    if (!(u.allowedSliceTypes & (1u << u.sliceType))) return "a slice type the access unit delimiter rules out";
    u.lastAddress = h.address;
    u.lastEntryPoints = h.entryPoints;
    return nullptr;
}

const char* UnitCheck::FinishUnit(const UnitState& u) const {
    if (u.slices == 0) return "a unit without a slice segment";
    // The last segment has no successor, so it is taken to end with the picture. u.sps is set
    // here, since a unit with a slice segment gets this far only if StartPicture succeeded.
    if (const char* reason = CheckRows(u, PicSizeInCtbs(u.sps->format))) return reason;
    if (u.audTemporalId >= 0 && u.audTemporalId != u.temporalId)
        return "an access unit delimiter of another temporal id";
    // New or changed parameter sets are taken with an IDR picture alone; in other units they may
    // just repeat what is stored.
    if (!u.key && (!m_vps.PendingRepeatStored() || !m_sps.PendingRepeatStored() || !m_pps.PendingRepeatStored()))
        return "a parameter set in a non-key unit that is not the stored one";
    return nullptr;
}

} // namespace zel::hevc
