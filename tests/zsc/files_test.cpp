// Staged output (whole or nothing, with the final names in messages), folder listing order, and the moves file of encode.
#include "tools/zsc/files.h"
#include "tools/zsc/transcode.h"

#include "tests/support/scratch.h"
#include "tests/zsc/support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

namespace zsc {
namespace {

// Checks in real scratch folders that staged output stays invisible under its final name until
// Commit, and that a staged object destroyed without one leaves nothing behind. The folder tests
// fill a StagedDir through Put and afterwards compare the disk with Contents, so a forgotten
// staging folder or a half-done merge shows up as a difference between two maps. The remaining
// tests cover the natural order of names, the PNG listing that uses the same order, and the parser
// of move lines.
TEST(Files, NaturalOrderComparesDigitRunsByValue) {
    std::vector<std::string> names = {"f10.png", "f2.png", "f1.png", "f02.png", "a.png", "f1a.png", "F3.png"};
    std::sort(names.begin(), names.end(), NaturalLess);
    // Upper case sorts before lower case, and f1.png before f1a.png because '.' is below 'a'. f2
    // and f02 have the same value, so the shorter spelling goes first; 10 is more than 2, so f10
    // is last.
    EXPECT_EQ(names, (std::vector<std::string>{"F3.png", "a.png", "f1.png", "f1a.png", "f2.png", "f02.png", "f10.png"}));
    // std::sort needs a strict order: a name must not be less than itself.
    EXPECT_FALSE(NaturalLess("x", "x"));
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Writes a whole staged file of the folder.
Status Put(StagedDir* d, const std::string& name, const std::string& text) {
    OutFile f;
    Status st = d->Create(name, &f);
    if (!st) return st;
    f.Write(text.data(), text.size());
    // The result of Write is not looked at here, because a failed write comes back from Close.
    // Returning the status of Close therefore covers both.
    return f.Close();
}

// Names and contents of the regular files in a folder, hidden ones included.
std::map<std::string, std::string> Contents(const std::string& dir) {
    std::map<std::string, std::string> out;
    // The iterator gives entries in no fixed order; the map sorts them by name so that whole
    // folders can be compared. Subfolders are not entered and only leave a marker.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out[e.path().filename().string()] = e.is_directory() ? "<folder>" : test::ReadFile(e.path().string());
    return out;
}

TEST(Files, StagedFileAppearsOnlyOnCommit) {
    zel::test::ScratchFolder dir("zsc_files_");
    const std::string path = dir / "out.bin";
    {
        // The inner scope ends without a Commit, so the destructor has to remove whatever was
        // staged.
        StagedFile f;
        ASSERT_TRUE(f.Open(path).ok());
        f.out().Write("abc", 3);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_EQ(dir.Entries(), 0u) << "dropped file left something";
    StagedFile f;
    ASSERT_TRUE(f.Open(path).ok());
    f.out().Write("abc", 3);
    ASSERT_TRUE(f.Commit().ok());
    EXPECT_EQ(test::ReadFile(path), "abc");
    EXPECT_EQ(dir.Entries(), 1u);
}

// Every command refuses a path whose parent is missing, and a folder where a file is to go.
TEST(Files, MissingParentsAreRefusedAndNothingIsCreated) {
    zel::test::ScratchFolder dir("zsc_files_");
    StagedFile f;
    // The refusal comes at Open, before any data is produced, and repeats the full path as it was
    // given, not just the missing part.
    Status st = f.Open(dir / "a/b/out.zsc");
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(Contains(st.message(), dir / "a/b/out.zsc") && Contains(st.message(), "does not exist")) << st.message();
    StagedDir d;
    st = d.Open(dir / "a/b/frames");
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(Contains(st.message(), dir / "a/b/frames") && Contains(st.message(), "does not exist")) << st.message();
    EXPECT_EQ(dir.Entries(), 0u) << "a parent was created";
    std::filesystem::create_directory(dir / "taken");
    // The same objects are opened again after a failed Open, so a refusal must leave them usable.
    st = f.Open(dir / "taken");
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(Contains(st.message(), "is a folder")) << st.message();
    test::WriteFile(dir / "plain", "x");
    st = d.Open(dir / "plain");
    EXPECT_FALSE(st.ok()) << "a file in the way of the folder is an error, not something to replace";
    // Here the parent exists but is a regular file, which gets its own message instead of the one
    // about a missing folder.
    st = d.Open(dir / "plain/sub");
    EXPECT_FALSE(st.ok());
    EXPECT_TRUE(Contains(st.message(), "is not a folder")) << st.message();
    // Both obstacles are as they were, and no temporary entry was left beside them.
    EXPECT_EQ(Contents(dir.path()), (std::map<std::string, std::string>{{"plain", "x"}, {"taken", "<folder>"}}));
}

// A write that the system refuses is reported with its reason, under the name the user gave.
TEST(Files, WriteFailuresNameTheFileAndTheReason) {
    OutFile f;
    // On Linux every write to /dev/full fails with ENOSPC. The second argument is the name for
    // messages, so the device path must not show in the error.
    ASSERT_TRUE(f.Open("/dev/full", "out/frame_00000.png").ok());
    const std::string block(1 << 16, 'x');
    f.Write(block.data(), block.size());
    const Status st = f.Close();
    EXPECT_FALSE(st.ok());
    // The expected text takes its reason from strerror too, so it holds in other locales.
    EXPECT_EQ(st.message(), "out/frame_00000.png: cannot write: " + std::string(std::strerror(ENOSPC)));
}

TEST(Files, ANewStagedDirAppearsInOneStepOrNotAtAll) {
    zel::test::ScratchFolder dir("zsc_files_");
    {
        StagedDir d;
        ASSERT_TRUE(d.Open(dir / "out").ok());
        ASSERT_TRUE(Put(&d, "a.txt", "1").ok());
    }
    EXPECT_EQ(dir.Entries(), 0u);
    StagedDir d;
    // The trailing slash must not change the target: the commit still has to produce dir/out.
    ASSERT_TRUE(d.Open(dir / "out/").ok());
    ASSERT_TRUE(Put(&d, "a.txt", "1").ok());
    ASSERT_TRUE(Put(&d, "b.txt", "2").ok());
    // Both files are written and closed by now, yet the folder must not exist before the commit.
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    ASSERT_TRUE(d.Commit().ok());
    EXPECT_EQ(Contents(dir / "out"), (std::map<std::string, std::string>{{"a.txt", "1"}, {"b.txt", "2"}}));
    EXPECT_EQ(dir.Entries(), 1u) << "staging folder left behind";
}

// Into an existing folder: same names replaced, others kept, and the staging folder gone.
TEST(Files, AStagedDirMergesIntoAnExistingFolder) {
    zel::test::ScratchFolder dir("zsc_files_");
    std::filesystem::create_directory(dir / "out");
    test::WriteFile(dir / "out/a.txt", "old a");
    test::WriteFile(dir / "out/notes", "mine");
    StagedDir d;
    ASSERT_TRUE(d.Open(dir / "out").ok());
    ASSERT_TRUE(Put(&d, "a.txt", "1").ok());
    ASSERT_TRUE(Put(&d, "b.txt", "2").ok());
    EXPECT_EQ(test::ReadFile(dir / "out/a.txt"), "old a") << "replaced before the commit";
    ASSERT_TRUE(d.Commit().ok());
    // Contents lists hidden entries as well, so this comparison would also show a staging folder
    // left inside out.
    EXPECT_EQ(Contents(dir / "out"),
              (std::map<std::string, std::string>{{"a.txt", "1"}, {"b.txt", "2"}, {"notes", "mine"}}));
}

// A folder named like one of the outputs refuses the whole commit before anything moves.
TEST(Files, AFolderInTheWayRefusesTheWholeCommit) {
    zel::test::ScratchFolder dir("zsc_files_");
    // This makes out and, inside it, a folder called c.txt that collides with a staged file.
    std::filesystem::create_directories(dir / "out/c.txt");
    test::WriteFile(dir / "out/a.txt", "old a");
    StagedDir d;
    ASSERT_TRUE(d.Open(dir / "out").ok());
    // The collision is third in name order. A commit that checked each name only when moving it
    // would already have replaced a.txt and added b.txt.
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) ASSERT_TRUE(Put(&d, name, name).ok());
    const Status st = d.Commit();
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(st.message(), (dir / "out/c.txt") + ": a folder of that name is in the way; nothing was written");
    EXPECT_EQ(Contents(dir / "out"), (std::map<std::string, std::string>{{"a.txt", "old a"}, {"c.txt", "<folder>"}}));
}

// A move that fails midway puts back every file already moved in or replaced.
TEST(Files, AFailedMoveUndoesTheMovesBeforeIt) {
    zel::test::ScratchFolder dir("zsc_files_");
    std::filesystem::create_directory(dir / "out");
    test::WriteFile(dir / "out/a.txt", "old a");
    // With a.txt and c.txt present and b.txt new, the undo has to restore old files and also
    // delete an added one.
    test::WriteFile(dir / "out/c.txt", "old c");
    StagedDir d;
    ASSERT_TRUE(d.Open(dir / "out").ok());
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) ASSERT_TRUE(Put(&d, name, name).ok());
    // The staged c.txt vanishes: its move fails after a.txt and b.txt are in.
    const std::string staged = dir / ("out/.zsc.partial-" + std::to_string(::getpid()));
    // remove returns false when nothing was there, so a wrong staging name stops the test here and
    // not later with a confusing result.
    ASSERT_TRUE(std::filesystem::remove(staged + "/c.txt")) << staged;
    const Status st = d.Commit();
    EXPECT_FALSE(st.ok());
    EXPECT_EQ(st.message(), (dir / "out/c.txt") + ": cannot move into place: " + std::strerror(ENOENT) +
                                "; nothing was written");
    EXPECT_EQ(Contents(dir / "out"), (std::map<std::string, std::string>{{"a.txt", "old a"}, {"c.txt", "old c"}}));
}

TEST(Files, ListPngsTakesOnlyPngsInNaturalOrder) {
    zel::test::ScratchFolder dir("zsc_files_");
    // The files are empty, so the listing must go by name alone. They are created out of order,
    // and one has an upper-case extension, which still counts.
    for (const char* n : {"s10.png", "s9.PNG", "notes.txt", "s1.png"}) test::WriteFile(dir / n, "");
    // A folder is not a picture, even when its name ends in .png.
    std::filesystem::create_directory(dir / "sub.png");
    std::vector<std::string> paths;
    ASSERT_TRUE(ListPngs(dir.path(), &paths).ok());
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(std::filesystem::path(paths[0]).filename(), "s1.png");
    EXPECT_EQ(std::filesystem::path(paths[1]).filename(), "s9.PNG");
    EXPECT_EQ(std::filesystem::path(paths[2]).filename(), "s10.png");
    std::filesystem::remove_all(dir / "sub.png");
    for (const char* n : {"s10.png", "s9.PNG", "s1.png"}) std::filesystem::remove(dir / n);
    // notes.txt is still there, so the error is about missing PNGs and not about an empty folder.
    EXPECT_FALSE(ListPngs(dir.path(), &paths).ok()) << "a folder without PNGs is an error";
}

TEST(MovesFile, ParsesMovesAndComments) {
    zel::test::ScratchFolder dir("zsc_moves_");
    // Besides two moves this has a comment line, a blank line, leading spaces and a comment after
    // the fields, none of which may disturb the parsing.
    test::WriteFile(dir / "m.txt", "# frame l t w h sl st\n3 100 50 200 80 100 90\n\n  5 0 0 32 32 -4 8  # drag\n");
    std::map<uint32_t, Move> moves;
    // With 6 frames counted from 0, frame 5 in the fixture is the last one there is.
    const Status st = ReadMoves(dir / "m.txt", 6, &moves);
    ASSERT_TRUE(st.ok()) << st.message();
    ASSERT_EQ(moves.size(), 2u);
    const Move& m = moves.at(3);
    EXPECT_EQ(std::vector<int>({m.left, m.top, m.width, m.height, m.srcLeft, m.srcTop}),
              std::vector<int>({100, 50, 200, 80, 100, 90}));
    // A source that starts outside the picture is kept as written, not clipped to 0.
    EXPECT_EQ(moves.at(5).srcLeft, -4);
}

TEST(MovesFile, BadLinesNameTheLine) {
    // Each row has one fault and a part of the message it must give. A move has seven fields, so
    // six and eight are both refused. The second row starts with an empty line to show that blank
    // lines count in the numbering, and 40000 is above 32767, the largest signed 16-bit value.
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
        // A fresh map for each case keeps a move from an earlier one from counting as a duplicate.
        std::map<uint32_t, Move> moves;
        const Status st = ReadMoves(dir / "m.txt", 6, &moves);
        EXPECT_FALSE(st.ok()) << c.text;
        EXPECT_NE(st.message().find(c.message), std::string::npos) << st.message();
    }
    std::map<uint32_t, Move> moves;
    // A missing file is an error, not an empty set of moves.
    EXPECT_FALSE(ReadMoves(dir / "absent.txt", 6, &moves).ok());
}

} // namespace
} // namespace zsc
