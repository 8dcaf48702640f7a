// The H.264 access-unit check: our encoder's streams pass, the overflow fixture and every fault class are refused, a refusal keeps the stored parameter sets.
#if ZEL_HAVE_H264

#include "api/ascodec.h"
#include "platform/h264/avc_unit_check.h"
#include "tests/unitcheck/avc_units.h"
#include "tests/video/desktop_sequence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zel::test::avc;
using zel::avc::UnitCheck;
using zel::test::DesktopSequence;

// Each call moves the check on: what one bitstream leaves behind, stored parameter sets or a wait
// for a key, decides how the next is judged. The order of Judge calls in a test is therefore part
// of the test.
UnitCheck::Verdict Judge(UnitCheck& check, const Bytes& bitstream) {
    return check.Check(bitstream.data(), bitstream.size());
}

// An accepted verdict has a null reason, and a std::string cannot be built from null, so a fixed
// text stands in. The Fault test compares with this same text; change both together.
std::string Reason(const UnitCheck::Verdict& v) { return v.reason != nullptr ? v.reason : "(accepted)"; }

// The units of a bitstream our encoder wrote, split at its 4-byte start codes.
std::vector<Bytes> SplitUnits(const Bytes& b) {
    // Holds the offset of the first byte after each start code. Bytes before the first start code
    // belong to no unit and are dropped; input without a start code gives no units.
    std::vector<size_t> starts;
    // The bound is written as i + 4 <= size because size() - 4 would wrap around for input shorter
    // than four bytes.
    for (size_t i = 0; i + 4 <= b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) starts.push_back(i + 4);
    std::vector<Bytes> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        // A unit ends where the next start code begins, four bytes before the next unit. With
        // starts at 4 and 20 the first unit is bytes 4 to 15; the last unit runs to the end of the
        // bitstream.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] - 4 : b.size();
        units.emplace_back(b.begin() + static_cast<long>(starts[k]), b.begin() + static_cast<long>(end));
    }
    return units;
}

// The low five bits of a unit's first byte are its nal_unit_type, and 5 is a slice of an IDR
// picture. Each unit must hold at least one byte, since u[0] is read without a test.
bool HasIdrSlice(const Bytes& bitstream) {
    for (const Bytes& u : SplitUnits(bitstream))
        if ((u[0] & 0x1F) == 5) return true;
    return false;
}

// Our encoder through the public API; each packet's bitstream without its 5 header bytes.
class Sender {
public:
    Sender(uint32_t width, uint32_t height) : desktop_(width, height, 3) {
        // EXPECT and not ASSERT: a gtest ASSERT leaves its function with a plain return, which
        // neither a constructor nor the value-returning Encode below can contain.
        EXPECT_EQ(enc_->InitCodec(width, height, 32), CDC_OK);
    }
    // The object owns the encoder made in the initializer of enc_. Copying is deleted because two
    // copies would destroy the same encoder.
    ~Sender() { DestroyAsEncoder(enc_); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    uint32_t frames() const { return desktop_.frames(); }
    // Pictures have to be encoded in the order they are judged, since a picture that is no key
    // builds on those before it. A failed encode is recorded by EXPECT, and the function still
    // goes on to return what size says.
    Bytes Encode(uint32_t frame, bool key) {
        BmpData bmp = desktop_.Render(frame);
        Bytes out(8u << 20);
        // Goes in as the room in the buffer, 8 MiB, and is read afterwards as the number of bytes
        // written.
        uint32_t size = static_cast<uint32_t>(out.size());
        EXPECT_EQ(enc_->EncodeData(&bmp, key ? 1 : 0, out.data(), &size, nullptr, nullptr, 80), CDC_OK);
        // A packet shorter than the header would put the start of the range behind its end. One of
        // exactly five bytes also gives an empty bitstream, which callers have to test for.
        if (size < 5) return {};
        return Bytes(out.begin() + 5, out.begin() + size);
    }

private:
    IEncode* enc_ = CreateAsEncoder(CDC_VER_H264);
    DesktopSequence desktop_;
};

// ---- our encoder's streams ----

struct ScreenSize {
    uint32_t w, h;
};

class OurStream : public testing::TestWithParam<ScreenSize> {};

// Runs a whole sequence through one check, so each P picture is judged against the parameter sets
// of the last key.
TEST_P(OurStream, EveryUnitPassesAndKeysAreFlagged) {
    const ScreenSize s = GetParam();
    Sender sender(s.w, s.h);
    auto check = std::make_unique<UnitCheck>();
    // Clearing the lowest bit gives the even size that the stream declares: a 161 x 101 screen is
    // checked as 160 x 100, and 17 x 16 as 16 x 16.
    check->Reset(s.w & ~1u, s.h & ~1u);
    // A key in mid-stream shows that a second key unit is accepted after P pictures. The sequence
    // has to be longer than seven pictures for it to be reached.
    const uint32_t forcedKey = 7;
    for (uint32_t f = 0; f < sender.frames(); ++f) {
        SCOPED_TRACE("picture " + std::to_string(f));
        const Bytes bitstream = sender.Encode(f, f == forcedKey);
        ASSERT_FALSE(bitstream.empty());
        // Finds the keys from the bytes alone, without the check, so that the v.key test below has
        // something independent to compare with. ASSERT stops here because every later picture
        // depends on the key layout.
        ASSERT_EQ(HasIdrSlice(bitstream), f == 0 || f == forcedKey) << "the encoder made other keys than asked";
        const UnitCheck::Verdict v = Judge(*check, bitstream);
        EXPECT_TRUE(v.accepted) << Reason(v);
        EXPECT_EQ(v.reason, nullptr);
        EXPECT_EQ(v.key, f == 0 || f == forcedKey);
    }
}

// The key unit declares exactly the coded size: two pixels less either way is another stream.
TEST_P(OurStream, KeyUnitOfAnotherSizeIsRefused) {
    const ScreenSize s = GetParam();
    Sender sender(s.w, s.h);
    const Bytes key = sender.Encode(0, true);
    // For a 161 x 101 screen these are 158 x 100, 160 x 98 and 161 x 100. The third leaves the
    // width odd, so a caller that forgets to round down is refused as well.
    const ScreenSize wrong[] = {{(s.w & ~1u) - 2, s.h & ~1u}, {s.w & ~1u, (s.h & ~1u) - 2}, {s.w | 1u, s.h & ~1u}};
    for (const ScreenSize& w : wrong) {
        // The key stays the same and only the size given to Reset changes. A new check for each
        // size keeps one refusal from influencing the next.
        UnitCheck check;
        check.Reset(w.w, w.h);
        const UnitCheck::Verdict v = Judge(check, key);
        EXPECT_FALSE(v.accepted) << w.w << " x " << w.h;
        EXPECT_STREQ(v.reason, "SPS of another picture size");
    }
}

// The odd sizes exercise the rounding to even. Pictures such as 1920 x 1080 are no whole number of
// 16-pixel macroblocks high (67.5), so their SPS has to crop, while 64 x 48 is exactly 4 x 3
// macroblocks.
INSTANTIATE_TEST_SUITE_P(Sizes, OurStream,
                         testing::Values(ScreenSize{17, 16}, ScreenSize{64, 48}, ScreenSize{161, 101},
                                         ScreenSize{1366, 768}, ScreenSize{1920, 1080}),
                         [](const testing::TestParamInfo<ScreenSize>& i) {
                             // gtest takes only letters, digits and underscores in a parameter
                             // name, hence the "x" between the numbers.
                             return std::to_string(i.param.w) + "x" + std::to_string(i.param.h);
                         });

// Every shortening of a real SPS is refused as an SPS fault, whatever byte the cut falls on.
TEST(OurUnits, EveryCutOfTheSpsIsRefused) {
    Sender sender(64, 48);
    const std::vector<Bytes> units = SplitUnits(sender.Encode(0, true));
    // The test indexes all three units, SPS, PPS and IDR slice, so it must stop if the encoder
    // writes another number of them.
    ASSERT_EQ(units.size(), 3u);
    ASSERT_EQ(units[0][0] & 0x1F, 7);
    UnitCheck check;
    // Starts at one byte because an SPS of none would be refused as an empty NAL unit, which is
    // not an SPS fault. The full length is left for the acceptance at the end.
    for (size_t n = 1; n < units[0].size(); ++n) {
        SCOPED_TRACE("SPS of " + std::to_string(n) + " bytes");
        check.Reset(64, 48);
        const Bytes cut(units[0].begin(), units[0].begin() + static_cast<long>(n));
        const UnitCheck::Verdict v = Judge(check, Packet({cut, units[1], units[2]}));
        EXPECT_FALSE(v.accepted);
        // rfind with position 0 can match only at the start, which makes this a prefix test. "PPS
        // names an unknown SPS" would fail it: the cut has to be noticed in the SPS itself, not
        // later through a unit that depends on it.
        EXPECT_EQ(Reason(v).rfind("SPS ", 0), 0u) << Reason(v);
    }
    // The same three units uncut are accepted, so the refusals above come from the cut alone.
    check.Reset(64, 48);
    EXPECT_TRUE(Judge(check, Packet(units)).accepted);
}

// Real units put in orders a single picture never has.
TEST(OurUnits, ReorderedUnitsAreRefused) {
    Sender sender(64, 48);
    const std::vector<Bytes> key = SplitUnits(sender.Encode(0, true));
    // Encoded right after the key by the same sender, so it is a P picture that can be decoded
    // once that key has been accepted.
    const Bytes p = sender.Encode(1, false);
    ASSERT_EQ(key.size(), 3u);
    const Bytes &sps = key[0], &pps = key[1], &idr = key[2];
    struct Row {
        const char* name;
        std::vector<Bytes> units;
        const char* reason;
    };
    // A unit may refer only to parameter sets that came before it, which is why swapping SPS and
    // PPS is a fault. In TwoPictures the second IDR slice starts at macroblock 0 again, which is
    // not after the first one.
    const Row rows[] = {
        {"PpsAfterTheSlice", {sps, pps, idr, pps}, "a parameter set after a slice"},
        {"SpsAfterTheSlice", {sps, pps, idr, sps}, "a parameter set after a slice"},
        {"TwoSpsOfOneId", {sps, sps, pps, idr}, "two SPS with one id"},
        {"TwoPpsOfOneId", {sps, pps, pps, idr}, "two PPS with one id"},
        {"TwoPictures", {sps, pps, idr, idr}, "a slice that does not start after the previous one"},
        {"PpsBeforeItsSps", {pps, sps, idr}, "PPS names an unknown SPS"},
        {"SliceWithoutParameterSets", {idr}, "slice names an unknown PPS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UnitCheck check;
        check.Reset(64, 48);
        const UnitCheck::Verdict v = Judge(check, Packet(row.units));
        EXPECT_FALSE(v.accepted);
        // EXPECT_STREQ takes a null pointer as different from any text, so a wrongly accepted unit
        // fails here without a crash.
        EXPECT_STREQ(v.reason, row.reason);
        // Nothing of the refused unit was kept, and the P unit must wait for a key.
        EXPECT_STREQ(Judge(check, p).reason, "a non-IDR picture while waiting for a key unit");
        // No Reset in between: a refusal must not spoil the check for the next good key unit, and
        // the P unit refused a moment ago passes once that key is stored.
        EXPECT_TRUE(Judge(check, Packet(key)).accepted);
        EXPECT_TRUE(Judge(check, p).accepted);
    }
}

// ---- the packets that overflowed a decoder library's heap ----

std::vector<Bytes> ReadPackets(const char* path) {
    // The file is a run of records, each a 4-byte little-endian length followed by that many
    // bytes. A file that cannot be opened gives an empty list, which the caller's count of two
    // turns into a failure.
    std::vector<Bytes> packets;
    // Closes the file on each way out of the function. The deleter is not run for a null pointer,
    // so a failed fopen needs no special case.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "rb"), &std::fclose);
    if (!f) return packets;
    uint8_t length[4];
    while (std::fread(length, 1, 4, f.get()) == 4) {
        // Built byte by byte so that the result does not depend on the byte order of the machine:
        // 2C 01 00 00 gives 0x2C + 0x100 = 300.
        const uint32_t n = uint32_t{length[0]} | uint32_t{length[1]} << 8 | uint32_t{length[2]} << 16 |
                           uint32_t{length[3]} << 24;
        Bytes packet(n);
        // A record cut off by the end of the file is dropped, and the packets read before it are
        // still returned.
        if (std::fread(packet.data(), 1, n, f.get()) != n) break;
        packets.push_back(std::move(packet));
    }
    return packets;
}

TEST(OverflowFixture, BothPacketsAreRefusedEachForItsFault) {
    const std::vector<Bytes> packets = ReadPackets(ZEL_UNITCHECK_DATA_DIR "/h264_two_packet_overflow.pk");
    ASSERT_EQ(packets.size(), 2u);
    // Five header bytes and 59 bytes of junk are cut off below; without this length the iterators
    // would run past the end.
    ASSERT_GT(packets[0].size(), 5u + 59u);
    ASSERT_GT(packets[1].size(), 5u);
    const Bytes first(packets[0].begin() + 5, packets[0].end());
    const Bytes second(packets[1].begin() + 5, packets[1].end());
    const Bytes withoutJunk(first.begin() + 59, first.end());
    // Confirms that the 59 bytes end exactly at a start code followed by 0x67, the header byte of
    // an SPS (nal_ref_idc 3, type 7). memcmp with a length is needed because the text begins with
    // zero bytes.
    ASSERT_EQ(0, std::memcmp(withoutJunk.data(), "\0\0\1\x67", 4));

    UnitCheck check;
    check.Reset(16, 16);  // a 17 x 16 screen
    EXPECT_STREQ(Judge(check, first).reason, "bytes other than zeros before the first start code");
    // The second packet is refused because the first one was: without an accepted key the check
    // goes on waiting. This holds in all three rounds.
    EXPECT_STREQ(Judge(check, second).reason, "a non-IDR picture while waiting for a key unit");
    // Without the junk its first SPS declares 64 x 48 pictures; on a screen
    // of that size the PPS after the first IDR slice is what gives it away.
    check.Reset(16, 16);
    EXPECT_STREQ(Judge(check, withoutJunk).reason, "SPS of another picture size");
    EXPECT_STREQ(Judge(check, second).reason, "a non-IDR picture while waiting for a key unit");
    // With the size now matching, the SPS no longer stops the check, so it gets as far as the
    // misplaced PPS. Each round takes away one reason for refusal and expects the next one.
    check.Reset(64, 48);
    EXPECT_STREQ(Judge(check, withoutJunk).reason, "a parameter set after a slice");
    EXPECT_STREQ(Judge(check, second).reason, "a non-IDR picture while waiting for a key unit");
}

// ---- fault classes, built unit by unit ----

struct Step {
    // Given to the check as it stands, start codes included.
    Bytes bitstream;
    const char* reason;  // null: accepted
    // The expected key flag. It stays false for P units and for refused units, even when a refused
    // unit holds an IDR slice.
    bool key = false;
};

// One test case: the size given to Reset, then bitstreams that run in order through the same
// check, so a later step can rely on what an earlier one stored.
struct FaultRow {
    const char* name;
    uint32_t w, h;
    std::vector<Step> steps;
};

const SpsFields kSps = SpsFields{};  // 64 x 48, Constrained Baseline
const PpsFields kPps = PpsFields{};

// The smallest unit that the check accepts as a key. An SPS with another frame_num width needs an
// idr with the matching frameNumBits, or the slice header would be read at the wrong bits.
Bytes KeyUnit(const SpsFields& sps = kSps, const PpsFields& pps = kPps, const SliceFields& idr = {}) {
    return Packet({Sps(sps), Pps(pps), Slice(idr)});
}
// An IDR picture has frame_num 0, so 1 is the value of the first P picture after a key.
Bytes PUnit(uint32_t frameNum = 1) { return Packet({PSlice(frameNum)}); }

// Works on its own copy, so the unit passed in stays as it was. at() throws for an offset past the
// end, so a wrong offset in a row cannot go unnoticed.
Bytes WithByte(Bytes b, size_t at, uint8_t value) {
    b.at(at) = value;
    return b;
}
// Joins raw bytes and adds no start code, unlike Packet. Rows use it to write start codes by hand
// or to leave bytes outside a proper unit.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One IDR picture of `slices` slices, one per macroblock from the first.
Bytes SlicedKey(const SpsFields& sps, size_t slices) {
    // Slice k starts at macroblock k, so the picture needs at least as many macroblocks as slices;
    // otherwise the refusal would be for a slice past the picture and not for the count.
    std::vector<Bytes> units = {Sps(sps), Pps(kPps)};
    for (size_t k = 0; k < slices; ++k) units.push_back(Slice(SliceFields{.firstMb = k}));
    return Packet(units);
}

// The SPS and the PPS are non-slice units too, so the packet holds seiUnits + 2 of them.
Bytes WithOthers(size_t seiUnits) {
    std::vector<Bytes> units = {Sps(kSps), Pps(kPps)};
    for (size_t k = 0; k < seiUnits; ++k) units.push_back(Sei());
    units.push_back(Slice({}));
    return Packet(units);
}

// f is a copy, so the shared defaults are never altered and each row starts from the same fields.
// The edit is a plain function pointer, which a lambda without captures converts to.
SpsFields Changed(SpsFields f, void (*edit)(SpsFields&)) {
    edit(f);
    return f;
}
PpsFields ChangedPps(void (*edit)(PpsFields&)) {
    PpsFields f = kPps;
    edit(f);
    return f;
}

// These texts are compared by content with the reasons the check returns, so a reworded reason has
// to be changed here too.
constexpr const char* kWaiting = "a non-IDR picture while waiting for a key unit";
constexpr const char* kSpsShort = "SPS ends early or holds an over-long code";
constexpr const char* kLevel = "SPS picture beyond level 5.2";
constexpr const char* kVui = "SPS with a VUI that ends early or holds a value out of range";
constexpr const char* kType = "a NAL unit type the check does not take";
constexpr const char* kChanged = "a parameter set outside a key unit differs from the stored one";
constexpr const char* kNotAfter = "a slice that does not start after the previous one";

// Rows about splitting bytes into units: zeros may stand before the first start code and after the
// last unit, but any other stray byte is refused.
std::vector<FaultRow> ByteStreamRows() {
    const Bytes key = KeyUnit();
    // Bytes added after key without a start code still belong to its last slice, which is how 00
    // 00 02 ends up inside a unit. In EscapeBeforeALargeByte the added 00 00 01 opens a new unit,
    // where 00 00 03 is followed by 04; an escape is valid only before 00 to 03. OnlyZeros passes
    // the rule on leading zeros and is then refused for having no slice.
    return {
        {"JunkBeforeTheStartCode", 64, 48, {{Concat({0x12}, key), "bytes other than zeros before the first start code"}}},
        {"StartCodeOfOneZero", 64, 48, {{Concat({0, 1}, Sps(kSps)), "bytes other than zeros before the first start code"}}},
        {"LeadingAndTrailingZerosAccepted", 64, 48,
         {{Concat(Concat({0, 0, 0}, Packet({Sps(kSps), Pps(kPps), Slice({}), EndOfStream()})), {0, 0, 0, 0}), nullptr, true}}},
        {"TwoTrailingZerosAccepted", 64, 48,
         {{Concat(Packet({Sps(kSps), Pps(kPps), Slice({}), EndOfStream()}), {0, 0}), nullptr, true}}},
        {"ThreeByteStartCodesAccepted", 64, 48,
         {{Concat(Concat(Concat({0, 0, 1}, Sps(kSps)), Concat({0, 0, 1}, Pps(kPps))), Concat({0, 0, 1}, Slice({}))),
           nullptr, true}}},
        {"UnitOfNoBytesInside", 64, 48, {{Concat(Packet({Sps(kSps)}), Packet({{}, Pps(kPps), Slice({})})), "a NAL unit of no bytes"}}},
        {"UnitOfNoBytesAtTheEnd", 64, 48, {{Concat(key, {0, 0, 1}), "a NAL unit of no bytes"}}},
        {"ZeroZeroTwoInsideAUnit", 64, 48, {{Concat(key, {0x41, 0x9A, 0, 0, 2, 0x80}), "a NAL unit holds 00 00 02"}}},
        {"ZerosLeadingNowhere", 64, 48, {{Concat(key, {0, 0, 0, 5}), "zero bytes that lead to no start code"}}},
        {"EscapeBeforeALargeByte", 64, 48,
         {{Concat(key, {0, 0, 1, 0x41, 0x9A, 0, 0, 3, 4, 0x80}), "an emulation prevention byte before a byte above 3"}}},
        {"ForbiddenBit", 64, 48, {{Packet({Sps(kSps), Pps(kPps), WithByte(Slice({}), 0, 0xE5)}), "a NAL unit with forbidden_zero_bit set"}}},
        {"EmptyPacket", 64, 48, {{Bytes{}, "no slice"}}},
        {"OnlyZeros", 64, 48, {{Bytes(9, 0), "no slice"}}},
    };
}

// Rows about the order of units and the agreement of slices within one picture. A 64 x 48 picture
// has 4 x 3 = 12 macroblocks, numbered 0 to 11, so a slice may start at 11 but not at 12.
std::vector<FaultRow> OrderRows() {
    // Units without start codes, so the rows can arrange them freely and leave the framing to
    // Packet.
    const Bytes sps = Sps(kSps), pps = Pps(kPps), idr = Slice({});
    return {
        {"KeyThenP", 64, 48, {{KeyUnit(), nullptr, true}, {PUnit(), nullptr}}},
        {"EveryUnitTypeInItsPlace", 64, 48,
         {{Packet({Delimiter(), sps, pps, Sei(), idr, Filler(), EndOfSequence(), EndOfStream()}), nullptr, true}}},
        {"ParameterSetsOnly", 64, 48, {{Packet({sps, pps}), "no slice"}}},
        {"ParameterSetAfterTheSlice", 64, 48, {{Packet({sps, pps, idr, pps}), "a parameter set after a slice"}}},
        {"SeiAfterTheSlice", 64, 48, {{Packet({sps, pps, idr, Sei()}), "SEI after a slice"}}},
        {"TwoSpsOfOneId", 64, 48, {{Packet({sps, sps, pps, idr}), "two SPS with one id"}}},
        {"TwoSpsOfTwoIdsAccepted", 64, 48,
         {{Packet({sps, Sps(Changed(kSps, [](SpsFields& f) { f.id = 31; })), pps, idr}), nullptr, true}}},
        {"TwoPpsOfOneId", 64, 48, {{Packet({sps, pps, pps, idr}), "two PPS with one id"}}},
        {"TwoPicturesInOneUnit", 64, 48, {{Packet({sps, pps, idr, idr}), kNotAfter}}},
        {"SlicesOutOfOrder", 64, 48,
         {{Packet({sps, pps, idr, Slice({.firstMb = 5}), Slice({.firstMb = 3})}), kNotAfter}}},
        {"FirstSliceNotAtZero", 64, 48, {{Packet({sps, pps, Slice({.firstMb = 1})}), "the first slice does not start at macroblock 0"}}},
        {"SlicePastThePicture", 64, 48, {{Packet({sps, pps, idr, Slice({.firstMb = 12})}), "a slice starts past the picture"}}},
        {"LastMacroblockAccepted", 64, 48, {{Packet({sps, pps, idr, Slice({.firstMb = 11})}), nullptr, true}}},
        {"IdrAndNonIdrSlices", 64, 48,
         {{Packet({sps, pps, idr, Slice({.nalType = 1, .firstMb = 1, .sliceType = 2})}), "slices of an IDR and a non-IDR picture"}}},
        {"SlicesOfTwoPps", 64, 48,
         {{Packet({sps, pps, Pps(ChangedPps([](PpsFields& f) { f.id = 1; })), idr, Slice({.firstMb = 1, .ppsId = 1})}),
           "slices naming two PPS"}}},
        {"SlicesOfTwoFrameNum", 64, 48, {{KeyUnit(), nullptr, true}, {Packet({PSlice(1), PSlice(2, 1)}), "slices of two frame_num"}}},
        {"SlicesOfTwoIdrPicId", 64, 48,
         {{Packet({sps, pps, idr, Slice({.firstMb = 1, .idrPicId = 1})}), "slices of two idr_pic_id"}}},
        {"ReferenceAndNonReferenceSlices", 64, 48,
         {{KeyUnit(), nullptr, true},
          {Packet({PSlice(1), Slice({.nalType = 1, .refIdc = 0, .firstMb = 1, .sliceType = 5, .frameNum = 1})}),
           "slices of a reference and a non-reference picture"}}},
        {"SliceTypesAgreeingWithAllSame", 64, 48, {{Packet({sps, pps, Slice({.sliceType = 2}), Slice({.firstMb = 1})}), nullptr, true}}},
        {"SliceTypesDisagreeingWithAllSame", 64, 48,
         {{KeyUnit(), nullptr, true},
          {Packet({PSlice(1), Slice({.nalType = 1, .refIdc = 2, .firstMb = 1, .sliceType = 2, .frameNum = 1})}),
           "slices of several types beside a slice_type of 5 to 9"}}},
        {"MixedTypesWithoutAllSameAccepted", 64, 48,
         {{KeyUnit(), nullptr, true},
          {Packet({Slice({.nalType = 1, .refIdc = 2, .sliceType = 0, .frameNum = 1}),
                   Slice({.nalType = 1, .refIdc = 2, .firstMb = 1, .sliceType = 2, .frameNum = 1})}),
           nullptr}}},
        {"IdrOfAPSlice", 64, 48, {{Packet({sps, pps, Slice({.sliceType = 5})}), "an IDR slice that is neither I nor SI"}}},
        {"IdrOfAnSiSliceAccepted", 64, 48, {{Packet({sps, pps, Slice({.sliceType = 9})}), nullptr, true}}},
        {"IdrNotForReference", 64, 48, {{Packet({sps, pps, Slice({.refIdc = 0})}), "an IDR slice with nal_ref_idc 0"}}},
        {"IdrOfFrameNumOne", 64, 48, {{Packet({sps, pps, Slice({.frameNum = 1})}), "an IDR picture with frame_num other than 0"}}},
        {"DelimiterNotFirst", 64, 48, {{Packet({sps, Delimiter(), pps, idr}), "an access unit delimiter that is not the first unit"}}},
        {"DelimiterWithMore", 64, 48,
         {{Packet({Unit(Header(0, 9), {0x10, 0x80}), sps, pps, idr}), "access unit delimiter of more than primary_pic_type"}}},
        {"SliceAfterTheEndOfSequence", 64, 48,
         {{Packet({sps, pps, idr, EndOfSequence(), Slice({.firstMb = 1})}), "a unit after the end of the sequence"}}},
        {"UnitAfterTheEndOfStream", 64, 48, {{Packet({sps, pps, idr, EndOfStream(), EndOfSequence()}), "a unit after the end of the stream"}}},
        {"EndBeforeAnySlice", 64, 48, {{Packet({sps, pps, EndOfSequence(), idr}), "end of sequence or stream before any slice"}}},
        {"EndWithAPayload", 64, 48, {{Packet({sps, pps, idr, Unit(Header(0, 10), {0x80})}), "end of sequence or stream with a payload"}}},
        {"FillerBeforeTheSlice", 64, 48, {{Packet({sps, pps, Filler(), idr}), "filler data before the first slice"}}},
        {"FillerOfOtherBytes", 64, 48,
         {{Packet({sps, pps, idr, Unit(Header(0, 12), {0xFF, 0xFE, 0x80})}), "filler data of bytes other than 0xFF"}}},
        {"SeiOfTwoMessagesAccepted", 64, 48,
         {{Packet({Unit(Header(0, 6), {0x04, 0x02, 0xB5, 0x00, 0x05, 0x01, 0x77, 0x80}), sps, pps, idr}), nullptr, true}}},
        {"SeiOfASecondMessageRunningPast", 64, 48,
         {{Packet({Unit(Header(0, 6), {0x04, 0x02, 0xB5, 0x00, 0x05, 0x09, 0x77, 0x80}), sps, pps, idr}),
           "SEI message runs past its unit"}}},
        {"SeiRunningPastItsUnit", 64, 48,
         {{Packet({Unit(Header(0, 6), {0x05, 0x10, 0xAB, 0x80}), sps, pps, idr}), "SEI message runs past its unit"}}},
        {"SeiForReference", 64, 48,
         {{Packet({Unit(Header(1, 6), {0x04, 0x02, 0xB5, 0x00, 0x80}), sps, pps, idr}),
           "nal_ref_idc not 0 on a unit that takes only 0"}}},
    };
}

std::vector<FaultRow> BoundRows() {
    // The usual 64 x 48 picture has 12 macroblocks, far too few to give 600 slices a start of
    // their own.
    const SpsFields vga = SpsFields{}.Coded(640, 480);  // 1200 macroblocks
    const Bytes one = Packet({Delimiter()});
    Bytes delimiters;
    // The second delimiter is already the second unit, so the packet is refused for its place,
    // long before the limit on non-slice units comes into play.
    for (int k = 0; k < 100000; ++k) delimiters.insert(delimiters.end(), one.begin(), one.end());
    // Each limit is tested on both sides: 600 slices pass and 601 do not; 30 SEI units make 32
    // non-slice units and pass, 31 make 33 and do not.
    return {
        {"SixHundredSlicesAccepted", 640, 480, {{SlicedKey(vga, 600), nullptr, true}}},
        {"SixHundredOneSlices", 640, 480, {{SlicedKey(vga, 601), "more slices than a picture may hold"}}},
        {"ThirtyTwoOtherUnitsAccepted", 64, 48, {{WithOthers(30), nullptr, true}}},
        {"ThirtyThreeOtherUnits", 64, 48, {{WithOthers(31), "more non-slice units than a packet may hold"}}},
        {"HundredThousandDelimiters", 64, 48,
         {{Concat(delimiters, KeyUnit()), "an access unit delimiter that is not the first unit"}}},
    };
}

// Rows about what is stored between packets: when a P unit has to wait, and when parameter sets
// may change.
std::vector<FaultRow> KeyRows() {
    // Differs from kSps only in the width of frame_num, 4 + 4 = 8 bits. Slices that go with it are
    // written with frameNumBits 8, so that only the changed SPS can be at fault.
    const SpsFields other = Changed(kSps, [](SpsFields& f) { f.log2MaxFrameNumMinus4 = 4; });
    const Bytes otherKey = KeyUnit(other, kPps, SliceFields{.frameNumBits = 8});
    const Bytes otherP = Slice({.nalType = 1, .refIdc = 2, .sliceType = 5, .frameNum = 1, .frameNumBits = 8});
    // 0xE5 is the IDR header byte 0x65 with the top bit, forbidden_zero_bit, set as well.
    const Bytes broken = Packet({Sps(kSps), Pps(kPps), WithByte(Slice({}), 0, 0xE5)});
    // A refused packet sends the check back to waiting even if an earlier key was accepted.
    // Outside a key unit a parameter set may only repeat the stored one exactly; in NewPpsInP even
    // an id that was never stored counts as changed. After KeyReplacesParameterSets has taken the
    // new SPS, the first one is the one that differs.
    return {
        {"PBeforeAnyKey", 64, 48, {{PUnit(), kWaiting}}},
        {"RefusedThenPThenKey", 64, 48,
         {{KeyUnit(), nullptr, true}, {broken, "a NAL unit with forbidden_zero_bit set"}, {PUnit(), kWaiting},
          {KeyUnit(), nullptr, true}, {PUnit(), nullptr}}},
        {"KeyOfStoredParameterSets", 64, 48,
         {{KeyUnit(), nullptr, true}, {Packet({Slice({.idrPicId = 1})}), nullptr, true}, {PUnit(), nullptr}}},
        {"RepeatedParameterSetsInP", 64, 48, {{KeyUnit(), nullptr, true}, {Packet({Sps(kSps), Pps(kPps), PSlice(1)}), nullptr}}},
        {"ChangedSpsInP", 64, 48, {{KeyUnit(), nullptr, true}, {Packet({Sps(other), otherP}), kChanged}}},
        {"ChangedPpsInP", 64, 48,
         {{KeyUnit(), nullptr, true}, {Packet({Pps(ChangedPps([](PpsFields& f) { f.qpMinus26 = 4; })), PSlice(1)}), kChanged}}},
        {"NewPpsInP", 64, 48,
         {{KeyUnit(), nullptr, true},
          {Packet({Pps(ChangedPps([](PpsFields& f) { f.id = 1; })), Slice({.nalType = 1, .sliceType = 5, .ppsId = 1, .frameNum = 1})}),
           kChanged}}},
        {"KeyReplacesParameterSets", 64, 48,
         {{KeyUnit(), nullptr, true}, {otherKey, nullptr, true}, {Packet({Sps(other), otherP}), nullptr},
          {Packet({Sps(kSps), PSlice(2)}), kChanged}}},
        {"SliceOfAnUnknownPps", 64, 48, {{KeyUnit(kSps, kPps, SliceFields{.ppsId = 3}), "slice names an unknown PPS"}}},
        {"PpsOfAnUnknownSps", 64, 48,
         {{KeyUnit(kSps, ChangedPps([](PpsFields& f) { f.spsId = 1; })), "PPS names an unknown SPS"}}},
        {"SliceOfAnUnknownPpsId", 64, 48, {{KeyUnit(kSps, kPps, SliceFields{.ppsId = 256}), "slice names a PPS id above 255"}}},
        {"SliceTypeTen", 64, 48, {{KeyUnit(kSps, kPps, SliceFields{.sliceType = 10}), "slice_type above 9"}}},
        {"IdrPicIdBeyond16Bits", 64, 48, {{KeyUnit(kSps, kPps, SliceFields{.idrPicId = 65536}), "idr_pic_id above 65535"}}},
        {"CutSlice", 64, 48,
         {{Packet({Sps(kSps), Pps(kPps), Bytes{0x65, 0x88}}), "slice header ends early or holds an over-long code"}}},
    };
}

// Rows of one SPS field each, for a 64 x 48 screen unless the row says otherwise.
struct SpsRow {
    const char* name;
    // Applied to a copy of kSps, so a row names only what it changes.
    void (*edit)(SpsFields&);
    // Null means accepted, and SpsRows then also expects the key flag.
    const char* reason;
    // The size given to Reset. A row that should pass with larger pictures has to state it, since
    // the SPS must match the screen exactly.
    uint32_t w = 64, h = 48;
};

// Level 5.2 allows 36864 macroblocks, and a side of at most the root of eight times that, 543. So
// 256 x 144 macroblocks (4096 x 2304) just pass and 73 x 505 = 36865 do not. Cropping counts in
// units of two pixels: crop[1] = 32 removes the full width of 64. A width of 544 macroblocks
// cropped by 4320 units shows 8704 - 8640 = 64 pixels, yet is refused, because the limit applies
// to the coded size.
const SpsRow kSpsRows[] = {
    {"ProfileMainAccepted", [](SpsFields& f) { f.profile = 77; f.constraints = 0; }, nullptr},
    {"ProfileHighAccepted", [](SpsFields& f) { f.profile = 100; f.constraints = 0; }, nullptr},
    {"ProfileExtended", [](SpsFields& f) { f.profile = 88; }, "SPS of a profile other than 66, 77 or 100"},
    {"ProfileHigh10", [](SpsFields& f) { f.profile = 110; }, "SPS of a profile other than 66, 77 or 100"},
    {"Id31Accepted", [](SpsFields& f) { f.id = 31; }, nullptr},
    {"Id32", [](SpsFields& f) { f.id = 32; }, "SPS id above 31"},
    {"HighChroma422", [](SpsFields& f) { f.profile = 100; f.chromaFormat = 2; }, "SPS with chroma other than 4:2:0"},
    {"HighMonochrome", [](SpsFields& f) { f.profile = 100; f.chromaFormat = 0; }, "SPS with chroma other than 4:2:0"},
    {"HighLuma10Bits", [](SpsFields& f) { f.profile = 100; f.bitDepthLumaMinus8 = 2; }, "SPS with a bit depth other than 8"},
    {"HighChroma9Bits", [](SpsFields& f) { f.profile = 100; f.bitDepthChromaMinus8 = 1; }, "SPS with a bit depth other than 8"},
    {"HighBypass", [](SpsFields& f) { f.profile = 100; f.transformBypass = true; }, "SPS with lossless transform bypass"},
    {"HighScalingMatrix", [](SpsFields& f) { f.profile = 100; f.scalingMatrix = true; }, "SPS with a scaling matrix"},
    {"FrameNum16BitsAccepted", [](SpsFields& f) { f.log2MaxFrameNumMinus4 = 12; }, nullptr},
    {"FrameNum17Bits", [](SpsFields& f) { f.log2MaxFrameNumMinus4 = 13; }, "SPS frame_num of more than 16 bits"},
    {"PocLsb16BitsAccepted", [](SpsFields& f) { f.pocType = 0; f.log2MaxPocLsbMinus4 = 12; }, nullptr},
    {"PocLsb17Bits", [](SpsFields& f) { f.pocType = 0; f.log2MaxPocLsbMinus4 = 13; }, "SPS pic_order_cnt_lsb of more than 16 bits"},
    {"PocCycle255Accepted", [](SpsFields& f) { f.pocType = 1; f.pocCycle = 255; }, nullptr},
    {"PocCycle256", [](SpsFields& f) { f.pocType = 1; f.pocCycle = 256; }, "SPS picture order cycle of more than 255 frames"},
    {"PocType3", [](SpsFields& f) { f.pocType = 3; }, "SPS pic_order_cnt_type above 2"},
    {"SixteenRefFramesAccepted", [](SpsFields& f) { f.maxRefFrames = 16; }, nullptr},
    {"SeventeenRefFrames", [](SpsFields& f) { f.maxRefFrames = 17; }, "SPS of more than 16 reference frames"},
    {"FieldCoding", [](SpsFields& f) { f.frameMbsOnly = false; }, "SPS with field coding"},
    {"VuiAccepted", [](SpsFields& f) { f.vui = true; }, nullptr},
    {"VuiOfTimingHrdAndRestrictionAccepted",
     [](SpsFields& f) { f.vui = f.vuiSar = f.vuiTiming = f.vuiHrd = f.vuiRestriction = true; f.vuiChromaLoc = 5; }, nullptr},
    {"VuiChromaLocationSix", [](SpsFields& f) { f.vui = true; f.vuiChromaLoc = 6; }, kVui},
    {"VuiTickOfZero", [](SpsFields& f) { f.vui = f.vuiTiming = true; f.vuiTick = 0; }, kVui},
    {"VuiReorderDeeperThanItsBuffer", [](SpsFields& f) { f.vui = f.vuiRestriction = true; f.vuiReorder = 2; f.vuiBuffering = 1; }, kVui},
    {"VuiBufferBelowTheReferenceFrames", [](SpsFields& f) { f.vui = f.vuiRestriction = true; f.vuiBuffering = 0; }, kVui},
    {"VuiBufferBeyond16", [](SpsFields& f) { f.vui = f.vuiRestriction = true; f.vuiBuffering = 17; }, kVui},
    {"WiderPicture", [](SpsFields& f) { f.Coded(80, 48); }, "SPS of another picture size"},
    {"CroppedTwoColumnsMore", [](SpsFields& f) { f.Coded(62, 48); }, "SPS of another picture size"},
    {"CroppedToNothing", [](SpsFields& f) { f.cropping = true; f.crop[1] = 32; }, "SPS cropping leaves no picture"},
    {"CropOfThirtyTwoBits", [](SpsFields& f) { f.cropping = true; f.crop[0] = f.crop[1] = 0xFFFFFFFEu; }, "SPS cropping leaves no picture"},
    {"OverLongWidthCode", [](SpsFields& f) { f.widthMbsMinus1 = 0xFFFFFFFFu; }, kSpsShort},
    {"SideBeyondLevelHiddenByCropping", [](SpsFields& f) { f.widthMbsMinus1 = 543; f.cropping = true; f.crop[1] = (544 * 16 - 64) / 2; }, kLevel},
    {"SideBeyondLevel", [](SpsFields& f) { f.Coded(544 * 16, 16); }, kLevel, 544 * 16, 16},
    {"LargestSideAccepted", [](SpsFields& f) { f.Coded(543 * 16, 16); }, nullptr, 543 * 16, 16},
    {"AreaBeyondLevelBy8K", [](SpsFields& f) { f.Coded(7680, 4320); }, kLevel, 7680, 4320},
    {"AreaBeyondLevelByOneMacroblock", [](SpsFields& f) { f.Coded(73 * 16, 505 * 16); }, kLevel, 73 * 16, 505 * 16},
    {"LargestAreaAccepted", [](SpsFields& f) { f.Coded(4096, 2304); }, nullptr, 4096, 2304},
    {"LongerThanKept", [](SpsFields& f) { f.pocType = 1; f.pocCycle = 255; f.pocOffset = 1 << 20; }, "SPS longer than the check keeps"},
};

// Wraps each edited SPS in a full key unit, then adds two rows that damage the bytes and not the
// fields.
std::vector<FaultRow> SpsRows() {
    std::vector<FaultRow> rows;
    for (const SpsRow& r : kSpsRows) {
        const SpsFields sps = Changed(kSps, r.edit);
        // The PPS and the slice follow the SPS, so that a refusal is the SPS's own.
        PpsFields pps = kPps;
        // A PPS cannot name an SPS id above 31, so for the row with id 32 it names 0. That PPS is
        // not what the row tests: the SPS is to be refused first.
        pps.spsId = sps.id <= 31 ? sps.id : 0;
        SliceFields idr;
        // The slice has to write frame_num in the width its SPS declares: a field of 12 gives 16
        // bits, and 13 gives the 17 that are refused.
        idr.frameNumBits = static_cast<int>(sps.log2MaxFrameNumMinus4 + 4);
        rows.push_back({r.name, r.w, r.h, {{KeyUnit(sps, pps, idr), r.reason, r.reason == nullptr}}});
    }
    Bytes trailing = Sps(kSps);
    // The SPS has already closed with its stop bit, so this byte is data beyond the end of the
    // fields.
    trailing.push_back(0x55);
    rows.push_back({"SpsWithBytesAfterItsEnd", 64, 48,
                    {{Packet({trailing, Pps(kPps), Slice({})}), "SPS does not end after its fields"}}});
    const Bytes sps = Sps(kSps);
    // Five bytes are the unit header, profile, constraint flags, level and a single byte of the
    // variable-length fields, so the SPS breaks off inside them.
    rows.push_back({"CutSps", 64, 48, {{Packet({Bytes(sps.begin(), sps.begin() + 5), Pps(kPps), Slice({})}), kSpsShort}}});
    return rows;
}

struct PpsRow {
    const char* name;
    void (*edit)(PpsFields&);
    const char* reason;
};

// The fields hold offsets, and the limits apply to the sums: an initial QP of 26 - 26 = 0 or 26 +
// 25 = 51 passes, while -27 gives -1 and 26 gives 52. A refIdx field of 31 means 32 indices, the
// most allowed.
const PpsRow kPpsRows[] = {
    {"SliceGroups", [](PpsFields& f) { f.sliceGroupsMinus1 = 1; }, "PPS with slice groups"},
    {"Id256", [](PpsFields& f) { f.id = 256; }, "PPS id above 255"},
    {"SpsId32", [](PpsFields& f) { f.spsId = 32; }, "PPS names an SPS id above 31"},
    {"RefIdx32Accepted", [](PpsFields& f) { f.refIdxL0Minus1 = 31; f.refIdxL1Minus1 = 31; }, nullptr},
    {"RefIdxL0Of33", [](PpsFields& f) { f.refIdxL0Minus1 = 32; }, "PPS of more than 32 default reference indices"},
    {"RefIdxL1Of33", [](PpsFields& f) { f.refIdxL1Minus1 = 32; }, "PPS of more than 32 default reference indices"},
    {"BipredTwoAccepted", [](PpsFields& f) { f.weightedBipred = 2; }, nullptr},
    {"BipredThree", [](PpsFields& f) { f.weightedBipred = 3; }, "PPS weighted_bipred_idc 3"},
    {"QpRangeAccepted", [](PpsFields& f) { f.qpMinus26 = -26; f.qsMinus26 = 25; f.chromaQpOffset = -12; }, nullptr},
    {"QpBelowZero", [](PpsFields& f) { f.qpMinus26 = -27; }, "PPS initial QP outside 0 to 51"},
    {"QpAbove51", [](PpsFields& f) { f.qpMinus26 = 26; }, "PPS initial QP outside 0 to 51"},
    {"QsBelowZero", [](PpsFields& f) { f.qsMinus26 = -27; }, "PPS initial QS outside 0 to 51"},
    {"QsAbove51", [](PpsFields& f) { f.qsMinus26 = 26; }, "PPS initial QS outside 0 to 51"},
    {"ChromaOffset13", [](PpsFields& f) { f.chromaQpOffset = 13; }, "PPS chroma QP offset outside -12 to 12"},
    {"ChromaOffsetMinus13", [](PpsFields& f) { f.chromaQpOffset = -13; }, "PPS chroma QP offset outside -12 to 12"},
};

// Each edited PPS stands between the unchanged SPS and slice. In Id256 the slice then names a PPS
// that is not there, but the PPS comes first and gives the reason.
std::vector<FaultRow> PpsRows() {
    std::vector<FaultRow> rows;
    for (const PpsRow& r : kPpsRows)
        rows.push_back({r.name, 64, 48, {{KeyUnit(kSps, ChangedPps(r.edit)), r.reason, r.reason == nullptr}}});
    const Bytes pps = Pps(kPps);
    // Two bytes are the unit header and one byte of fields, too few for a whole PPS.
    rows.push_back({"CutPps", 64, 48,
                    {{Packet({Sps(kSps), Bytes(pps.begin(), pps.begin() + 2), Slice({})}),
                      "PPS ends early or holds an over-long code"}}});
    return rows;
}

std::vector<FaultRow> AllFaultRows() {
    std::vector<FaultRow> all;
    // The elements of a braced list are const, so rows has to be a copy for its entries to be
    // moved out.
    for (auto rows : {ByteStreamRows(), OrderRows(), BoundRows(), KeyRows(), SpsRows(), PpsRows()})
        for (FaultRow& r : rows) all.push_back(std::move(r));
    return all;
}

class Fault : public testing::TestWithParam<FaultRow> {};

// All steps of a row run even when one fails, so a wrong verdict early on can bring further
// failures after it; the first step reported is the one to look at.
TEST_P(Fault, EachStepGetsItsVerdict) {
    const FaultRow& row = GetParam();
    auto check = std::make_unique<UnitCheck>();
    check->Reset(row.w, row.h);
    for (size_t k = 0; k < row.steps.size(); ++k) {
        SCOPED_TRACE("step " + std::to_string(k));
        const Step& step = row.steps[k];
        const UnitCheck::Verdict v = Judge(*check, step.bitstream);
        // Tested beside the reason because Reason() shows a null reason as "(accepted)": a refusal
        // that gave no reason would pass the text comparison and is caught only here.
        EXPECT_EQ(v.accepted, step.reason == nullptr) << Reason(v);
        EXPECT_EQ(Reason(v), step.reason != nullptr ? step.reason : "(accepted)");
        EXPECT_EQ(v.key, step.key);
    }
}

// gtest wants names that are unique within the suite, so a name may not be used twice across all
// the row lists joined in AllFaultRows.
INSTANTIATE_TEST_SUITE_P(Rows, Fault, testing::ValuesIn(AllFaultRows()),
                         [](const testing::TestParamInfo<FaultRow>& i) { return std::string(i.param.name); });

// Types outside the few a screen stream needs: data partitions, the SVC and
// MVC units, auxiliary slices, extensions and the reserved and unspecified ones.
TEST(NalTypes, OthersAreRefusedWherever) {
    // Types 1 and 5 to 12 are absent because they are the ones the check takes, each used by other
    // tests here.
    for (int type : {0, 2, 3, 4, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 29, 31}) {
        SCOPED_TRACE("type " + std::to_string(type));
        const Bytes unit = {Header(type == 0 ? 0 : 3, type), 0x88, 0x80};
        UnitCheck check;
        check.Reset(64, 48);
        // Tried first in a packet and, further down, after a slice, so the refusal does not depend
        // on the place. The key unit between them shows that the check recovers, and it lets the P
        // slice be judged without waiting for a key.
        EXPECT_STREQ(Judge(check, Packet({unit, Sps(kSps), Pps(kPps), Slice({})})).reason, kType);
        EXPECT_TRUE(Judge(check, KeyUnit()).accepted);
        EXPECT_STREQ(Judge(check, Packet({PSlice(1), unit})).reason, kType);
    }
}

// ---- transactions ----

// A refused key unit with new parameter sets of the same ids leaves the old ones stored, byte for byte.
TEST(StoredSets, RefusedKeyUnitLeavesThemAsTheyWere) {
    const SpsFields other = Changed(kSps, [](SpsFields& f) { f.log2MaxFrameNumMinus4 = 4; });
    const PpsFields otherPps = ChangedPps([](PpsFields& f) { f.qpMinus26 = 3; });
    // Matches the 8-bit frame_num of the other SPS, so the slices in the refused keys are read
    // correctly up to the intended fault.
    const SliceFields otherIdr{.frameNumBits = 8};
    // The faults lie at different depths, and each comes after both new parameter sets have been
    // read. A check that stored sets while reading would have overwritten the old ones by then.
    const std::vector<Bytes> refusedKeys = {
        Packet({Sps(other), Pps(otherPps), Slice(otherIdr), WithByte(Filler(), 1, 0x00)}),  // fault after the slice
        Packet({Sps(other), Pps(otherPps), Slice({.firstMb = 2, .frameNumBits = 8})}),      // fault in the slice
        Packet({Sps(other), Pps(otherPps)}),                                                // no slice at all
        Concat(Packet({Sps(other), Pps(otherPps), Slice(otherIdr)}), {0, 0, 0, 5}),         // bytes after the last unit
    };
    for (size_t k = 0; k < refusedKeys.size(); ++k) {
        SCOPED_TRACE("refused key unit " + std::to_string(k));
        UnitCheck check;
        check.Reset(64, 48);
        ASSERT_TRUE(Judge(check, KeyUnit()).accepted);
        EXPECT_FALSE(Judge(check, refusedKeys[k]).accepted);
        // A key unit of stored sets only, then a P unit repeating the first ones.
        EXPECT_TRUE(Judge(check, Packet({Slice({.idrPicId = 1})})).accepted);
        // Outside a key unit only exact repeats pass, so accepting these two proves that the first
        // SPS and PPS are still the stored ones.
        EXPECT_TRUE(Judge(check, Packet({Sps(kSps), Pps(kPps), PSlice(1)})).accepted);
        // The reverse test: the sets of the refused key have to count as different.
        EXPECT_STREQ(Judge(check, Packet({Sps(other), PSlice(2)})).reason, kChanged);
        // The refusal just before sets the check waiting again; a fresh key lets the PPS be tested
        // by itself in the next step.
        EXPECT_TRUE(Judge(check, KeyUnit()).accepted);
        EXPECT_STREQ(Judge(check, Packet({Pps(otherPps), PSlice(1)})).reason, kChanged);
    }
}

TEST(StoredSets, ResetForgetsThem) {
    UnitCheck check;
    check.Reset(64, 48);
    ASSERT_TRUE(Judge(check, KeyUnit()).accepted);
    // The size stays the same, so what is refused below is due to the forgotten sets and not to
    // another picture size.
    check.Reset(64, 48);
    // This packet would pass as a key while the sets are stored. The next one brings its own PPS
    // and is refused one step further back, which shows that the SPS is gone too.
    EXPECT_STREQ(Judge(check, Packet({Slice({.idrPicId = 1})})).reason, "slice names an unknown PPS");
    EXPECT_STREQ(Judge(check, Packet({Pps(kPps), Slice({.idrPicId = 1})})).reason, "PPS names an unknown SPS");
    EXPECT_STREQ(Judge(check, PUnit()).reason, kWaiting);
    EXPECT_TRUE(Judge(check, KeyUnit()).accepted);
}

TEST(StoredSets, RequireKeyWaitsForTheNextKeyUnit) {
    UnitCheck check;
    check.Reset(64, 48);
    ASSERT_TRUE(Judge(check, KeyUnit()).accepted);
    ASSERT_TRUE(Judge(check, PUnit(1)).accepted);
    // Unlike Reset this keeps the parameter sets and the size; only pictures that are not keys are
    // turned away until the next key.
    check.RequireKey();
    EXPECT_STREQ(Judge(check, PUnit(2)).reason, kWaiting);
    // Carries no parameter sets, so it can pass only if those from before RequireKey are still
    // stored.
    const UnitCheck::Verdict key = Judge(check, Packet({Slice({.idrPicId = 1})}));
    EXPECT_TRUE(key.accepted);
    EXPECT_TRUE(key.key);
    // frame_num starts again at 1 because the key in between has set it back to 0.
    EXPECT_TRUE(Judge(check, PUnit(1)).accepted);
}

// Before any Reset there is no size an SPS may declare.
TEST(StoredSets, NewCheckTakesNoStream) {
    UnitCheck check;
    // KeyUnit() is accepted after Reset(64, 48), so only the missing size can make the difference
    // here.
    EXPECT_STREQ(Judge(check, KeyUnit()).reason, "SPS of another picture size");
}

} // namespace

#endif // ZEL_HAVE_H264
