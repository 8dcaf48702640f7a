// The H.265 decoder layer (libde265's or libavcodec's) and the byte-stream reading it checks units with: pictures out, strides, refusals, recovery.
#include "tests/h265/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

using zel::test::AccessUnits;

// Builds NAL units bit by bit, with emulation prevention bytes put in.
class NalWriter {
public:
    // The two header bytes go straight into m_bytes, outside the bit buffer. Type 33 gives 0x42
    // 0x01: the type sits one bit up, and the 1 means base layer, lowest temporal level.
    explicit NalWriter(int type) { m_bytes = {uint8_t(type << 1), 1}; }
    // Writes the low n bits of v, highest first. n = 0 writes nothing, which Ue relies on for the
    // value 0, and n must not exceed 32, the width of v.
    NalWriter& U(int n, uint32_t v) {
        for (int k = n - 1; k >= 0; --k) Bit((v >> k) & 1);
        return *this;
    }
    // Exp-Golomb code: v + 1 in binary, behind as many zeros as it has bits after its leading one.
    // For v = 4, x is 5 (101), bits is 2, and 00101 is written. The sum is taken in 64 bits so
    // that the largest v does not wrap to 0.
    NalWriter& Ue(uint32_t v) {
        const uint64_t x = uint64_t(v) + 1;
        int bits = 0;
        while ((x >> bits) > 1) ++bits;
        U(bits, 0);
        for (int k = bits; k >= 0; --k) Bit(uint32_t(x >> k) & 1);
        return *this;
    }
    // rbsp trailing bits, then the unit behind a start code.
    std::vector<uint8_t> Unit() {
        // The stop bit goes in even when the payload ends on a byte boundary; the zeros after it
        // then fill a whole byte, 0x80. This changes the writer's own buffer, so call Unit once,
        // after the last field.
        Bit(1);
        while (m_fill) Bit(0);
        // The header is copied unescaped and the loop starts behind it with no zeros counted. That
        // loses nothing, because the second header byte is 1 and ends any run of zeros.
        std::vector<uint8_t> out = {0, 0, 0, 1, m_bytes[0], m_bytes[1]};
        int zeros = 0;
        for (size_t i = 2; i < m_bytes.size(); ++i) {
            // After two zeros, a byte of 0 to 3 could be read as a start code or an escape, so a 3
            // goes in front: 00 00 01 becomes 00 00 03 01. The count restarts there, so four zeros
            // become 00 00 03 00 00.
            if (zeros >= 2 && m_bytes[i] <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(m_bytes[i]);
            zeros = m_bytes[i] == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    // Bits enter from the right, so the first one written ends up as the top bit of its byte. A
    // byte reaches m_bytes once it has all eight, which is why Unit has to pad before it reads
    // m_bytes.
    void Bit(uint32_t b) {
        m_cur = uint8_t(m_cur << 1 | (b & 1));
        if (++m_fill == 8) {
            m_bytes.push_back(m_cur);
            m_cur = 0;
            m_fill = 0;
        }
    }
    std::vector<uint8_t> m_bytes;
    uint8_t m_cur = 0;
    // Bits waiting in m_cur, 0 to 7 between calls; 0 means the output is byte-aligned.
    int m_fill = 0;
};

// Values as they are coded in the SPS, not checked for sense, so a test can describe an impossible
// picture. The defaults give 64 x 64, 4:2:0, 8 bits; tests change just the fields they are about.
struct SpsFields {
    uint32_t subLayersMinus1 = 0;
    uint32_t chroma = 1;
    uint32_t width = 64, height = 64;
    // Counted in chroma samples: at 4:2:0 a crop of 1 removes two luma columns or rows.
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    uint32_t depthMinus8 = 0;
    // 8 x 8 to 32 x 32 coding blocks, 4 x 4 to 32 x 32 transforms.
    uint32_t minCbMinus3 = 0, diffCb = 2, minTbMinus2 = 0, diffTb = 3, depthInter = 0, depthIntra = 0;
};

// An SPS as far as the picture format; enough for the reader and for the layer's refusals.
std::vector<uint8_t> Sps(const SpsFields& f) {
    // The fields below must keep the order and widths of the SPS syntax. Nothing in the stream
    // marks where a field starts, so one wrong width shifts everything after it.
    NalWriter w(33);
    w.U(4, 0).U(3, f.subLayersMinus1).U(1, 1);
    // These fields make 96 bits, 12 bytes, with the level in the last one: 93 is 30 times 3.1.
    w.U(2, 0).U(1, 0).U(5, 1).U(32, 0x60000000).U(4, 0xb).U(32, 0).U(12, 0).U(8, 93);  // Main, level 3.1
    for (uint32_t i = 0; i < f.subLayersMinus1; ++i) w.U(1, 1).U(1, 1);               // sub-layer profile and level
    // With sub-layers present, the flag pairs are padded to eight. For subLayersMinus1 = 2 that is
    // two pairs of flags and six of zeros, 16 bits; without sub-layers there is no padding at all.
    if (f.subLayersMinus1 > 0)
        for (uint32_t i = f.subLayersMinus1; i < 8; ++i) w.U(2, 0);
    // Both flags were set above, so each sub-layer owes 88 bits of profile and 8 of level, 12
    // bytes in all.
    for (uint32_t i = 0; i < f.subLayersMinus1; ++i) w.U(32, 0x01600000).U(32, 0).U(24, 0).U(8, 90);
    w.Ue(0).Ue(f.chroma);
    // The separate colour plane flag exists in the syntax for 4:4:4 alone; written for another
    // format it would shift the width.
    if (f.chroma == 3) w.U(1, 0);
    w.Ue(f.width).Ue(f.height);
    const bool window = f.cropLeft || f.cropRight || f.cropTop || f.cropBottom;
    w.U(1, window);
    if (window) w.Ue(f.cropLeft).Ue(f.cropRight).Ue(f.cropTop).Ue(f.cropBottom);
    w.Ue(f.depthMinus8).Ue(f.depthMinus8);
    // The rest, so that libde265 takes it: the block sizes, no tools, no
    // reference picture sets, no VUI.
    w.Ue(4).U(1, 1);
    // The flag just written as 1 promises one triple per sub-layer, hence <= where the loops above
    // use <.
    for (uint32_t i = 0; i <= f.subLayersMinus1; ++i) w.Ue(0).Ue(0).Ue(0);
    w.Ue(f.minCbMinus3).Ue(f.diffCb).Ue(f.minTbMinus2).Ue(f.diffTb).Ue(f.depthInter).Ue(f.depthIntra);
    w.U(1, 0).U(1, 0).U(1, 0).U(1, 0).Ue(0).U(1, 0).U(1, 0).U(1, 0).U(1, 0).U(1, 0);
    return w.Unit();
}

// Adds nothing between the parts, so each part has to bring its own start code, as the results of
// Sps and the units of a stream do.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Owns one decoder handle for the length of a scope. Creation can fail, and the result is kept for
// ok() because a constructor cannot carry a fatal gtest assertion.
class Decoder {
public:
    explicit Decoder(int maxW, int maxH) {
        IKP265D_CREATE_PARAM p = zel::test::DecoderRecord(maxW, maxH);
        m_created = IKP265D_Create(&m_h, &p);
    }
    ~Decoder() {
        if (m_h) IKP265D_Delete(m_h);
    }
    bool ok() const { return m_created == IKP265D_OK && m_h != nullptr; }
    // The input record points into au rather than copying it, so au has to live until the call
    // returns. An empty au goes through as size 0.
    int32_t Decode(const std::vector<uint8_t>& au, IKP265D_OUTARGS* out) {
        IKP265D_INARGS in{au.data(), uint32_t(au.size()), 0, 0, 1, 0};
        return IKP265D_DecodeAU(m_h, &in, out);
    }

private:
    IKP265D_HANDLE m_h = nullptr;
    int32_t m_created = -1;
};

TEST(DecoderLayer, EveryUnitsPictureComesOutOfItsOwnCallLikeItsSource) {
    for (const auto& f : zel::test::kFixtureStreams) {
        const AccessUnits units = zel::test::ReadUnits(zel::test::FixturePath(f.name));
        ASSERT_EQ(units.size(), size_t(f.frames)) << f.name;
        // A new decoder for each stream, so picture numbers start again at 1 and no reference
        // picture carries over.
        Decoder dec(f.width, f.height);
        ASSERT_TRUE(dec.ok());
        for (int i = 0; i < f.frames; ++i) {
            IKP265D_OUTARGS out;
            ASSERT_EQ(dec.Decode(units[size_t(i)], &out), IKP265D_OK) << f.name << " unit " << i;
            // One picture per call, with nothing held back for a later one; the comparison with
            // source picture i below depends on this.
            ASSERT_EQ(out.uiPicCount, 1u) << f.name << " unit " << i;
            EXPECT_EQ(out.uiPicNumber, uint32_t(i + 1));
            EXPECT_EQ(out.uiDecWidth, uint32_t(f.width));
            EXPECT_EQ(out.uiDecHeight, uint32_t(f.height));
            if (i == 0) {
                EXPECT_TRUE(out.iNalType == 19 || out.iNalType == 20) << out.iNalType;  // IDR
            } else {
                EXPECT_EQ(out.iNalType, 1) << f.name << " unit " << i;  // TRAIL_R
            }
            EXPECT_GE(out.uiYStride, out.uiDecWidth);
            EXPECT_GE(out.uiUVStride, out.uiDecWidth / 2);
            const zel::test::I420 src = zel::test::FixturePicture(f, i);
            // The coding is lossy, so likeness is measured as PSNR instead of equality. The
            // decoder's own stride is passed because its rows may be padded beyond the width.
            EXPECT_GT(zel::test::PsnrPlane(src.y(), size_t(f.width), out.pucOutYUV[0], out.uiYStride, f.width,
                                           f.height),
                      34.0)
                << f.name << " unit " << i;
            for (int c = 1; c < 3; ++c)
                EXPECT_GT(zel::test::PsnrPlane(c == 1 ? src.u() : src.v(), size_t(f.width / 2), out.pucOutYUV[c],
                                               out.uiUVStride, f.width / 2, f.height / 2),
                          34.0)
                    << f.name << " unit " << i << " plane " << c;
        }
    }
}

TEST(DecoderLayer, ChromaStrideIsReportedAsTheDecoderLaysItOut) {
    // libde265 at 1352 wide puts chroma rows 688 bytes apart, not 1360 / 2: a
    // reader that takes half the luma stride gets every chroma row but the
    // first wrong. libavcodec rounds every row up to 64 bytes.
#if ZEL_VIDEO_DECODER_AVCODEC
    const uint32_t lumaStride = 1408, chromaStride = 704;
#else
    // The luma width 1352 and the chroma width 676 are each rounded up to a multiple of 16: 85 *
    // 16 = 1360 and 43 * 16 = 688.
    const uint32_t lumaStride = 1360, chromaStride = 688;
#endif
    const AccessUnits units = zel::test::ReadUnits(zel::test::FixturePath("wide_1352x64.aus"));
    ASSERT_FALSE(units.empty());
    Decoder dec(1352, 64);
    IKP265D_OUTARGS out;
    ASSERT_EQ(dec.Decode(units[0], &out), IKP265D_OK);
    EXPECT_EQ(out.uiYStride, lumaStride);
    EXPECT_EQ(out.uiUVStride, chromaStride);
}

TEST(DecoderLayer, UnitsItCannotDescribeOrBoundAreRefusedBeforeDecoding) {
    const AccessUnits units = zel::test::ReadUnits(zel::test::FixturePath("screen_640x360.aus"));
    ASSERT_GE(units.size(), 3u);
    // 648 is a whole number of 8 x 8 blocks (81), so the width beyond the decoder's 640 is all
    // there is to refuse.
    SpsFields big;
    big.width = 648;
    big.height = 360;
    SpsFields wideVisible = big;
    wideVisible.width = 656;
    wideVisible.cropRight = 4;  // 648 visible
    SpsFields cropped = big;
    cropped.width = 672;
    cropped.cropRight = 16;  // 640 visible, coded 32 wider: within the CU slack
    SpsFields chroma444;
    chroma444.chroma = 3;
    SpsFields tenBit;
    tenBit.depthMinus8 = 2;
    // 16 + 16 chroma columns are 64 luma columns, the whole default width, which leaves nothing
    // visible.
    SpsFields cropAll;
    cropAll.cropLeft = 16;
    cropAll.cropRight = 16;
    // Sizes that do not fit together: libde265 would print its complaint to stderr.
    SpsFields unaligned;
    // 644 / 8 is 80.5 blocks. It is also wider than the 640 decoder, yet the stream error is
    // expected, so the block check has to win over the size check.
    unaligned.width = 644;
    SpsFields deepInter;
    // From a 32 x 32 CTB down to 4 x 4 transforms there are three halvings, so a depth of 4 cannot
    // be reached.
    deepInter.depthInter = 4;
    SpsFields bigTransform;
    bigTransform.diffCb = 1;  // 16 x 16 CTBs, transforms up to 32 x 32
    SpsFields transformAboveBlock;
    // Transforms of exactly 16 x 16 fit the 32 x 32 CTB but not the 8 x 8 minimum block, so this
    // one rule is broken alone.
    transformAboveBlock.minTbMinus2 = 2;
    transformAboveBlock.diffTb = 0;
    std::vector<uint8_t> sps = Sps({});
    // Four bytes of start code, two of header and six of payload: the cut falls inside the profile
    // fields, well before the picture size.
    std::vector<uint8_t> truncatedSps(sps.begin(), sps.begin() + 12);
    // The stream's own VPS, which an SPS names: libavcodec refuses an SPS
    // whose VPS it has not seen.
    std::vector<uint8_t> vps;
    // The callback gets a unit without its start code, so one is put back in front of the copy.
    zel::hevc::ForEachNal(units[0].data(), units[0].size(), [&](const zel::hevc::NalUnit& nal) {
        if (nal.type == zel::hevc::kNalVps) vps = Concat({{0, 0, 1}, {nal.data, nal.data + nal.size}});
    });
    ASSERT_FALSE(vps.empty());
    std::vector<uint8_t> oneByteTail = Concat({units[1], {0, 0, 1, 0x42}});

    const struct Case {
        const char* name;
        std::vector<uint8_t> unit;
        int32_t result;
    } cases[] = {
        {"SPS wider than the decoder", Sps(big), IKP265D_ERR_UNSUPPORTED},
        {"SPS visibly wider than the decoder", Sps(wideVisible), IKP265D_ERR_UNSUPPORTED},
        {"SPS cropped to the decoder's width", Concat({vps, Sps(cropped)}), IKP265D_OK},
        {"SPS of 4:4:4", Sps(chroma444), IKP265D_ERR_UNSUPPORTED},
        {"SPS of 10 bits", Sps(tenBit), IKP265D_ERR_UNSUPPORTED},
        {"SPS cropping everything", Sps(cropAll), IKP265D_ERR_STREAM},
        {"SPS cut short", truncatedSps, IKP265D_ERR_STREAM},
        {"SPS size not in whole coding blocks", Sps(unaligned), IKP265D_ERR_STREAM},
        {"SPS inter hierarchy deeper than the CTB", Sps(deepInter), IKP265D_ERR_STREAM},
        {"SPS transforms larger than the CTB", Sps(bigTransform), IKP265D_ERR_STREAM},
        {"SPS minimum transform above the minimum block", Sps(transformAboveBlock), IKP265D_ERR_STREAM},
        {"two pictures in one unit", Concat({units[1], units[2]}), IKP265D_ERR_UNSUPPORTED},
        {"a last NAL unit of one byte", oneByteTail, IKP265D_ERR_STREAM},
        {"SPS behind a big one of another layer", Concat({vps, {0, 0, 1, 0x42, 0x09}, Sps({})}), IKP265D_OK},
    };
    // Set up before the loop so that it covers the creation, decoding and deletion of all the
    // decoders below.
    zel::test::StderrCapture err;
    for (const auto& c : cases) {
        // A new decoder per case, so no parameter set from an earlier case can change the result
        // of a later one.
        Decoder dec(640, 360);
        IKP265D_OUTARGS out;
        EXPECT_EQ(dec.Decode(c.unit, &out), c.result) << c.name;
        EXPECT_EQ(out.uiPicCount, 0u) << c.name;
        EXPECT_EQ(out.pucOutYUV[0], nullptr) << c.name;
    }
    EXPECT_EQ(err.Text(), "");
}

TEST(DecoderLayer, BadUnitsFailWithoutStderrAndTheNextKeyPictureDecodes) {
    const AccessUnits units = zel::test::ReadUnits(zel::test::FixturePath("screen_640x360.aus"));
    ASSERT_GE(units.size(), 2u);
    zel::test::ClearLog();
    zel::test::StderrCapture err;
    Decoder dec(640, 360);
    IKP265D_OUTARGS out;
    // A P picture without its key picture, a key picture cut in half, noise.
    std::vector<uint8_t> half(units[0].begin(), units[0].begin() + long(units[0].size() / 2));
    std::vector<uint8_t> noise(5000);
    uint32_t x = 12345;
    // A fixed seed gives the same noise on every run. The top byte is used because the low bits of
    // such a generator repeat after short periods.
    for (auto& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    // A start code in front makes the noise a NAL unit; bytes before the first start code would
    // just be skipped.
    noise[0] = noise[1] = 0;
    noise[2] = 1;
    for (const std::vector<uint8_t>* bad : {&units[1], static_cast<const std::vector<uint8_t>*>(&half),
                                             static_cast<const std::vector<uint8_t>*>(&noise)}) {
        // Whether a bad unit is refused or accepted is left open; an accepted one may deliver one
        // picture at most.
        const int32_t r = dec.Decode(*bad, &out);
        if (r == IKP265D_OK) {
            EXPECT_LE(out.uiPicCount, 1u);
        }
    }
    // The same decoder goes on without being recreated: what the bad units left behind must not
    // spoil the key picture or the P picture after it.
    ASSERT_EQ(dec.Decode(units[0], &out), IKP265D_OK);
    EXPECT_EQ(out.uiPicCount, 1u);
    EXPECT_EQ(out.uiDecWidth, 640u);
    ASSERT_EQ(dec.Decode(units[1], &out), IKP265D_OK);
    EXPECT_EQ(out.uiPicCount, 1u);
    // An empty unit and parameter sets alone deliver nothing, and fail nothing.
    ASSERT_EQ(dec.Decode({}, &out), IKP265D_OK);
    EXPECT_EQ(out.uiPicCount, 0u);
    EXPECT_EQ(err.Text(), "");
}

TEST(DecoderLayer, CreateRefusesRecordsItCannotHonour) {
    // Starts as a non-null dummy, so the null check below proves that a failed create clears the
    // caller's handle.
    IKP265D_HANDLE h = reinterpret_cast<IKP265D_HANDLE>(1);
    EXPECT_EQ(IKP265D_Create(&h, nullptr), IKP265D_ERR_PARAM);
    EXPECT_EQ(h, nullptr);
    IKP265D_CREATE_PARAM p = zel::test::DecoderRecord(64, 64);
    p.uiBitDepth = 10;
    EXPECT_EQ(IKP265D_Create(&h, &p), IKP265D_ERR_PARAM);
    p = zel::test::DecoderRecord(64, 64);
    p.eThreadType = 1;
    EXPECT_EQ(IKP265D_Create(&h, &p), IKP265D_ERR_PARAM);
    p = zel::test::DecoderRecord(0, 64);
    EXPECT_EQ(IKP265D_Create(&h, &p), IKP265D_ERR_PARAM);
    p = zel::test::DecoderRecord(64, 64);
    // The record itself is valid here, so the failed allocation has to show as a memory error, not
    // as a parameter error.
    p.pfAlloc = [](uint32_t, uint32_t) -> void* { return nullptr; };
    EXPECT_EQ(IKP265D_Create(&h, &p), IKP265D_ERR_MEMORY);
    EXPECT_EQ(IKP265D_DecodeAU(nullptr, nullptr, nullptr), IKP265D_ERR_PARAM);
    EXPECT_EQ(IKP265D_Delete(nullptr), IKP265D_ERR_PARAM);
    IKP265D_VERSION v;
    ASSERT_EQ(IKP265D_GetVersion(&v), IKP265D_OK);
#if ZEL_VIDEO_DECODER_AVCODEC
    EXPECT_EQ(std::string(v.cVersionChar).rfind("libavcodec 59.", 0), 0u) << v.cVersionChar;
#else
    EXPECT_EQ(std::string(v.cVersionChar).rfind("libde265 1.0.", 0), 0u) << v.cVersionChar;
#endif
}

// ---- the byte-stream reading ----

std::vector<std::pair<int, size_t>> Cut(const std::vector<uint8_t>& bytes) {
    // Sizes include the two header bytes but not the start code. A unit too short for a header
    // comes out with type -1.
    std::vector<std::pair<int, size_t>> units;
    zel::hevc::ForEachNal(bytes.data(), bytes.size(),
                          [&](const zel::hevc::NalUnit& n) { units.emplace_back(n.type, n.size); });
    return units;
}

TEST(HevcStream, UnitsAreCutWhereLibde265CutsThem) {
    using Units = std::vector<std::pair<int, size_t>>;
    // Types are the first header byte shifted right by one: 0x40 is 32, 0x42 is 33 and 0x02 is 1.
    // In the first case 40 01 aa gives {32, 3}.
    const struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        Units units;
    } cases[] = {
        {"three-byte start codes", {0, 0, 1, 0x40, 1, 0xaa, 0, 0, 1, 0x42, 1}, {{32, 3}, {33, 2}}},
        // The leading zero of a four-byte start code stays with the unit before.
        {"four-byte start code", {0, 0, 1, 0x40, 1, 0xaa, 0, 0, 0, 1, 0x42, 1}, {{32, 4}, {33, 2}}},
        {"bytes before the first start code", {7, 7, 0, 0, 1, 0x02, 1}, {{1, 2}}},
        // The two header bytes never count towards a start code.
        {"start code in the header", {0, 0, 1, 0, 0, 1, 0x42}, {{0, 4}}},
        {"start code right after the header", {0, 0, 1, 0x40, 1, 0, 0, 1, 0x42, 1}, {{32, 2}, {33, 2}}},
        {"a zero header byte is not a start code's zero", {0, 0, 1, 0x40, 0, 0, 1, 0x42, 1}, {{32, 6}}},
        {"00 00 02 is data", {0, 0, 1, 0x02, 1, 0, 0, 2, 5}, {{1, 6}}},
        {"trailing zeros belong to the last unit", {0, 0, 1, 0x02, 1, 9, 0, 0}, {{1, 5}}},
        {"a unit of one byte", {0, 0, 1, 0x02, 1, 9, 0, 0, 1, 0x42}, {{1, 3}, {-1, 1}}},
        {"no start code", {0, 1, 0, 0, 2, 0, 1}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Cut(c.bytes), c.units) << c.name;
}

TEST(HevcStream, SpsFormatIsReadThroughSubLayersWindowsAndEmulationPrevention) {
    SpsFields f;
    // Brings in the padded flags and two 12-byte sub-layer blocks, which the reader must step over
    // exactly to find the size.
    f.subLayersMinus1 = 2;
    f.width = 1368;
    f.height = 768;
    f.cropRight = 1;  // two luma columns
    const std::vector<uint8_t> unit = Sps(f);
    zel::hevc::SpsFormat got{};
    size_t n = 0;
    zel::hevc::ForEachNal(unit.data(), unit.size(), [&](const zel::hevc::NalUnit& nal) {
        // Counted because the checks in this callback would pass unseen if no unit were found.
        ++n;
        EXPECT_TRUE(zel::hevc::ParseSps(nal, &got));
    });
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(got.codedWidth, 1368u);
    EXPECT_EQ(got.visibleWidth, 1366u);
    EXPECT_EQ(got.visibleHeight, 768u);
    EXPECT_EQ(got.chromaFormat, 1u);
    EXPECT_EQ(got.bitDepthLuma, 8u);

    // x265's SPS holds 00 00 03 sequences (zero profile bits): the reader must
    // skip the 03s.
    const AccessUnits units = zel::test::ReadUnits(zel::test::FixturePath("wide_1352x64.aus"));
    ASSERT_FALSE(units.empty());
    bool found = false;
    zel::hevc::ForEachNal(units[0].data(), units[0].size(), [&](const zel::hevc::NalUnit& nal) {
        if (nal.type != zel::hevc::kNalSps) return;
        found = zel::hevc::ParseSps(nal, &got);
        const uint8_t prevention[] = {0, 0, 3};
        // Makes sure the fixture really holds an escape sequence; without one, the parse above
        // would prove nothing about skipping the 03s.
        EXPECT_NE(std::search(nal.data, nal.data + nal.size, std::begin(prevention), std::end(prevention)),
                  nal.data + nal.size);
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(got.visibleWidth, 1352u);
    EXPECT_EQ(got.visibleHeight, 64u);

    // A unit cut anywhere before its bit depths fails; once they are in, it reads.
    const std::vector<uint8_t> small = Sps(SpsFields{});
    size_t firstGood = 0;
    // len counts from the header, behind the four-byte start code, and starts at 2 for a whole
    // header. That leaves 0 free to mean that no length has parsed yet.
    for (size_t len = 2; len <= small.size() - 4; ++len) {
        zel::hevc::SpsFormat ignored{};
        const bool good = zel::hevc::ParseSps({small.data() + 4, len, 33, 0}, &ignored);
        if (good && firstGood == 0) firstGood = len;
        // Success must not come and go: after the first good length, all longer ones have to parse
        // too.
        if (firstGood) {
            EXPECT_TRUE(good) << len;
        }
    }
    EXPECT_GE(firstGood, 2u + 12u + 1u);  // header, profile and level, and something after them
    // Block sizes and tool flags follow the bit depths, and the reader must succeed before it has
    // the whole unit.
    EXPECT_LT(firstGood, small.size() - 4);
}

} // namespace
