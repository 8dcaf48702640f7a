// The image library layer: JPEG writing from bitmaps, reading back, refusals and hostile JPEG input.
#include "archive/mufarchive.h"
#include "platform/imge_image.h"
#include "tests/support/classic_frame_reader.h"
#include "tests/support/hex_dump.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Narrows the shared 64-bit helper for use in 32-bit header fields. For 37 pixels of 24 bits it
// gives (888 + 31) / 32 * 4 = 112: 111 pixel bytes and one byte of padding. The cast is lossless
// at the small sizes used here.
uint32_t RowBytes(uint32_t width, uint32_t bits) { return static_cast<uint32_t>(zel::test::RowBytes(width, bits)); }

using zel::test::Hex;

// Owns an image object for one test.
struct Image {
    // Stays null if creation fails, and DestroyImageObject accepts null, so the destructor needs
    // no check. Only one Image may hold a given pointer, since the destructor destroys it.
    IMgeImage* p = nullptr;
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return from the function
    // and cannot be used in a constructor.
    Image() { EXPECT_EQ(CreateImageObject(&p), IMGE_OK); }
    ~Image() { DestroyImageObject(p); }
    IMgeImage* operator->() { return p; }
};

// Builds a valid uncompressed header whose biSizeImage matches its geometry: 16 x 16 at 24 bits
// gives 48 * 16 = 768. A negative height counts by its absolute value. INT32_MIN must not be
// passed, as its negation overflows; the test that needs it patches the finished header instead.
BITMAPINFOHEADER Header(int32_t width, int32_t height, uint16_t bits) {
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = kImgeBiRgb;
    h.biSizeImage = RowBytes(static_cast<uint32_t>(width), bits) * static_cast<uint32_t>(height < 0 ? -height : height);
    return h;
}

// A bitmap of BGR rows in memory order; `pixel(x, row)` gives the colour.
template <typename F>
std::vector<uint8_t> Bgr(uint32_t width, uint32_t rows, F pixel) {
    // Zero filled, so the padding at the end of a row is 0 and the source bytes are the same on
    // every run.
    std::vector<uint8_t> v(size_t{RowBytes(width, 24)} * rows, 0);
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t c = pixel(x, y);  // 0xRRGGBB
            // Rows start at multiples of the padded row length, not of 3 * width. The colour is
            // then stored blue first: 0x102030 becomes 30 20 10.
            uint8_t* d = &v[size_t{y} * RowBytes(width, 24) + 3 * x];
            d[0] = c & 0xFF;
            d[1] = (c >> 8) & 0xFF;
            d[2] = (c >> 16) & 0xFF;
        }
    return v;
}

struct Quality {
    MufProperty prop;
    // Points at the prop member of this same object, so a copied Quality would still refer to the
    // original's property. Pass &q.list while q is alive.
    MufPropertyList list{1, &prop};
    // Kind 5 is the number kind the layer accepts for a quality.
    // BadQualityPropertiesAreRefusedAndWriteNothing passes 4 and 1 to show that others are turned
    // down even when the value is in range.
    explicit Quality(int16_t q, uint8_t kind = 5) {
        prop.name = "quality";
        prop.value.SetNumber(kind, q);
    }
};

// Saves rows as JPEG into a fresh archive and hands back its bytes.
std::vector<uint8_t> Save(const BITMAPINFOHEADER& h, const void* bits, int16_t quality = 90, int32_t option = 0) {
    // The checks in this function are EXPECT because ASSERT can only be used where the function
    // returns void. A failed save is therefore reported here, and the caller goes on with whatever
    // the archive holds.
    Image img;
    EXPECT_EQ(img->OpenAs(&h, bits, 0), IMGE_OK);
    EXPECT_EQ(img->SetOption(option), IMGE_OK);
    CMufArchive ar(nullptr, 0, kMufGrowBy);
    Quality q(quality);
    EXPECT_EQ(img->SaveAs(&ar, IMGE_FORMAT_JPEG, &q.list), IMGE_OK);
    // Copies the bytes out, since the archive and its buffer end with this function.
    return std::vector<uint8_t>(ar.m_pBuffer, ar.m_pBuffer + ar.m_nLength);
}

// An archive that reads the given bytes in place.
struct ReadArchive {
    // Must be declared before ar: members are built in this order and destroyed in reverse, so the
    // bytes exist before the archive attaches to them and outlive it.
    std::vector<uint8_t> bytes;
    CMufArchive ar;
    explicit ReadArchive(std::vector<uint8_t> b) : bytes(std::move(b)), ar(nullptr, 0, kMufGrowBy) {
        // An empty vector may return any pointer from data(), so null is passed explicitly
        // together with length 0.
        ar.AttachForReading(bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
};

// Decodes with TurboJPEG directly, top line first: an independent view of
// what the viewer's decoder sees.
std::vector<uint8_t> DecodeTopDown(const std::vector<uint8_t>& jpeg, int* w, int* h) {
    // Returns an empty vector if the header or the picture cannot be decoded. When the header
    // fails, *w and *h may be left as they were, so callers set them to 0 first.
    tjhandle tj = tjInitDecompress();
    int ss = 0, cs = 0;
    std::vector<uint8_t> out;
    if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), w, h, &ss, &cs) == 0) {
        out.resize(size_t(*w) * 3 * *h);
        // The pitch is exactly w * 3, so these rows have no padding, unlike the bitmaps elsewhere
        // in the tests. Without TJFLAG_BOTTOMUP the first row out is the top line.
        if (tjDecompress2(tj, jpeg.data(), jpeg.size(), out.data(), *w, *w * 3, *h, TJPF_BGR, 0) != 0) out.clear();
    }
    tjDestroy(tj);
    return out;
}

// Searches raw bytes without walking the segments. Compressed scan data cannot give a false match,
// because JPEG puts 0x00 after a literal 0xFF there. Writing the bound as i + 1 < size also keeps
// an empty vector from wrapping around.
bool HasMarker(const std::vector<uint8_t>& j, uint8_t marker) {
    for (size_t i = 0; i + 1 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == marker) return true;
    return false;
}

TEST(ImageSave, WritesOneCompleteBaselineJpeg) {
    // The largest values are 39 * 6 = 234 and 23 * 10 = 230, so neither ramp spills into the
    // neighbouring colour byte.
    const auto rows = Bgr(40, 24, [](uint32_t x, uint32_t y) { return (x * 6) << 16 | (y * 10) << 8 | 0x40; });
    const auto h = Header(40, 24, 24);
    const auto jpeg = Save(h, rows.data());
    // Fatal, because the lines below index up to four bytes back from the end.
    ASSERT_GT(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8) << Hex(jpeg.data(), 4);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9) << Hex(&jpeg[jpeg.size() - 4], 4);
    EXPECT_TRUE(HasMarker(jpeg, 0xC0)) << "no baseline frame header";
    EXPECT_FALSE(HasMarker(jpeg, 0xC2)) << "progressive frame header";
}

// Rows given bottom-up: the image's top line is the last row in memory.
TEST(ImageSave, BottomUpRowsGiveTopLineFromLastRow) {
    const uint32_t w = 32, rows = 32;
    // A positive height means bottom-up rows, so memory rows 0 to 15 (blue) are the lower half of
    // the picture and rows 16 to 31 (red) the upper half. A layer that forgot to flip would swap
    // the two colours.
    const auto bits = Bgr(w, rows, [](uint32_t, uint32_t y) { return y < 16 ? 0x0000FFu : 0xFF0000u; });
    const auto jpeg = Save(Header(w, rows, 24), bits.data());
    int dw = 0, dh = 0;
    const auto top = DecodeTopDown(jpeg, &dw, &dh);
    ASSERT_EQ(dw, 32);
    ASSERT_EQ(dh, 32);
    ASSERT_FALSE(top.empty());
    // Top-down line 0 is memory row 31: red (B=0, R=255).
    EXPECT_LT(top[1 * 3 + 0], 40);
    EXPECT_GT(top[1 * 3 + 2], 215);
    // Top-down line 31 is memory row 0: blue.
    const uint8_t* last = &top[size_t(31) * w * 3];
    EXPECT_GT(last[0], 215);
    EXPECT_LT(last[2], 40);
}

struct DepthCase {
    uint16_t bits;
    const char* name;
};

// GoogleTest would otherwise print the struct's bytes, padding included.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class ImageRoundTrip : public testing::TestWithParam<DepthCase> {};

// Each accepted depth survives SaveAs and Load: same size, bottom-up 24-bit
// rows, colours within JPEG's loss of the source.
TEST_P(ImageRoundTrip, DecodesToSourceColours) {
    const uint16_t bits = GetParam().bits;
    const uint32_t w = 37, rows = 21;  // odd sizes: row padding and partial blocks
    const uint32_t stride = RowBytes(w, bits);
    // The filler leaves nonzero bytes in the row padding, so a layer that stepped by the wrong row
    // length would pick up 0xEE as colour. For 37 pixels the rows are 76, 112 and 148 bytes at 16,
    // 24 and 32 bits.
    std::vector<uint8_t> src(size_t{stride} * rows, 0xEE);
    // Four flat quadrants, so JPEG error stays small; each is exact in 5-6-5.
    const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    // The two comparisons act as 0 or 1 and form the index: (20, 3) gives 1, green, and (20, 10)
    // gives 1 + 2 = 3, white.
    auto colourAt = [&](uint32_t x, uint32_t y) { return colours[(x >= 16) + 2 * (y >= 8)]; };
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t c = colourAt(x, y);
            uint8_t* d = &src[size_t{y} * stride + x * (bits / 8)];
            if (bits == 16) {
                // Keeps the top 5, 6 and 5 bits of red, green and blue. Red 0xFF0000 becomes 31 <<
                // 11 = 0xF800, stored low byte first as 00 F8.
                const uint16_t v = static_cast<uint16_t>(((c >> 19) & 0x1F) << 11 | ((c >> 10) & 0x3F) << 5 | ((c >> 3) & 0x1F));
                d[0] = v & 0xFF;
                d[1] = v >> 8;
            } else {
                d[0] = c & 0xFF;
                d[1] = (c >> 8) & 0xFF;
                d[2] = (c >> 16) & 0xFF;
                // The fourth byte of a 32-bit pixel carries no colour. A nonzero value shows up in
                // the comparison if the layer takes it for one.
                if (bits == 32) d[3] = 0x77;
            }
        }
    const auto jpeg = Save(Header(w, rows, bits), src.data(), 95);

    ReadArchive in(jpeg);
    Image img;
    ASSERT_EQ(img->Load(&in.ar), IMGE_OK);
    EXPECT_EQ(img->SetOption(0), IMGE_OK);
    const BITMAPINFO* info = img->GetInfo();
    const uint8_t* out = img->GetBits();
    ASSERT_NE(info, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(info->bmiHeader.biSize, 40u);
    EXPECT_EQ(info->bmiHeader.biWidth, 37);
    EXPECT_EQ(info->bmiHeader.biHeight, 21);
    EXPECT_EQ(info->bmiHeader.biBitCount, 24);
    EXPECT_EQ(info->bmiHeader.biPlanes, 1);
    // The size counts padded rows: 112 * 21 = 2352 bytes, not 111 * 21.
    EXPECT_EQ(info->bmiHeader.biSizeImage, RowBytes(37, 24) * 21);
    int worst = 0;
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Pixels next to a colour edge blur; judge the quadrants' insides.
            if ((x >= 13 && x <= 19) || (y >= 5 && y <= 11)) continue;
            const uint32_t c = colourAt(x, y);
            const uint8_t* p = &out[size_t{y} * RowBytes(w, 24) + 3 * x];
            // Listed blue, green, red to match the byte order of p. The last shift needs no mask
            // because the colours have nothing above bit 23.
            const int want[3] = {int(c & 0xFF), int((c >> 8) & 0xFF), int(c >> 16)};
            // Keeps the largest error over all judged pixels, so a mismatch is reported once per
            // depth rather than once per pixel.
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(p[k] - want[k]));
        }
    EXPECT_LE(worst, 12) << GetParam().name;
    // Row padding after the last pixel is zero, not stale memory.
    const uint8_t* pad = &out[RowBytes(w, 24) - 1];
    EXPECT_EQ(*pad, 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, ImageRoundTrip,
                         testing::Values(DepthCase{16, "rgb565"}, DepthCase{24, "bgr"}, DepthCase{32, "bgrx"}),
                         [](const testing::TestParamInfo<DepthCase>& i) { return std::string(i.param.name); });

// Noise makes the size follow the quality.
TEST(ImageSave, QualityFromPropertyListSteersSize) {
    // The fixed seed gives the same noise on every run, so the size comparisons cannot vary
    // between runs.
    std::mt19937 rng(7);
    const auto bits = Bgr(64, 64, [&](uint32_t, uint32_t) { return rng() & 0xFFFFFF; });
    const auto h = Header(64, 64, 24);
    const size_t q10 = Save(h, bits.data(), 10).size();
    const size_t q50 = Save(h, bits.data(), 50).size();
    const size_t q89 = Save(h, bits.data(), 89).size();
    EXPECT_LT(q10, q50);
    EXPECT_LT(q50, q89);

    // No property list and a list without "quality" both mean the default.
    Image a, b, c;
    CMufArchive ar1(nullptr, 0, kMufGrowBy), ar2(nullptr, 0, kMufGrowBy), ar3(nullptr, 0, kMufGrowBy);
    ASSERT_EQ(a->OpenAs(&h, bits.data(), 0), IMGE_OK);
    ASSERT_EQ(a->SaveAs(&ar1, IMGE_FORMAT_JPEG, nullptr), IMGE_OK);
    MufProperty other;
    // Begins with the real name but is longer. A lookup that compared only the first letters would
    // take the 10 below and write a much smaller file than the default quality does.
    other.name = "qualityx";
    other.value.SetNumber(5, int16_t{10});
    MufPropertyList otherList{1, &other};
    ASSERT_EQ(b->OpenAs(&h, bits.data(), 0), IMGE_OK);
    ASSERT_EQ(b->SaveAs(&ar2, IMGE_FORMAT_JPEG, &otherList), IMGE_OK);
    Quality dflt(kImgeDefaultQuality);
    ASSERT_EQ(c->OpenAs(&h, bits.data(), 0), IMGE_OK);
    ASSERT_EQ(c->SaveAs(&ar3, IMGE_FORMAT_JPEG, &dflt.list), IMGE_OK);
    EXPECT_EQ(ar1.m_nLength, ar3.m_nLength);
    EXPECT_EQ(ar2.m_nLength, ar3.m_nLength);
    EXPECT_EQ(0, std::memcmp(ar1.m_pBuffer, ar3.m_pBuffer, ar3.m_nLength));
}

TEST(ImageSave, BadQualityPropertiesAreRefusedAndWriteNothing) {
    const auto bits = Bgr(8, 8, [](uint32_t, uint32_t) { return 0x808080u; });
    const auto h = Header(8, 8, 24);
    // 0 and 101 lie just outside the range 1 to 100, and -3 checks the sign. The last two rows
    // have a valid value, 50, so only their kind can be the reason for refusal.
    struct Row {
        int16_t value;
        uint8_t kind;
    } rows[] = {{0, 5}, {101, 5}, {-3, 5}, {50, 4}, {50, 1}};
    for (const Row& r : rows) {
        // A new image and archive for each row, so a refusal cannot be a leftover of the row
        // before, and the zero length below speaks for this call alone.
        Image img;
        ASSERT_EQ(img->OpenAs(&h, bits.data(), 0), IMGE_OK);
        CMufArchive ar(nullptr, 0, kMufGrowBy);
        Quality q(r.value, r.kind);
        EXPECT_NE(img->SaveAs(&ar, IMGE_FORMAT_JPEG, &q.list), IMGE_OK) << r.value << " kind " << int(r.kind);
        EXPECT_EQ(ar.m_nLength, 0u);
    }
    Image img;
    ASSERT_EQ(img->OpenAs(&h, bits.data(), 0), IMGE_OK);
    CMufArchive ar(nullptr, 0, kMufGrowBy);
    // Claims two properties but has no array, so the layer has to check the pointer before it
    // walks the list.
    MufPropertyList broken{2, nullptr};
    EXPECT_EQ(img->SaveAs(&ar, IMGE_FORMAT_JPEG, &broken), IMGE_ERR_PARAM);
}

TEST(ImageSave, OptionsChangeTheImageAndUnknownBitsAreRefused) {
    // Noise gives the colour channels detail in each block, so keeping more chroma must cost
    // bytes. A flat picture could come out nearly the same size either way.
    std::mt19937 rng(3);
    const auto bits = Bgr(48, 48, [&](uint32_t, uint32_t) { return rng() & 0xFFFFFF; });
    const auto h = Header(48, 48, 24);
    const auto plain = Save(h, bits.data(), 60, IMGE_OPT_DEFAULT);
    const auto full = Save(h, bits.data(), 60, IMGE_OPT_FULL_CHROMA);
    EXPECT_GT(full.size(), plain.size());  // 4:4:4 keeps four times the chroma
    Image img;
    EXPECT_EQ(img->SetOption(0x100), IMGE_ERR_PARAM);
    EXPECT_EQ(img->SetOption(IMGE_OPT_FAST_DCT), IMGE_OK);
}

TEST(ImageSave, FormatAndStateErrors) {
    const auto bits = Bgr(8, 8, [](uint32_t, uint32_t) { return 0x102030u; });
    const auto h = Header(8, 8, 24);
    CMufArchive ar(nullptr, 0, kMufGrowBy);
    Image fresh;
    EXPECT_EQ(fresh->SaveAs(&ar, IMGE_FORMAT_JPEG, nullptr), IMGE_ERR_NO_IMAGE);
    EXPECT_EQ(fresh->GetBits(), nullptr);
    EXPECT_EQ(fresh->GetInfo(), nullptr);
    Image img;
    ASSERT_EQ(img->OpenAs(&h, bits.data(), 0), IMGE_OK);
    EXPECT_EQ(img->SaveAs(&ar, 3, nullptr), IMGE_ERR_UNSUPPORTED);
    EXPECT_EQ(img->SaveAs(nullptr, IMGE_FORMAT_JPEG, nullptr), IMGE_ERR_PARAM);
    // Both refused calls above were made with an image open, and the archive they share must still
    // be empty.
    EXPECT_EQ(ar.m_nLength, 0u);
    // After OpenAs the object describes the caller's rows.
    EXPECT_EQ(img->GetBits(), bits.data());
    ASSERT_NE(img->GetInfo(), nullptr);
    EXPECT_EQ(img->GetInfo()->bmiHeader.biWidth, 8);
}

// Bitmaps the layer must refuse, each with what breaks it; a refused bitmap
// leaves no image behind.
TEST(ImageOpen, RefusesMalformedBitmaps) {
    std::vector<uint8_t> bits(4096, 0);
    struct Row {
        const char* what;
        BITMAPINFOHEADER h;
        bool nullBits;
        int32_t reserved;
    };
    // Starts from a valid 16 x 16 header and applies one change, so the named defect is the reason
    // for refusal. Where the size is made huge, biSizeImage is also set to 0, so that a size
    // mismatch is not what gets the bitmap refused.
    auto with = [](auto change) {
        BITMAPINFOHEADER h = Header(16, 16, 24);
        change(h);
        return h;
    };
    // The row length case is one byte short: 16 rows of 48 bytes need 768, and it declares 767.
    const Row rows[] = {
        {"8 bits", with([](auto& h) { h.biBitCount = 8; }), false, 0},
        {"15 bits", with([](auto& h) { h.biBitCount = 15; }), false, 0},
        {"bitfields", with([](auto& h) { h.biCompression = 3; }), false, 0},
        {"two planes", with([](auto& h) { h.biPlanes = 2; }), false, 0},
        {"short header", with([](auto& h) { h.biSize = 12; }), false, 0},
        {"zero width", with([](auto& h) { h.biWidth = 0; }), false, 0},
        {"negative width", with([](auto& h) { h.biWidth = -16; }), false, 0},
        {"zero height", with([](auto& h) { h.biHeight = 0; }), false, 0},
        {"too wide", with([](auto& h) { h.biWidth = 70000; h.biSizeImage = 0; }), false, 0},
        {"too tall", with([](auto& h) { h.biHeight = -70000; h.biSizeImage = 0; }), false, 0},
        {"most negative height", with([](auto& h) { h.biHeight = INT32_MIN; h.biSizeImage = 0; }), false, 0},
        {"rows shorter than geometry", with([](auto& h) { h.biSizeImage = 16 * 48 - 1; }), false, 0},
        {"null rows", Header(16, 16, 24), true, 0},
        {"reserved argument", Header(16, 16, 24), false, 1},
    };
    for (const Row& r : rows) {
        Image img;
        EXPECT_NE(img->OpenAs(&r.h, r.nullBits ? nullptr : bits.data(), r.reserved), IMGE_OK) << r.what;
        EXPECT_EQ(img->GetBits(), nullptr) << r.what;
        CMufArchive ar(nullptr, 0, kMufGrowBy);
        // With the bitmap refused there is nothing to save, so this must fail too, and without
        // writing a byte.
        EXPECT_NE(img->SaveAs(&ar, IMGE_FORMAT_JPEG, nullptr), IMGE_OK) << r.what;
        EXPECT_EQ(ar.m_nLength, 0u) << r.what;
    }
    Image img;
    EXPECT_EQ(img->OpenAs(nullptr, bits.data(), 0), IMGE_ERR_PARAM);
}

// Archives that watch the image library's calls.
class CountingArchive : public CMufArchive {
public:
    CountingArchive() : CMufArchive(nullptr, 0, kMufGrowBy) {}
    uint32_t Read(void* p, uint32_t n) override {
        ++reads;
        return CMufArchive::Read(p, n);
    }
    // Counts the call even when the bytes are dropped. Write returns void, so a refusal is not
    // reported to the caller; SaveAs has to notice it some other way, which RefusedWriteIsAFailure
    // checks.
    void Write(const void* p, uint32_t n) override {
        ++writes;
        if (!refuseWrites) CMufArchive::Write(p, n);
    }
    using CMufArchive::Write;
    int reads = 0;
    int writes = 0;
    bool refuseWrites = false;
};

TEST(ImageArchive, SaveWritesAndLoadReadsThroughVirtualCalls) {
    const auto bits = Bgr(16, 16, [](uint32_t x, uint32_t) { return x * 0x0F0F0Fu; });
    const auto h = Header(16, 16, 24);
    CountingArchive ar;
    ar.Write(uint8_t{0xAB});  // the JPEG goes at the current position, after this byte
    // Taken after the one-byte write, so that write cannot satisfy the check below, whether or not
    // its overload ends in the counted one.
    const int before = ar.writes;
    Image img;
    ASSERT_EQ(img->OpenAs(&h, bits.data(), 0), IMGE_OK);
    ASSERT_EQ(img->SaveAs(&ar, IMGE_FORMAT_JPEG, nullptr), IMGE_OK);
    EXPECT_GT(ar.writes, before);
    ASSERT_GT(ar.m_nLength, 3u);
    EXPECT_EQ(ar.m_pBuffer[0], 0xAB);
    EXPECT_EQ(ar.m_pBuffer[1], 0xFF);
    EXPECT_EQ(ar.m_pBuffer[2], 0xD8);

    // Moves back to the JPEG's first byte, past the 0xAB, because Load starts at the archive's
    // current position.
    ar.Seek(1, 0);
    Image back;
    ASSERT_EQ(back->Load(&ar), IMGE_OK);
    // A derived archive may change what reading means, so Load must go through the overridden Read
    // and not take the bytes straight from the buffer.
    EXPECT_GT(ar.reads, 0);
    ASSERT_NE(back->GetInfo(), nullptr);
    EXPECT_EQ(back->GetInfo()->bmiHeader.biWidth, 16);
}

// A plain memory archive is read where its bytes lie, from its position,
// and is left at the end of its data as a reading archive would be.
TEST(ImageArchive, LoadFromAPlainArchiveReadsFromItsPositionToItsEnd) {
    const auto bits = Bgr(16, 8, [](uint32_t x, uint32_t y) { return x * 0x0F0F0Fu + y; });
    const auto h = Header(16, 8, 24);
    CMufArchive ar(nullptr, 0, kMufGrowBy);  // the archive's own buffer, not attached
    ar.Write(uint8_t{0xAB});
    Image img;
    ASSERT_EQ(img->OpenAs(&h, bits.data(), 0), IMGE_OK);
    ASSERT_EQ(img->SaveAs(&ar, IMGE_FORMAT_JPEG, nullptr), IMGE_OK);
    ar.SeekTo(1);
    Image back;
    ASSERT_EQ(back->Load(&ar), IMGE_OK);
    EXPECT_EQ(back->GetInfo()->bmiHeader.biWidth, 16);
    // Load consumes the rest of the archive, so anything stored after a JPEG could not be read
    // next without seeking back.
    EXPECT_EQ(ar.GetCurrentPos(), ar.GetLength());
    ar.SeekTo(0);
    EXPECT_NE(back->Load(&ar), IMGE_OK) << "the byte before the JPEG is part of what is read";
}

TEST(ImageArchive, RefusedWriteIsAFailure) {
    const auto bits = Bgr(16, 16, [](uint32_t, uint32_t) { return 0x334455u; });
    const auto h = Header(16, 16, 24);
    CountingArchive ar;
    ar.refuseWrites = true;
    Image img;
    ASSERT_EQ(img->OpenAs(&h, bits.data(), 0), IMGE_OK);
    EXPECT_EQ(img->SaveAs(&ar, IMGE_FORMAT_JPEG, nullptr), IMGE_ERR_WRITE);
}

std::vector<uint8_t> SmallJpeg(uint32_t w = 32, uint32_t h = 32) {
    // Above 32 pixels the ramps pass 255, which is harmless: at x = 32 the red value 256 lands in
    // bit 24, which Bgr drops, so red starts again from 0.
    const auto bits = Bgr(w, h, [](uint32_t x, uint32_t y) { return (x * 8) << 16 | (y * 8) << 8; });
    return Save(Header(static_cast<int32_t>(w), static_cast<int32_t>(h), 24), bits.data());
}

// Offset of the frame header's height field (SOF0: FF C0, length, precision, height, width).
size_t SofHeightOffset(const std::vector<uint8_t>& j) {
    // From the FF C0 at i, the length takes i + 2 and i + 3, the precision i + 4, the height i + 5
    // and i + 6, the width i + 7 and i + 8. The loop bound keeps all of these inside the vector. A
    // result of 0 means not found, as a real offset is at least 5.
    for (size_t i = 0; i + 8 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xC0) return i + 5;
    return 0;
}

// JPEG input that must fail cleanly: nonzero result and no image.
TEST(ImageLoad, HostileInputFailsWithoutImage) {
    const auto good = SmallJpeg();
    const size_t sof = SofHeightOffset(good);
    ASSERT_NE(sof, 0u);
    // Overwrites only the size fields, high byte first as JPEG stores them: 5000 is 0x1388,
    // written 13 88. The scan data still describes 32 x 32, so the larger sizes promise far more
    // rows than the data can fill.
    auto patched = [&](uint16_t height, uint16_t width) {
        auto j = good;
        j[sof] = height >> 8;
        j[sof + 1] = height & 0xFF;
        j[sof + 2] = width >> 8;
        j[sof + 3] = width & 0xFF;
        return j;
    };
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The two cut files have a valid header, and a lenient decoder would fill in the missing part
    // and report only a warning. Load must treat that as failure.
    const Row rows[] = {
        {"empty", {}},
        {"one byte", {0xFF}},
        {"start marker only", {0xFF, 0xD8}},
        {"not a JPEG", std::vector<uint8_t>(200, 0x5A)},
        {"cut in the middle", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
        {"cut before the end marker", std::vector<uint8_t>(good.begin(), good.end() - 40)},
        {"header claims 65000 x 65000", patched(65000, 65000)},
        {"header claims zero height", patched(0, 32)},
        {"header claims 5000 x 8000", patched(5000, 8000)},
    };
    for (const Row& r : rows) {
        ReadArchive in(r.bytes);
        Image img;
        EXPECT_NE(img->Load(&in.ar), IMGE_OK) << r.what;
        EXPECT_EQ(img->GetBits(), nullptr) << r.what;
        EXPECT_EQ(img->GetInfo(), nullptr) << r.what;
    }
    Image img;
    EXPECT_EQ(img->Load(nullptr), IMGE_ERR_PARAM);
}

TEST(ImageLoad, DecodeLimitIsCheckedBeforeDecoding) {
    // The limit is inclusive, so 64 x 32 passes at exactly 64 and 32. Zero leaves that side
    // unlimited: {63, 0} fails on width alone and {0, 31} on height alone.
    struct Row {
        uint32_t maxW, maxH;
        int32_t result;
    } rows[] = {{64, 32, IMGE_OK}, {63, 0, IMGE_ERR_TOO_LARGE}, {0, 31, IMGE_ERR_TOO_LARGE}, {0, 0, IMGE_OK}};
    const auto jpeg = SmallJpeg(64, 32);
    for (const Row& r : rows) {
        ReadArchive in(jpeg);
        Image img;
        ASSERT_EQ(img->SetDecodeLimit(r.maxW, r.maxH), IMGE_OK);
        EXPECT_EQ(img->Load(&in.ar), r.result) << r.maxW << " x " << r.maxH;
    }
}

// A failed Load after a good one drops the old image rather than leaving it to be mistaken for the new one.
TEST(ImageLoad, FailureAfterSuccessLeavesNoImage) {
    ReadArchive good(SmallJpeg());
    // Zeros have no start marker, so this input fails before there is a new picture to replace the
    // old one.
    ReadArchive bad(std::vector<uint8_t>(64, 0x00));
    Image img;
    ASSERT_EQ(img->Load(&good.ar), IMGE_OK);
    ASSERT_NE(img->GetBits(), nullptr);
    EXPECT_NE(img->Load(&bad.ar), IMGE_OK);
    EXPECT_EQ(img->GetBits(), nullptr);
}

// Random damage to a valid JPEG: every result is either a clean failure or a
// whole image of sane size (the sanitizer build checks the memory side).
TEST(ImageLoad, DamagedJpegsNeverYieldBrokenImages) {
    const auto good = SmallJpeg(48, 40);
    const unsigned seed = 12345;
    std::mt19937 rng(seed);
    int decoded = 0;
    for (int round = 0; round < 400; ++round) {
        auto j = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        // Overwrites one to four bytes at random places. The new value can equal the old one, so a
        // round may leave the file unchanged.
        for (int f = 0; f < flips; ++f) j[rng() % j.size()] = static_cast<uint8_t>(rng());
        // Every fifth round also cuts the file, to anything from 0 to size - 1 bytes.
        if (round % 5 == 0) j.resize(rng() % j.size());
        ReadArchive in(j);
        Image img;
        // Damage can hit the size fields, so the limit keeps a round from decoding a huge picture.
        // It is also what justifies the 256 bounds checked below.
        ASSERT_EQ(img->SetDecodeLimit(256, 256), IMGE_OK);
        if (img->Load(&in.ar) != IMGE_OK) {
            EXPECT_EQ(img->GetBits(), nullptr) << "seed " << seed << " round " << round;
            continue;
        }
        ++decoded;
        const BITMAPINFO* info = img->GetInfo();
        ASSERT_NE(info, nullptr);
        ASSERT_GT(info->bmiHeader.biWidth, 0);
        ASSERT_GT(info->bmiHeader.biHeight, 0);
        ASSERT_LE(info->bmiHeader.biWidth, 256);
        ASSERT_LE(info->bmiHeader.biHeight, 256);
        const uint32_t size = RowBytes(static_cast<uint32_t>(info->bmiHeader.biWidth), 24) *
                              static_cast<uint32_t>(info->bmiHeader.biHeight);
        ASSERT_EQ(info->bmiHeader.biSizeImage, size);
        // Touch every byte: a short buffer shows up under the sanitizers.
        unsigned sum = 0;
        for (uint32_t i = 0; i < size; ++i) sum += img->GetBits()[i];
        (void)sum;
    }
    EXPECT_GT(decoded, 0) << "no damaged JPEG decoded: the success branch went unchecked";
}

// ---- LoadInto: the same pixels, straight into the caller's 32-bit rows ----

// Load's rows widened with 0xFF, the rows LoadInto must give.
std::vector<uint8_t> LoadWidened(const std::vector<uint8_t>& jpeg, int* w, int* h) {
    // Returns an empty vector and leaves *w and *h alone when Load fails. Callers use emptiness as
    // the sign that Load refused the bytes.
    ReadArchive in(jpeg);
    Image img;
    if (img->Load(&in.ar) != IMGE_OK) return {};
    const BITMAPINFOHEADER& bh = img->GetInfo()->bmiHeader;
    *w = bh.biWidth, *h = bh.biHeight;
    std::vector<uint8_t> out(size_t(*w) * 4 * *h);
    for (int y = 0; y < *h; ++y)
        for (int x = 0; x < *w; ++x) {
            // The source steps by padded 24-bit rows while the result is packed at 4 bytes a
            // pixel, so the two offsets are worked out separately.
            const uint8_t* s = img->GetBits() + size_t(y) * RowBytes(uint32_t(*w), 24) + 3 * x;
            uint8_t* d = &out[(size_t(y) * *w + x) * 4];
            d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0xFF;
        }
    return out;
}

// LoadInto into rows with 12 guard bytes after each, and a copy likewise;
// the pixels come back packed, and the guards must be untouched.
struct IntoResult {
    int32_t result;
    std::vector<uint8_t> pixels, copy;
    bool guardsIntact;
};
IntoResult LoadIntoRows(const std::vector<uint8_t>& jpeg, uint32_t w, uint32_t h, bool withCopy,
                        uint32_t limitW = 0, uint32_t limitH = 0) {
    // For a width of 48 this is 192 pixel bytes and 12 guard bytes, 204 in all. LoadInto takes a
    // single stride, which serves the copy as well.
    const uint64_t stride = uint64_t{w} * 4 + 12;
    // The two fills differ, so bytes that land in the wrong buffer cannot pass for untouched ones.
    std::vector<uint8_t> dst(stride * h, 0xC3), copy(stride * h, 0x3C);
    ReadArchive in(jpeg);
    Image img;
    img->SetDecodeLimit(limitW, limitH);
    IntoResult r{img->LoadInto(&in.ar, dst.data(), stride, w, h, withCopy ? copy.data() : nullptr), {}, {}, true};
    EXPECT_EQ(img->GetBits(), nullptr) << "LoadInto leaves no image behind";
    for (uint32_t y = 0; y < h; ++y) {
        // Gathers the pixels whether or not LoadInto succeeded. After a refusal that wrote nothing
        // they are still 0xC3, which the wrong-size test relies on.
        r.pixels.insert(r.pixels.end(), dst.begin() + y * stride, dst.begin() + y * stride + w * 4);
        r.copy.insert(r.copy.end(), copy.begin() + y * stride, copy.begin() + y * stride + w * 4);
        // Both buffers are checked even without a copy: the unused one was never handed over and
        // still holds 0x3C throughout.
        for (uint64_t k = w * 4; k < stride; ++k)
            r.guardsIntact = r.guardsIntact && dst[y * stride + k] == 0xC3 && copy[y * stride + k] == 0x3C;
    }
    return r;
}

// Every kind of JPEG a sender's library makes, at sizes that are not whole
// blocks: the rows are Load's rows widened, byte for byte, in both buffers.
TEST(ImageLoadInto, RowsAreLoadsRowsWidenedForEveryKindOfJpeg) {
    struct Kind {
        const char* name;
        int samp, flags, quality;
    } kinds[] = {{"4:2:0", TJSAMP_420, 0, 50},          {"4:4:4", TJSAMP_444, 0, 95},
                 {"4:2:2", TJSAMP_422, 0, 80},          {"grey", TJSAMP_GRAY, 0, 70},
                 {"progressive", TJSAMP_420, TJFLAG_PROGRESSIVE, 85}, {"4:4:0", TJSAMP_440, 0, 60},
                 {"low quality", TJSAMP_420, 0, 5}};
    std::mt19937 rng(99);
    // 37 x 23 and 333 x 101 end in partial blocks, 64 x 16 is whole blocks, and 1 x 1 is the
    // smallest picture there can be.
    for (auto [w, h] : {std::pair{37u, 23u}, std::pair{64u, 16u}, std::pair{1u, 1u}, std::pair{333u, 101u}}) {
        std::vector<uint8_t> px(size_t{w} * 3 * h);
        // Every seventh byte is noise and the rest a slow ramp, so the pictures have both sharp
        // and smooth parts. The rows are packed without padding, hence the pitch of w * 3 below.
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 7 == 0 ? rng() : (i * 13) >> 3);
        for (const Kind& k : kinds) {
            tjhandle tj = tjInitCompress();
            unsigned char* jpeg = nullptr;
            unsigned long n = 0;
            ASSERT_EQ(tjCompress2(tj, px.data(), int(w), int(w * 3), int(h), TJPF_BGR, &jpeg, &n, k.samp, k.quality,
                                  TJFLAG_BOTTOMUP | k.flags),
                      0);
            // TurboJPEG allocated the buffer, as jpeg was null on entry, so the bytes are copied
            // out before tjFree releases it.
            const std::vector<uint8_t> bytes(jpeg, jpeg + n);
            tjFree(jpeg);
            tjDestroy(tj);
            int lw = 0, lh = 0;
            const std::vector<uint8_t> want = LoadWidened(bytes, &lw, &lh);
            ASSERT_FALSE(want.empty()) << k.name;
            for (bool withCopy : {false, true}) {
                const IntoResult got = LoadIntoRows(bytes, w, h, withCopy);
                ASSERT_EQ(got.result, IMGE_OK) << k.name << " " << w << "x" << h;
                EXPECT_EQ(got.pixels, want) << k.name << " " << w << "x" << h;
                if (withCopy) {
                    EXPECT_EQ(got.copy, want) << k.name;
                }
                EXPECT_TRUE(got.guardsIntact) << k.name << " " << w << "x" << h;
            }
        }
    }
}

// Another size than the caller's rows, the decode limit, hostile and damaged
// bytes: refused as Load refuses them, and where a damaged JPEG decodes at
// all, it decodes to Load's pixels.
TEST(ImageLoadInto, RefusesWhatLoadRefusesAndNeverWritesAWrongSize) {
    const auto jpeg = SmallJpeg(48, 40);
    {
        // The picture is 40 rows high and the caller offers 39. The size has to match exactly; a
        // larger picture is not cropped to fit.
        const IntoResult r = LoadIntoRows(jpeg, 48, 39, true);
        EXPECT_EQ(r.result, IMGE_ERR_PARAM);
        EXPECT_EQ(r.pixels, std::vector<uint8_t>(48 * 4 * 39, 0xC3)) << "nothing written";
        EXPECT_EQ(LoadIntoRows(jpeg, 48, 40, false, 47, 0).result, IMGE_ERR_TOO_LARGE);
    }
    {
        Image img;
        uint8_t row[16];
        CMufArchive ar(nullptr, 0, kMufGrowBy);
        EXPECT_EQ(img->LoadInto(nullptr, row, 16, 4, 1, nullptr), IMGE_ERR_PARAM);
        EXPECT_EQ(img->LoadInto(&ar, nullptr, 16, 4, 1, nullptr), IMGE_ERR_PARAM);
        // Four pixels need 16 bytes, so a stride of 15 is one short and the rows would overlap.
        EXPECT_EQ(img->LoadInto(&ar, row, 15, 4, 1, nullptr), IMGE_ERR_PARAM) << "rows shorter than 4 bytes a pixel";
    }
    const std::vector<uint8_t> hostile[] = {{}, {0xFF, 0xD8}, std::vector<uint8_t>(200, 0x5A),
                                            std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)};
    for (const auto& bytes : hostile) EXPECT_NE(LoadIntoRows(bytes, 48, 40, true).result, IMGE_OK);
    std::mt19937 rng(4321);
    int decoded = 0;
    for (int round = 0; round < 400; ++round) {
        auto j = jpeg;
        // The loop condition draws a new random number on each pass, so there are one to four
        // changes. Those draws are part of the seeded sequence: moving one out of the loop changes
        // the damage in all later rounds.
        for (int f = 0; f < 1 + static_cast<int>(rng() % 4); ++f) j[rng() % j.size()] = static_cast<uint8_t>(rng());
        if (round % 5 == 0) j.resize(rng() % j.size());
        int lw = 0, lh = 0;
        const std::vector<uint8_t> want = LoadWidened(j, &lw, &lh);
        // A damaged header can still decode, but to another size. Load accepts that while
        // LoadInto, given 48 x 40 rows, must refuse it.
        const bool sized = !want.empty() && lw == 48 && lh == 40;
        const IntoResult got = LoadIntoRows(j, 48, 40, true, 256, 256);
        // Checked in both directions: LoadInto succeeds exactly when Load gives a 48 x 40 picture.
        // The limit of 256 cannot upset this, since it only turns away sizes that would not match
        // anyway.
        ASSERT_EQ(sized, got.result == IMGE_OK) << "round " << round;
        ASSERT_TRUE(got.guardsIntact) << "round " << round;
        if (sized) {
            ++decoded;
            ASSERT_EQ(got.pixels, want) << "round " << round;
            ASSERT_EQ(got.copy, want) << "round " << round;
        }
    }
    // Without one decoded round the pixel comparisons above would never have run, and the test
    // would pass without checking them.
    EXPECT_GT(decoded, 0);
}

TEST(ImageObject, CreateAndDestroyEdges) {
    EXPECT_NE(CreateImageObject(nullptr), IMGE_OK);
    DestroyImageObject(nullptr);
    // Release alone ends the object (the sanitizer build would report a leak otherwise).
    IMgeImage* p = nullptr;
    // Uses a bare pointer instead of Image, whose destructor would destroy the object a second
    // time after Release.
    ASSERT_EQ(CreateImageObject(&p), IMGE_OK);
    ReadArchive in(SmallJpeg());
    // Loads a picture first, so Release has decoded pixels to free as well as the object itself.
    ASSERT_EQ(p->Load(&in.ar), IMGE_OK);
    p->Release();
}

} // namespace
