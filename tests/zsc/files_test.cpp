// Staged output (nothing visible until complete), folder listing order, and the moves file of encode.
#include "tools/zsc/files.h"
#include "tools/zsc/transcode.h"

#include "tests/support/scratch.h"
#include "tests/zsc/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace zsc {
namespace {

TEST(Files, NaturalOrderComparesDigitRunsByValue) {
    std::vector<std::string> names = {"f10.png", "f2.png", "f1.png", "f02.png", "a.png", "f1a.png", "F3.png"};
    std::sort(names.begin(), names.end(), NaturalLess);
    EXPECT_EQ(names, (std::vector<std::string>{"F3.png", "a.png", "f1.png", "f1a.png", "f2.png", "f02.png", "f10.png"}));
    EXPECT_FALSE(NaturalLess("x", "x"));
}

TEST(Files, StagedFileAppearsOnlyOnCommit) {
    zel::test::ScratchFolder dir("zsc_files_");
    const std::string path = dir / "out.bin";
    {
        StagedFile f;
        ASSERT_TRUE(f.Open(path).ok());
        std::fputs("abc", f.file());
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_EQ(dir.Entries(), 0u) << "dropped file left something";
    StagedFile f;
    ASSERT_TRUE(f.Open(path).ok());
    std::fputs("abc", f.file());
    ASSERT_TRUE(f.Commit().ok());
    EXPECT_EQ(test::ReadFile(path), "abc");
    EXPECT_EQ(dir.Entries(), 1u);
}

TEST(Files, StagedDirMovesEverythingInOnCommitAndNothingOtherwise) {
    zel::test::ScratchFolder dir("zsc_files_");
    {
        StagedDir d;
        ASSERT_TRUE(d.Open(dir / "out").ok());
        test::WriteFile(d.PathFor("a.txt"), "1");
    }
    EXPECT_EQ(dir.Entries(), 0u);
    StagedDir d;
    ASSERT_TRUE(d.Open(dir / "out/").ok());
    test::WriteFile(d.PathFor("a.txt"), "1");
    test::WriteFile(d.PathFor("b.txt"), "2");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    ASSERT_TRUE(d.Commit().ok());
    EXPECT_EQ(test::ReadFile(dir / "out/a.txt"), "1");
    EXPECT_EQ(test::ReadFile(dir / "out/b.txt"), "2");
    EXPECT_EQ(dir.Entries(), 1u) << "staging folder left behind";
    // A file in the way of the folder is an error, not something to replace.
    test::WriteFile(dir / "plain", "x");
    StagedDir e;
    EXPECT_FALSE(e.Open(dir / "plain").ok());
}

TEST(Files, ListPngsTakesOnlyPngsInNaturalOrder) {
    zel::test::ScratchFolder dir("zsc_files_");
    for (const char* n : {"s10.png", "s9.PNG", "notes.txt", "s1.png"}) test::WriteFile(dir / n, "");
    std::filesystem::create_directory(dir / "sub.png");
    std::vector<std::string> paths;
    ASSERT_TRUE(ListPngs(dir.path(), &paths).ok());
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(std::filesystem::path(paths[0]).filename(), "s1.png");
    EXPECT_EQ(std::filesystem::path(paths[1]).filename(), "s9.PNG");
    EXPECT_EQ(std::filesystem::path(paths[2]).filename(), "s10.png");
    std::filesystem::remove_all(dir / "sub.png");
    for (const char* n : {"s10.png", "s9.PNG", "s1.png"}) std::filesystem::remove(dir / n);
    EXPECT_FALSE(ListPngs(dir.path(), &paths).ok()) << "a folder without PNGs is an error";
}

TEST(MovesFile, ParsesMovesAndComments) {
    zel::test::ScratchFolder dir("zsc_moves_");
    test::WriteFile(dir / "m.txt", "# frame l t w h sl st\n3 100 50 200 80 100 90\n\n  5 0 0 32 32 -4 8  # drag\n");
    std::map<uint32_t, Move> moves;
    const Status st = ReadMoves(dir / "m.txt", 6, &moves);
    ASSERT_TRUE(st.ok()) << st.message();
    ASSERT_EQ(moves.size(), 2u);
    const Move& m = moves.at(3);
    EXPECT_EQ(std::vector<int>({m.left, m.top, m.width, m.height, m.srcLeft, m.srcTop}),
              std::vector<int>({100, 50, 200, 80, 100, 90}));
    EXPECT_EQ(moves.at(5).srcLeft, -4);
}

TEST(MovesFile, BadLinesNameTheLine) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"1 2 3 4 5 6\n", ":1: expected FRAME"},
        {"\n1 2 3 4 5 6 7 8\n", ":2: expected FRAME"},
        {"1 a 3 4 5 6 7\n", ":1: expected FRAME"},
        {"9 0 0 1 1 0 0\n", ":1: frame 9 is not one of the 6"},
        {"-1 0 0 1 1 0 0\n", ":1: frame -1"},
        {"1 0 0 0 1 0 0\n", "width and height must be positive"},
        {"1 0 0 40000 1 0 0\n", "16 bits"},
        {"1 0 0 1 1 0 0\n1 0 0 1 1 0 0\n", ":2: a second move for frame 1"},
    };
    zel::test::ScratchFolder dir("zsc_moves_");
    for (const auto& c : cases) {
        test::WriteFile(dir / "m.txt", c.text);
        std::map<uint32_t, Move> moves;
        const Status st = ReadMoves(dir / "m.txt", 6, &moves);
        EXPECT_FALSE(st.ok()) << c.text;
        EXPECT_NE(st.message().find(c.message), std::string::npos) << st.message();
    }
    std::map<uint32_t, Move> moves;
    EXPECT_FALSE(ReadMoves(dir / "absent.txt", 6, &moves).ok());
}

} // namespace
} // namespace zsc
