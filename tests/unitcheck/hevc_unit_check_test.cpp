// The H.265 access-unit check: our encoder's streams pass, each fault class is refused for its own reason, refusals keep the stored sets.
#include "platform/h265/hevc_unit_check.h"

#include "api/ascodec.h"
#include "tests/h265/fixtures.h"
#include "tests/support/screen_content.h"
#include "tests/unitcheck/hevc_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>

namespace {

using zel::hevc::UnitCheck;
using Bytes = std::vector<uint8_t>;
using Units = std::vector<Bytes>;
namespace hb = zel::test::hevc;

// ---- units taken apart and put together ----

// The NAL units of an Annex B unit, without start codes or trailing zeros.
Units Nals(const Bytes& unit) {
    // Each unit is copied out byte for byte, escape bytes included, so a test may edit the result
    // without touching the recorded stream, and Join() puts the same units back behind start codes
    // of its own.
    Units out;
    zel::hevc::ForEachNal(unit.data(), unit.size(), [&](const zel::hevc::NalUnit& n) {
        out.emplace_back(n.data, n.data + zel::hevc::NalBodySize(n));
    });
    return out;
}

// Every unit gets startCode - 3 zeros and then 00 00 01, so 4 gives 00 00 00 01 and 3 gives 00 00
// 01. startCode must be at least 3: the subtraction is unsigned, and a smaller value would wrap to
// a huge count of zeros.
Bytes Join(const Units& nals, size_t startCode = 4) {
    Bytes out;
    for (const Bytes& n : nals) {
        out.insert(out.end(), startCode - 3, 0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// The type sits in bits 1 to 6 of the first header byte: 0x26 shifted right by one is 19. The unit
// must hold at least one byte.
int Type(const Bytes& nal) { return (nal[0] >> 1) & 0x3f; }

// The mask 0x81 keeps forbidden_zero_bit and the top bit of the layer id, which share the byte
// with the type. An IDR slice of type 19 starts with 0x26 and becomes 0x2A for type 21. Only this
// byte changes, so the slice header behind it still reads as it was written for the old type.
Bytes WithType(Bytes nal, int type) {
    nal[0] = uint8_t((nal[0] & 0x81) | (type << 1));
    return nal;
}

// A prefix SEI of one user-data message of `size` bytes.
Bytes Sei(size_t size = 20) {
    // Two header bytes (type 39, layer 0, temporal id plus1 of 1), payload type 5, then the size
    // in a single byte. The size must stay below 255, because 0xFF there means that the size goes
    // on in the next byte.
    Bytes nal{39 << 1, 1, 5, uint8_t(size)};
    // The payload counts up from 0x40, so two zeros never meet and nothing needs escaping. The
    // default 20 bytes run from 0x40 to 0x53 and make a unit of 25 bytes with its trailing bits.
    for (size_t i = 0; i < size; ++i) nal.push_back(uint8_t(0x40 + i));
    nal.push_back(0x80);
    return nal;
}

// Builds the copies straight into one buffer reserved at its final size, rather than as a vector
// per unit for Join(). A delimiter of 3 bytes takes 6 with its start code, so 100000 of them make
// 600000 bytes.
Bytes Repeat(const Bytes& nal, size_t times) {
    Bytes out;
    out.reserve(times * (nal.size() + 3));
    for (size_t i = 0; i < times; ++i) {
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

// Appends the bytes as they are. No start code is added, so `b` must bring its own when it is
// meant as further NAL units.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- the recorded stream: a key unit (VPS, SPS, PPS, IDR slice) and P units ----

const zel::test::AccessUnits& Recorded() {
    // The file is read on the first call and kept until the program ends, so the references that
    // Key(), P1() and P2() return stay valid in every test.
    static const zel::test::AccessUnits units = zel::test::ReadUnits(zel::test::FixturePath("screen_640x360.aus"));
    return units;
}
// at() throws when the recording is too short, which fails the test that asked instead of reading
// past the end.
const Bytes& Key() { return Recorded().at(0); }
const Bytes& P1() { return Recorded().at(1); }
const Bytes& P2() { return Recorded().at(2); }
// Takes the key unit apart anew on each call and returns a copy, so the caller owns what it gets.
Bytes KeyNal(size_t i) { return Nals(Key()).at(i); }  // 0 VPS, 1 SPS, 2 PPS, 3 IDR slice
Bytes P1Slice() { return Nals(P1()).at(0); }

// The picture size given to Reset() for the recorded stream. The two fault rows on picture size
// differ from it by 2 in one direction, and everything else in the recorded SPS still fits.
constexpr uint32_t kRecordedW = 640, kRecordedH = 360;

// The fault rows edit the key unit by index, n[0] to n[3], and take the first NAL unit of P1 as
// its slice. With a new recording of another layout they would damage the wrong unit, so this test
// pins the layout down.
TEST(HevcRecordedStream, HasTheShapeTheFaultTableAssumes) {
    ASSERT_GE(Recorded().size(), 3u);
    Units key = Nals(Key());
    ASSERT_EQ(key.size(), 4u);
    EXPECT_EQ(Type(key[0]), 32);
    EXPECT_EQ(Type(key[1]), 33);
    EXPECT_EQ(Type(key[2]), 34);
    // Types 19 and 20 are the two IDR types, with and without leading pictures allowed. Either one
    // serves the fault rows.
    EXPECT_TRUE(Type(key[3]) == 19 || Type(key[3]) == 20) << Type(key[3]);
    ASSERT_EQ(Nals(P1()).size(), 1u);
    EXPECT_EQ(Type(P1Slice()), 1);
}

// ---- streams our encoder makes pass ----

struct Verdicts {
    // One verdict per unit in the order checked, so an index here is also the unit's number in the
    // stream.
    std::vector<UnitCheck::Verdict> all;
    // Empty when every unit was accepted. Tests compare it with "" so that a failure prints each
    // refused unit with its reason, not just the first.
    std::string Refusals() const {
        std::string s;
        for (size_t i = 0; i < all.size(); ++i)
            if (!all[i].accepted) s += "unit " + std::to_string(i) + ": " + all[i].reason + "\n";
        return s;
    }
};

// Goes on after a refusal and leaves its state in the caller's `check`. One bad unit can therefore
// bring refusals of the P units behind it, which wait for a key unit, so the first line of
// Refusals() is the one to read first.
Verdicts CheckAll(UnitCheck& check, const Units& units) {
    Verdicts v;
    for (const Bytes& u : units) v.all.push_back(check.Check(u.data(), u.size()));
    return v;
}

// The same units behind start codes of 3 bytes only, or 4 only.
Units Restarted(const Units& units, size_t startCode) {
    Units out;
    for (const Bytes& u : units) out.push_back(Join(Nals(u), startCode));
    return out;
}

TEST(HevcRecordedStreams, EveryUnitPassesWithWhicheverStartCodes) {
    for (const auto& f : zel::test::kFixtureStreams) {
        const zel::test::AccessUnits units = zel::test::ReadUnits(zel::test::FixturePath(f.name));
        ASSERT_EQ(units.size(), size_t(f.frames)) << f.name;
        // 0 stands for the units as recorded and never reaches Join(), which could not take it.
        // The other two passes rewrite every start code to one length, and the verdicts must not
        // change.
        for (size_t startCode : {size_t{0}, size_t{3}, size_t{4}}) {
            // A new check for each pass, so no pass can lean on parameter sets stored by the one
            // before.
            UnitCheck check;
            check.Reset(uint32_t(f.width), uint32_t(f.height));
            const Verdicts v = CheckAll(check, startCode == 0 ? units : Restarted(units, startCode));
            EXPECT_EQ(v.Refusals(), "") << f.name << ", start codes " << startCode;
            // In the recorded streams only the first unit is a key unit, and the check has to
            // report exactly that.
            for (size_t i = 0; i < v.all.size(); ++i) EXPECT_EQ(v.all[i].key, i == 0) << f.name << " unit " << i;
        }
    }
}

#if ZEL_WITH_X265

struct EncodedSize {
    uint32_t width, height;
};

class HevcOurEncoder : public testing::TestWithParam<EncodedSize> {};

// Packets of a short session through the public interface, a key frame asked halfway.
Units EncodeSession(uint32_t w, uint32_t h, std::vector<bool>* keys) {
    using A = zel::test::ScreenContent::Activity;
    // Stays empty when the encoder cannot be created or set up. The caller's demand for at least 3
    // packets turns that into a failed test.
    Units packets;
    IEncode* enc = CreateAsEncoder(CDC_VER_SCC);
    if (enc == nullptr || enc->InitCodec(w, h, 32) != CDC_OK) {
        DestroyAsEncoder(enc);
        return packets;
    }
    zel::test::ScreenContent screen{int(w), int(h)};
    // Seven frames of different kinds of screen change. The key frame is asked at index 4, the
    // caret step, so P packets come both before and after it.
    const A steps[] = {A::kStill, A::kTyping, A::kScrolling, A::kVideo, A::kCaret, A::kVideo, A::kScrolling};
    for (size_t i = 0; i < std::size(steps); ++i) {
        screen.Step(steps[i]);
        BmpData bmp{screen.data(), screen.stride(), w, h, 32};
        Bytes out(size_t{w} * h * 2 + 4096);
        // Carries the room in the buffer into the call and the packet's length out of it, so it
        // has to be set again for every frame.
        uint32_t size = uint32_t(out.size());
        const int key = i == 4 ? 1 : 0;
        // A failed call, or a packet with nothing behind its 5-byte header, adds neither a packet
        // nor a key flag. The two vectors thus stay the same length and index i means the same
        // packet in both.
        if (enc->EncodeData(&bmp, key, out.data(), &size, nullptr, nullptr, 0) != CDC_OK || size <= 5) continue;
        packets.emplace_back(out.begin() + 5, out.begin() + size);  // after the packet header
        keys->push_back(i == 0 || key);
    }
    DestroyAsEncoder(enc);
    return packets;
}

TEST_P(HevcOurEncoder, EveryPacketPassesAndKeyPacketsAreKeys) {
    const EncodedSize s = GetParam();
    std::vector<bool> keys;
    const Units packets = EncodeSession(s.width, s.height, &keys);
    // The first key, the asked one, and P packets between.
    ASSERT_GE(packets.size(), 3u);
    // Exactly two keys also proves that neither the first frame nor the asked key frame was among
    // those skipped while encoding.
    ASSERT_EQ(std::count(keys.begin(), keys.end(), true), 2);
    UnitCheck check;
    // Clearing the lowest bit rounds an odd size down: 1367 x 769 is checked as 1366 x 768, and
    // 333 x 211 as 332 x 210.
    check.Reset(s.width & ~1u, s.height & ~1u);  // the encoder codes the even part
    const Verdicts v = CheckAll(check, packets);
    EXPECT_EQ(v.Refusals(), "");
    for (size_t i = 0; i < v.all.size(); ++i) EXPECT_EQ(v.all[i].key, keys[i]) << "packet " << i;

    // The screen one pixel narrower is another size.
    UnitCheck other;
    // Takes 2 from the even width, so packets coded at 1366 meet a check that expects 1364. The
    // first packet is a key and carries the SPS, so the mismatch shows at once.
    other.Reset((s.width & ~1u) - 2, s.height & ~1u);
    const UnitCheck::Verdict refused = other.Check(packets[0].data(), packets[0].size());
    EXPECT_FALSE(refused.accepted);
    EXPECT_STREQ(refused.reason, "an SPS of another picture size");
}

// 1366 x 768 and 1367 x 769 share the same even part, so the second shows the rounding at work.
// The others cover small, large and very tall pictures.
INSTANTIATE_TEST_SUITE_P(Sizes, HevcOurEncoder,
                         testing::Values(EncodedSize{1366, 768}, EncodedSize{1367, 769}, EncodedSize{333, 211},
                                         EncodedSize{31, 201}, EncodedSize{1920, 1080}, EncodedSize{100, 4000}),
                         [](const testing::TestParamInfo<EncodedSize>& i) {
                             // Test names may hold only letters, digits and underscores, so an x
                             // joins the numbers, as in 1366x768.
                             return std::to_string(i.param.width) + "x" + std::to_string(i.param.height);
                         });

#endif

// ---- a synthetic stream, for faults our encoder's units cannot show ----

struct Synthetic {
    // One pair of parameter sets serves Key(), Slice() and P(), so a slice header is written with
    // the same fields that the check will read it by. The defaults give a 64 x 48 picture, the
    // size that most synthetic fault rows pass to Reset().
    hb::SpsParams sps;
    hb::PpsParams pps;
    // A whole key unit in the order the check needs, each set before whatever names it: VPS, SPS,
    // PPS, then the slices. Without an argument it holds one IDR slice.
    Bytes Key(const std::vector<hb::SliceParams>& slices = {hb::SliceParams{}}) const {
        Units nals{hb::Vps(), hb::Sps(sps), hb::Pps(pps)};
        for (const auto& s : slices) nals.push_back(hb::Slice(s, sps, pps));
        return Join(nals);
    }
    // A bare NAL unit without a start code, so it has to go through Join() before it is checked.
    Bytes Slice(const hb::SliceParams& s) const { return hb::Slice(s, sps, pps); }
    // NAL unit type 1 is a trailing picture and slice type 1 is P. Both must be set, as a P slice
    // under the default IDR type is one of the faults.
    hb::SliceParams P() const {
        hb::SliceParams s;
        s.type = 1;
        s.sliceType = 1;
        return s;
    }
};

// A picture of 40 x 16 CTBs of 16 x 16 and `count` slice segments of one CTB each.
Bytes ManySegments(const Synthetic& syn, size_t count) {
    // The addresses run from 0 to count - 1 and must stay below the 640 CTBs of the picture. 601
    // segments still fit, so that row is refused for the number of segments and not for an address
    // outside the picture.
    Units nals{hb::Vps(), hb::Sps(syn.sps), hb::Pps(syn.pps)};
    for (size_t i = 0; i < count; ++i) {
        hb::SliceParams s;
        // Only segment 0 may open a picture. With the flag set on a later one, the unit would seem
        // to hold two pictures.
        s.first = i == 0;
        s.address = uint32_t(i);
        s.dataBytes = 1;
        nals.push_back(syn.Slice(s));
    }
    return Join(nals, 3);
}

Synthetic Wide() {
    Synthetic syn;
    // 640 / 16 = 40 and 256 / 16 = 16 give 640 CTBs, enough for one segment per CTB on both sides
    // of the limit: 600 pass and 601 are refused.
    syn.sps.width = 640;
    syn.sps.height = 256;
    return syn;
}

Synthetic Wavefronts() {
    Synthetic syn;  // 64 x 48: 4 x 3 CTBs
    // With wavefronts each CTB row after the first in a segment has an entry point, so a segment
    // over all 3 rows needs 2.
    syn.pps.wavefronts = true;
    return syn;
}

// These units take the same builders as the fault rows but carry no fault. They show that a
// refusal further down comes from the change its row makes and not from the synthetic stream
// itself. `syn` only supplies the size for Reset(); the units are built on their own.
TEST(HevcSynthetic, TheBaselinesPass) {
    const struct {
        const char* name;
        Synthetic syn;
        Units units;
    } cases[] = {
        {"key and P", Synthetic{}, {Synthetic{}.Key(), Join({Synthetic{}.Slice(Synthetic{}.P())})}},
        {"1366 x 766: cropped both ways", [] {
             // Neither side is a multiple of the 8-sample coding block. The next multiples are
             // 1368 and 768, which leaves 2 samples to crop in each direction.
             Synthetic syn;
             syn.sps.width = 1366;
             syn.sps.height = 766;
             return syn;
         }(), {[] {
             Synthetic syn;
             syn.sps.width = 1366;
             syn.sps.height = 766;
             return syn.Key();
         }()}},
        {"600 segments", Wide(), {ManySegments(Wide(), 600)}},
        {"QP groups of the smallest coding block, SAO", [] {
             Synthetic syn;
             // One level down from a 16 x 16 CTB gives QP groups of 8 x 8, the size of the
             // smallest coding block. Depth 2 would give 4 x 4, and a fault row expects that to be
             // refused.
             syn.pps.cuQpDeltaDepth = 1;
             syn.sps.sao = true;
             return syn;
         }(), {[] {
             Synthetic syn;
             syn.pps.cuQpDeltaDepth = 1;
             syn.sps.sao = true;
             return Units{syn.Key(), Join({syn.Slice(syn.P())})};
         }()}},
        {"wavefronts, one segment of 3 rows", Wavefronts(), {[] {
             hb::SliceParams s;
             s.entryPoints = 2;
             return Wavefronts().Key({s});
         }()}},
        {"wavefronts, segments of 2 rows and 1", Wavefronts(), {[] {
             hb::SliceParams a, b;
             a.entryPoints = 1;  // CTBs 0 to 5: rows 0 and 1
             b.first = false;
             b.address = 6;      // CTBs 6 to 11: rows 1 and 2
             b.entryPoints = 1;
             return Wavefronts().Key({a, b});
         }()}},
        {"key with 29 SEI: 32 other units", Synthetic{}, {[] {
             Units nals = Nals(Synthetic{}.Key());
             // The three parameter sets and 29 SEI units make the 32 that are still accepted. The
             // fault row for 33 inserts 30 at the same place, between the PPS and the slice.
             nals.insert(nals.begin() + 3, 29, Sei());
             return Join(nals);
         }()}},
        {"key, P repeating the PPS, end of sequence", Synthetic{}, {Synthetic{}.Key(), [] {
             Synthetic syn;
             // The P unit repeats the stored PPS unchanged, which is allowed outside a key unit.
             // The end of sequence is only a two-byte header and must come last, since nothing may
             // follow it.
             return Join({hb::Pps(syn.pps), syn.Slice(syn.P()), Bytes{36 << 1, 1}});
         }()}},
    };
    for (const auto& c : cases) {
        UnitCheck check;
        check.Reset(c.syn.sps.width, c.syn.sps.height);
        EXPECT_EQ(CheckAll(check, c.units).Refusals(), "") << c.name;
    }
}

// ---- fault classes, one row each ----

struct FaultRow {
    const char* name;
    uint32_t width, height;          // given to Reset
    // A function and not the units themselves, because the table is built before main() runs. The
    // recorded file is thus read only when a row is tested.
    std::function<Units()> units;    // all but the last must pass
    const char* reason;              // the last one's
};

// The recorded key unit goes first to store the parameter sets and end the wait for a key. Without
// it, a faulty P unit would be refused for the missing key and its own fault would stay hidden.
Units KeyThen(const Bytes& unit) { return {Key(), unit}; }
Units Alone(const Bytes& unit) { return {unit}; }
// The same for synthetic units; rows that use it must pass 64 x 48 to Reset().
Units SyntheticKeyThen(const Bytes& unit) { return {Synthetic{}.Key(), unit}; }

// `edit` gets a copy of the four units, VPS, SPS, PPS and IDR slice, and may change, add, swap or
// remove them. Join() then writes new start codes, so an edit never has to care about them.
Bytes KeyWith(const std::function<void(Units&)>& edit) {
    Units nals = Nals(Key());
    edit(nals);
    return Join(nals);
}

// `drop` must not exceed the size, or the unsigned subtraction wraps and asks for a huge vector.
// It works on one NAL unit as well as on a whole Annex B unit.
Bytes Cut(Bytes nal, size_t drop) {
    nal.resize(nal.size() - drop);
    return nal;
}

// A row's size matches its stream unless the size is the fault, so that the size check does not
// answer first. The reasons are compared as full text: rewording one in the check means rewording
// it here too.
const FaultRow kFaults[] = {
    // the byte stream and the NAL unit header
    {"junk before the start code", kRecordedW, kRecordedH, [] { return Alone(Concat({0x12}, Key())); },
     "bytes other than zeros before the first start code"},
    {"no start code", kRecordedW, kRecordedH, [] { return Alone(Bytes(16, 0x55)); }, "no start code"},
    {"a NAL unit of one byte", kRecordedW, kRecordedH, [] { return Alone(Concat(Key(), {0, 0, 1, 0x40})); },
     "a NAL unit shorter than its header"},
    {"forbidden_zero_bit", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n[3][0] |= 0x80; })); }, "a NAL unit with forbidden_zero_bit set"},
    {"layer id 1", kRecordedW, kRecordedH, [] { return Alone(KeyWith([](Units& n) { n[1][1] |= 1 << 3; })); },
     "a NAL unit of a layer above the base layer"},
    {"temporal id plus1 0", kRecordedW, kRecordedH, [] { return Alone(KeyWith([](Units& n) { n[3][1] &= ~7; })); },
     "a NAL unit with nuh_temporal_id_plus1 0"},
    {"00 00 02 inside a slice", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n[3].insert(n[3].begin() + 40, {0, 0, 2, 1}); })); },
     "a NAL unit holding a byte pattern the byte stream forbids"},
    {"00 00 03 04 inside a slice", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n[3].insert(n[3].begin() + 40, {0, 0, 3, 4}); })); },
     "a NAL unit holding a byte pattern the byte stream forbids"},
    // NAL unit types
    {"a CRA picture", kRecordedW, kRecordedH, [] { return Alone(KeyWith([](Units& n) { n[3] = WithType(n[3], 21); })); },
     "a slice segment type of an open GOP or a reserved one (RADL, RASL, BLA, CRA)"},
    {"a BLA picture", kRecordedW, kRecordedH, [] { return Alone(KeyWith([](Units& n) { n[3] = WithType(n[3], 16); })); },
     "a slice segment type of an open GOP or a reserved one (RADL, RASL, BLA, CRA)"},
    {"a RASL picture", kRecordedW, kRecordedH, [] { return KeyThen(Join({WithType(P1Slice(), 8)})); },
     "a slice segment type of an open GOP or a reserved one (RADL, RASL, BLA, CRA)"},
    {"a reserved non-VCL type", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n.insert(n.begin(), Bytes{41 << 1, 1, 0x80}); })); },
     "a NAL unit type our encoder never sends (reserved or unspecified)"},
    {"an IDR picture at temporal id 1", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n[3][1] = 2; })); }, "an IDR picture of a temporal id above 0"},
    {"a parameter set at temporal id 1", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n[2][1] = 2; })); }, "a parameter set of a temporal id above 0"},
    // order and counts within the unit
    {"a parameter set after a slice", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n.push_back(n[2]); })); }, "a parameter set after a slice segment"},
    {"two SPSs with one id", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n.insert(n.begin() + 1, n[1]); })); }, "two SPSs with one id in a unit"},
    {"10^5 SPS copies", kRecordedW, kRecordedH,
     [] {
         // The copies stand where the single SPS was, and the reason is the same as for just two
         // of them, however long the flood is.
         const Units n = Nals(Key());
         return Alone(Concat(Concat(Join({n[0]}), Repeat(n[1], 100000)), Join({n[2], n[3]})));
     },
     "two SPSs with one id in a unit"},
    {"10^5 access unit delimiters", kRecordedW, kRecordedH,
     [] { return Alone(Concat(Repeat(Bytes{35 << 1, 1, 0x50}, 100000), Key())); },
     "an access unit delimiter that is not the first unit"},
    {"a delimiter after the first unit", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n.insert(n.begin() + 1, Bytes{35 << 1, 1, 0x50}); })); },
     "an access unit delimiter that is not the first unit"},
    {"a delimiter for I pictures before a P picture", kRecordedW, kRecordedH,
     [] { return KeyThen(Join({Bytes{35 << 1, 1, 0x10}, P1Slice()})); },
     "a slice type the access unit delimiter rules out"},
    {"33 units other than slices", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n.insert(n.begin() + 3, 30, Sei()); })); },
     "more units other than slice segments than a picture needs"},
    {"601 slice segments", 640, 256, [] { return Alone(ManySegments(Wide(), 601)); },
     "more slice segments than a picture may have"},
    {"parameter sets only", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n.pop_back(); })); }, "a unit without a slice segment"},
    {"two pictures in one unit", kRecordedW, kRecordedH, [] { return KeyThen(Concat(P1(), P2())); },
     "two pictures in one unit"},
    {"an IDR and a P picture in one unit", kRecordedW, kRecordedH, [] { return Alone(Concat(Key(), P1())); },
     "slice segments of different NAL unit types"},
    {"a suffix SEI before the picture", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n.insert(n.begin() + 3, WithType(Sei(), 40)); })); },
     "a suffix SEI before the picture"},
    {"a prefix SEI after a slice", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n.push_back(Sei()); })); }, "a prefix SEI after a slice segment"},
    {"an SEI message longer than its unit", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n.insert(n.begin() + 3, Cut(Sei(), 3)); })); },
     "an SEI unit that does not read"},
    {"filler before the picture", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n.insert(n.begin(), Bytes{38 << 1, 1, 0xff, 0x80}); })); },
     "filler data before the picture"},
    {"an end of sequence before the picture", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n.insert(n.begin(), Bytes{36 << 1, 1}); })); },
     "an end of sequence or bitstream before the picture"},
    {"a slice after the end of sequence", kRecordedW, kRecordedH,
     [] { return KeyThen(Join({P1Slice(), Bytes{36 << 1, 1}, P1Slice()})); }, "a NAL unit after the end of sequence"},
    // parameter sets
    {"a cut SPS", kRecordedW, kRecordedH, [] { return Alone(KeyWith([](Units& n) { n[1] = Cut(n[1], 2); })); },
     "an SPS that does not read to its end"},
    {"a byte after the SPS's trailing bits", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n[1].push_back(0x80); })); }, "an SPS that does not read to its end"},
    {"a byte after the PPS's trailing bits", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n[2].push_back(0x80); })); }, "a PPS that does not read to its end"},
    {"an SPS with a range extension", 64, 48,
     [] {
         Synthetic syn;
         syn.sps.rangeExtension = true;
         return Alone(syn.Key());
     },
     "an SPS with an extension"},
    {"a PPS with QP groups finer than the coding blocks", 64, 48,
     [] {
         Synthetic syn;  // 16 x 16 CTBs of 8 x 8 coding blocks: one level down at most
         syn.pps.cuQpDeltaDepth = 2;
         return Alone(syn.Key());
     },
     "a PPS with QP groups below the SPS's smallest coding block"},
    {"an SPS of another width", kRecordedW - 2, kRecordedH, [] { return Alone(Key()); },
     "an SPS of another picture size"},
    {"an SPS of another height", kRecordedW, kRecordedH + 2, [] { return Alone(Key()); },
     "an SPS of another picture size"},
    {"an SPS before its VPS", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { std::swap(n[0], n[1]); })); }, "an SPS naming an unknown VPS"},
    {"a PPS before its SPS", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { std::swap(n[1], n[2]); })); }, "a PPS naming an unknown SPS"},
    {"a slice naming an unknown PPS", kRecordedW, kRecordedH,
     [] { return Alone(KeyWith([](Units& n) { n.erase(n.begin() + 2); })); }, "a slice segment naming an unknown PPS"},
    {"a 10-bit SPS", 64, 48,
     [] {
         Synthetic syn;
         syn.sps.bitDepth = 10;
         return Alone(syn.Key());
     },
     "an SPS other than 8-bit 4:2:0"},
    {"a 4:4:4 SPS", 64, 48,
     [] {
         Synthetic syn;
         syn.sps.chroma = 3;
         return Alone(syn.Key());
     },
     "an SPS other than 8-bit 4:2:0"},
    {"a coded width beyond level 6.2", 16896, 64,
     [] {
         // Level 6.2 allows 35651584 luma samples and a side of at most the root of 8 times that,
         // about 16888. 16896 is the next multiple of 8 above it. The area, 16896 x 64, is far
         // below the limit, so only the width is at fault. Reset() gets the same size, so it is
         // not a mismatch either.
         Synthetic syn;
         syn.sps.width = 16896;
         syn.sps.height = 64;
         return Alone(syn.Key());
     },
     "an SPS of a coded size beyond level 6.2"},
    {"a PPS with tiles", 64, 48,
     [] {
         Synthetic syn;
         syn.pps.tiles = true;
         return Alone(syn.Key());
     },
     "a PPS with tiles, which our encoder never uses"},
    {"a P unit with a changed PPS", 64, 48,
     [] {
         // The changed PPS keeps the id of the stored one but has another initial QP. The slice is
         // written to match it, which leaves the replaced set as the only fault.
         Synthetic changed;
         changed.pps.initQpMinus26 = 1;
         return SyntheticKeyThen(Join({hb::Pps(changed.pps), changed.Slice(changed.P())}));
     },
     "a parameter set in a non-key unit that is not the stored one"},
    {"a P unit with a PPS of a new id", 64, 48,
     [] {
         // The slice still uses the stored PPS of id 0 and would pass without the addition. The
         // new set alone causes the refusal.
         Synthetic added;
         added.pps.id = 1;
         return SyntheticKeyThen(Join({hb::Pps(added.pps), Synthetic{}.Slice(Synthetic{}.P())}));
     },
     "a parameter set in a non-key unit that is not the stored one"},
    // slice segments
    {"a P unit before any key unit", kRecordedW, kRecordedH, [] { return Alone(P1()); },
     "a unit without an IDR picture while a key unit is awaited"},
    {"a key unit cut in half", kRecordedW, kRecordedH, [] { return Alone(Cut(Key(), Key().size() / 2)); },
     "a slice segment header that does not read"},
    {"a P slice in an IDR picture", 64, 48,
     [] {
         hb::SliceParams s;
         s.sliceType = 1;
         return Alone(Synthetic{}.Key({s}));
     },
     "a slice segment header that does not read"},
    {"a first segment that does not start the picture", 64, 48,
     [] {
         // Both fields are needed: a first segment has address 0 by definition, so starting at CTB
         // 1 means clearing the flag as well.
         hb::SliceParams s;
         s.first = false;
         s.address = 1;
         return Alone(Synthetic{}.Key({s}));
     },
     "a first slice segment that does not start a picture"},
    {"segment addresses that go back", 64, 48,
     [] {
         // The addresses are 0, 5 and 3. All lie within the 12 CTBs of the picture, so only their
         // order is wrong.
         hb::SliceParams a, b, c;
         b.first = c.first = false;
         b.address = 5;
         c.address = 3;
         return Alone(Synthetic{}.Key({a, b, c}));
     },
     "slice segment addresses that do not increase"},
    {"a segment repeating the previous address", 64, 48,
     [] {
         // Addresses 0, 5 and 5: they have to grow strictly, and an equal one is refused like a
         // smaller one.
         hb::SliceParams a, b, c;
         b.first = c.first = false;
         b.address = c.address = 5;
         return Alone(Synthetic{}.Key({a, b, c}));
     },
     "slice segment addresses that do not increase"},
    {"wavefront entry points one short of the rows", 64, 48,
     [] {
         hb::SliceParams s;
         s.entryPoints = 1;
         return Alone(Wavefronts().Key({s}));
     },
     "a slice segment whose entry points do not match its CTB rows"},
    {"wavefront entry points beyond the data", 64, 48,
     [] {
         // Two entry points fit the 3 rows, but there is no slice data for their offsets to
         // divide.
         hb::SliceParams s;
         s.entryPoints = 2;
         s.dataBytes = 0;
         return Alone(Wavefronts().Key({s}));
     },
     "a slice segment header that does not read"},
};

class HevcFault : public testing::TestWithParam<FaultRow> {};

TEST_P(HevcFault, IsRefusedForItsOwnReason) {
    const FaultRow& row = GetParam();
    const Units units = row.units();
    ASSERT_FALSE(units.empty());
    UnitCheck check;
    check.Reset(row.width, row.height);
    // All units but the last prepare the check. The assertion stops the test if one is refused,
    // since the last would then be refused for want of a key and not for its own fault.
    for (size_t i = 0; i + 1 < units.size(); ++i) {
        const UnitCheck::Verdict v = check.Check(units[i].data(), units[i].size());
        ASSERT_TRUE(v.accepted) << "unit " << i << ": " << v.reason;
    }
    const UnitCheck::Verdict v = check.Check(units.back().data(), units.back().size());
    EXPECT_FALSE(v.accepted);
    // A refused unit must not count as a key, even when it holds an IDR picture as many rows do.
    EXPECT_FALSE(v.key);
    ASSERT_NE(v.reason, nullptr);
    EXPECT_STREQ(v.reason, row.reason);
}

INSTANTIATE_TEST_SUITE_P(Rows, HevcFault, testing::ValuesIn(kFaults), [](const testing::TestParamInfo<FaultRow>& i) {
    // Every character other than a letter or digit becomes an underscore, so "10^5 SPS copies" is
    // named 10_5_SPS_copies. Row names must still differ after that, because the framework wants
    // unique names. The cast keeps std::isalnum from getting a negative value.
    std::string name;
    for (const char* c = i.param.name; *c; ++c) name += std::isalnum(uint8_t(*c)) ? *c : '_';
    return name;
});

TEST(HevcCuts, EveryCutOfAParameterSetIsRefused) {
    for (size_t which : {size_t{0}, size_t{1}, size_t{2}}) {
        const Bytes whole = KeyNal(which);
        // Runs from an empty unit, a start code with nothing behind it, to one that lacks only its
        // last byte. The reason is left open, as it may differ with the place of the cut.
        for (size_t keep = 0; keep < whole.size(); ++keep) {
            Units nals = Nals(Key());
            nals[which].resize(keep);
            const Bytes unit = Join(nals);
            UnitCheck check;
            check.Reset(kRecordedW, kRecordedH);
            EXPECT_FALSE(check.Check(unit.data(), unit.size()).accepted) << "unit " << which << " cut to " << keep;
        }
    }
}

// ---- what is stored, and waiting for a key unit ----

// Unit A's PPS is stored; a key unit B that would replace it is refused for
// each of these causes; then an IDR slice alone and a P unit repeating A's PPS
// must pass, which they only do when the PPS is still A's.
TEST(HevcStoredSets, ARefusedKeyUnitLeavesThemAsTheyWere) {
    Synthetic a, b;
    b.pps.initQpMinus26 = 3;
    // B's PPS has the same id as A's and differs only in the initial QP, so storing it would
    // overwrite A's. The IDR slice is written for B's set.
    const Bytes bPps = hb::Pps(b.pps), idr = b.Slice(hb::SliceParams{});
    const struct {
        const char* name;
        Bytes unit;
    } refused[] = {
        {"cut slice", Join({bPps, Cut(idr, idr.size() - 2)})},
        {"two pictures", Join({bPps, idr, idr})},
        {"a reserved unit after the slice", Join({bPps, idr, Bytes{41 << 1, 1, 0x80}})},
        {"a second PPS of one id", Join({bPps, hb::Pps(a.pps), idr})},
        {"a new SPS of another size, then the PPS", [] {
             // The SPS is 80 wide where Reset() said 64. The refusal must drop the PPS behind it
             // together with the SPS.
             Synthetic c;
             c.sps.width = 80;
             c.pps.initQpMinus26 = 3;
             return Join({hb::Sps(c.sps), hb::Pps(c.pps), c.Slice(hb::SliceParams{})});
         }()},
    };
    for (const auto& r : refused) {
        UnitCheck check;
        check.Reset(64, 48);
        const Bytes key = a.Key();
        ASSERT_TRUE(check.Check(key.data(), key.size()).accepted);
        EXPECT_FALSE(check.Check(r.unit.data(), r.unit.size()).accepted) << r.name;
        // Carries no parameter sets, so it passes only with the stored ones. It has to be checked
        // before the P units because the refusal above left the check waiting for a key.
        const Bytes idrAlone = Join({a.Slice(hb::SliceParams{})});
        const Bytes p = Join({hb::Pps(a.pps), a.Slice(a.P())});
        // The counterpart: a P unit with B's PPS must fail while A's is stored. It comes last,
        // since its refusal starts the wait for a key again.
        const Bytes pWithB = Join({bPps, a.Slice(a.P())});
        EXPECT_TRUE(check.Check(idrAlone.data(), idrAlone.size()).accepted) << r.name;
        EXPECT_TRUE(check.Check(p.data(), p.size()).accepted) << r.name;
        EXPECT_FALSE(check.Check(pWithB.data(), pWithB.size()).accepted) << r.name;
    }
}

TEST(HevcStoredSets, AnAcceptedKeyUnitReplacesThem) {
    Synthetic a, b;
    b.pps.initQpMinus26 = 3;
    UnitCheck check;
    check.Reset(64, 48);
    // The second key unit brings only a PPS and an IDR slice and relies on the VPS and SPS stored
    // from A. A key unit may thus replace one set and keep the others.
    const Bytes keyA = a.Key(), keyB = Join({hb::Pps(b.pps), b.Slice(hb::SliceParams{})});
    const Bytes pWithA = Join({hb::Pps(a.pps), a.Slice(a.P())}), pWithB = Join({hb::Pps(b.pps), b.Slice(b.P())});
    ASSERT_TRUE(check.Check(keyA.data(), keyA.size()).accepted);
    const UnitCheck::Verdict v = check.Check(keyB.data(), keyB.size());
    EXPECT_TRUE(v.accepted);
    EXPECT_TRUE(v.key);
    EXPECT_FALSE(check.Check(pWithA.data(), pWithA.size()).accepted);
    // The refusal asks for a key unit again, so B's PPS comes back in one.
    ASSERT_TRUE(check.Check(keyB.data(), keyB.size()).accepted);
    EXPECT_TRUE(check.Check(pWithB.data(), pWithB.size()).accepted);
}

struct Step {
    // `unit` and `accepted` count only for kUnit; the other two kinds just call the check and
    // ignore them.
    enum Kind { kUnit, kRequireKey, kReset } kind;
    Bytes unit;
    bool accepted;
};

TEST(HevcWaiting, OnlyAKeyUnitEndsTheWait) {
    // A complete key unit followed by a unit of reserved type 41. The whole is refused, so its
    // valid IDR picture must not end the wait, and the P unit after it is refused too.
    const Bytes junk = Concat(Key(), {0, 0, 1, 41 << 1, 1, 0x80});
    // This unit is itself accepted, but its end of sequence closes the stream, so the next one has
    // to be a key.
    const Bytes ended = Join({P1Slice(), Bytes{36 << 1, 1}});
    // An IDR slice without parameter sets tells the two kinds of wait apart: it passes after
    // RequireKey(), which keeps the stored sets, and fails after Reset(), which drops them.
    const Bytes idrAlone = Join({KeyNal(3)});
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"refused, then P, then key",
         {{Step::kUnit, Key(), true}, {Step::kUnit, junk, false}, {Step::kUnit, P1(), false},
          {Step::kUnit, Key(), true}, {Step::kUnit, P1(), true}, {Step::kUnit, P2(), true}}},
        {"the library refused a unit",
         {{Step::kUnit, Key(), true}, {Step::kRequireKey, {}, true}, {Step::kUnit, P1(), false},
          {Step::kUnit, idrAlone, true}, {Step::kUnit, P1(), true}}},
        {"the end of a sequence",
         {{Step::kUnit, Key(), true}, {Step::kUnit, ended, true}, {Step::kUnit, P2(), false},
          {Step::kUnit, Key(), true}, {Step::kUnit, P2(), true}}},
        {"reset forgets the parameter sets",
         {{Step::kUnit, Key(), true}, {Step::kReset, {}, true}, {Step::kUnit, idrAlone, false},
          {Step::kUnit, Key(), true}}},
        {"a new check takes nothing but a key unit", {{Step::kUnit, P1(), false}, {Step::kUnit, Key(), true}}},
    };
    for (const auto& c : cases) {
        UnitCheck check;
        check.Reset(kRecordedW, kRecordedH);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            if (s.kind == Step::kRequireKey) {
                check.RequireKey();
            } else if (s.kind == Step::kReset) {
                // The size is the same as before, so what changes is only that the stored sets are
                // gone and a key is awaited.
                check.Reset(kRecordedW, kRecordedH);
            } else {
                const UnitCheck::Verdict v = check.Check(s.unit.data(), s.unit.size());
                // The reason may be null for an accepted unit, and a null char pointer must not be
                // streamed.
                EXPECT_EQ(v.accepted, s.accepted) << c.name << ", step " << i << ": " << (v.reason ? v.reason : "");
            }
        }
    }
}

TEST(HevcWaiting, NothingIsNoUnit) {
    UnitCheck check;
    check.Reset(kRecordedW, kRecordedH);
    // Both a null pointer and a valid one with length 0 are refused. The key unit after them is
    // still accepted, so empty input leaves the check usable.
    EXPECT_FALSE(check.Check(nullptr, 0).accepted);
    EXPECT_FALSE(check.Check(Key().data(), 0).accepted);
    EXPECT_TRUE(check.Check(Key().data(), Key().size()).accepted);
}

} // namespace
