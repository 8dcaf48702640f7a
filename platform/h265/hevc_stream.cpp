// Reading of H.265 parameter sets and slice segment headers, with emulation prevention bytes skipped on the way.
#include "platform/h265/hevc_stream.h"

#include <algorithm>
#include <bit>

namespace zel::hevc {

// Walks back from the end over zero bytes, so 42 01 80 00 00 gives 3 and a unit made of zeros
// alone gives 0. The checks of trailing bits and of slice data size both count on padding being
// gone.
size_t NalBodySize(const NalUnit& nal) {
    size_t n = nal.size;
    while (n > 0 && nal.data[n - 1] == 0) --n;
    return n;
}

namespace {

// Finds the smallest n with 2^n >= x, which is the width of a fixed-length field that can hold any
// value below x. Both 0 and 1 give 0, 5 gives 3 and 8 gives 3.
uint32_t CeilLog2(uint64_t x) {
    uint32_t n = 0;
    while ((uint64_t{1} << n) < x) ++n;
    return n;
}

// Both ends are inclusive. Arguments are widened to 64 bits, so a caller can pass a sum it has
// already widened, such as the slice QP, without overflow.
bool InRange(int64_t v, int64_t low, int64_t high) { return v >= low && v <= high; }

// A reader over the payload of a unit of the given type, past its header.
bool PayloadReader(const NalUnit& nal, int type, RbspReader* r) {
    // On every false return *r is left as the caller built it, so the caller must not read from
    // it.
    if (nal.type != type) return false;
    const size_t body = NalBodySize(nal);
    // The NAL unit header takes two bytes. This test also keeps the subtraction below from
    // wrapping.
    if (body < 2) return false;
    *r = RbspReader(nal.data + 2, body - 2);
    return true;
}

// ---- structures the parameter sets share ----

// profile_tier_level with its profile present, for maxSubLayersMinus1 sub-layers.
bool SkipProfileTierLevel(RbspReader& r, uint32_t maxSubLayersMinus1) {
    // general profile space, tier, idc, 32 compatibility flags, 4 source
    // flags, 43 + 1 reserved or constraint bits, then the level.
    if (!r.Skip(2 + 1 + 5 + 32 + 4 + 43 + 1 + 8)) return false;
    // Indexed by sub-layer. Both callers refuse maxSubLayersMinus1 above 6 before they get here,
    // which keeps the loops inside the arrays and 8 - maxSubLayersMinus1 positive.
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    // The flag pairs of all sub-layers come first and the data they announce follows later, so
    // they have to be remembered between the two loops.
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        uint32_t p, l;
        if (!r.Bit(&p) || !r.Bit(&l)) return false;
        profilePresent[i] = p != 0;
        levelPresent[i] = l != 0;
    }
    // The flag pairs are padded to 16 bits in total, but just when there are any. With
    // maxSubLayersMinus1 of 2, four bits were read above and 2 * 6 = 12 are skipped here.
    if (maxSubLayersMinus1 > 0 && !r.Skip(2 * (8 - maxSubLayersMinus1))) return false;
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        // 88 bits are the same profile fields as the general ones without the level; the level is
        // 8 bits of its own and may be present without the profile.
        if (profilePresent[i] && !r.Skip(88)) return false;
        if (levelPresent[i] && !r.Skip(8)) return false;
    }
    return true;
}

// The sub-layer ordering loop of a VPS or SPS; the picture buffering of the
// highest sub-layer goes to *maxDecMinus1, and *valid says whether the values
// are ones a stream may have. False when the bits end.
bool ReadSubLayerOrdering(RbspReader& r, uint32_t maxSubLayersMinus1, uint32_t* maxDecMinus1, bool* valid) {
    // When this flag is 0 a single entry is coded, for the highest sub-layer, and the loop starts
    // at its last index. Either way it runs at least once, so previous ends up holding a value
    // that was read.
    uint32_t all;
    if (!r.Bit(&all)) return false;
    uint32_t previous = 0;
    *valid = true;
    for (uint32_t i = all ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        uint32_t buffering, reorder, latency;
        // Running out of bits ends the read, while values out of range just clear *valid. ParseSps
        // can thus still reach the picture format, while ReadSps and ReadVps refuse the set.
        if (!r.Ue(&buffering) || !r.Ue(&reorder) || !r.Ue(&latency)) return false;
        // A DPB holds at most 16 pictures; higher sub-layers never buffer less.
        if (buffering > 15 || reorder > buffering || buffering < previous) *valid = false;
        previous = buffering;
    }
    *maxDecMinus1 = previous;
    return true;
}

// sub_layer_hrd_parameters for cpbCount CPBs.
bool SkipSubLayerHrd(RbspReader& r, uint32_t cpbCount, bool subPic) {
    // Each CPB has a rate and a size value, a second such pair when sub-picture parameters are in
    // use, and one closing flag. The values are dropped; reading them is what moves the reader on.
    for (uint32_t i = 0; i < cpbCount; ++i) {
        uint32_t v;
        if (!r.Ue(&v) || !r.Ue(&v)) return false;
        if (subPic && (!r.Ue(&v) || !r.Ue(&v))) return false;
        if (!r.Bit(&v)) return false;
    }
    return true;
}

bool SkipHrd(RbspReader& r, bool common, uint32_t maxSubLayersMinus1) {
    uint32_t nal = 0, vcl = 0, subPic = 0;
    if (common) {
        if (!r.Bit(&nal) || !r.Bit(&vcl)) return false;
        if (nal || vcl) {
            if (!r.Bit(&subPic)) return false;
            // These 19 bits exist just with sub-picture parameters, and the same flag adds 4 bits
            // to the block below, making it 27 bits long instead of 23.
            if (subPic && !r.Skip(8 + 5 + 1 + 5)) return false;
            if (!r.Skip(4 + 4 + (subPic ? 4 : 0) + 5 + 5 + 5)) return false;
        }
    }
    for (uint32_t i = 0; i <= maxSubLayersMinus1; ++i) {
        // The initial values stand for bits that are not coded. A set fixedGeneral implies
        // fixedInCvs, so that bit is then absent and has to count as 1.
        uint32_t fixedGeneral, fixedInCvs = 1, lowDelay = 0, cpbCountMinus1 = 0, duration;
        if (!r.Bit(&fixedGeneral)) return false;
        if (!fixedGeneral && !r.Bit(&fixedInCvs)) return false;
        // The duration and the low delay flag exclude each other: one or the other is in the
        // stream, depending on fixedInCvs.
        if (fixedInCvs) {
            if (!r.Ue(&duration) || duration > 2047) return false;
        } else if (!r.Bit(&lowDelay)) {
            return false;
        }
        // A low delay sub-layer codes no count, and the 0 kept from above then means one CPB. The
        // cap of 31 bounds the loop in SkipSubLayerHrd to 32 turns.
        if (!lowDelay && (!r.Ue(&cpbCountMinus1) || cpbCountMinus1 > 31)) return false;
        // The NAL parameters precede the VCL ones, and both use the same CPB count.
        if (nal && !SkipSubLayerHrd(r, cpbCountMinus1 + 1, subPic)) return false;
        if (vcl && !SkipSubLayerHrd(r, cpbCountMinus1 + 1, subPic)) return false;
    }
    return true;
}

// Goes through the lists of four block sizes, checking ranges but keeping nothing. The largest
// size has two lists, matrixId 0 and 3; the others have six.
bool SkipScalingList(RbspReader& r) {
    for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
        for (uint32_t matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            uint32_t predicted;
            if (!r.Bit(&predicted)) return false;
            if (!predicted) {
                uint32_t delta;
                // A clear flag means the list is copied from an earlier one, so a distance follows
                // instead of coefficients. It may not reach before the first list: at sizeId 3 and
                // matrixId 3 it can be 0 or 1.
                if (!r.Ue(&delta) || delta > (sizeId == 3 ? matrixId / 3 : matrixId)) return false;
                continue;
            }
            int32_t v;
            // The two larger sizes carry a separate DC value ahead of their coefficients, coded
            // minus 8, hence -7 to 247 for 1 to 255.
            if (sizeId > 1 && (!r.Se(&v) || !InRange(v, -7, 247))) return false;
            // Gives 16 for sizeId 0 and 64 for the rest; larger matrices are coded as 8x8 and
            // scaled up.
            const uint32_t coefficients = std::min(64u, 1u << (4 + (sizeId << 1)));
            for (uint32_t i = 0; i < coefficients; ++i)
                if (!r.Se(&v) || !InRange(v, -128, 127)) return false;
        }
    }
    return true;
}

// ---- short-term reference picture sets ----

// Appends a picture to one list of a set being derived; false when the list is full.
bool Append(int32_t delta, bool used, int32_t* deltas, uint32_t* usedMask, uint32_t* count) {
    // This bound has to come before the write: derived sets can try to add more entries than the
    // arrays hold.
    if (*count >= kMaxRpsPictures) return false;
    deltas[*count] = delta;
    // Bit i of the mask belongs to entry i of the list, so the mask must be updated before the
    // count moves on.
    if (used) *usedMask |= 1u << *count;
    ++*count;
    return true;
}

// Reads a set coded on its own, without prediction. The caller must pass a cleared set, since
// entries are appended to whatever the counts say.
bool ReadExplicitRps(RbspReader& r, uint32_t maxDecMinus1, ShortTermRps* s) {
    uint32_t negative, positive;
    // Both lists together may not exceed maxDecMinus1. Testing negative first keeps the
    // subtraction from wrapping: with a limit of 4 and 3 negative pictures, at most 1 positive one
    // is accepted.
    if (!r.Ue(&negative) || negative > maxDecMinus1 || !r.Ue(&positive) || positive > maxDecMinus1 - negative)
        return false;
    for (int list = 0; list < 2; ++list) {
        // Distances accumulate from one picture to the next and restart at 0 for the second list.
        // Coded values 0 and 1 in the first list give deltas -1 and -3.
        int32_t poc = 0;
        for (uint32_t i = 0; i < (list == 0 ? negative : positive); ++i) {
            uint32_t deltaMinus1, used;
            // The cap makes one step at most 32768, so a sum over the few pictures a set can hold
            // stays far inside 32 bits.
            if (!r.Ue(&deltaMinus1) || deltaMinus1 > 0x7fff || !r.Bit(&used)) return false;
            poc += (list == 0 ? -1 : 1) * (static_cast<int32_t>(deltaMinus1) + 1);
            const bool ok = list == 0 ? Append(poc, used, s->deltaS0, &s->usedS0, &s->numNegative)
                                      : Append(poc, used, s->deltaS1, &s->usedS1, &s->numPositive);
            if (!ok) return false;
        }
    }
    return true;
}

// The derivation of a set from the one it is predicted from (inter_ref_pic_set_prediction_flag 1).
bool PredictRps(const ShortTermRps& ref, int32_t deltaRps, const bool* used, const bool* useDelta, ShortTermRps* s) {
    // Flags are indexed in the order the stream codes them: the negative pictures of ref, then its
    // positive ones, and at index n the picture that ref belonged to, whose own delta is deltaRps.
    const uint32_t n = ref.numNegative + ref.numPositive;
    // Both output lists must run from the nearest picture outwards. A positive picture that turns
    // negative is nearest when it was farthest, so this loop runs backwards. With S1 {1, 2} and
    // deltaRps -4 it appends -2, then -3; deltaRps itself follows.
    for (uint32_t j = ref.numPositive; j-- > 0;) {
        const int32_t d = ref.deltaS1[j] + deltaRps;
        const uint32_t k = ref.numNegative + j;
        if (d < 0 && useDelta[k] && !Append(d, used[k], s->deltaS0, &s->usedS0, &s->numNegative)) return false;
    }
    if (deltaRps < 0 && useDelta[n] && !Append(deltaRps, used[n], s->deltaS0, &s->usedS0, &s->numNegative))
        return false;
    for (uint32_t j = 0; j < ref.numNegative; ++j) {
        // The three sources are appended in this order to keep the list sorted. From S0 {-1, -3},
        // S1 {2} and deltaRps -1, with all flags set, S0 becomes {-1, -2, -4} and S1 becomes {1}.
        const int32_t d = ref.deltaS0[j] + deltaRps;
        if (d < 0 && useDelta[j] && !Append(d, used[j], s->deltaS0, &s->usedS0, &s->numNegative)) return false;
    }
    // The mirror image for later pictures: former negative ones from the farthest in, then the
    // reference itself, then the positive ones. S0 {-1, -3} with deltaRps 5 starts S1 as {2, 4,
    // 5}. A delta of exactly 0 is the current picture and enters neither list.
    for (uint32_t j = ref.numNegative; j-- > 0;) {
        const int32_t d = ref.deltaS0[j] + deltaRps;
        if (d > 0 && useDelta[j] && !Append(d, used[j], s->deltaS1, &s->usedS1, &s->numPositive)) return false;
    }
    if (deltaRps > 0 && useDelta[n] && !Append(deltaRps, used[n], s->deltaS1, &s->usedS1, &s->numPositive))
        return false;
    for (uint32_t j = 0; j < ref.numPositive; ++j) {
        const int32_t d = ref.deltaS1[j] + deltaRps;
        const uint32_t k = ref.numNegative + j;
        if (d > 0 && useDelta[k] && !Append(d, used[k], s->deltaS1, &s->usedS1, &s->numPositive)) return false;
    }
    return true;
}

// st_ref_pic_set(idx) of an SPS with numSets sets (idx == numSets: a slice segment header's).
bool ReadShortTermRps(RbspReader& r, uint32_t idx, uint32_t numSets, uint32_t maxDecMinus1, RpsTable* table) {
    // The slot is written in place and cleared first, because Append counts on from the numbers
    // stored there. After a failure it can hold part of a set.
    ShortTermRps& s = table->sets[idx];
    s = ShortTermRps{};
    uint32_t predicted = 0;
    // Set 0 has no earlier set to be predicted from, so the flag is not coded for it.
    if (idx != 0 && !r.Bit(&predicted)) return false;
    if (!predicted) return ReadExplicitRps(r, maxDecMinus1, &s);
    uint32_t deltaIdxMinus1 = 0, sign, absMinus1;
    // A slice segment header may choose its reference set; inside an SPS the distance is not coded
    // and the set just before is used. The bound keeps the index below from going under 0.
    if (idx == numSets && (!r.Ue(&deltaIdxMinus1) || deltaIdxMinus1 >= idx)) return false;
    if (!r.Bit(&sign) || !r.Ue(&absMinus1) || absMinus1 > 0x7fff) return false;
    // Never 0, as the magnitude is coded minus 1: sign 1 with absMinus1 2 gives -3.
    const int32_t deltaRps = (sign ? -1 : 1) * (static_cast<int32_t>(absMinus1) + 1);
    // The index is below idx, so ref and s are different slots and the derivation doesn't
    // overwrite its own source. With idx 4 and deltaIdxMinus1 1 it is set 2.
    const ShortTermRps& ref = table->sets[idx - 1 - deltaIdxMinus1];
    bool used[kMaxRpsPictures + 1] = {};
    bool useDelta[kMaxRpsPictures + 1] = {};
    // Runs once more than ref has pictures; the last turn is for the picture ref belonged to,
    // which is why the arrays have one extra place.
    for (uint32_t j = 0; j <= ref.numNegative + ref.numPositive; ++j) {
        // A picture used by the current one is kept without further question. The second bit is
        // coded just for an unused picture, and 0 there drops it from the set.
        uint32_t u, d = 1;
        if (!r.Bit(&u) || (!u && !r.Bit(&d))) return false;
        used[j] = u != 0;
        useDelta[j] = d != 0;
    }
    if (!PredictRps(ref, deltaRps, used, useDelta, &s)) return false;
    // Append limits each list separately, so the total is checked here once the set is complete.
    // The left test guards the subtraction on the right.
    return s.numNegative <= maxDecMinus1 && s.numPositive <= maxDecMinus1 - s.numNegative;
}

// ---- SPS ----

bool SkipVuiTiming(RbspReader& r, uint32_t maxSubLayersMinus1) {
    // The flag f serves twice: first for an optional tick count, then for whether HRD parameters
    // follow. The 64 bits are two 32-bit time values.
    uint32_t f, v;
    if (!r.Skip(64) || !r.Bit(&f) || (f && !r.Ue(&v)) || !r.Bit(&f)) return false;
    return !f || SkipHrd(r, true, maxSubLayersMinus1);
}

// Nothing is kept from the VUI, but its length depends on its flags, so it has to be walked
// exactly to find the SPS extension flag behind it. An out-of-range value makes the whole SPS
// fail.
bool SkipVui(RbspReader& r, uint32_t maxSubLayersMinus1) {
    uint32_t f, v;
    if (!r.Bit(&f)) return false;  // aspect ratio
    // The value 255 announces an explicit ratio, two 16-bit numbers; any other value takes no
    // further bits.
    if (f && (!r.Bits(8, &v) || (v == 255 && !r.Skip(32)))) return false;
    if (!r.Bit(&f) || (f && !r.Skip(1))) return false;  // overscan
    if (!r.Bit(&f)) return false;                        // video signal type
    // Four bits of format and range come before the colour description flag, which adds three
    // 8-bit codes when set.
    if (f && (!r.Skip(4) || !r.Bit(&v) || (v && !r.Skip(24)))) return false;
    if (!r.Bit(&f)) return false;  // chroma sample locations
    if (f && (!r.Ue(&v) || v > 5 || !r.Ue(&v) || v > 5)) return false;
    if (!r.Skip(3) || !r.Bit(&f)) return false;  // neutral chroma, fields, frame-field info; display window
    if (f && (!r.Ue(&v) || !r.Ue(&v) || !r.Ue(&v) || !r.Ue(&v))) return false;
    if (!r.Bit(&f) || (f && !SkipVuiTiming(r, maxSubLayersMinus1))) return false;
    if (!r.Bit(&f)) return false;  // bitstream restrictions
    if (!f) return true;
    uint32_t segmentation, bytesDenom, bitsDenom, mvX, mvY;
    return r.Skip(3) && r.Ue(&segmentation) && segmentation <= 4095 && r.Ue(&bytesDenom) && bytesDenom <= 16 &&
           r.Ue(&bitsDenom) && bitsDenom <= 16 && r.Ue(&mvX) && mvX <= 15 && r.Ue(&mvY) && mvY <= 15;
}

// An SPS from its first bit up to the transform hierarchy depths.
bool ReadSpsHead(RbspReader& r, SpsInfo* s, bool* orderingValid) {
    // Serves both ParseSps and ReadSps. Ordering values out of range are reported through
    // orderingValid instead of failing, so that each caller can decide.
    uint32_t nesting;
    if (!r.Bits(4, &s->vpsId) || !r.Bits(3, &s->maxSubLayersMinus1) || !r.Bit(&nesting)) return false;
    s->temporalIdNesting = nesting != 0;
    // Must precede SkipProfileTierLevel, whose arrays and padding depend on it.
    if (s->maxSubLayersMinus1 > 6) return false;
    if (!SkipProfileTierLevel(r, s->maxSubLayersMinus1)) return false;

    uint32_t chroma, width, height, window;
    if (!r.Ue(&s->id) || !r.Ue(&chroma)) return false;
    if (chroma > 3) return false;
    uint32_t separate = 0;
    // Separately coded planes exist just for 4:4:4, so for other formats the bit is absent and
    // counts as 0.
    if (chroma == 3 && !r.Bit(&separate)) return false;
    s->separateColourPlane = separate != 0;
    if (!r.Ue(&width) || !r.Ue(&height) || !r.Bit(&window)) return false;

    // The window is counted in chroma samples: two luma samples each way in 4:2:0.
    const uint64_t unitX = (chroma == 1 || chroma == 2) ? 2 : 1;
    // Vertical subsampling happens in 4:2:0 alone; 4:2:2 halves the width but not the height.
    const uint64_t unitY = chroma == 1 ? 2 : 1;
    uint32_t left = 0, right = 0, top = 0, bottom = 0;
    if (window && (!r.Ue(&left) || !r.Ue(&right) || !r.Ue(&top) || !r.Ue(&bottom))) return false;
    // The sums are 64 bits wide because each offset may take up nearly 32 bits. In 4:2:0 a bottom
    // offset of 4 crops 8 lines, turning 1088 into 1080.
    const uint64_t cropX = unitX * (uint64_t{left} + right);
    const uint64_t cropY = unitY * (uint64_t{top} + bottom);
    // Leaves at least one visible sample each way, so the subtractions below can't wrap. It also
    // refuses a width or height of 0, for which a crop of 0 is already too large.
    if (cropX >= width || cropY >= height) return false;

    uint32_t depthLuma, depthChroma;
    if (!r.Ue(&depthLuma) || !r.Ue(&depthChroma)) return false;
    if (depthLuma > 8 || depthChroma > 8) return false;  // the standard stops at 16 bits

    uint32_t pocLsbMinus4;
    if (!r.Ue(&pocLsbMinus4) || pocLsbMinus4 > 12) return false;
    // Between 4 and 16; slice segment headers and long-term entries use it as the bit width of
    // their POC field.
    s->log2MaxPocLsb = pocLsbMinus4 + 4;
    if (!ReadSubLayerOrdering(r, s->maxSubLayersMinus1, &s->maxDecPicBufferingMinus1, orderingValid)) return false;
    uint32_t minCbMinus3, diffCb, minTbMinus2, diffTb, depthInter, depthIntra;
    if (!r.Ue(&minCbMinus3) || !r.Ue(&diffCb) || !r.Ue(&minTbMinus2) || !r.Ue(&diffTb) || !r.Ue(&depthInter) ||
        !r.Ue(&depthIntra))
        return false;
    // Block sizes are coded as a minimum and a difference. The first test of each pair keeps 3 - x
    // from wrapping; together they hold coding blocks to 8 to 64 and transform blocks to 4 to 32.
    if (minCbMinus3 > 3 || diffCb > 3 - minCbMinus3 || minTbMinus2 > 3 || diffTb > 3 - minTbMinus2 ||
        depthInter > 4 || depthIntra > 4)
        return false;

    SpsFormat& f = s->format;
    // The initialiser is positional, so it has to follow the field order of SpsFormat. minCbMinus3
    // 0 with diffCb 3 gives log2 sizes 3 and 6, that is 8x8 blocks in 64x64 CTBs.
    f = SpsFormat{chroma, width, height, static_cast<uint32_t>(width - cropX), static_cast<uint32_t>(height - cropY),
                  depthLuma + 8, depthChroma + 8, minCbMinus3 + 3, minCbMinus3 + 3 + diffCb, minTbMinus2 + 2,
                  minTbMinus2 + 2 + diffTb, depthInter, depthIntra};
    return true;
}

// Scaling lists, AMP, SAO and PCM.
bool ReadSpsTools(RbspReader& r, SpsInfo* s) {
    // Needs the format from ReadSpsHead, as the PCM limits depend on its bit depths and block
    // sizes.
    uint32_t scaling, amp, sao, pcm;
    if (!r.Bit(&scaling)) return false;
    if (scaling) {
        uint32_t present;
        // Scaling may be enabled without lists of its own in the SPS; then there is nothing to
        // skip.
        if (!r.Bit(&present) || (present && !SkipScalingList(r))) return false;
    }
    if (!r.Bit(&amp) || !r.Bit(&sao) || !r.Bit(&pcm)) return false;
    s->sao = sao != 0;
    if (!pcm) return true;
    const SpsFormat& f = s->format;
    uint32_t depthY, depthC, log2MinMinus3, diff, filter;
    if (!r.Bits(4, &depthY) || !r.Bits(4, &depthC) || !r.Ue(&log2MinMinus3) || !r.Ue(&diff) || !r.Bit(&filter))
        return false;
    // PCM blocks end at 32x32 even where the CTB is 64x64.
    const uint32_t ctbCap = std::min(f.log2Ctb, 5u);
    if (depthY + 1 > f.bitDepthLuma || depthC + 1 > f.bitDepthChroma || log2MinMinus3 > 2) return false;
    const uint32_t log2Min = log2MinMinus3 + 3;
    // The tests run left to right so that the last subtraction can't wrap. With CTB log2 6 and
    // smallest block log2 3 the cap is 5, and a log2Min of 3 allows diff up to 2.
    return log2Min >= std::min(f.log2MinCb, 5u) && log2Min <= ctbCap && diff <= ctbCap - log2Min;
}

// Reference picture sets, long-term pictures, temporal MV prediction and intra smoothing.
bool ReadSpsReferences(RbspReader& r, SpsInfo* s, RpsTable* sets) {
    // The sets are read in rising order because each may be predicted from the one before. Slot
    // numShortTermRps stays free for the set a slice segment header may carry.
    if (!r.Ue(&s->numShortTermRps) || s->numShortTermRps > 64) return false;
    for (uint32_t i = 0; i < s->numShortTermRps; ++i)
        if (!ReadShortTermRps(r, i, s->numShortTermRps, s->maxDecPicBufferingMinus1, sets)) return false;
    uint32_t longTerm, mvp, smoothing;
    if (!r.Bit(&longTerm)) return false;
    s->longTermRefsPresent = longTerm != 0;
    if (longTerm) {
        // The cap of 32 lets longTermUsedMask hold one bit for each entry.
        if (!r.Ue(&s->numLongTermRefPicsSps) || s->numLongTermRefPicsSps > 32) return false;
        for (uint32_t i = 0; i < s->numLongTermRefPicsSps; ++i) {
            uint32_t lsb, used;
            // The POC bits are read to get past them; just the used flag matters later, when
            // ReadSliceLongTerm counts pictures.
            if (!r.Bits(static_cast<int>(s->log2MaxPocLsb), &lsb) || !r.Bit(&used)) return false;
            if (used) s->longTermUsedMask |= 1u << i;
        }
    }
    if (!r.Bit(&mvp) || !r.Bit(&smoothing)) return false;
    s->temporalMvp = mvp != 0;
    return true;
}

} // namespace

// Stops after the head of the SPS and hands out the format alone, ignoring orderingValid. It
// therefore accepts an SPS that ReadSps refuses for its later fields, and padding after the
// payload doesn't matter.
bool ParseSps(const NalUnit& nal, SpsFormat* format) {
    if (nal.type != kNalSps || nal.size < 2 || format == nullptr) return false;
    RbspReader r(nal.data + 2, nal.size - 2);
    SpsInfo s{};
    bool orderingValid = false;
    if (!ReadSpsHead(r, &s, &orderingValid)) return false;
    *format = s.format;
    return true;
}

// Tests relations between fields that ReadSpsHead checks just one by one. With log2MinCb 4, a
// coded height of 1088 passes and 1080 does not. ParseSps and ReadSps don't call this, so whoever
// needs these relations has to.
bool SpsSizesConsistent(const SpsFormat& f) {
    const uint32_t minCb = 1u << f.log2MinCb;
    return f.codedWidth % minCb == 0 && f.codedHeight % minCb == 0 && f.log2MinTb <= f.log2MinCb &&
           f.log2MaxTb <= (f.log2Ctb < 5 ? f.log2Ctb : 5) && f.log2MinTb <= f.log2Ctb &&
           f.depthInter <= f.log2Ctb - f.log2MinTb && f.depthIntra <= f.log2Ctb - f.log2MinTb;
}

// *info is written on success alone, while sets is filled during the read and may have changed
// even when the result is false.
bool ReadSps(const NalUnit& nal, SpsInfo* info, RpsTable* sets) {
    RbspReader r(nullptr, 0);
    if (info == nullptr || sets == nullptr || !PayloadReader(nal, kNalSps, &r)) return false;
    SpsInfo s{};
    bool orderingValid = false;
    if (!ReadSpsHead(r, &s, &orderingValid) || !orderingValid || s.id > 15) return false;
    // One sub-layer nests trivially.
    if (s.maxSubLayersMinus1 == 0 && !s.temporalIdNesting) return false;
    if (!ReadSpsTools(r, &s) || !ReadSpsReferences(r, &s, sets)) return false;
    uint32_t vui, extension;
    if (!r.Bit(&vui) || (vui && !SkipVui(r, s.maxSubLayersMinus1)) || !r.Bit(&extension)) return false;
    // Having the extension flag set is not enough to count as extended: one of the eight flags
    // behind it must be set too.
    if (extension) {
        uint32_t flags;
        if (!r.Bits(8, &flags)) return false;
        s.extended = flags != 0;
    }
    // Extension data isn't parsed, so the end can be checked just for a set without any.
    // ReadSliceHeader later refuses an extended set.
    if (!s.extended && !r.TrailingBits()) return false;
    *info = s;
    return true;
}

// ---- VPS ----

namespace {

// Walks the timing block, which can hold one HRD structure per layer set. Layer set 0 may be named
// just when the base layer is internal.
bool SkipVpsTiming(RbspReader& r, const VpsInfo& v, uint32_t numLayerSetsMinus1, bool baseInternal) {
    uint32_t f, ticks, hrdCount;
    if (!r.Skip(64) || !r.Bit(&f) || (f && !r.Ue(&ticks))) return false;
    if (!r.Ue(&hrdCount) || hrdCount > numLayerSetsMinus1 + 1) return false;
    for (uint32_t i = 0; i < hrdCount; ++i) {
        uint32_t layerSet, common = 1;
        if (!r.Ue(&layerSet) || layerSet > numLayerSetsMinus1 || (!baseInternal && layerSet == 0)) return false;
        // The first structure has to carry the common part, so no bit is coded for it.
        if (i > 0 && !r.Bit(&common)) return false;
        if (!SkipHrd(r, common != 0, v.maxSubLayersMinus1)) return false;
    }
    return true;
}

} // namespace

// Keeps a few fields and reads the rest to confirm that the set ends where it should. *info
// changes on success alone.
bool ReadVps(const NalUnit& nal, VpsInfo* info) {
    RbspReader r(nullptr, 0);
    if (info == nullptr || !PayloadReader(nal, kNalVps, &r)) return false;
    VpsInfo v{};
    uint32_t baseInternal, baseAvailable, nesting, reserved, maxDecMinus1;
    bool orderingValid = false;
    if (!r.Bits(4, &v.id) || !r.Bit(&baseInternal) || !r.Bit(&baseAvailable) || !r.Bits(6, &v.maxLayersMinus1) ||
        !r.Bits(3, &v.maxSubLayersMinus1) || !r.Bit(&nesting) || !r.Bits(16, &reserved))
        return false;
    // The 16 reserved bits must all be 1. As in the SPS, a single sub-layer must have the nesting
    // flag set, and the limit of 6 protects the profile reading that follows.
    if (v.maxSubLayersMinus1 > 6 || reserved != 0xffff || (v.maxSubLayersMinus1 == 0 && !nesting)) return false;
    if (!SkipProfileTierLevel(r, v.maxSubLayersMinus1) ||
        !ReadSubLayerOrdering(r, v.maxSubLayersMinus1, &maxDecMinus1, &orderingValid) || !orderingValid)
        return false;
    uint32_t maxLayerId, numLayerSetsMinus1, timing, extension;
    if (!r.Bits(6, &maxLayerId) || maxLayerId > 62 || !r.Ue(&numLayerSetsMinus1) || numLayerSetsMinus1 > 1023)
        return false;
    // Layer set 0 is implied and not coded, hence the start at 1. Every other set has one flag for
    // each layer id from 0 to maxLayerId.
    for (uint32_t i = 1; i <= numLayerSetsMinus1; ++i)
        if (!r.Skip(maxLayerId + 1)) return false;
    if (!r.Bit(&timing) || (timing && !SkipVpsTiming(r, v, numLayerSetsMinus1, baseInternal != 0))) return false;
    if (!r.Bit(&extension)) return false;
    v.extended = extension != 0;
    if (!v.extended && !r.TrailingBits()) return false;
    *info = v;
    return true;
}

// ---- PPS ----

namespace {

bool ReadTiles(RbspReader& r, PpsInfo* p) {
    uint32_t columnsMinus1, rowsMinus1, uniform, across;
    // At most 20 columns and 22 rows at any level; one tile is no tiling.
    if (!r.Ue(&columnsMinus1) || columnsMinus1 > 19 || !r.Ue(&rowsMinus1) || rowsMinus1 > 21) return false;
    if (columnsMinus1 == 0 && rowsMinus1 == 0) return false;
    p->tileColumns = columnsMinus1 + 1;
    p->tileRows = rowsMinus1 + 1;
    if (!r.Bit(&uniform)) return false;
    // Uniform tiles code no sizes, and both sums then stay as they were, 0 from ReadPps.
    if (!uniform) {
        for (uint32_t i = 0; i < columnsMinus1; ++i) {
            uint32_t w;
            if (!r.Ue(&w) || w > 4095) return false;
            // The last column is not coded, as it takes what is left of the picture. The sum
            // covers the other columns: coded widths 4 and 6 with three columns give 12 CTBs. Rows
            // work the same way.
            p->explicitColumnsWidth += w + 1;
        }
        for (uint32_t i = 0; i < rowsMinus1; ++i) {
            uint32_t h;
            if (!r.Ue(&h) || h > 4095) return false;
            p->explicitRowsHeight += h + 1;
        }
    }
    // The flag for filtering across tiles is read for position and dropped.
    return r.Bit(&across);
}

// The PPS from its first bit up to tiles_enabled_flag and entropy_coding_sync_enabled_flag.
bool ReadPpsHead(RbspReader& r, PpsInfo* p) {
    uint32_t dependent, output, signHiding, cabacInit, constrainedIntra, transformSkip, cuQpDelta;
    if (!r.Ue(&p->id) || p->id > 63 || !r.Ue(&p->spsId) || p->spsId > 15) return false;
    if (!r.Bit(&dependent) || !r.Bit(&output) || !r.Bits(3, &p->numExtraSliceHeaderBits) || !r.Bit(&signHiding) ||
        !r.Bit(&cabacInit))
        return false;
    p->dependentSlices = dependent != 0;
    p->outputFlagPresent = output != 0;
    p->cabacInitPresent = cabacInit != 0;
    if (!r.Ue(&p->numRefIdxDefaultMinus1[0]) || p->numRefIdxDefaultMinus1[0] > 14 ||
        !r.Ue(&p->numRefIdxDefaultMinus1[1]) || p->numRefIdxDefaultMinus1[1] > 14)
        return false;
    // init_qp_minus26 reaches down to -(26 + 48) at 16 bits; the SPS's depth narrows it.
    if (!r.Se(&p->initQpMinus26) || !InRange(p->initQpMinus26, -74, 25)) return false;
    if (!r.Bit(&constrainedIntra) || !r.Bit(&transformSkip) || !r.Bit(&cuQpDelta)) return false;
    p->cuQpDelta = cuQpDelta != 0;
    // Without the flag the depth isn't coded and keeps the 0 of a cleared PpsInfo.
    if (cuQpDelta && (!r.Ue(&p->diffCuQpDeltaDepth) || p->diffCuQpDeltaDepth > 3)) return false;
    if (!r.Se(&p->cbQpOffset) || !InRange(p->cbQpOffset, -12, 12) || !r.Se(&p->crQpOffset) ||
        !InRange(p->crQpOffset, -12, 12))
        return false;
    uint32_t sliceChroma, weighted, bipred, bypass, tiles, sync;
    if (!r.Bit(&sliceChroma) || !r.Bit(&weighted) || !r.Bit(&bipred) || !r.Bit(&bypass) || !r.Bit(&tiles) ||
        !r.Bit(&sync))
        return false;
    p->sliceChromaQpOffsets = sliceChroma != 0;
    p->weightedPred = weighted != 0;
    p->weightedBipred = bipred != 0;
    p->tiles = tiles != 0;
    p->entropyCodingSync = sync != 0;
    return true;
}

// With no control block both flags become false, which means deblocking is on and slices can't
// override it. The offsets are range-checked and dropped.
bool ReadDeblockingControl(RbspReader& r, PpsInfo* p) {
    uint32_t present, override = 0, disabled = 0;
    if (!r.Bit(&present)) return false;
    if (present) {
        if (!r.Bit(&override) || !r.Bit(&disabled)) return false;
        int32_t beta, tc;
        if (!disabled && (!r.Se(&beta) || !InRange(beta, -6, 6) || !r.Se(&tc) || !InRange(tc, -6, 6))) return false;
    }
    p->deblockingOverride = override != 0;
    p->deblockingDisabled = disabled != 0;
    return true;
}

} // namespace

bool ReadPps(const NalUnit& nal, PpsInfo* info) {
    RbspReader r(nullptr, 0);
    if (info == nullptr || !PayloadReader(nal, kNalPps, &r)) return false;
    PpsInfo p{};
    // A picture without tiles counts as one tile, so that ReadSliceEnd can multiply by these
    // numbers in any case.
    p.tileColumns = p.tileRows = 1;
    if (!ReadPpsHead(r, &p) || (p.tiles && !ReadTiles(r, &p))) return false;
    uint32_t across, scaling, lists, mergeMinus2, headerExtension, extension;
    if (!r.Bit(&across) || !ReadDeblockingControl(r, &p) || !r.Bit(&scaling) || (scaling && !SkipScalingList(r)))
        return false;
    p.loopFilterAcrossSlices = across != 0;
    if (!r.Bit(&lists) || !r.Ue(&mergeMinus2) || mergeMinus2 > 4 || !r.Bit(&headerExtension) || !r.Bit(&extension))
        return false;
    p.listsModification = lists != 0;
    // Coded minus 2, so the level lies between 2 and 6.
    p.log2ParallelMergeLevel = mergeMinus2 + 2;
    p.sliceHeaderExtension = headerExtension != 0;
    if (extension) {
        uint32_t flags;
        if (!r.Bits(8, &flags)) return false;
        p.extended = flags != 0;
    }
    if (!p.extended && !r.TrailingBits()) return false;
    *info = p;
    return true;
}

// ---- slice segment header ----

namespace {

// State shared by the steps that read one slice segment header. They must run in stream order:
// start, address, fields, end, since later fields depend on what earlier ones left here. The
// parameter sets are held by reference and have to outlive it.
struct SliceReader {
    RbspReader r;
    const SpsInfo& sps;
    const PpsInfo& pps;
    RpsTable* sets;
    int type;
    SliceHeader h;
    // Number of pictures the current one may predict from, added up from short-term and long-term
    // entries. An IDR picture reads none and leaves it at 0.
    uint32_t numPicTotalCurr = 0;
    bool temporalMvp = false;
    bool sao = false;  // SAO of luma or chroma in this slice
    uint32_t numRefIdxMinus1[2] = {};
};

bool IsIrap(int type) { return type >= 16 && type <= 23; }
bool IsIdr(int type) { return type == kNalIdrWRadl || type == kNalIdrNLp; }
// With separate planes each one is coded like a monochrome picture, so chroma fields are absent
// even though the format is 4:4:4.
uint32_t ChromaArrayType(const SpsInfo& sps) { return sps.separateColourPlane ? 0 : sps.format.chromaFormat; }

// first_slice_segment_in_pic_flag, no_output_of_prior_pics_flag and the PPS id.
bool ReadSliceStart(RbspReader& r, int type, SliceHeader* h) {
    // These fields need no parameter set, which is what lets ReadSlicePpsId run before the PPS is
    // known. The second flag is present for IRAP types alone.
    uint32_t first, noOutput;
    if (!r.Bit(&first) || (IsIrap(type) && !r.Bit(&noOutput))) return false;
    h->firstInPic = first != 0;
    return r.Ue(&h->ppsId) && h->ppsId <= 63;
}

bool ReadSliceAddress(SliceReader& s) {
    // The first segment has no address and can't be dependent, so both fields keep their initial
    // values.
    if (s.h.firstInPic) return true;
    uint32_t dependent = 0;
    if (s.pps.dependentSlices && !s.r.Bit(&dependent)) return false;
    s.h.dependent = dependent != 0;
    const uint64_t ctbs = PicSizeInCtbs(s.sps.format);
    // The address takes just enough bits for the CTB count. A 1920x1088 picture with 64x64 CTBs
    // has 30 * 17 = 510 of them and needs 9 bits, which could still say 510 or 511; the last test
    // refuses those.
    const uint32_t bits = CeilLog2(ctbs);
    return bits <= 32 && s.r.Bits(static_cast<int>(bits), &s.h.address) && s.h.address < ctbs;
}

bool ReadSliceLongTerm(SliceReader& s, uint32_t shortTermPictures) {
    RbspReader& r = s.r;
    const uint32_t inSps = s.sps.numLongTermRefPicsSps;
    uint32_t fromSps = 0, coded;
    // The count of entries taken from the SPS is coded just when the SPS has some.
    if (inSps > 0 && (!r.Ue(&fromSps) || fromSps > inSps)) return false;
    if (!r.Ue(&coded) || coded > kMaxRpsPictures) return false;
    // All reference pictures together fit the picture buffer.
    if (uint64_t{shortTermPictures} + fromSps + coded > s.sps.maxDecPicBufferingMinus1) return false;
    // Entries picked from the SPS come first, then those coded in full.
    for (uint32_t i = 0; i < fromSps + coded; ++i) {
        uint32_t used, msbPresent, cycle;
        if (i < fromSps) {
            uint32_t idx = 0;
            // A single candidate needs no index. With five candidates the index has 3 bits, so 5
            // to 7 can be coded and must be refused before the shift.
            if (inSps > 1 && (!r.Bits(static_cast<int>(CeilLog2(inSps)), &idx) || idx >= inSps)) return false;
            used = (s.sps.longTermUsedMask >> idx) & 1u;
        } else {
            uint32_t lsb;
            if (!r.Bits(static_cast<int>(s.sps.log2MaxPocLsb), &lsb) || !r.Bit(&used)) return false;
        }
        if (!r.Bit(&msbPresent) || (msbPresent && !r.Ue(&cycle))) return false;
        // Pictures that are kept for later but not used by this one add 0.
        s.numPicTotalCurr += used;
    }
    return true;
}

// The picture order count and the reference pictures of a non-IDR picture.
bool ReadSliceReferences(SliceReader& s) {
    RbspReader& r = s.r;
    uint32_t lsb, fromSps;
    if (!r.Bits(static_cast<int>(s.sps.log2MaxPocLsb), &lsb) || !r.Bit(&fromSps)) return false;
    const uint32_t count = s.sps.numShortTermRps;
    // The slot after the SPS's own sets is where a set coded in this header goes. It is
    // overwritten by each header that brings one, so a table can't be shared by reads running at
    // the same time.
    const ShortTermRps* rps = &s.sets->sets[count];
    if (!fromSps) {
        if (!ReadShortTermRps(r, count, count, s.sps.maxDecPicBufferingMinus1, s.sets)) return false;
    } else {
        uint32_t idx = 0;
        // A header can't point into an SPS that has no sets.
        if (count == 0) return false;
        if (count > 1 && (!r.Bits(static_cast<int>(CeilLog2(count)), &idx) || idx >= count)) return false;
        rps = &s.sets->sets[idx];
    }
    // An assignment, not an addition, so it must come before ReadSliceLongTerm adds its pictures.
    s.numPicTotalCurr = static_cast<uint32_t>(std::popcount(rps->usedS0) + std::popcount(rps->usedS1));
    if (s.sps.longTermRefsPresent && !ReadSliceLongTerm(s, rps->numNegative + rps->numPositive)) return false;
    uint32_t mvp = 0;
    if (s.sps.temporalMvp && !r.Bit(&mvp)) return false;
    s.temporalMvp = mvp != 0;
    return true;
}

bool ReadListModification(SliceReader& s, int lists) {
    // The caller makes sure there are at least two pictures, so this is at least 1. Three pictures
    // need 2 bits, and an entry of 3 is refused.
    const int bits = static_cast<int>(CeilLog2(s.numPicTotalCurr));
    for (int list = 0; list < lists; ++list) {
        uint32_t modified;
        if (!s.r.Bit(&modified)) return false;
        for (uint32_t i = 0; modified && i <= s.numRefIdxMinus1[list]; ++i) {
            uint32_t entry;
            if (!s.r.Bits(bits, &entry) || entry >= s.numPicTotalCurr) return false;
        }
    }
    return true;
}

bool ReadPredWeights(SliceReader& s, int lists) {
    RbspReader& r = s.r;
    const bool chroma = ChromaArrayType(s.sps) != 0;
    uint32_t lumaDenom;
    int32_t chromaDenomDelta = 0;
    if (!r.Ue(&lumaDenom) || lumaDenom > 7) return false;
    // The chroma denominator is coded as a difference from the luma one, and the range applies to
    // the sum: luma 5 with a difference of 3 is refused.
    if (chroma && (!r.Se(&chromaDenomDelta) || !InRange(int64_t{lumaDenom} + chromaDenomDelta, 0, 7))) return false;
    int flags = 0;
    for (int list = 0; list < lists; ++list) {
        const uint32_t n = s.numRefIdxMinus1[list] + 1;
        uint32_t luma = 0, chromaFlags = 0;
        // All luma flags of a list come first, then all chroma flags, then the weights entry by
        // entry. Lists have at most 15 entries, so the flags fit one read.
        if (!r.Bits(static_cast<int>(n), &luma) || (chroma && !r.Bits(static_cast<int>(n), &chromaFlags))) return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t bit = 1u << (n - 1 - i);  // the flags came first entry first
            int32_t weight, offset;
            if ((luma & bit) && (!r.Se(&weight) || !InRange(weight, -128, 127) || !r.Se(&offset) ||
                                 !InRange(offset, -128, 127)))
                return false;
            // One chroma flag stands for both Cb and Cr, so two pairs of weight and offset follow
            // it.
            for (int c = 0; (chromaFlags & bit) && c < 2; ++c)
                if (!r.Se(&weight) || !InRange(weight, -128, 127) || !r.Se(&offset) || !InRange(offset, -512, 511))
                    return false;
        }
        // A chroma flag counts twice for its two components. Two luma flags and one chroma flag
        // make 4; the limit of 24 applies to both lists together.
        flags += std::popcount(luma) + 2 * std::popcount(chromaFlags);
    }
    return flags <= 24;
}

// The part of a P or B slice's header between the SAO flags and slice_qp_delta.
bool ReadSliceInter(SliceReader& s) {
    RbspReader& r = s.r;
    const bool b = s.h.sliceType == kSliceB;
    const int lists = b ? 2 : 1;
    if (s.numPicTotalCurr == 0) return false;  // nothing to predict from
    // The PPS defaults hold unless the header overrides them. The later steps use these counts for
    // the number of entries to read, so they must be settled first.
    s.numRefIdxMinus1[0] = s.pps.numRefIdxDefaultMinus1[0];
    s.numRefIdxMinus1[1] = b ? s.pps.numRefIdxDefaultMinus1[1] : 0;
    uint32_t override, flag;
    if (!r.Bit(&override)) return false;
    for (int list = 0; override && list < lists; ++list)
        if (!r.Ue(&s.numRefIdxMinus1[list]) || s.numRefIdxMinus1[list] > 14) return false;
    if (s.pps.listsModification && s.numPicTotalCurr > 1 && !ReadListModification(s, lists)) return false;
    if (b && !r.Bit(&flag)) return false;                           // mvd_l1_zero_flag
    if (s.pps.cabacInitPresent && !r.Bit(&flag)) return false;      // cabac_init_flag
    if (s.temporalMvp) {
        // A P slice has just list 0, so the bit is absent and counts as 1. The index that follows
        // is coded just when the chosen list has more than one entry.
        uint32_t fromL0 = 1, idx;
        if (b && !r.Bit(&fromL0)) return false;
        const uint32_t refs = s.numRefIdxMinus1[fromL0 ? 0 : 1];
        if (refs > 0 && (!r.Ue(&idx) || idx > refs)) return false;
    }
    const bool weighted = b ? s.pps.weightedBipred : s.pps.weightedPred;
    if (weighted && !ReadPredWeights(s, lists)) return false;
    uint32_t fiveMinusMergeCandidates;
    // Coded as 5 minus the count, so 0 to 4 stand for five down to one candidate.
    return r.Ue(&fiveMinusMergeCandidates) && fiveMinusMergeCandidates <= 4;
}

// slice_qp_delta up to slice_loop_filter_across_slices_enabled_flag.
bool ReadSliceQpAndFilters(SliceReader& s) {
    RbspReader& r = s.r;
    int32_t qpDelta;
    // Higher bit depths extend the QP range downwards by 6 per bit: at 8 bits the lowest value is
    // 0, at 10 bits -12.
    const int64_t qpBdOffset = 6 * (int64_t{s.sps.format.bitDepthLuma} - 8);
    if (!r.Se(&qpDelta) || !InRange(26 + int64_t{s.pps.initQpMinus26} + qpDelta, -qpBdOffset, 51)) return false;
    if (s.pps.sliceChromaQpOffsets) {
        int32_t cb, cr;
        // Both the slice's offset and its sum with the PPS's must lie in range: 8 here on top of 6
        // there makes 14 and is refused.
        if (!r.Se(&cb) || !InRange(cb, -12, 12) || !InRange(int64_t{cb} + s.pps.cbQpOffset, -12, 12)) return false;
        if (!r.Se(&cr) || !InRange(cr, -12, 12) || !InRange(int64_t{cr} + s.pps.crQpOffset, -12, 12)) return false;
    }
    // The PPS decides unless this slice overrides it, in which case the flag read below replaces
    // the value.
    uint32_t override = 0, disabled = s.pps.deblockingDisabled ? 1 : 0, across;
    if (s.pps.deblockingOverride && !r.Bit(&override)) return false;
    if (override) {
        int32_t beta, tc;
        if (!r.Bit(&disabled)) return false;
        if (!disabled && (!r.Se(&beta) || !InRange(beta, -6, 6) || !r.Se(&tc) || !InRange(tc, -6, 6))) return false;
    }
    // The flag is coded just when some loop filter runs in this slice, so it depends on both the
    // SAO flags and the final deblocking state.
    if (s.pps.loopFilterAcrossSlices && (s.sao || !disabled) && !r.Bit(&across)) return false;
    return true;
}

// The fields of an independent slice segment after its address.
bool ReadSliceFields(SliceReader& s) {
    RbspReader& r = s.r;
    uint32_t flag;
    if (!r.Skip(s.pps.numExtraSliceHeaderBits) || !r.Ue(&s.h.sliceType) || s.h.sliceType > kSliceI) return false;
    // An IRAP picture, or one of a stream that buffers no picture, predicts from nothing.
    if ((IsIrap(s.type) || s.sps.maxDecPicBufferingMinus1 == 0) && s.h.sliceType != kSliceI) return false;
    if (s.pps.outputFlagPresent && !r.Bit(&flag)) return false;
    if (s.sps.separateColourPlane && !r.Skip(2)) return false;
    // IDR pictures carry neither a picture order count nor reference sets.
    if (!IsIdr(s.type) && !ReadSliceReferences(s)) return false;
    if (s.sps.sao) {
        uint32_t luma, chroma = 0;
        // Without chroma arrays the chroma flag isn't coded and stays 0.
        if (!r.Bit(&luma) || (ChromaArrayType(s.sps) != 0 && !r.Bit(&chroma))) return false;
        s.sao = luma || chroma;
    }
    if (s.h.sliceType != kSliceI && !ReadSliceInter(s)) return false;
    return ReadSliceQpAndFilters(s);
}

// Entry points, the header extension and the byte alignment; `payload` is
// the segment's size after its NAL unit header.
bool ReadSliceEnd(SliceReader& s, size_t payload) {
    RbspReader& r = s.r;
    uint64_t entryBytes = 0;
    if (s.pps.tiles || s.pps.entropyCodingSync) {
        // With entropy coding sync each CTB row of a tile column starts a substream, otherwise
        // each tile does. Two tile columns and 17 CTB rows make 34 substreams, so at most 33 entry
        // points.
        const uint64_t rows = s.pps.entropyCodingSync ? PicHeightInCtbs(s.sps.format) : s.pps.tileRows;
        if (!r.Ue(&s.h.entryPoints) || s.h.entryPoints >= uint64_t{s.pps.tileColumns} * rows) return false;
        uint32_t lengthMinus1 = 0;
        if (s.h.entryPoints > 0 && (!r.Ue(&lengthMinus1) || lengthMinus1 > 31)) return false;
        for (uint32_t i = 0; i < s.h.entryPoints; ++i) {
            uint32_t offsetMinus1;
            if (!r.Bits(static_cast<int>(lengthMinus1) + 1, &offsetMinus1)) return false;
            // Summed in 64 bits, as a single offset can already reach 2^32.
            entryBytes += uint64_t{offsetMinus1} + 1;
        }
    }
    if (s.pps.sliceHeaderExtension) {
        uint32_t length;
        if (!r.Ue(&length) || length > 256 || !r.Skip(size_t{length} * 8)) return false;
    }
    uint32_t bit;
    // The alignment is one set bit and then zeros up to the byte boundary. The set bit is there
    // even when the header ends on a boundary, which then costs a whole byte.
    if (!r.Bit(&bit) || bit != 1) return false;
    while (!r.ByteAligned())
        if (!r.Bit(&bit) || bit != 0) return false;
    // Every substream, the last one too, holds at least one byte.
    return entryBytes < payload - r.BytesRead();
}

} // namespace

// The first of two passes: it finds the PPS id so that the caller can look up the sets
// ReadSliceHeader needs.
bool ReadSlicePpsId(const NalUnit& nal, uint32_t* ppsId) {
    if (!IsSlice(nal.type) || ppsId == nullptr) return false;
    const size_t body = NalBodySize(nal);
    if (body < 2) return false;
    RbspReader r(nal.data + 2, body - 2);
    SliceHeader h{};
    if (!ReadSliceStart(r, nal.type, &h)) return false;
    *ppsId = h.ppsId;
    return true;
}

// The caller passes the PPS named by the header and the SPS it belongs to; the PPS id is checked,
// the pairing of the two sets is not. *out changes on success alone, but sets may receive the
// header's own reference picture set either way.
bool ReadSliceHeader(const NalUnit& nal, const SpsInfo& sps, const PpsInfo& pps, RpsTable* sets, SliceHeader* out) {
    if (!IsSlice(nal.type) || sets == nullptr || out == nullptr || sps.extended || pps.extended) return false;
    const size_t body = NalBodySize(nal);
    if (body < 2) return false;
    SliceReader s{RbspReader(nal.data + 2, body - 2), sps, pps, sets, nal.type, SliceHeader{}};
    if (!ReadSliceStart(s.r, nal.type, &s.h) || s.h.ppsId != pps.id || !ReadSliceAddress(s)) return false;
    // A dependent segment takes these fields from the slice it continues, so they keep their
    // initial values in *out and the caller must not read a slice type from it.
    if (!s.h.dependent && !ReadSliceFields(s)) return false;
    if (!ReadSliceEnd(s, body - 2)) return false;
    *out = s.h;
    return true;
}

} // namespace zel::hevc
