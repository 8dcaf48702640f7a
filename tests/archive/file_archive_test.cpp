// The file-backed archive, the memory archive's SaveToFile and the temporary-file layer, on the real file system.
#include "archive/mufarchive.h"
#include "tests/support/hex_dump.h"
#include "platform/os.h"
#include "tests/support/scratch.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zel::test::TraceCapture;
using Bytes = std::vector<uint8_t>;

using zel::test::Hex;

// Both sides go through Hex first, so a mismatch shows as two hex dumps instead of a list of
// numbers.
#define EXPECT_BYTES(actual, expected) EXPECT_EQ(Hex(actual), Hex(expected))

// 13 is odd, so i * 13 passes through all 256 byte values before it repeats, and i >> 8 then
// shifts the next run by one. With seed 1 the bytes start 1, 14, 27, and byte 256 is 1 + 3328 + 1
// = 3330, cut to 2, where byte 0 is 1. A copy displaced by 256 bytes therefore does not compare
// equal.
Bytes Pattern(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    return b;
}

// Reads through a stream of its own, so it sees only what has already been written out; an archive
// must be closed before its file is compared. A file that cannot be opened gives the same empty
// result as an empty file, so tests that care check existence separately.
Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Widens byte by byte, which is right for ASCII alone: a UTF-8 sequence would fall apart into one
// unit per byte. A name with other characters is therefore completed with a u"" literal.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A scratch folder of this suite.
class Folder : public zel::test::ScratchFolder {
public:
    Folder() : ScratchFolder("zel_archive_") {}
};

// Names the directory for temporary files while it lives.
class TmpDir : public zel::test::ScopedEnv {
public:
    // The value may be null; the table of directories below uses that for the case without TMPDIR.
    explicit TmpDir(const char* value) : ScopedEnv("TMPDIR", value) {}
};

// The result is cut to the count Read returns, so a short read shows as a shorter vector, and n
// may be larger than what is left in the archive.
Bytes ReadBack(CMufArchive& ar, uint32_t n) {
    Bytes b(n);
    b.resize(ar.Read(b.data(), n));
    return b;
}

// ---- a file archive without a file ----

TEST(FileArchive, WithoutFileEveryOperationDoesNothing) {
    CMufArchiveFile ar;
    EXPECT_FALSE(ar.IsOpen());
    EXPECT_EQ(ar.IsMemory(), 0);
    EXPECT_EQ(ar.GetLength(), 0u);
    EXPECT_EQ(ar.GetCurrentPos(), 0u);
    uint8_t b[4] = {7, 7, 7, 7};
    EXPECT_EQ(ar.Read(b, 4), 0u);
    // From here to Close the calls run without a stream. The checks after them show that none of
    // them moved a position or allocated the memory buffer.
    ar.Write(b, 4);
    ar.Seek(2, 0);
    ar.Skip(1);
    ar.Reset();
    ar.Flush();
    ar.Close();
    EXPECT_EQ(ar.GetLength(), 0u);
    EXPECT_EQ(ar.GetCurrentPos(), 0u);
    EXPECT_EQ(ar.m_pBuffer, nullptr);
    EXPECT_STREQ(ar.m_lpszFile, "");
    EXPECT_EQ(ar.m_nGrowBy, kMufGrowBy);
}

TEST(FileArchive, OpenWithoutNameClosesAndStaysClosed) {
    Folder dir;
    CMufArchiveFile ar;
    ASSERT_NE(ar.Open((dir / "a.bin").c_str(), "wb+"), nullptr);
    ar.Write(Pattern(3).data(), 3);
    // A refused name still costs the archive its current file: Open closes that file instead of
    // keeping it as a fallback.
    EXPECT_EQ(ar.Open("", "wb+"), nullptr);
    EXPECT_FALSE(ar.IsOpen());
    EXPECT_BYTES(FileBytes(dir / "a.bin"), Pattern(3));  // closed, so written out
    EXPECT_EQ(ar.Open(nullptr, "rb"), nullptr);
    EXPECT_FALSE(ar.IsOpen());
}

TEST(FileArchive, WriteLengthResetRead) {
    Folder dir;
    CMufArchiveFile ar;
    ASSERT_NE(ar.Open((dir / "ten.bin").c_str(), "wb+"), nullptr);
    EXPECT_TRUE(ar.IsOpen());
    // The string passed to Open was a temporary and is gone by now, so the archive has to hold its
    // own copy of the name.
    EXPECT_STREQ(ar.m_lpszFile, (dir / "ten.bin").c_str());
    const Bytes data = Pattern(10);
    ar.Write(data.data(), 10);
    EXPECT_EQ(ar.GetLength(), 10u);
    EXPECT_EQ(ar.GetCurrentPos(), 10u);  // measuring the length keeps the position
    // The write left the position at the end, so nothing is left to read and the count is 0.
    EXPECT_EQ(ar.Read(Bytes(4).data(), 4), 0u);
    ar.Reset();
    EXPECT_EQ(ar.GetCurrentPos(), 0u);
    EXPECT_BYTES(ReadBack(ar, 10), data);
    EXPECT_EQ(ar.GetLength(), 10u);  // Reset keeps the contents
}

TEST(FileArchive, ReadingAndWritingMayAlternateWithoutPositioning) {
    Folder dir;
    CMufArchiveFile ar;
    ASSERT_NE(ar.Open((dir / "rw.bin").c_str(), "wb+"), nullptr);
    Bytes data = Pattern(10);
    ar.Write(data.data(), 10);
    ar.Seek(4, 0);
    EXPECT_BYTES(ReadBack(ar, 3), Bytes(data.begin() + 4, data.begin() + 7));
    const uint8_t two[2] = {0xA1, 0xA2};
    // A C stream opened for update needs a flush or a positioning call between a read and the next
    // write. No Seek is made here, so the archive has to see to that itself. The read covered
    // bytes 4 to 6, hence position 7.
    ar.Write(two, 2);  // straight after a read: lands at position 7
    EXPECT_EQ(ar.GetCurrentPos(), 9u);
    // Five bytes are asked for at position 9 of 10, so only the last one comes back.
    EXPECT_BYTES(ReadBack(ar, 5), Bytes{data[9]});  // and a read straight after a write
    data[7] = 0xA1;
    data[8] = 0xA2;
    ar.Close();
    EXPECT_BYTES(FileBytes(dir / "rw.bin"), data);
}

TEST(FileArchive, SeekGoesToTheFileUnclamped) {
    Folder dir;
    CMufArchiveFile ar;
    ASSERT_NE(ar.Open((dir / "seek.bin").c_str(), "wb+"), nullptr);
    ar.Write(Pattern(10).data(), 10);
    // Origins 0, 1 and 2 count from the start, the current position and the end. The rows share
    // one archive, so a row with origin 1 depends on the row before it: 3, then 3 + 2 = 5, then 5
    // - 4 = 1. With 10 bytes in the file, -1 from the end gives 9 and 5 gives 15.
    struct Row {
        int32_t offset, origin;
        uint32_t pos;
    } rows[] = {
        {3, 0, 3}, {2, 1, 5}, {-4, 1, 1}, {-1, 2, 9}, {5, 2, 15}, {20, 0, 20},
        {-30, 1, 20},  // before the start: the file refuses and stays
        {1, 7, 20},    // no such origin
        {0, 0, 0},
    };
    for (const Row& row : rows) {
        ar.Seek(row.offset, row.origin);
        EXPECT_EQ(ar.GetCurrentPos(), row.pos) << row.offset << " from " << row.origin;
    }
    // One byte written at 10 + 5 = 15 makes the file 16 long. The seek alone did not lengthen it,
    // as the rows that count from the end show.
    ar.Seek(5, 2);
    ar.Write(Pattern(1, 9).data(), 1);
    EXPECT_EQ(ar.GetLength(), 16u);
    // Skip takes a negative count too and moves back from the current position, here from 16 to 0.
    ar.Skip(-16);
    EXPECT_EQ(ar.GetCurrentPos(), 0u);
    Bytes expected = Pattern(10);
    // The gap at positions 10 to 14 was not written; it reads back as zeros.
    expected.resize(15, 0);
    expected.push_back(Pattern(1, 9)[0]);
    EXPECT_BYTES(ReadBack(ar, 100), expected);
}

TEST(FileArchive, OpenFailsForMissingFilesAndNamesTooLongToKeep) {
    Folder dir;
    CMufArchiveFile ar;
    const std::string missing = dir / "missing.bin";
    EXPECT_EQ(ar.Open(missing.c_str(), "rb"), nullptr);
    EXPECT_FALSE(ar.IsOpen());
    // The name is kept although the open failed. A name that is too long, further down, leaves an
    // empty string instead.
    EXPECT_STREQ(ar.m_lpszFile, missing.c_str());

    // 259 bytes is the longest name kept; a longer one is not opened at all,
    // since Delete could then only name some other file.
    for (size_t total : {259u, 260u, 400u}) {
        SCOPED_TRACE(total);
        // Folders on the way, so that the system itself could create the file.
        std::string folder = dir.path();
        while (total - folder.size() > 200) folder += std::string(100, 'p') + "/";
        // The loop above adds 101 characters at a time until at most 200 are left for the file
        // name, which keeps each part of the path below the usual limit of 255 bytes. The
        // subtraction is unsigned, so it relies on a scratch path shorter than total.
        fs::create_directories(folder);
        const std::string path = folder + std::string(total - folder.size(), 'n');
        ASSERT_EQ(path.size(), total);
        const bool fits = total <= 259;
        // 259 characters and the terminator make 260. One character more and Open must refuse
        // before the stream is created, because "wb+" would already leave a file behind.
        std::FILE* f = ar.Open(path.c_str(), "wb+");
        EXPECT_EQ(f != nullptr, fits);
        EXPECT_EQ(ar.IsOpen(), fits);
        EXPECT_EQ(std::string(ar.m_lpszFile), fits ? path : "");
        ar.Close();
        std::error_code ec;
        // The form with an error_code answers false where the other one would throw.
        EXPECT_EQ(fs::exists(path, ec), fits);
    }
}

TEST(FileArchive, NamesAreUtf8) {
    Folder dir;
    const std::string path = dir / "b\xc3\xa4r \xe2\x82\xac \xf0\x9f\x98\x80.bin";  // "bär € 😀"
    CMufArchiveFile ar;
    ASSERT_NE(ar.Open(path.c_str(), "wb"), nullptr);
    ar.Write(Pattern(2).data(), 2);
    ar.Close();
    EXPECT_BYTES(FileBytes(path), Pattern(2));
    ar.Open(path.c_str(), "rb");
    // Delete finds the file by the name kept in the archive, so this shows that the UTF-8 bytes
    // survive that way as well.
    ar.Delete();
    EXPECT_FALSE(fs::exists(path));
}

TEST(FileArchive, TypedValuesAndStringsGoToTheFile) {
    Folder dir;
    CMufArchiveFile ar;
    ASSERT_NE(ar.Open((dir / "typed.bin").c_str(), "wb+"), nullptr);
    EXPECT_EQ(ar.Write(uint16_t{258}), 2u);
    EXPECT_EQ(ar.Write(int32_t{1}), 4u);
    ar.WriteString("abc");
    // Write of a text puts out its characters alone, whereas WriteString puts a two-byte count
    // before them.
    EXPECT_EQ(ar.Write("xy"), 2u);
    ar.Close();
    // Numbers go low byte first: 258 is 0x0102 and becomes 02 01, and the int32_t 1 takes four
    // bytes. Then come the count 03 00 with "abc" and the bare "xy". No terminator is stored.
    EXPECT_BYTES(FileBytes(dir / "typed.bin"), (Bytes{0x02, 0x01, 0x01, 0, 0, 0, 0x03, 0, 'a', 'b', 'c', 'x', 'y'}));

    ASSERT_NE(ar.Open((dir / "typed.bin").c_str(), "rb"), nullptr);
    uint16_t w = 0;
    int32_t i = 0;
    char text[8] = {};
    EXPECT_EQ(ar.Read(w), 2u);
    EXPECT_EQ(ar.Read(i), 4u);
    // The result counts the bytes taken from the file: two for the count and three characters. The
    // limit of 7 leaves the last of the 8 bytes free for a terminator.
    EXPECT_EQ(ar.ReadString(text, 7), 5u);
    EXPECT_EQ(w, 258);
    EXPECT_EQ(i, 1);
    EXPECT_STREQ(text, "abc");
    // All bits are set beforehand so that the untouched half shows. The two bytes left, 'x' (0x78)
    // and 'y' (0x79), fill the low half, which gives 0xFFFF7978.
    uint32_t tail = 0xFFFFFFFF;
    EXPECT_EQ(ar.Read(tail), 2u);  // a short read keeps the rest of the variable
    EXPECT_EQ(tail, 0xFFFF7978u);
}

TEST(FileArchive, AppendAndCompactWorkOnTheMemoryBufferNotTheFile) {
    Folder dir;
    CMufArchiveFile ar;
    ASSERT_NE(ar.Open((dir / "mem.bin").c_str(), "wb+"), nullptr);
    EXPECT_EQ(ar.Append(Pattern(3).data(), 3), 3u);
    // m_nLength belongs to the memory buffer, while GetLength asks the file, so the two may differ
    // in a file archive.
    EXPECT_EQ(ar.m_nLength, 3u);
    EXPECT_NE(ar.m_pBuffer, nullptr);
    EXPECT_EQ(ar.GetLength(), 0u);  // the file is untouched
    // Preset to a value other than 0, so that the check below proves ReadableFrom clears the count
    // when it returns null.
    uint32_t n = 99;
    EXPECT_EQ(ar.ReadableFrom(&n), nullptr) << "a file archive's bytes are in the file";
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ar.Compact(), 3u);
}

// ---- copying from another archive ----

TEST(FileArchive, CopyFromMemoryArchiveStartsAtItsBufferAndStopsAtItsData) {
    Folder dir;
    const Bytes data = Pattern(40);
    CMufArchive mem(nullptr, 0, kMufGrowBy);
    mem.Write(data.data(), 40);
    mem.Seek(25, 0);  // the position of the source does not matter
    struct Row {
        uint32_t count;
        // A count above the 40 bytes held is cut to 40. The largest 32-bit value shows that the
        // cut also holds where adding the count to an address or length could overflow.
        size_t written;
    } rows[] = {{10, 10}, {40, 40}, {41, 40}, {0xFFFFFFFFu, 40}, {0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        CMufArchiveFile ar;
        // "wb+" empties the file, so a row does not see the bytes of the row before it.
        ASSERT_NE(ar.Open((dir / "copy.bin").c_str(), "wb+"), nullptr);
        ar.Write(&mem, row.count);
        ar.Close();
        EXPECT_BYTES(FileBytes(dir / "copy.bin"), Bytes(data.begin(), data.begin() + row.written));
    }
    EXPECT_EQ(mem.GetCurrentPos(), 25u);
}

// Opens a new file at path holding data, positioned at its end.
bool OpenHolding(CMufArchiveFile& ar, const std::string& path, const Bytes& data) {
    if (ar.Open(path.c_str(), "wb+") == nullptr) return false;
    // This leaves the position at the end, so a caller that wants to read the data has to seek
    // first.
    ar.Write(data.data(), static_cast<uint32_t>(data.size()));
    return true;
}

TEST(FileArchive, CopyFromFileArchiveGoesInBlocksFromItsPosition) {
    Folder dir;
    const Bytes data = Pattern(200000, 5);
    CMufArchiveFile src;
    ASSERT_TRUE(OpenHolding(src, dir / "src.bin", data));
    for (uint32_t start : {0u, 70000u}) {
        for (uint32_t count : {65536u, 150000u, 300000u}) {
            SCOPED_TRACE(testing::Message() << start << "+" << count);
            // The source is shared by all the rounds and stands at the end of the last copy, so
            // its position is set anew for each one.
            src.Seek(static_cast<int32_t>(start), 0);
            CMufArchiveFile dst;
            ASSERT_NE(dst.Open((dir / "dst.bin").c_str(), "wb+"), nullptr);
            dst.Write(&src, count);
            // From 70000, a count of 150000 would reach 220000. The source ends at 200000, so
            // 130000 bytes arrive and its position stops at 200000.
            const size_t end = std::min<size_t>(data.size(), size_t{start} + count);
            EXPECT_EQ(dst.GetLength(), end - start);
            EXPECT_EQ(src.GetCurrentPos(), end);
            dst.Close();
            // Compared with == inside EXPECT_TRUE, so that a failure does not print hex dumps of
            // up to 200000 bytes.
            EXPECT_TRUE(FileBytes(dir / "dst.bin") == Bytes(data.begin() + start, data.begin() + end));
        }
    }
    src.Write(&src, 10);  // from itself: nothing
    EXPECT_EQ(src.GetLength(), data.size());
}

// ---- SaveToFile ----

TEST(SaveToFile, WritesAllDataAndLeavesThePositionAtTheStart) {
    Folder dir;
    const Bytes data = Pattern(5000);
    CMufArchive mem(nullptr, 0, kMufGrowBy);
    mem.Write(data.data(), 5000);
    // The save must go back to the start by itself: from position 100 it would otherwise write
    // 4900 bytes.
    mem.Seek(100, 0);
    mem.SaveToFile((dir / "saved.bin").c_str());
    EXPECT_BYTES(FileBytes(dir / "saved.bin"), data);
    EXPECT_EQ(mem.GetCurrentPos(), 0u);
    EXPECT_EQ(mem.GetLength(), 5000u);

    // Saving again replaces the file.
    CMufArchive small(nullptr, 0, kMufGrowBy);
    // Three bytes over a file of 5000: if the old file were not emptied first, its tail would
    // still be there.
    small.Write(data.data(), 3);
    small.SaveToFile((dir / "saved.bin").c_str());
    EXPECT_BYTES(FileBytes(dir / "saved.bin"), Bytes(data.begin(), data.begin() + 3));

    CMufArchive empty(nullptr, 0, kMufGrowBy);
    // An archive that holds nothing still creates the file, so afterwards an empty save can be
    // told from a failed one.
    empty.SaveToFile((dir / "empty.bin").c_str());
    EXPECT_TRUE(fs::exists(dir / "empty.bin"));
    EXPECT_EQ(fs::file_size(dir / "empty.bin"), 0u);
}

TEST(SaveToFile, ReaderOverCallersBufferSavesOnlyWhatItHolds) {
    Folder dir;
    Bytes buffer = Pattern(16);
    // The constructor gives the archive a buffer of 16 bytes but the amount of data is set
    // separately below. The vector keeps ownership of the memory, which is why m_bAttached is set.
    CMufArchive reader(buffer.data(), 16, kMufGrowBy);
    reader.m_nLength = 12;
    reader.m_bAttached = 1;
    reader.SaveToFile((dir / "r.bin").c_str());
    EXPECT_BYTES(FileBytes(dir / "r.bin"), Bytes(buffer.begin(), buffer.begin() + 12));

    // A length set past the buffer never makes the save read beyond it.
    reader.m_nLength = 1000;
    reader.SaveToFile((dir / "r.bin").c_str());
    // The length of 1000 is cut to the 16 bytes of the buffer, so the whole buffer is saved.
    EXPECT_BYTES(FileBytes(dir / "r.bin"), buffer);
}

TEST(SaveToFile, UnopenablePathChangesNothing) {
    Folder dir;
    CMufArchive mem(nullptr, 0, kMufGrowBy);
    mem.Write(Pattern(4).data(), 4);
    mem.SaveToFile((dir / "no/such/folder/x.bin").c_str());
    mem.SaveToFile("");
    mem.SaveToFile(nullptr);
    // A successful save would have left the position at 0, so 4 shows that nothing is rewound when
    // the file cannot be opened.
    EXPECT_EQ(mem.GetCurrentPos(), 4u);
    // Missing folders on the way are not created either.
    EXPECT_EQ(dir.Entries(), 0u);
}

TEST(SaveToFile, FileArchiveSavesThroughItsOwnFile) {
    Folder dir;
    const Bytes data = Pattern(70000, 3);
    CMufArchiveFile src;
    ASSERT_TRUE(OpenHolding(src, dir / "src.bin", data));
    // OpenHolding left the source at its end, so the save has to rewind it to get all 70000 bytes.
    // Afterwards it stands at the end again, while a memory archive stands at 0.
    src.SaveToFile((dir / "copy.bin").c_str());
    EXPECT_TRUE(FileBytes(dir / "copy.bin") == data);
    EXPECT_EQ(src.GetCurrentPos(), data.size());  // read to the end
    EXPECT_TRUE(src.IsOpen());
}

// ---- temporary files ----

TEST(TempFile, CreatedEmptyPrivateOpenAndNamedAfterThePrefix) {
    Folder dir;
    // Declared after the folder and so destroyed before it: TMPDIR is restored while the directory
    // still exists.
    TmpDir use(dir.path().c_str());
    TraceCapture capture(2);
    CMufArchiveFile ar;
    ar.CreateTempFile();
    ASSERT_TRUE(ar.IsOpen());
    const std::string name = ar.m_lpszFile;
    // rfind with position 0 can match only at the very start, so this tests for a prefix. The rest
    // of the name varies from call to call.
    EXPECT_EQ(name.rfind(dir.path() + "zelconf_tmp_", 0), 0u) << name;
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "[ZC_APIProxy] CMufArchiveFile::CreateTempFile,szTempFile =" + name);
    EXPECT_EQ(capture.lines()[0].level, 2);

    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // its owner's alone, whatever the umask
    EXPECT_EQ(st.st_size, 0);

    // Open for writing and reading.
    ar.Write(Pattern(6).data(), 6);
    ar.Reset();
    EXPECT_BYTES(ReadBack(ar, 6), Pattern(6));

    // Drops the line from the creation, so that the one counted below comes from Delete.
    capture.Clear();
    ar.Delete();
    EXPECT_FALSE(ar.IsOpen());
    EXPECT_FALSE(fs::exists(name));
    EXPECT_EQ(std::string(ar.m_lpszFile), name);  // the name is kept
    ASSERT_EQ(capture.lines().size(), 1u);
    // The trace text says DeleteTempFile although the method is called Delete. The line is
    // compared in full, so a change to either word shows here.
    EXPECT_EQ(capture.lines()[0].text, "[ZC_APIProxy] CMufArchiveFile::DeleteTempFile,m_lpszFile =" + name);
    EXPECT_EQ(dir.Entries(), 0u);
}

TEST(TempFile, EveryFileGetsItsOwnName) {
    Folder dir;
    TmpDir use(dir.path().c_str());
    std::vector<std::string> names;
    {
        CMufArchiveFile files[8];
        for (CMufArchiveFile& f : files) {
            f.CreateTempFile();
            ASSERT_TRUE(f.IsOpen());
            names.push_back(f.m_lpszFile);
        }
        // All eight are open at the same time, so a name used twice would leave fewer than eight
        // entries.
        EXPECT_EQ(dir.Entries(), 8u);
        for (CMufArchiveFile& f : files) f.Delete();
    }
    std::sort(names.begin(), names.end());
    // unique drops equal neighbours, which is why the names are sorted first. It returns the old
    // end only if no two names are the same.
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(dir.Entries(), 0u);
}

TEST(TempFile, DirectoryIsTmpdirWhenItIsOneElseTmp) {
    Folder dir;
    struct Row {
        const char* what;
        const char* tmpdir;
        std::string expected;
    } rows[] = {
        {"TMPDIR", dir.path().c_str(), dir.path()},
        {"TMPDIR without separator", nullptr, dir.path()},
        {"no TMPDIR", nullptr, "/tmp/"},
        {"empty TMPDIR", "", "/tmp/"},
        {"TMPDIR that does not exist", "/nonexistent/zel/tmp", "/tmp/"},
    };
    const std::string noSlash = dir.path().substr(0, dir.path().size() - 1);
    // The second row was left null because its text is built only now. noSlash lives until the end
    // of the test, as the pointer needs.
    rows[1].tmpdir = noSlash.c_str();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TmpDir use(row.tmpdir);
        char16_t buf[zel::os::kMaxPathUnits];
        const int n = zel::os::GetTempDirectory(buf, zel::os::kMaxPathUnits);
        // The result is the length without the terminator, and the path is expected to end in a
        // separator even when TMPDIR has none.
        EXPECT_EQ(std::u16string(buf, static_cast<size_t>(n > 0 ? n : 0)), U16(row.expected));
        EXPECT_EQ(buf[n], 0);
        // "/tmp/" has 5 characters and needs 6 units, so a buffer of 5 is refused with 0 and not
        // filled with a shortened path.
        EXPECT_EQ(zel::os::GetTempDirectory(buf, static_cast<int>(row.expected.size())), 0);  // no room for the terminator

        CMufArchiveFile ar;
        ar.CreateTempFile();
        ASSERT_TRUE(ar.IsOpen());
        EXPECT_EQ(std::string(ar.m_lpszFile).rfind(row.expected + "zelconf_tmp_", 0), 0u) << ar.m_lpszFile;
        ar.Delete();
    }
}

TEST(TempFile, FailureLeavesTheArchiveClosedAndNothingBehind) {
    Folder dir;
    CMufArchiveFile ar;
    // The archive starts with an open file, so the checks for a closed archive also show that a
    // failed CreateTempFile gives up the file it had.
    ASSERT_NE(ar.Open((dir / "previous.bin").c_str(), "wb+"), nullptr);
    // Directories whose file names would be too long: for the system's name
    // buffer, and (two bytes of UTF-8 per character) for the name the archive keeps.
    std::string ascii = dir.path(), accented = dir.path();
    while (ascii.size() < 250) ascii += std::string(40, 'd') + "/";
    // 110 characters take 220 bytes in UTF-8 but only 110 UTF-16 units. The path therefore fits a
    // buffer counted in units and fails only at the name kept in bytes. As one folder name, 220
    // bytes is still allowed.
    for (int i = 0; i < 110; ++i) accented += "\xc3\xa9";
    accented += "/";
    for (const std::string& deep : {ascii, accented}) {
        SCOPED_TRACE(deep.size());
        fs::create_directories(deep);
        TmpDir use(deep.c_str());
        TraceCapture capture(2);
        ar.CreateTempFile();
        EXPECT_FALSE(ar.IsOpen());
        EXPECT_TRUE(capture.lines().empty());
        // In the accented case the failure may come after the file exists, so it must be removed
        // again.
        EXPECT_TRUE(fs::is_empty(deep));
    }
    {
        // A directory nobody may write to.
        const std::string locked = dir / "locked";
        fs::create_directory(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        TmpDir use(locked.c_str());
        // The locked folder is still a directory, so /tmp does not take its place and the creation
        // has to fail for an ordinary user.
        ar.CreateTempFile();
        if (geteuid() != 0) {
            EXPECT_FALSE(ar.IsOpen());  // root writes anywhere
        }
        // Under root the file was created, and this removes it before the folder is checked. For
        // other users the archive is already closed here.
        ar.Delete();
        EXPECT_TRUE(fs::is_empty(locked));
        fs::permissions(locked, fs::perms::owner_all);
    }
}

TEST(TempFile, LayerCreatesExclusivelyAndCleansUpWhenTheNameDoesNotFit) {
    Folder dir;
    const std::u16string d = U16(dir.path());
    char16_t name[zel::os::kMaxPathUnits];
    // The caller gets the open stream and, in name, the path to remove later. Closing the stream
    // does not remove the file.
    std::FILE* f = zel::os::CreateUniqueTempFile(d.c_str(), u"zelconf_tmp_", name, zel::os::kMaxPathUnits);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(zel::os::RemoveFile(name), 0);
    // The file is already gone, so the second removal reports a failure.
    EXPECT_NE(zel::os::RemoveFile(name), 0);

    // The name does not fit the caller's buffer: no file is left behind.
    char16_t tiny[8];
    EXPECT_EQ(zel::os::CreateUniqueTempFile(d.c_str(), u"zelconf_tmp_", tiny, 8), nullptr);
    // The buffer is left as an empty string, so a caller that ignores the null stream does not
    // find part of a path in it.
    EXPECT_EQ(tiny[0], 0);
    EXPECT_EQ(dir.Entries(), 0u);
    // A prefix may not lead into another folder.
    EXPECT_EQ(zel::os::CreateUniqueTempFile(d.c_str(), u"../x", name, zel::os::kMaxPathUnits), nullptr);
    EXPECT_EQ(zel::os::CreateUniqueTempFile(nullptr, u"zel", name, zel::os::kMaxPathUnits), nullptr);
}

TEST(FileLayer, StreamsAndRemovalByUtf8AndUtf16Name) {
    Folder dir;
    const std::string narrow = dir / "\xc3\xa9t\xc3\xa9.txt";  // "été.txt"
    const std::u16string wide = U16(dir.path()) + u"\u00e9t\u00e9.txt";
    std::FILE* f = zel::os::OpenFile(narrow.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("hi", f);
    std::fclose(f);
    // Written under the UTF-8 name and opened under the UTF-16 one: both must lead to the same
    // bytes on disk.
    f = zel::os::OpenFile(wide.c_str(), u"rb");
    ASSERT_NE(f, nullptr);
    char buf[4] = {};
    EXPECT_EQ(std::fread(buf, 1, 3, f), 2u);
    std::fclose(f);
    EXPECT_STREQ(buf, "hi");
    EXPECT_EQ(zel::os::RemoveFile(wide.c_str()), 0);
    EXPECT_FALSE(fs::exists(narrow));

    EXPECT_EQ(zel::os::OpenFile("", "rb"), nullptr);
    EXPECT_EQ(zel::os::OpenFile(narrow.c_str(), ""), nullptr);
    // A bare nullptr would fit the narrow and the wide overload alike, so the cast chooses the
    // wide one.
    EXPECT_EQ(zel::os::OpenFile(static_cast<const char16_t*>(nullptr), u"rb"), nullptr);
    EXPECT_NE(zel::os::RemoveFile(""), 0);
    EXPECT_NE(zel::os::RemoveFile(narrow.c_str()), 0);
}

// ---- Assign ----

TEST(Assign, TakesOverTheFileAndItsName) {
    Folder dir;
    CMufArchiveFile source, target;
    ASSERT_NE(source.Open((dir / "src.bin").c_str(), "wb+"), nullptr);
    source.Write(Pattern(5).data(), 5);
    ASSERT_NE(target.Open((dir / "old.bin").c_str(), "wb+"), nullptr);
    target.Write(Pattern(3, 9).data(), 3);

    target.Assign(&source);
    EXPECT_FALSE(source.IsOpen());
    EXPECT_TRUE(target.IsOpen());
    EXPECT_STREQ(target.m_lpszFile, (dir / "src.bin").c_str());
    EXPECT_STREQ(source.m_lpszFile, "");  // Delete on the source can no longer remove the file
    // The file the target had before is closed, so its data reached the disk.
    EXPECT_BYTES(FileBytes(dir / "old.bin"), Pattern(3, 9));

    // The open stream itself moves over with its position. A file opened anew would start at 0.
    EXPECT_EQ(target.GetCurrentPos(), 5u);
    target.Write(Pattern(1, 77).data(), 1);
    // The source no longer has a name, so this removes nothing. Had it kept the name, the target's
    // file would vanish here.
    source.Delete();
    EXPECT_TRUE(fs::exists(dir / "src.bin"));
    target.Delete();
    EXPECT_FALSE(fs::exists(dir / "src.bin"));

    target.Assign(&target);  // onto itself: nothing
    target.Assign(nullptr);
}

TEST(Assign, MemoryBufferHasOneOwnerAfterwards) {
    // Both are on the heap so that the source can be destroyed while the target is still in use.
    CMufArchiveFile* source = new CMufArchiveFile;
    CMufArchiveFile* target = new CMufArchiveFile;
    ASSERT_EQ(source->Append(Pattern(5).data(), 5), 5u);
    ASSERT_EQ(target->Append(Pattern(2).data(), 2), 2u);  // released when replaced
    uint8_t* buffer = source->m_pBuffer;
    target->Assign(source);
    // The pointer moves without a copy, so the source must be cleared: two holders would release
    // the same memory.
    EXPECT_EQ(target->m_pBuffer, buffer);
    EXPECT_EQ(target->m_nLength, 5u);
    EXPECT_BYTES(Bytes(target->m_pBuffer, target->m_pBuffer + 5), Pattern(5));
    EXPECT_EQ(source->m_pBuffer, nullptr);
    EXPECT_EQ(source->m_nLength, 0u);
    EXPECT_EQ(source->m_nCapacity, 0u);
    // Each archive releases what it holds: under the sanitizers a double or
    // missing release shows here.
    delete source;
    // The buffer taken over must still work after its former holder is gone.
    EXPECT_EQ(target->Append(Pattern(1).data(), 1), 1u);
    delete target;
}

// ---- slot numbers ----

#if defined(__GNUC__) && !defined(_WIN32)
using zel::test::VtableEntry;

// These numbers are part of the class layout. A virtual method added before WriteString, or two
// swapped in the declaration, would shift them and break callers that go by slot.
TEST(FileArchive, NewOperationsFollowSlotSixteen) {
    // Slot n lies at entry n + 1: the destructor takes two entries under the Itanium ABI.
    EXPECT_EQ(VtableEntry(&CMufArchive::WriteString), 16 + 1);
    EXPECT_EQ(VtableEntry(&CMufArchiveFile::Open), 17 + 1);
    EXPECT_EQ(VtableEntry(&CMufArchiveFile::CreateTempFile), 18 + 1);
    EXPECT_EQ(VtableEntry(&CMufArchiveFile::IsOpen), 19 + 1);
    EXPECT_EQ(VtableEntry(&CMufArchiveFile::Delete), 20 + 1);
    EXPECT_EQ(VtableEntry(&CMufArchiveFile::Assign), 21 + 1);
}
#endif

} // namespace
