// The ground floor's pixel geometry: row lengths, rectangles in a frame, checked row copies and planes.
#include "base/plane.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace zel;

TEST(RowLength, WholeWordsOfEveryDepth) {
    // A row is rounded up to whole 32-bit words: 22 pixels of 24 bits are 528 bits, or 16.5 words,
    // so 17 words and 68 bytes. In the same way 1366 pixels need 1024.5 words, which gives 1025
    // words and 4100 bytes.
    struct Row {
        uint32_t width, bits;
        uint64_t rowBytes;
    } rows[] = {{10, 24, 32}, {32, 24, 96}, {33, 32, 132}, {33, 24, 100}, {22, 24, 68}, {1366, 24, 4100},
                {1920, 32, 7680}, {1, 16, 4}, {33, 16, 68}, {1, 1, 4}, {0xFFFFFFFFu, 32, 0x3FFFFFFFCull}};
    for (const Row& r : rows) EXPECT_EQ(RowBytes(r.width, r.bits), r.rowBytes) << r.width << " x " << r.bits;
    // The largest product, 0xFFFFFFFE00000001, still leaves room for the 31 that rounding adds.
    // Being a static_assert, this also requires RowBytes to be usable in constant expressions.
    static_assert(RowBytes(0xFFFFFFFFu, 0xFFFFFFFFu) == 0x1FFFFFFFC0000004ull, "no overflow in 64 bits");
}

TEST(RectInFrame, NonEmptyAndWhollyInside) {
    struct Row {
        int64_t l, t, w, h;
        bool inside;
    } rows[] = {{0, 0, 640, 480, true},   {639, 479, 1, 1, true},  {600, 0, 41, 1, false}, {0, 470, 1, 11, false},
                {-1, 0, 10, 10, false},   {0, -1, 10, 10, false},  {0, 0, 0, 10, false},   {0, 0, 10, -5, false},
                {32767, 0, 32767, 1, false}};
    // Right and bottom edges are exclusive: 639 + 1 = 640 still fits a frame 640 wide, 600 + 41 =
    // 641 does not. In the last row 32767 + 32767 = 65534, which 16-bit signed arithmetic would
    // turn into -2.
    for (const Row& r : rows)
        EXPECT_EQ(RectInside(r.l, r.t, r.w, r.h, 640, 480), r.inside) << r.l << "," << r.t << " " << r.w << "x" << r.h;
}

TEST(CheckedRows, CopiesAndFillsStayInsideBothBuffers) {
    // Each source byte equals its index, so a copied value tells where it came from. 0xEE is 238,
    // outside the source's 0 to 99, and marks destination bytes that nobody wrote.
    std::vector<uint8_t> src(100), dst(100, 0xEE);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
    // Three rows of 4 bytes, stride 10 in the source and 20 in the destination.
    ASSERT_TRUE(CopyRows(dst.data(), dst.size(), 1, 20, src.data(), src.size(), 2, 10, 4, 3));
    // Row r goes from source byte 2 + 10r to destination byte 1 + 20r, so bytes 1, 21 and 41 must
    // hold 2, 12 and 22. Bytes 0 and 5 border the first row and keep the filler.
    EXPECT_EQ(dst[0], 0xEE);
    EXPECT_EQ(dst[1], 2);
    EXPECT_EQ(dst[4], 5);
    EXPECT_EQ(dst[5], 0xEE);
    EXPECT_EQ(dst[21], 12);
    EXPECT_EQ(dst[41], 22);

    // A block fits when offset + (rows - 1) * stride + rowLen is at most 100: stride 32 gives 96 +
    // 4 = 100, stride 33 gives 103. In the wrapping cases the sum taken modulo 2^64 would be
    // small, 16 for the offset and 1 for the stride, and would seem to fit.
    struct Row {
        const char* what;
        uint64_t dstOffset, dstStride, srcOffset, srcStride, rowLen, rows;
        bool ok;
    } rows[] = {
        {"last byte exactly at the end", 96, 0, 0, 0, 4, 1, true},
        {"one byte past the end", 97, 0, 0, 0, 4, 1, false},
        {"last row past the end", 0, 33, 0, 0, 4, 4, false},
        {"last row at the end", 0, 32, 0, 0, 4, 4, true},
        {"source runs out", 0, 4, 0, 40, 4, 4, false},
        {"row longer than buffer", 0, 0, 0, 0, 101, 1, false},
        {"offset that wraps", 0xFFFFFFFFFFFFFFF0ull, 0, 0, 0, 32, 1, false},
        {"stride that wraps", 0, 0x8000000000000000ull, 0, 0, 1, 3, false},
        {"nothing to copy", 1000, 0, 1000, 0, 0, 5, true},
    };
    for (const Row& r : rows) {
        // Taken anew for each row, because accepted copies and the fills below change dst as the
        // loop goes on.
        std::vector<uint8_t> before = dst;
        const bool ok = CopyRows(dst.data(), dst.size(), r.dstOffset, r.dstStride, src.data(), src.size(), r.srcOffset,
                                 r.srcStride, r.rowLen, r.rows);
        EXPECT_EQ(ok, r.ok) << r.what;
        if (!ok) {
            EXPECT_EQ(dst, before) << r.what << ": a refused copy must write nothing";
        }
        // A fill has no source, so it is held against RowsFit and not r.ok: in "source runs out"
        // the copy is refused while the destination range 0 to 16 is fine.
        EXPECT_EQ(FillRows(dst.data(), dst.size(), r.dstOffset, r.dstStride, 0, r.rowLen, r.rows),
                  RowsFit(dst.size(), r.dstOffset, r.dstStride, r.rowLen, r.rows))
            << r.what;
    }
    EXPECT_FALSE(CopyRows(nullptr, 10, 0, 0, src.data(), 10, 0, 0, 1, 1));
    EXPECT_FALSE(CopyRows(dst.data(), 10, 0, 0, nullptr, 10, 0, 0, 1, 1));

    // Overlapping rows inside one buffer come out as a copy from the old contents.
    std::vector<uint8_t> one = {0, 1, 2, 3, 4, 5, 6, 7};
    // Source bytes 0 to 5 and destination bytes 2 to 7 share bytes 2 to 5. A plain forward byte
    // loop would read bytes it had already overwritten and end with 0, 1 repeated.
    ASSERT_TRUE(CopyRows(one.data(), one.size(), 2, 0, one.data(), one.size(), 0, 0, 6, 1));
    EXPECT_EQ(one, (std::vector<uint8_t>{0, 1, 0, 1, 2, 3, 4, 5}));
}

// A 5 x 4 picture of 3-byte pixels in rows of 16 bytes; the buffer ends
// right after the last pixel, so the last row has no padding.
struct SmallPlane {
    // Three full rows of 16 bytes and a last one of 5 * 3 = 15, 63 bytes in all.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(3 * 16 + 15, 0x11);
    // The Plane points into bytes, so it holds only while this object lives and the vector is not
    // resized.
    Plane plane() { return Plane{bytes.data(), bytes.size(), 16, 3}; }
};

TEST(Plane, InsideRefusesEveryRectangleThatLeavesTheBufferOrItsRow) {
    SmallPlane s;
    const Plane p = s.plane();
    struct Row {
        const char* what;
        int64_t x, y, w, h;
        bool inside;
    } rows[] = {
        {"whole picture", 0, 0, 5, 4, true},
        {"last pixel", 4, 3, 1, 1, true},
        {"a row into the next one", 1, 0, 5, 1, false},
        {"below the last row", 0, 1, 1, 4, false},
        {"left of the picture", -1, 0, 1, 1, false},
        {"above the picture", 0, -1, 1, 1, false},
        {"empty", 0, 0, 0, 1, false},
        {"negative height", 0, 0, 1, -1, false},
        {"huge", 0, 0, int64_t{1} << 40, 1, false},
    };
    // The rectangle must stay within its 16-byte row as well as the buffer. Five pixels from x = 1
    // end at byte 18, which is inside the buffer but past the row; the last pixel ends at 48 + 15
    // = 63, exactly the size.
    for (const Row& r : rows) EXPECT_EQ(p.Inside(r.x, r.y, r.w, r.h), r.inside) << r.what;
    EXPECT_FALSE((Plane{nullptr, 100, 16, 3}.Inside(0, 0, 1, 1))) << "no buffer";
    EXPECT_FALSE((Plane{s.bytes.data(), s.bytes.size(), 16, 0}.Inside(0, 0, 1, 1))) << "no pixel size";
}

TEST(Plane, CopiesAndFillsWriteTheRectangleOrNothing) {
    SmallPlane a, b;
    for (size_t i = 0; i < b.bytes.size(); ++i) b.bytes[i] = static_cast<uint8_t>(i);
    const std::vector<uint8_t> before = a.bytes;
    // Each refused call breaks one rule: here 3 + 3 pixels need 18 bytes of a 16-byte row. The
    // second call reaches source row 4, which would start at byte 64 of 63.
    EXPECT_FALSE(CopyPixels(a.plane(), 3, 0, b.plane(), 0, 0, 3, 1)) << "destination row overrun";
    EXPECT_FALSE(CopyPixels(a.plane(), 0, 0, b.plane(), 0, 2, 1, 3)) << "source past the end";
    EXPECT_FALSE(CopyPixels(a.plane(), 0, 0, Plane{b.bytes.data(), b.bytes.size(), 16, 4}, 0, 0, 1, 1))
        << "pixel sizes differ";
    EXPECT_FALSE(FillPixels(a.plane(), 0, 3, 1, 2, 0));
    EXPECT_EQ(a.bytes, before) << "a refused copy or fill must write nothing";

    // Destination pixel (1, 2) is byte 2 * 16 + 3 = 35 and source pixel (3, 1) is byte 16 + 9 =
    // 25, with 6 bytes to a row. Comparing the whole buffer with want also shows that nothing
    // around the rectangle changed.
    ASSERT_TRUE(CopyPixels(a.plane(), 1, 2, b.plane(), 3, 1, 2, 2));
    ASSERT_TRUE(FillPixels(a.plane(), 0, 0, 1, 1, 0x77));
    std::vector<uint8_t> want = before;
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < 6; ++i) want[(2 + row) * 16 + 3 + i] = b.bytes[(1 + row) * 16 + 9 + i];
    want[0] = want[1] = want[2] = 0x77;
    EXPECT_EQ(a.bytes, want);

    // A block moved onto itself, shifted: a copy of the old contents.
    std::vector<uint8_t> one(16);
    for (size_t i = 0; i < one.size(); ++i) one[i] = static_cast<uint8_t>(i);
    const Plane p{one.data(), one.size(), 16, 2};
    // Pixels are 2 bytes here, so bytes 0 to 5 move to 2 to 7 and bytes 8 onward keep their
    // values.
    ASSERT_TRUE(CopyPixels(p, 1, 0, p, 0, 0, 3, 1));
    EXPECT_EQ(one, (std::vector<uint8_t>{0, 1, 0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15}));
}

} // namespace
