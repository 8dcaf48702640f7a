// Writes the stored streams of tests/h265/data when ZEL_H265_FIXTURE_DIR names a folder (after a change to the encoder layer).
#include "tests/h265/fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The streams are rewritten only on request: without the variable the test skips, so an ordinary
// run leaves the stored files alone.
TEST(Fixtures, WrittenWhenAsked) {
#if ZEL_WITH_X265
    const char* dir = std::getenv("ZEL_H265_FIXTURE_DIR");
    if (dir == nullptr) GTEST_SKIP() << "ZEL_H265_FIXTURE_DIR is not set";
    for (const auto& f : zel::test::kFixtureStreams) {
        H265E_CREATE_PARAM p = zel::test::CreateRecord(f.width, f.height);
        H265E_HANDLE enc = H265E_Create(&p);
        ASSERT_NE(enc, nullptr);
        H265E_CONTROL_PARAM c = zel::test::ControlRecord(f.width, f.height);
        ASSERT_EQ(H265E_Control(enc, H265E_CTRL_SET_PARAM, &c, nullptr), H265E_OK);
        zel::test::AccessUnits units;
        for (int i = 0; i < f.frames; ++i) {
            zel::test::I420 pic = zel::test::FixturePicture(f, i);
            H265E_INPUT in{};
            in.eInputFormat = 1;
            in.iStride[0] = f.width;
            // FixturePicture returns planes without row padding, so each chroma row is half a luma
            // row: 676 bytes for the 1352-wide stream.
            in.iStride[1] = in.iStride[2] = f.width / 2;
            in.pucPlane[0] = pic.y();
            in.pucPlane[1] = pic.u();
            in.pucPlane[2] = pic.v();
            in.iPlayerWindowsIdx[0] = -1;
            H265E_OUTPUT out{};
            ASSERT_EQ(H265E_Process(enc, &in, &out), H265E_OK);
            // A picture without bytes would be stored as a unit of length 0, so each picture has
            // to yield output.
            ASSERT_GT(out.uiStreamLen, 0u);
            // The bytes are copied, so `units` holds whatever becomes of the encoder's buffer at
            // the next picture or at H265E_Delete.
            units.emplace_back(out.pucStream, out.pucStream + out.uiStreamLen);
        }
        H265E_Delete(enc);
        ASSERT_TRUE(zel::test::WriteUnits(std::string(dir) + "/" + f.name, units)) << f.name;
    }
#else
    GTEST_SKIP() << "this build has no encoder";
#endif
}

} // namespace
