// Counted strings, variants and the code handler: their serialised forms and conversions.
#include "archive/mufarchive.h"
#include "tests/support/hex_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

using zel::test::Hex;

// Takes the fields directly, so it shows all stored bytes whatever the position is. An archive
// that holds nothing gives an empty vector.
Bytes Data(const CMufArchive& ar) { return Bytes(ar.m_pBuffer, ar.m_pBuffer + ar.m_nLength); }

// The text is added without a terminator, as the serialised strings have none.
Bytes Cat(Bytes a, const std::string& s) {
    a.insert(a.end(), s.begin(), s.end());
    return a;
}

// A reader over a copy of the bytes, as a received frame would be.
struct Reader {
    explicit Reader(Bytes b) : bytes(std::move(b)), ar(nullptr, 0, kMufGrowBy) {
        ar.AttachForReading(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    // Declared before ar, so it is built first and destroyed last. ar reads from this storage, so
    // the vector must not be resized while the reader is in use.
    Bytes bytes;
    CMufArchive ar;
};

// The copies mean that an argument is evaluated only once. A Bytes{...} argument needs parentheses
// of its own, or the preprocessor would split it at its commas.
#define EXPECT_HEX_EQ(actual, expected)                                                            \
    do {                                                                                           \
        const Bytes a_ = (actual), e_ = (expected);                                                \
        EXPECT_EQ(a_, e_) << "actual:   " << Hex(a_) << "\nexpected: " << Hex(e_);                 \
    } while (0)

TEST(MufString, AssignedTextIsAnOwnCopyAndStoresItsFullForm) {
    char source[] = "quality";
    CMufString s;
    s = source;
    EXPECT_EQ(s.m_nEncoding, 0);
    EXPECT_EQ(s.m_wLength, 7);
    ASSERT_NE(s.m_pText, static_cast<void*>(source));
    EXPECT_STREQ(static_cast<char*>(s.m_pText), "quality");
    void* held = s.m_pText;
    // Releasing the old text before copying would read freed memory here, so the assignment has to
    // notice its own pointer.
    s = static_cast<const char*>(held);  // the very pointer it holds: nothing happens
    EXPECT_EQ(s.m_pText, held);
    EXPECT_EQ(s.m_wLength, 7);

    CMufArchive ar(nullptr, 0, kMufGrowBy);
    s.Store(&ar);
    // The encoding byte, the flag byte twice, the length 7 in two bytes with the low one first,
    // then the characters.
    EXPECT_HEX_EQ(Data(ar), Cat({0x00, 0x00, 0x00, 0x07, 0x00}, "quality"));
}

TEST(MufString, ExtraByteTravelsTwiceAndLoadsBack) {
    CMufString s;
    s = "ab";
    s.m_nFlags = 1;
    s.m_nExtra = 9;
    CMufArchive ar(nullptr, 0, kMufGrowBy);
    s.Store(&ar);
    // With the flag set, each of the two flag bytes is followed by the extra byte: 01 09 01 09.
    // The length comes after both pairs.
    EXPECT_HEX_EQ(Data(ar), Cat({0x00, 0x01, 0x09, 0x01, 0x09, 0x02, 0x00}, "ab"));

    Reader r(Data(ar));
    CMufString back;
    back.Load(&r.ar);
    EXPECT_EQ(back.m_nFlags, 1);
    EXPECT_EQ(back.m_nExtra, 9);
    EXPECT_EQ(back.m_wLength, 2);
    EXPECT_STREQ(static_cast<char*>(back.m_pText), "ab");
    // Load must take both pairs; had it taken one, two bytes would be left over.
    EXPECT_EQ(r.ar.GetCurrentPos(), r.ar.GetLength());
}

TEST(MufString, Utf16TextRoundTrips) {
    CMufString s;
    s.m_nEncoding = 1;
    auto* text = new char16_t[3]{u'h', u'\u00e9', 0};
    s.m_pText = text;
    // The length counts UTF-16 units, not bytes, and leaves out the terminator. Two units are
    // stored as 02 00 followed by four bytes.
    s.m_wLength = 2;
    CMufArchive ar(nullptr, 0, kMufGrowBy);
    s.Store(&ar);
    EXPECT_HEX_EQ(Data(ar), (Bytes{0x01, 0x00, 0x00, 0x02, 0x00, 'h', 0x00, 0xE9, 0x00}));

    Reader r(Data(ar));
    CMufString back;
    back.Load(&r.ar);
    ASSERT_EQ(back.m_nEncoding, 1);
    ASSERT_EQ(back.m_wLength, 2);
    // Building the string from a bare pointer needs a terminator, so this also shows that Load
    // adds one.
    EXPECT_EQ(std::u16string(static_cast<char16_t*>(back.m_pText)), u"h\u00e9");
}

TEST(MufString, TruncatedInputLoadsWithoutReadingPastIt) {
    // Narrow string claiming 200 characters with 3 present, and a UTF-16 one claiming 5000 units.
    for (const Bytes& stored : {Bytes{0x00, 0x00, 0x00, 0xC8, 0x00, 'a', 'b', 'c'}, Bytes{0x01, 0x00, 0x00, 0x88, 0x13, 'x'}}) {
        Reader r(stored);
        CMufString s;
        s.Load(&r.ar);
        // A text buffer exists even in the wide case, where not one whole unit arrived.
        ASSERT_NE(s.m_pText, nullptr);
        if (s.m_nEncoding == 0) {
            EXPECT_STREQ(static_cast<char*>(s.m_pText), "abc");
            EXPECT_EQ(s.m_wLength, 3);  // counts what was kept, not what was claimed
        } else {
            EXPECT_EQ(s.m_wLength, 0);  // half a unit is no character
        }
        // The odd byte of the wide case is used up as well, so nothing is left in the source.
        EXPECT_EQ(r.ar.GetCurrentPos(), r.ar.GetLength());
    }
}

TEST(MufVariant, NumberKindsStoreTheirWidth) {
    // The kind fixes the width, and higher bits are dropped: 0x1FF as kind 2 is one byte, FF, and
    // 0x12345 as kind 4 is two, 45 23. Kinds 1 and 9 take four bytes. Kinds 0, 12, 15 and 200
    // store the kind byte alone, whatever the value.
    struct Row {
        uint8_t kind;
        uint64_t value;
        Bytes expected;
    } rows[] = {
        {0, 0, {0x00}},
        {1, 0x11223344, {0x01, 0x44, 0x33, 0x22, 0x11}},
        {2, 0x1FF, {0x02, 0xFF}},
        {5, 60, {0x05, 0x3C, 0x00}},
        {4, 0x12345, {0x04, 0x45, 0x23}},
        {9, 0xA0B0C0D0, {0x09, 0xD0, 0xC0, 0xB0, 0xA0}},
        {12, 7, {0x0C}},
        {15, 7, {0x0F}},
        {200, 7, {0xC8}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int{r.kind});
        CMufVariant v;
        v.SetNumber(r.kind, r.value);
        CMufArchive ar(nullptr, 0, kMufGrowBy);
        v.Store(&ar);
        EXPECT_HEX_EQ(Data(ar), r.expected);

        Reader back(Data(ar));
        CMufVariant loaded;
        loaded.Load(&back.ar);
        EXPECT_EQ(loaded.m_nKind, r.kind);
        // The loader must agree with the writer on the width. A kind without a body has to end
        // after its one byte.
        EXPECT_EQ(back.ar.GetCurrentPos(), back.ar.GetLength());
    }
}

TEST(MufVariant, FloatAndDoubleStoreTheirBitPatterns) {
    CMufVariant d;
    d.SetNumber(11, 1.5);
    CMufArchive ar(nullptr, 0, kMufGrowBy);
    d.Store(&ar);
    // 1.5 is 0x3FF8000000000000 as a double, so with the low byte first the pattern ends in F8 3F.
    // In the same way 1.0f below is 0x3F800000.
    EXPECT_HEX_EQ(Data(ar), (Bytes{0x0B, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
    Reader r(Data(ar));
    CMufVariant back;
    back.Load(&r.ar);
    double value = 0;
    std::memcpy(&value, back.m_value.m_bytes, 8);
    EXPECT_EQ(value, 1.5);

    CMufVariant f;
    f.SetNumber(10, 1.0f);
    CMufArchive far(nullptr, 0, kMufGrowBy);
    f.Store(&far);
    EXPECT_HEX_EQ(Data(far), (Bytes{0x0A, 0x00, 0x00, 0x80, 0x3F}));
}

TEST(MufVariant, BlockStoresItsWholeLengthAndLoadsAnOwnArchive) {
    CMufVariant v;
    v.m_nKind = kMufKindBlock;
    auto* block = new CMufArchive(nullptr, 0, kMufGrowBy);
    const uint8_t payload[3] = {0xAA, 0xBB, 0xCC};
    block->Write(payload, 3);
    block->Seek(1, 0);  // not at its start: the whole block is stored all the same
    v.m_value.m_pObject = block;
    CMufArchive ar(nullptr, 0, kMufGrowBy);
    v.Store(&ar);
    // The kind 0x10, a four-byte count of 3, then the bytes of the block from its start.
    EXPECT_HEX_EQ(Data(ar), (Bytes{0x10, 0x03, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC}));

    Reader r(Data(ar));
    CMufVariant back;
    back.Load(&r.ar);
    ASSERT_EQ(back.m_nKind, kMufKindBlock);
    auto* loaded = static_cast<CMufArchive*>(back.m_value.m_pObject);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetLength(), 3u);
    // Loading fills the new archive by writing, so it stands at its end; a reader has to go back
    // to the start first.
    EXPECT_EQ(loaded->GetCurrentPos(), 3u);
    EXPECT_HEX_EQ(Data(*loaded), (Bytes{0xAA, 0xBB, 0xCC}));
}

TEST(MufVariant, HostileBlockCountIsCappedByWhatTheSourceHolds) {
    Reader r({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02});
    CMufVariant v;
    v.Load(&r.ar);
    auto* loaded = static_cast<CMufArchive*>(v.m_value.m_pObject);
    ASSERT_NE(loaded, nullptr);
    // The count claims 0xFFFFFFFF bytes with two present. The memory must be sized by what is
    // there, or seven bytes of input could ask for 4 GB.
    EXPECT_LE(loaded->m_nCapacity, 2u);
    EXPECT_HEX_EQ(Data(*loaded), (Bytes{0x01, 0x02}));
    EXPECT_EQ(r.ar.GetCurrentPos(), r.ar.GetLength());
}

TEST(MufVariant, StringKindsLoadAnOwnedString) {
    // Within a variant the string body is shorter than the full form: one zero byte instead of
    // three, then the length. The kind 0x0D already says that the text is narrow.
    Reader r(Cat({0x0D, 0x00, 0x03, 0x00}, "abc"));
    CMufVariant v;
    v.Load(&r.ar);
    auto* s = static_cast<CMufString*>(v.m_value.m_pObject);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_nEncoding, 0);
    EXPECT_STREQ(static_cast<char*>(s->m_pText), "abc");

    // Storing it again gives the same bytes; a missing string still gives a body.
    CMufArchive ar(nullptr, 0, kMufGrowBy);
    v.Store(&ar);
    EXPECT_HEX_EQ(Data(ar), Cat({0x0D, 0x00, 0x03, 0x00}, "abc"));
    CMufVariant empty;
    empty.m_nKind = kMufKindWideString;
    CMufArchive ar2(nullptr, 0, kMufGrowBy);
    empty.Store(&ar2);
    // Without a string object the body is still a zero byte and a length of 0, so a loader finds
    // the fields it expects.
    EXPECT_HEX_EQ(Data(ar2), (Bytes{0x0E, 0x00, 0x00, 0x00}));
}

TEST(MufProperty, QualityPropertyAsTheEncoderBuildsIt) {
    MufProperty props[1];
    props[0].name = "quality";
    props[0].value.SetNumber(5, uint16_t{60});
    CMufArchive ar(nullptr, 0, kMufGrowBy);
    // The property is written as two parts, the name in its full form and then the value, and a
    // loader has to keep that order.
    props[0].name.Store(&ar);
    props[0].value.Store(&ar);
    Bytes expected = Cat({0x00, 0x00, 0x00, 0x07, 0x00}, "quality");
    expected.insert(expected.end(), {0x05, 0x3C, 0x00});
    EXPECT_HEX_EQ(Data(ar), expected);
}

TEST(CodeHandler, ConvertsBetweenUtf8AndUtf16) {
    {
        const char16_t a[] = u"a";
        CCodeHandler h(a, 1);
        EXPECT_STREQ(h.ToUtf8(), "a");
        // No conversion and no copy is made, so the source must live as long as the pointer is
        // used.
        EXPECT_EQ(h.ToWide(), a);  // the source itself
    }
    {
        const char16_t empty[] = u"";
        CCodeHandler h(empty, 0);
        const char* out = h.ToUtf8();
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, "");
    }
    {
        const char path[] = "/tmp/d\xc3\xa9j\xc3\xa0/\xf0\x9f\x98\x80.bin";
        CCodeHandler h(path, static_cast<int32_t>(sizeof(path) - 1), CCodeHandler::kUtf8);
        EXPECT_EQ(std::u16string(h.ToWide()), u"/tmp/d\u00e9j\u00e0/\U0001F600.bin");
        // Counted in UTF-16 units: 5 for "/tmp/", 4 for the folder, 1 for the slash, 2 for the
        // surrogate pair of the emoji and 4 for ".bin".
        EXPECT_EQ(h.m_nConvertedLen, 16);
        EXPECT_EQ(h.ToUtf8(), path);  // already UTF-8: the source itself
    }
    {
        const char ansi[] = "plain.txt";
        CCodeHandler h(ansi, 9, CCodeHandler::kAnsi);
        EXPECT_STREQ(h.ToUtf8(), "plain.txt");
        // ANSI text becomes UTF-8 by way of UTF-16.
        EXPECT_EQ(h.m_pWide, nullptr);  // the intermediate UTF-16 form is released
    }
}

TEST(CodeHandler, MalformedInputIsReplacedAndNeverReadPastItsLength) {
    // In these rows each byte that belongs to no valid sequence becomes one U+FFFD, so the three
    // bytes of an encoded surrogate give three. The first literal is split because "\xffb" would
    // be read as one longer escape.
    struct Row {
        std::string bytes;
        int32_t len;
        std::u16string wide;
    } rows[] = {
        {"a\xff" "b", 3, u"a\uFFFDb"},
        {"\xc3", 1, u"\uFFFD"},                    // cut-off sequence at the end
        {"\xe2\x82\xac!", 2, u"\uFFFD\uFFFD"},     // length stops inside a sequence
        {"\xc0\xaf", 2, u"\uFFFD\uFFFD"},          // overlong form
        {"\xed\xa0\x80", 3, u"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.len);
        // The copy has no spare byte behind it, so a read beyond len leaves the allocation and
        // shows under the sanitizers.
        std::vector<char> exact(r.bytes.begin(), r.bytes.begin() + r.len);  // no terminator, exactly len bytes
        CCodeHandler h(exact.data(), r.len, CCodeHandler::kUtf8);
        EXPECT_EQ(std::u16string(h.ToWide()), r.wide);
    }
    // A high surrogate with no partner cannot be encoded, so it becomes U+FFFD, which is EF BF BD
    // in UTF-8.
    const char16_t lone[] = {u'x', 0xD800, u'y'};
    CCodeHandler h(lone, 3);
    EXPECT_STREQ(h.ToUtf8(), "x\xef\xbf\xbdy");
}

} // namespace
