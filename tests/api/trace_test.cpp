// The trace layer: level gating, the location prefix, value formatting and the environment.
#include "base/trace.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using zel::test::TraceCapture;

// Shared by the whole file and never reset by CountedValue, so a test sets it to 0 before
// counting.
int g_evaluations = 0;
// Has a visible side effect, which reveals whether a trace argument was evaluated at all.
int CountedValue() {
    ++g_evaluations;
    return 7;
}

// The level is tested before the arguments are evaluated: at level 1 the INFO call leaves the
// counter at 0, and the WARNING call raises it to 1. Trace arguments must therefore not carry work
// the program depends on.
TEST(Trace, MessageAboveLevelIsNeitherComposedNorWritten) {
    TraceCapture capture(1);
    g_evaluations = 0;
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_AS, "Test::Fn", "skipped ", CountedValue());
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(g_evaluations, 0);
    ZC_TRACE(ZC_LEVEL_WARNING, ZC_TAG_AS, "Test::Fn", "written ", CountedValue());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, 1);
    EXPECT_EQ(capture.lines()[0].text, "[ZC_AS] written 7");
    EXPECT_EQ(g_evaluations, 1);
}

// Level -1 lies below even the error level, which makes it the setting for complete silence.
TEST(Trace, NegativeLevelSuppressesErrorsToo) {
    TraceCapture capture(-1);
    ZC_TRACE(ZC_LEVEL_ERROR, ZC_TAG_CD, "Test::Fn", "error");
    EXPECT_TRUE(capture.lines().empty());
}

TEST(Trace, LocationPrefixNamesFileLineAndFunction) {
    TraceCapture capture(3, 1);
    // Has to stay directly above the trace call: the expected number is this line plus one, and
    // anything put between them breaks the test.
    const int line = __LINE__ + 1;
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_PROXY, "CMufArchive::Write", "hello");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text,
              "[trace_test.cpp: " + std::to_string(line) + " CMufArchive::Write ] [ZC_APIProxy] hello");
}

// Guards against values slipping into the wrong overload: the unsigned char must print as 200 and
// not as a character, 4000000000 must not turn negative, and 1 << 40 must keep all its digits as
// 1099511627776.
TEST(Trace, ValuesUseTheirOwnOverloads) {
    TraceCapture capture(3);
    // UTF-16 text that must come out as UTF-8, so each accented letter becomes two bytes, such as
    // c3 a9 for the first.
    const char16_t wide[] = u"d\u00e9j\u00e0";
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_AS, "F", "v=", -5, " ", 4000000000u, " ", static_cast<unsigned char>(200), " ",
             static_cast<short>(-3), " ", static_cast<unsigned long long>(1) << 40, " ", 1.5f, " ", wide);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "[ZC_AS] v=-5 4000000000 200 -3 1099511627776 1.5 d\xc3\xa9j\xc3\xa0");
}

// Ten digits meet a capacity of 8, so the last two are cut, and the 42 that follows finds no room
// and adds nothing.
TEST(Trace, StreamCutsLongTextAtItsCapacity) {
    MC_Text_Stream s(8, 32);
    s.set_phone_term(4);
    s << "0123456789" << 42;
    EXPECT_STREQ(static_cast<char*>(s), "01234567");
}

TEST(Trace, EnvironmentChoosesLevelAndFile) {
    char path[] = "/tmp/zel_trace_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The last argument of 1 overwrites a value inherited from the shell, so the test doesn't
    // depend on its surroundings.
    setenv("ZEL_TRACE_LEVEL", "2", 1);
    setenv("ZEL_TRACE_FILE", path, 1);
    setenv("ZEL_TRACE_FILE_LINE", "0", 1);
    // Variables are set first and then reloaded; the reload is what brings them into the running
    // trace layer.
    mc_trace_reload_config();
    EXPECT_EQ(mc_trace_level(), 2);
    EXPECT_EQ(mc_get_trace_file_line(), 0);
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_CD, "F", "to file");
    ZC_TRACE(ZC_LEVEL_DEBUG, ZC_TAG_CD, "F", "not written");
    setenv("ZEL_TRACE_LEVEL", "nonsense", 1);
    unsetenv("ZEL_TRACE_FILE");
    mc_trace_reload_config();
    EXPECT_EQ(mc_trace_level(), -1);  // unparsable is treated as unset: silent
    // Clears the remaining variables and reloads, so later tests don't inherit this one's
    // settings.
    unsetenv("ZEL_TRACE_LEVEL");
    unsetenv("ZEL_TRACE_FILE_LINE");
    mc_trace_reload_config();
    std::ifstream in(path);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compares the whole file, which also proves that the DEBUG line is absent and that no
    // location prefix was written.
    EXPECT_EQ(all, "[ZC_CD] to file\n");
    std::remove(path);
}

// The separator is added only when missing, so both spellings give the same directory. With the
// variable unset the answer depends on the machine, and only its being non-empty and its final
// slash can be checked.
TEST(Trace, DllDirComesFromEnvironmentWithTrailingSeparator) {
    setenv("ZEL_DLL_DIR", "/opt/zel/lib", 1);
    EXPECT_EQ(std::u16string(mccfg_get_dll_dir_unicode()), u"/opt/zel/lib/");
    setenv("ZEL_DLL_DIR", "/opt/zel/lib/", 1);
    EXPECT_EQ(std::u16string(mccfg_get_dll_dir_unicode()), u"/opt/zel/lib/");
    unsetenv("ZEL_DLL_DIR");
    std::u16string own = mccfg_get_dll_dir_unicode();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.back(), u'/');
}

} // namespace
