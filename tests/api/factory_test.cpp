// Factories, destroyers, the interface classes and the shared library's surface.
#include "api/ascodec.h"
#include "api/codec_factory.h"
#include "tests/support/trace_capture.h"
#if ZEL_HAVE_H264
#include "video/CDecode264.h"
#endif

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using zel::test::TraceCapture;

// One row per type code: the code a created object must report (-1: this
// build has no such family, so the factory returns null) and the trace line
// each factory writes before it creates anything.
struct FactoryRow {
    // Goes unchanged into both factories and also names the generated test case.
    uint32_t code;
    // Codes the factories don't single out are expected to report 0, so a row such as 7 still
    // wants a live object, not null.
    int encoderReports;
    int decoderReports;
    // Null means the factory must write nothing at all for this code.
    const char* encoderTrace;
    const char* decoderTrace;
};

// A -1 row still names its trace line, because the line comes before creation: without x265, code
// 5 writes the SCC line and then yields null. Code 2 is lopsided, with a line from the decoder
// factory but none expected from the encoder factory. A new family needs its row changed here in
// both build variants.
const FactoryRow kFactoryRows[] = {
    {0, 0, 0, nullptr, nullptr},
    {1, 0, 0, nullptr, nullptr},
    {2, 2, 2, nullptr, "[ZC_CD] CAsDataView::InitDecode board"},
#if ZEL_HAVE_H264
    {3, 3, 3, "[ZC_AS] CAsDataView::InitEncode H264", "[ZC_CD] CAsDataView::InitDecode H264"},
#else
    {3, -1, -1, "[ZC_AS] CAsDataView::InitEncode H264", "[ZC_CD] CAsDataView::InitDecode H264"},
#endif
    {4, 0, 0, nullptr, nullptr},
#if ZEL_WITH_X265
    {5, 5, 5, "[ZC_AS] CAsDataView::InitEncode SCC", "[ZC_CD] CAsDataView::InitDecode SCC"},
#else
    // Without x265 (GPL) there is no H.265 encoder; the decoder stays.
    {5, -1, 5, "[ZC_AS] CAsDataView::InitEncode SCC", "[ZC_CD] CAsDataView::InitDecode SCC"},
#endif
    {7, 0, 0, nullptr, nullptr},
    {0xFFFFFFFFu, 0, 0, nullptr, nullptr},
};

// Carries no state; it only ties the row type to the two parameterised tests, so each table row
// runs once per direction.
class FactoryTest : public testing::TestWithParam<FactoryRow> {};

TEST_P(FactoryTest, EncoderFamilyAndTrace) {
    const FactoryRow& row = GetParam();
    // Must exist before the factory is called, since the line under test is written during that
    // call.
    TraceCapture capture(2);
    IEncode* enc = CreateAsEncoder(row.code);
    // The whiteboard bridge's constructor reports a board library that is not
    // installed here; that is the bridge's own report, not the factory's.
    std::vector<TraceCapture::Line> lines;
    // rfind with a start position of 0 can only match at the beginning, so this is a starts-with
    // test and drops just the bridge's lines.
    for (const auto& line : capture.lines())
        if (line.text.rfind("[ZC_APIProxy] CWireEncode::InitBoardCodec", 0) != 0) lines.push_back(line);
    if (row.encoderTrace) {
        // Fatal on purpose: lines[0] below may only be read once the count is known to be 1.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, row.encoderTrace);
        EXPECT_EQ(lines[0].level, 2);
    } else {
        EXPECT_TRUE(lines.empty());
    }
    // The sign is tested before the cast further down, as -1 cast to uint32_t would become
    // 4294967295 and be compared as a real code.
    if (row.encoderReports < 0) {
        EXPECT_EQ(enc, nullptr);
    } else {
        ASSERT_NE(enc, nullptr);
        EXPECT_EQ(enc->GetType(), static_cast<uint32_t>(row.encoderReports));
    }
    // In a -1 row this passes null, which the encoder destroyer accepts without a word.
    DestroyAsEncoder(enc);
}

// Looser than the encoder test: the factory's line must come first, but lines after it are
// allowed, so nothing is filtered here. A row without a trace still demands complete silence.
TEST_P(FactoryTest, DecoderFamilyAndTrace) {
    const FactoryRow& row = GetParam();
    TraceCapture capture(2);
    IDecode* dec = CreateAsDecoder(row.code);
    if (row.decoderTrace) {
        ASSERT_GE(capture.lines().size(), 1u);
        EXPECT_EQ(capture.lines()[0].text, row.decoderTrace);
    } else {
        EXPECT_TRUE(capture.lines().empty());
    }
    if (row.decoderReports < 0) {
        EXPECT_EQ(dec, nullptr);
    } else {
        // Fatal, because the next line dereferences the pointer.
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(dec->GetType(), static_cast<uint32_t>(row.decoderReports));
    }
    // A null decoder makes the destroyer write a line of its own. Coming after the checks on the
    // capture, it can't upset them.
    DestroyAsDecoder(dec);
}

// The table is read when the suite is registered, so adding a row is enough to get both tests for
// it.
INSTANTIATE_TEST_SUITE_P(AllCodes, FactoryTest, testing::ValuesIn(kFactoryRows),
                         [](const testing::TestParamInfo<FactoryRow>& row) {
                             // Test names must be unique and made of letters, digits and
                             // underscores. The decimal code meets that as long as no code appears
                             // twice; the last row becomes code_4294967295.
                             return "code_" + std::to_string(row.param.code);
                         });

// One capture serves both calls: it is checked empty after the encoder call, so the single line
// counted afterwards must come from the decoder call.
TEST(Destroy, NullEncoderIsSilentNullDecoderIsTraced) {
    TraceCapture capture(2);
    DestroyAsEncoder(nullptr);
    EXPECT_TRUE(capture.lines().empty());
    DestroyAsDecoder(nullptr);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "[ZC_APIProxy] DestroyAsDecoder pDecoder is NULL");
}

// A decoder of no family of ours, claiming a type code.
class ForeignDecoder : public IDecode {
public:
    // Sets the code the destroyer goes by, while the object's real class belongs to no family. The
    // flag is borrowed and has to outlive the object, because the destructor writes through it.
    explicit ForeignDecoder(uint32_t type, bool* destroyed) : destroyed_(destroyed) { m_nType = type; }
    // The base destructor is virtual, so a delete through IDecode* also ends here and sets the
    // flag.
    ~ForeignDecoder() override { *destroyed_ = true; }

private:
    bool* destroyed_;
};

// The encoder counterpart, with the same borrowed flag and the same rule about its lifetime.
class ForeignEncoder : public IEncode {
public:
    explicit ForeignEncoder(uint32_t type, bool* destroyed) : destroyed_(destroyed) { m_nType = type; }
    ~ForeignEncoder() override { *destroyed_ = true; }

private:
    bool* destroyed_;
};

// What happens to a foreign decoder depends on the code it claims. For 2, 0 and the unknown 9 the
// destroyer writes one error line and deletes it; for 3 and 5 it does neither, and ownership stays
// with the caller.
TEST(Destroy, ForeignDecoderIsTracedAndDestroyedForBoardAndClassicCodes) {
    struct Row {
        uint32_t type;
        const char* trace;
        bool destroyed;
    } rows[] = {
        {2, "[ZC_APIProxy] DestroyAsDecoder CDC_VER_BOARD nType is error", true},
        {0, "[ZC_APIProxy] DestroyAsDecoder default nType is error", true},
        {9, "[ZC_APIProxy] DestroyAsDecoder default nType is error", true},
        {3, nullptr, false},
        {5, nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        TraceCapture capture(2);
        bool destroyed = false;
        // Allocated with new because the destroyer may delete it.
        auto* dec = new ForeignDecoder(row.type, &destroyed);
        DestroyAsDecoder(dec);
        // Read before the delete in the branch below, which would set the flag itself and hide
        // what the destroyer did.
        EXPECT_EQ(destroyed, row.destroyed);
        if (row.trace) {
            ASSERT_EQ(capture.lines().size(), 1u);
            EXPECT_EQ(capture.lines()[0].text, row.trace);
        } else {
            EXPECT_TRUE(capture.lines().empty());
            // Only the rows without a trace leave the object alive, so only they release it here.
            // A row that pairs a null trace with destroyed = true would delete twice.
            delete dec;
        }
    }
}

// Encoders differ from decoders here: a foreign encoder is neither reported nor deleted for any of
// the four codes, including 0 and 2, where a foreign decoder would be destroyed.
TEST(Destroy, ForeignEncoderIsLeftAliveAndNothingIsWritten) {
    for (uint32_t type : {0u, 2u, 3u, 5u}) {
        // Level 3 lets debug lines through as well, so an empty capture rules those out too.
        TraceCapture capture(3);
        bool destroyed = false;
        auto* enc = new ForeignEncoder(type, &destroyed);
        DestroyAsEncoder(enc);
        EXPECT_FALSE(destroyed);
        EXPECT_TRUE(capture.lines().empty());
        delete enc;
    }
}

// The H.265 objects pass their own family's check and no other's, both ways,
// and a created H.265 object goes back through its destroyer.
TEST(Destroy, FamilyChecksOfTheH265Objects) {
    IDecode* sccDec = CreateAsDecoder(CDC_VER_SCC);
    IDecode* classicDec = CreateAsDecoder(CDC_VER_CLASSIC);
    // Both pointers are needed by the checks that follow, so a missing object ends the test here.
    ASSERT_TRUE(sccDec && classicDec);
    EXPECT_TRUE(zel::IsDecoderOfFamily(sccDec, CDC_VER_SCC));
    EXPECT_FALSE(zel::IsDecoderOfFamily(sccDec, CDC_VER_CLASSIC));
    EXPECT_FALSE(zel::IsDecoderOfFamily(sccDec, CDC_VER_H264));
    // The reverse direction: a check that accepted every decoder would pass the first expectation
    // but fail this one.
    EXPECT_FALSE(zel::IsDecoderOfFamily(classicDec, CDC_VER_SCC));
    IEncode* sccEnc = CreateAsEncoder(CDC_VER_SCC);
    IEncode* classicEnc = CreateAsEncoder(CDC_VER_CLASSIC);
#if ZEL_WITH_X265
    ASSERT_TRUE(sccEnc && classicEnc);
    EXPECT_TRUE(zel::IsEncoderOfFamily(sccEnc, CDC_VER_SCC));
    EXPECT_FALSE(zel::IsEncoderOfFamily(sccEnc, CDC_VER_CLASSIC));
    EXPECT_FALSE(zel::IsEncoderOfFamily(sccEnc, CDC_VER_H264));
    EXPECT_FALSE(zel::IsEncoderOfFamily(classicEnc, CDC_VER_SCC));
#else
    // In a build without x265 there is no H.265 encoder to examine, so only the classic encoder
    // can be held against the SCC family.
    EXPECT_EQ(sccEnc, nullptr);
    EXPECT_FALSE(zel::IsEncoderOfFamily(classicEnc, CDC_VER_SCC));
#endif
    // May be null in a build without x265, which the destroyer takes quietly.
    DestroyAsEncoder(sccEnc);
    DestroyAsEncoder(classicEnc);
    DestroyAsDecoder(sccDec);
    DestroyAsDecoder(classicDec);
}

#if ZEL_HAVE_H264
// The H.264 objects pass their own family's check and no other's, both ways.
TEST(Destroy, FamilyChecksOfTheH264Objects) {
    // The family check is tried with an object of each family against its own code and a foreign
    // one, since the destroyers must not treat an object as a class it isn't.
    IEncode* h264Enc = CreateAsEncoder(CDC_VER_H264);
    IEncode* classicEnc = CreateAsEncoder(CDC_VER_CLASSIC);
    IDecode* h264Dec = CreateAsDecoder(CDC_VER_H264);
    IDecode* classicDec = CreateAsDecoder(CDC_VER_CLASSIC);
    ASSERT_TRUE(h264Enc && classicEnc && h264Dec && classicDec);
    EXPECT_TRUE(zel::IsEncoderOfFamily(h264Enc, CDC_VER_H264));
    EXPECT_FALSE(zel::IsEncoderOfFamily(h264Enc, CDC_VER_CLASSIC));
    EXPECT_FALSE(zel::IsEncoderOfFamily(h264Enc, CDC_VER_BOARD));
    EXPECT_FALSE(zel::IsEncoderOfFamily(classicEnc, CDC_VER_H264));
    EXPECT_TRUE(zel::IsDecoderOfFamily(h264Dec, CDC_VER_H264));
    EXPECT_FALSE(zel::IsDecoderOfFamily(h264Dec, CDC_VER_CLASSIC));
    EXPECT_FALSE(zel::IsDecoderOfFamily(classicDec, CDC_VER_H264));
    DestroyAsEncoder(h264Enc);
    DestroyAsEncoder(classicEnc);
    DestroyAsDecoder(h264Dec);
    DestroyAsDecoder(classicDec);
}

// An H.264 decoder claiming the classic code is not of that family: traced,
// and destroyed all the same.
class MislabelledH264Decoder : public CDecode264 {
public:
    // The base constructor has already run, so this assignment is the last word on the code: the
    // object stays a CDecode264 but claims to be classic.
    explicit MislabelledH264Decoder(bool* destroyed) : destroyed_(destroyed) { m_nType = CDC_VER_CLASSIC; }
    ~MislabelledH264Decoder() override { *destroyed_ = true; }

private:
    bool* destroyed_;
};

TEST(Destroy, H264DecoderUnderAnotherCodeIsTracedAndDestroyed) {
    bool destroyed = false;
    // Built before the capture starts, so whatever the real decoder's constructor writes stays out
    // of it.
    auto* dec = new MislabelledH264Decoder(&destroyed);
    TraceCapture capture(2);
    DestroyAsDecoder(dec);
    EXPECT_TRUE(destroyed);
    // Looks for the line anywhere instead of counting lines, leaving room for others written while
    // a real decoder is torn down.
    EXPECT_TRUE(capture.Contains("[ZC_APIProxy] DestroyAsDecoder default nType is error"));
}
#endif

// Copying through the interface slices the object: the code travels along, the concrete class does
// not.
TEST(Interface, CopyTakesTheTypeCodeOnly) {
    // Declared first so that it is destroyed last; the foreign objects below all write to it when
    // they leave scope.
    bool destroyed = false;
    ForeignDecoder concrete(5, &destroyed);
    IDecode copy(concrete);
    EXPECT_EQ(copy.GetType(), 5u);
    EXPECT_EQ(copy.IsInitialized(), 0);  // the interface's own operations, not the concrete ones
    ForeignDecoder other(2, &destroyed);
    // Assignment replaces the code 5 taken by the copy with 2, and must return the left-hand
    // object itself.
    IDecode& assigned = (copy = other);
    EXPECT_EQ(&assigned, &copy);
    EXPECT_EQ(copy.GetType(), 2u);

    ForeignEncoder enc(3, &destroyed);
    IEncode encCopy(enc);
    EXPECT_EQ(encCopy.GetType(), 3u);
    // Starts at 99 so that the 0 expected below proves the call cleared it, even though the call
    // is refused.
    uint32_t size = 99;
    EXPECT_EQ(encCopy.EncodeData(nullptr, 0, nullptr, &size, nullptr, nullptr, 80), CDC_ERR_PARAM);
    EXPECT_EQ(size, 0u);
}

// ---- the shared library as a host sees it ----

std::string RunCommand(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    // Not terminated by fread, which is why each append passes the byte count; a count of 0 ends
    // the loop.
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
    pclose(p);
    return out;
}

// Sorts the library's defined dynamic symbols into class symbols and plain names. If nm yields
// nothing, the check for unexpected names has nothing to reject, and the check for missing names
// is the one that fails.
TEST(SharedLibrary, ExportsExactlyThePublicSurface) {
    std::istringstream nm(RunCommand(std::string("nm -D --defined-only ") + ZEL_SHARED_LIBRARY_PATH));
    std::set<std::string> plain;
    std::string line;
    size_t classSymbols = 0;
    while (std::getline(nm, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        // A line of nm output reads address, kind, name. One with fewer fields leaves the name
        // empty and is skipped.
        fields >> address >> kind >> name;
        if (name.empty()) continue;
        bool ofInterface = false;
        // Mangled names carry the class name's length, hence the 7. With the prefixes for members,
        // const members, vtable, type info and type name, a vtable appears as _ZTV7IEncode.
        for (const char* cls : {"7IEncode", "7IDecode"})
            for (const char* prefix : {"_ZN", "_ZNK", "_ZTV", "_ZTI", "_ZTS"})
                if (name.rfind(std::string(prefix) + cls, 0) == 0) ofInterface = true;
        if (ofInterface) {
            ++classSymbols;
            continue;
        }
        plain.insert(name);
    }
    // Wider than the required list below: the two colour conversion functions may be exported but
    // needn't be.
    std::set<std::string> allowed = {"CreateAsEncoder", "CreateAsDecoder", "DestroyAsEncoder", "DestroyAsDecoder",
                                     "GetAsCodecVersion", "zel_colorspace_convert_to_i420", "colorspace_convert_from_i420"};
    for (const std::string& name : plain) EXPECT_TRUE(allowed.count(name)) << "unexpected export " << name;
    for (const char* f : {"CreateAsEncoder", "CreateAsDecoder", "DestroyAsEncoder", "DestroyAsDecoder", "GetAsCodecVersion"})
        EXPECT_TRUE(plain.count(f)) << "missing export " << f;
    EXPECT_GE(classSymbols, 10u);  // constructors, destructors, operations, vtables and type info
}

// The variables are set on the command line, so they reach the child process and leave this one
// alone. Each call starts a new process and so loads the library afresh. Level and path go to the
// shell unquoted and must not contain spaces.
std::string RunHost(const char* level, const std::string& traceFile) {
    std::string cmd = "ZEL_TRACE_FILE=" + traceFile + " ZEL_TRACE_LEVEL=" + level + " " + ZEL_HOST_CHECK_PATH;
    return RunCommand(cmd);
}

// Reads the whole file; one that can't be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SharedLibrary, BannerIsWrittenOnceAtDebugLevelOnly) {
    // A writable array, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/zel_banner_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the name is wanted; the host process opens the file itself.
    close(fd);

    std::string out = RunHost("3", path);
    // Shows that the host ran and printed its first row, so a problem with the trace isn't
    // mistaken for a host that never started.
    EXPECT_NE(out.find("type 0:"), std::string::npos) << out;
    std::string trace = ReadFile(path);
    const std::string banner = "[ZC_AS] zel_conf_screencodec.dll attach, Version: 2.0.0.0, Build Time: ";
    // The banner must be the very first text in the file. The check is fatal because substr below
    // would throw on a line shorter than the banner.
    ASSERT_EQ(trace.rfind(banner, 0), 0u) << trace;
    std::string first = trace.substr(0, trace.find('\n'));
    // "Mmm dd yyyy, hh:mm:ss" after the fixed text.
    std::string stamp = first.substr(banner.size());
    // Only the shape is compared, as the stamp changes with each build: 11 characters of date, 2
    // of separator and 8 of time, 21 together.
    EXPECT_EQ(stamp.size(), std::string("Nov 15 2019, 12:34:56").size()) << stamp;
    EXPECT_EQ(stamp.substr(11, 2), ", ");
    size_t banners = 0;
    // Searching again from at + 1 steps past the match just found, so each occurrence is counted
    // once.
    for (size_t at = trace.find("attach, Version"); at != std::string::npos; at = trace.find("attach, Version", at + 1))
        ++banners;
    EXPECT_EQ(banners, 1u);

    std::remove(path);
    fd = mkstemp(path);
    close(fd);
    RunHost("2", path);
    EXPECT_EQ(ReadFile(path).find("attach"), std::string::npos);
    std::remove(path);
}

} // namespace
