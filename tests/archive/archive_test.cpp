// The memory archive: positions, growth, ownership, counted strings and typed values.
#include "archive/mufarchive.h"
#include "tests/support/hex_dump.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

using zel::test::Hex;

// Copies the valid bytes, from the start up to m_nLength, whatever the position is. An archive
// without a buffer has length 0 and gives an empty vector.
Bytes Data(CMufArchive& ar) { return Bytes(ar.m_pBuffer, ar.m_pBuffer + ar.m_nLength); }

// Takes variable arguments because the commas inside a braced byte list would otherwise split it
// into several macro arguments. Both sides are printed as hex on a mismatch.
#define EXPECT_BYTES(ar, ...)                                                               \
    do {                                                                                    \
        const Bytes expected_ = __VA_ARGS__;                                                \
        const Bytes actual_ = Data(ar);                                                     \
        EXPECT_EQ(actual_, expected_) << "actual:   " << Hex(actual_.data(), actual_.size()) \
                                      << "\nexpected: " << Hex(expected_.data(), expected_.size()); \
    } while (0)

// Growth allocates position + count + step, here 0 + 10 + 4096 = 4106 bytes, so small writes that
// follow don't each reallocate.
TEST(MufArchive, EmptyArchiveGrowsByItsStepOnFirstWrite) {
    CMufArchive ar(nullptr, 0, kMufGrowBy);
    EXPECT_EQ(ar.m_pBuffer, nullptr);
    uint8_t dst[4] = {};
    // Reading without any buffer must return 0 and not touch a null pointer.
    EXPECT_EQ(ar.Read(dst, 4), 0u);
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ar.Write(ten, 10);
    EXPECT_EQ(ar.m_nCapacity, 10u + 4096u);
    EXPECT_EQ(ar.m_nLength, 10u);
    EXPECT_EQ(ar.m_nPos, 10u);
    EXPECT_EQ(ar.IsMemory(), 1);
}

// Capacity and length are separate: 100 bytes are allocated, yet none counts as data until
// something is written, so a read returns 0.
TEST(MufArchive, OwnBufferIsZeroedButHoldsNoData) {
    CMufArchive ar(nullptr, 100, kMufGrowBy);
    ASSERT_NE(ar.m_pBuffer, nullptr);
    EXPECT_EQ(ar.m_nCapacity, 100u);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(ar.m_pBuffer[i], 0);
    uint8_t dst = 7;
    EXPECT_EQ(ar.Read(&dst, 1), 0u);
    EXPECT_EQ(ar.GetLength(), 0u);
}

TEST(MufArchive, ReaderOverCallerBufferReadsWhatIsThere) {
    uint8_t src[5] = {1, 2, 3, 4, 5};
    CMufArchive ar(src, 5, kMufGrowBy);
    // The constructor is given the size of the memory; how much of it is valid data is set here by
    // hand.
    ar.m_nLength = 5;
    ar.m_bAttached = 1;
    uint8_t dst[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(ar.Read(dst, 4), 4u);
    EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{1, 2, 3, 4}));
    // Refilled so that the next read, which finds only one byte left, can be seen to leave the
    // other three alone.
    std::fill(dst, dst + 4, 0xEE);
    EXPECT_EQ(ar.Read(dst, 4), 1u);
    EXPECT_EQ(Bytes(dst, dst + 4), (Bytes{5, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(ar.Read(dst, 4), 0u);
}

TEST(MufArchive, AttachForReadingLaysTheArchiveOverTheCallersBytes) {
    Bytes caller = {1, 2, 3, 4, 5};
    const Bytes original = caller;
    // An archive that had a buffer of its own gives it back (a leak otherwise).
    auto* ar = new CMufArchive(nullptr, 100, kMufGrowBy);
    ar->Seek(0, kMufSeekEnd);
    // Replaces the buffer, the length and the position together, and marks the memory as attached.
    ar->AttachForReading(caller.data(), 5);
    EXPECT_EQ(ar->m_pBuffer, caller.data());
    EXPECT_EQ(ar->GetLength(), 5u);
    EXPECT_EQ(ar->GetCurrentPos(), 0u);
    EXPECT_EQ(ar->m_bAttached, 1);
    uint8_t dst[8] = {};
    EXPECT_EQ(ar->Read(dst, 8), 5u);
    EXPECT_EQ(Bytes(dst, dst + 5), original);
    // A write that outgrows the caller's bytes continues in a buffer of its own.
    ar->Seek(0, kMufSeekEnd);
    const uint8_t more[2] = {6, 7};
    // Position 5 plus 2 bytes exceeds the 5 available, so the archive copies the data into memory
    // of its own before writing. The caller's bytes stay as they were.
    ar->Write(more, 2);
    EXPECT_NE(ar->m_pBuffer, caller.data());
    EXPECT_BYTES(*ar, {1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(caller, original);
    // Needed before the delete: the archive still counts as attached, and the destructor leaves an
    // attached archive's buffer alone, so the grown buffer would leak.
    ar->Free();
    delete ar;  // the caller's bytes are never released (ASan would see it)

    CMufArchive none(nullptr, 0, kMufGrowBy);
    // A null pointer overrides the claimed length of 10, otherwise later reads would go through
    // null.
    none.AttachForReading(nullptr, 10);
    EXPECT_EQ(none.GetLength(), 0u) << "no bytes, nothing valid";
    EXPECT_EQ(none.Read(dst, 1), 0u);
}

TEST(MufArchive, TruncateCutsTheDataAndKeepsTheBuffer) {
    CMufArchive ar(nullptr, 0, kMufGrowBy);
    const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ar.Write(ten, 10);
    uint8_t* const buffer = ar.m_pBuffer;
    const uint32_t capacity = ar.m_nCapacity;
    struct Row {
        // The rows run in order on one archive, so each starts from the length the previous one
        // left. Cutting 10 bytes at 4 pulls the position back to 4, cutting at 8 then changes
        // nothing because only 4 remain, and cutting at 2 leaves position 1 where it is.
        uint32_t pos, cut, length, posAfter;
    } rows[] = {{10, 4, 4, 4}, {4, 8, 4, 4}, {1, 2, 2, 1}, {2, 2, 2, 2}, {0, 0, 0, 0}};
    for (const Row& r : rows) {
        ar.Seek(static_cast<int32_t>(r.pos), kMufSeekBegin);
        ar.Truncate(r.cut);
        EXPECT_EQ(ar.GetLength(), r.length) << "cut at " << r.cut;
        EXPECT_EQ(ar.GetCurrentPos(), r.posAfter) << "cut at " << r.cut;
    }
    EXPECT_EQ(ar.m_pBuffer, buffer);
    EXPECT_EQ(ar.m_nCapacity, capacity);
    // The memory is used again by the next write.
    ar.Write(ten, 3);
    EXPECT_EQ(ar.m_pBuffer, buffer);
    EXPECT_BYTES(ar, {0, 1, 2});
}

TEST(MufArchive, SeekToReachesPositionsNoSignedOffsetCanName) {
    static_assert(kMufSeekBegin == 0 && kMufSeekCurrent == 1 && kMufSeekEnd == 2, "the origins' values are fixed");
    // Never read: only the position moves.
    uint8_t byte = 0;
    CMufArchive ar(nullptr, 0, kMufGrowBy);
    // Claims nearly 4 GiB over a single byte to get large positions without the memory. Only
    // seeking is allowed on this archive; a read would run off the byte.
    ar.AttachForReading(&byte, 0xF0000000u);
    // As a signed offset 0x90000000 is negative, and a negative offset from the beginning is
    // ignored. This is the gap SeekTo fills with its unsigned argument.
    ar.Seek(static_cast<int32_t>(0x90000000u), kMufSeekBegin);
    EXPECT_EQ(ar.GetCurrentPos(), 0u) << "a negative offset moves nothing";
    ar.SeekTo(0x90000000u);
    EXPECT_EQ(ar.GetCurrentPos(), 0x90000000u);
    ar.SeekTo(0xFFFFFFFFu);
    EXPECT_EQ(ar.GetCurrentPos(), 0xF0000000u) << "no further than the data";
    ar.SeekTo(3);
    EXPECT_EQ(ar.GetCurrentPos(), 3u);
}

// The limit is the smaller of length and capacity, so a length of 1000 over a 4-byte buffer still
// yields only 4 bytes.
TEST(MufArchive, ReadNeverPassesTheBufferWhateverLengthSays) {
    uint8_t src[4] = {1, 2, 3, 4};
    CMufArchive ar(src, 4, kMufGrowBy);
    ar.m_nLength = 1000;  // a careless user
    uint8_t dst[16] = {};
    EXPECT_EQ(ar.Read(dst, 16), 4u);
    EXPECT_EQ(ar.Read(dst, 16), 0u);
}

TEST(MufArchive, ReadableFromLendsTheValidBytesAfterThePosition) {
    uint8_t src[6] = {1, 2, 3, 4, 5, 6};
    CMufArchive ar(src, 6, kMufGrowBy);
    ar.m_nLength = 1000;  // a careless user: no more than the buffer is lent
    // A value no correct answer has, so the call can be seen to write the count even when it
    // returns null.
    uint32_t n = 99;
    ar.SeekTo(2);
    // Lends a pointer into the archive's own buffer instead of a copy: position 2 of 6 leaves 4
    // bytes. When nothing is left, the pointer is null and the count 0.
    EXPECT_EQ(ar.ReadableFrom(&n), src + 2);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(ar.GetCurrentPos(), 2u) << "lending reads nothing";
    ar.m_nLength = 6;
    ar.SeekTo(6);
    EXPECT_EQ(ar.ReadableFrom(&n), nullptr);
    EXPECT_EQ(n, 0u) << "nothing after the end";
    CMufArchive empty(nullptr, 0, kMufGrowBy);
    n = 99;
    EXPECT_EQ(empty.ReadableFrom(&n), nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(MufArchive, SeekClampsAsEachOriginSays) {
    // Offsets pointing away from the data at either end are ignored: -5 from the beginning stays
    // at 2, and 5 from the end stays at 3. Others are clamped to 0 and the length, and an unknown
    // origin such as 7 moves nothing. The last two rows would overflow in 32-bit signed
    // arithmetic: 9 + 0x7FFFFFFF must end at 10, and 5 + INT32_MIN at 0.
    struct Row {
        uint32_t length, pos;
        int32_t offset, origin;
        uint32_t expected;
    } rows[] = {
        {4, 2, -5, 0, 2},  {4, 0, 10, 0, 4},  {4, 4, -10, 1, 0}, {10, 3, 5, 2, 3},
        {10, 3, -2, 2, 8}, {10, 3, 1, 7, 3},  {10, 3, 4, 1, 7},  {10, 3, 40, 1, 10},
        {10, 3, 0, 1, 3},  {10, 3, -20, 2, 0}, {10, 9, 0x7FFFFFFF, 1, 10}, {10, 5, INT32_MIN, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "len " << r.length << " pos " << r.pos << " seek(" << r.offset << ", "
                                        << r.origin << ")");
        std::vector<uint8_t> buf(r.length);
        CMufArchive ar(buf.data(), r.length, kMufGrowBy);
        ar.m_nLength = r.length;
        // Set directly, so that the starting position doesn't rest on the function under test.
        ar.m_nPos = r.pos;
        ar.Seek(r.offset, r.origin);
        EXPECT_EQ(ar.GetCurrentPos(), r.expected);
    }
}

TEST(MufArchive, WriteInsideKeepsLengthWriteThatGrowsCutsTheTail) {
    const uint8_t three[3] = {0xA, 0xB, 0xC};
    {
        CMufArchive ar(nullptr, 16, kMufGrowBy);
        const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        ar.Write(ten, 10);
        ar.Seek(2, 0);
        ar.Write(three, 3);
        // The write covers positions 2 to 4, inside the 10 valid bytes, so the length stays and
        // the bytes after it survive.
        EXPECT_EQ(ar.m_nLength, 10u);
        EXPECT_BYTES(ar, {0, 1, 0xA, 0xB, 0xC, 5, 6, 7, 8, 9});
    }
    {
        // A write past the capacity moves the data to a new buffer of
        // position + count + step bytes, keeping what lay before the position.
        CMufArchive ar(nullptr, 10, kMufGrowBy);
        const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        ar.Write(ten, 10);
        ar.Seek(8, 0);
        ar.Write(three, 3);
        // Position 8 plus 3 is 11, one more than the capacity of 10, so the new size is 11 + 4096
        // = 4107. The sum starts from the position, not from the old length.
        EXPECT_EQ(ar.m_nCapacity, 11u + 4096u);
        EXPECT_EQ(ar.m_nLength, 11u);
        EXPECT_BYTES(ar, {0, 1, 2, 3, 4, 5, 6, 7, 0xA, 0xB, 0xC});
    }
}

TEST(MufArchive, WriterOutgrowingCallerBufferMovesToItsOwn) {
    uint8_t caller[4] = {0, 0, 0, 0};
    auto* ar = new CMufArchive(caller, sizeof(caller), kMufGrowBy);
    ar->m_bAttached = 1;
    const uint8_t a[3] = {1, 2, 3};
    const uint8_t b[3] = {4, 5, 6};
    // Three bytes fit in the caller's 4, so they are written there directly.
    ar->Write(a, 3);
    EXPECT_EQ(ar->m_pBuffer, caller);
    ar->Write(b, 3);
    EXPECT_NE(ar->m_pBuffer, caller);
    EXPECT_BYTES(*ar, {1, 2, 3, 4, 5, 6});
    // The fourth byte is still 0: the second write, needing 6 bytes, moved to new memory first and
    // left no partial data behind.
    EXPECT_EQ(Bytes(caller, caller + 4), (Bytes{1, 2, 3, 0}));
    // The grown buffer is the archive's own: Free releases it (ASan checks),
    // and never touches the caller's.
    ar->Free();
    // Free clears the pointer and the capacity, while the growth step and the attached mark keep
    // their values.
    EXPECT_EQ(ar->m_pBuffer, nullptr);
    EXPECT_EQ(ar->m_nCapacity, 0u);
    EXPECT_EQ(ar->m_nGrowBy, 4096u);
    EXPECT_EQ(ar->m_bAttached, 1);
    delete ar;
}

TEST(MufArchive, DestructorNeverReleasesCallerBuffer) {
    auto* caller = new uint8_t[8];
    {
        // Not marked as attached, so the archive has to tell from the buffer's origin alone that
        // it isn't its own to release.
        CMufArchive ar(caller, 8, kMufGrowBy);
        ar.Write(uint32_t{1});
        ar.Free();  // not its own: nothing released
    }
    delete[] caller;  // still ours: a double release would show under ASan
}

TEST(MufArchive, AttachedOwnBufferSurvivesDestruction) {
    uint8_t* kept = nullptr;
    {
        CMufArchive ar(nullptr, 0, kMufGrowBy);
        ar.Write(uint32_t{0x01020304});
        // Set after the archive has allocated the memory itself: the mark alone makes the
        // destructor leave the buffer, which hands ownership to whoever kept the pointer.
        ar.m_bAttached = 1;
        kept = ar.m_pBuffer;
    }
    // The low byte is stored first, so 0x01020304 begins with 4.
    EXPECT_EQ(kept[0], 4);
    // Must be std::free and not delete[], to match how the archive allocates its buffer.
    std::free(kept);  // its user releases it
}

TEST(MufArchive, TypedWritesAndCountedStrings) {
    CMufArchive ar(nullptr, 0, kMufGrowBy);
    EXPECT_EQ(ar.Write(uint16_t(258)), 2u);
    EXPECT_EQ(ar.Write(int32_t{1}), 4u);
    EXPECT_EQ(ar.Write(uint8_t{0xFF}), 1u);
    EXPECT_EQ(ar.Write(1.0f), 4u);
    EXPECT_EQ(ar.Write(-2.0), 8u);
    // Values are packed without padding, low byte first: 258 is 02 01, 1.0f is 3F800000 reversed,
    // and -2.0 ends in C0. Together 2 + 4 + 1 + 4 + 8 = 19 bytes.
    EXPECT_BYTES(ar, {0x02, 0x01, 0x01, 0, 0, 0, 0xFF, 0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0});

    CMufArchive s(nullptr, 0, kMufGrowBy);
    // WriteString puts a 16-bit length before the text and no terminator after it. Null and the
    // empty string both become a length of 0 and can't be told apart later, while Write with text
    // stores the characters alone.
    s.WriteString("abc");
    s.WriteString(nullptr);
    EXPECT_EQ(s.Write("abc"), 3u);
    s.WriteString("");
    EXPECT_BYTES(s, {0x03, 0x00, 'a', 'b', 'c', 0x00, 0x00, 'a', 'b', 'c', 0x00, 0x00});
}

TEST(MufArchive, TypedReadsTakeWhatIsThere) {
    uint8_t src[7] = {0x04, 0x03, 0x02, 0x01, 0xAA, 0xBB, 0xCC};
    CMufArchive ar(src, 7, kMufGrowBy);
    ar.m_nLength = 7;
    uint32_t v = 0;
    EXPECT_EQ(ar.Read(v), 4u);
    EXPECT_EQ(v, 0x01020304u);
    uint64_t w = 0x1111111111111111ull;
    // Three bytes remain for an 8-byte value, so only its low three are replaced. The returned
    // count is the only sign that the value is a mix of old and new.
    EXPECT_EQ(ar.Read(w), 3u);  // short: the rest keeps what it held
    EXPECT_EQ(w, 0x1111111111CCBBAAull);
}

TEST(MufArchive, ReadStringHonoursMaximumAndStoredLength) {
    // With a maximum of 4, the stored length 5 is refused after its two bytes are consumed, so the
    // position is left at the start of the text. With 5 the text is read too, 2 + 5 = 7 bytes. In
    // the last row 65535 equals the maximum and is accepted, but just one character is there,
    // making 3.
    struct Row {
        Bytes stored;
        uint16_t max;
        uint32_t consumed;
        std::string text;  // "<untouched>" when the destination must be left alone
    } rows[] = {
        {{0x05, 0x00, 'h', 'e', 'l', 'l', 'o'}, 4, 2, "<untouched>"},
        {{0x05, 0x00, 'h', 'e', 'l', 'l', 'o'}, 5, 7, "hello"},
        {{0x00, 0x00}, 4, 2, ""},
        {{0x05, 0x00, 'h', 'i'}, 8, 4, "hi"},  // stored length past the end: only what is there
        {{0x09}, 16, 2, ""},                   // half a length: the missing byte counts as 0, no text follows
        {{0xFF, 0xFF, 'x'}, 0xFFFF, 3, "x"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(Hex(r.stored.data(), r.stored.size()));
        Bytes buf = r.stored;
        CMufArchive ar(buf.data(), static_cast<uint32_t>(buf.size()), kMufGrowBy);
        ar.m_nLength = static_cast<uint32_t>(buf.size());
        // One byte more than the maximum, for the terminator ReadString adds. The filler shows
        // whether it wrote anything, which separates an untouched destination from an empty
        // string.
        std::vector<char> dst(size_t{r.max} + 1, '#');
        dst.back() = '\0';
        EXPECT_EQ(ar.ReadString(dst.data(), r.max), r.consumed);
        if (r.text == "<untouched>") EXPECT_EQ(dst[0], '#');
        else EXPECT_EQ(std::string(dst.data()), r.text);
    }
}

TEST(MufArchive, AppendWritesAtTheEndAndLeavesPosition) {
    CMufArchive ar(nullptr, 4, kMufGrowBy);
    const uint8_t a[3] = {1, 2, 3};
    // Append works from the length and not the position, so a reader partway through the data
    // isn't disturbed.
    EXPECT_EQ(ar.Append(a, 3), 3u);
    EXPECT_EQ(ar.GetCurrentPos(), 0u);
    EXPECT_EQ(ar.Append(a, 3), 3u);  // grows to 6 + step keeping the first 3
    // The second append needs 3 + 3 = 6 bytes against a capacity of 4, giving 6 + 4096 = 4102.
    EXPECT_EQ(ar.m_nCapacity, 6u + 4096u);
    EXPECT_EQ(ar.GetCurrentPos(), 0u);
    EXPECT_BYTES(ar, {1, 2, 3, 1, 2, 3});
    // A null source or a count of 0 is refused with 0 and changes nothing.
    EXPECT_EQ(ar.Append(nullptr, 3), 0u);
    EXPECT_EQ(ar.Append(a, 0), 0u);
}

TEST(MufArchive, CompactDropsWhatWasRead) {
    CMufArchive ar(nullptr, 0, kMufGrowBy);
    const uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ar.Write(ten, 10);
    ar.Seek(3, 0);
    // The 7 bytes from position 3 on move to the front and the position returns to 0; the result
    // is the number of bytes kept.
    EXPECT_EQ(ar.Compact(), 7u);
    EXPECT_EQ(ar.GetCurrentPos(), 0u);
    EXPECT_BYTES(ar, {3, 4, 5, 6, 7, 8, 9});
    // At the end everything has been read, so compacting leaves no data at all.
    ar.Seek(0, 2);
    EXPECT_EQ(ar.Compact(), 0u);
    EXPECT_EQ(ar.GetLength(), 0u);
    CMufArchive none(nullptr, 0, kMufGrowBy);
    EXPECT_EQ(none.Compact(), 0u);
}

// Empties the archive for reuse: length and position go to 0, but the memory stays, so pointers to
// it remain valid.
TEST(MufArchive, ResetKeepsTheBuffer) {
    CMufArchive ar(nullptr, 0, kMufGrowBy);
    ar.Write(uint32_t{5});
    uint8_t* buf = ar.m_pBuffer;
    ar.Reset();
    EXPECT_EQ(ar.GetLength(), 0u);
    EXPECT_EQ(ar.GetCurrentPos(), 0u);
    EXPECT_EQ(ar.m_pBuffer, buf);
}

// Reads nothing: stands for a source that runs dry.
class DrySource : public CMufArchive {
public:
    DrySource() : CMufArchive(nullptr, 0, kMufGrowBy) {}
    // Read is virtual, so an archive written from this one gets its 0 here, which imitates a
    // source that delivers nothing.
    uint32_t Read(void*, uint32_t) override { return 0; }
};

TEST(MufArchive, WriteFromArchiveZeroesWhatTheSourceDidNotDeliver) {
    uint8_t src[3] = {7, 8, 9};
    CMufArchive from(src, 3, kMufGrowBy);
    from.m_nLength = 3;
    CMufArchive to(nullptr, 0, kMufGrowBy);
    // Six bytes are asked for and the source has three. The target still advances by 6 and fills
    // the rest with zeros, so the amount written depends on the request, not on the source.
    to.Write(&from, 6);
    EXPECT_EQ(to.GetCurrentPos(), 6u);
    EXPECT_EQ(from.GetCurrentPos(), 3u);
    EXPECT_BYTES(to, {7, 8, 9, 0, 0, 0});

    // Within capacity, old contents must not show through either.
    CMufArchive reused(nullptr, 8, kMufGrowBy);
    // Stale bytes in memory that needs no growth, where freshly allocated zeros can't hide a
    // missing fill.
    std::memset(reused.m_pBuffer, 0x5A, 8);
    DrySource dry;
    reused.Write(&dry, 4);
    EXPECT_BYTES(reused, {0, 0, 0, 0});
}

TEST(MufArchive, FailedGrowthIsTracedAndChangesNothing) {
    zel::test::TraceCapture capture(2);
    // The first write needs 0 + 4 + 0xFFFFFFFF = 0x100000003 bytes, which doesn't fit in 32 bits.
    // The trace lines show the low 32 bits of that sum, which is why they say 3.
    CMufArchive ar(nullptr, 0, 0xFFFFFFFFu);  // any growth is past 4 GiB
    ar.Write(uint32_t{1});
    EXPECT_EQ(ar.m_pBuffer, nullptr);
    EXPECT_EQ(ar.GetLength(), 0u);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "[ZC_APIProxy] CMufArchive::Write alloc failed.. size: 3");

    // Drops the first message so that the count of 1 below belongs to the second call alone.
    capture.Clear();
    uint8_t src[4] = {1, 2, 3, 4};
    CMufArchive from(src, 4, kMufGrowBy);
    from.m_nLength = 4;
    ar.Write(&from, 4);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "[ZC_APIProxy] CMufArchive::Write, new exception,newLen =3");
    // Growth is attempted before anything is taken from the source, so a failure leaves its data
    // unread.
    EXPECT_EQ(from.GetCurrentPos(), 0u);
}

} // namespace
