// The whiteboard bridge through the public factories, against board codec libraries built by the tests.
#include "api/ascodec.h"
#include "platform/boardcodec.h"
#include "platform/os.h"
#include "tests/board/fake_board_codec.h"
#include "tests/support/scratch.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zel::test::TraceCapture;

// Folder and file name are joined without a separator, so the folder strings must end in a slash.
const std::string kBoardDir = ZEL_TEST_BOARD_DIR;
const std::string kNoCreateDir = ZEL_TEST_BOARD_NOCREATE_DIR;
const std::string kFileName = "zel_conf_boardcodec.dll";
// Must stay above the strings built from it, since objects at namespace scope in one source file
// are initialised in the order of their definitions.
const std::string kProxy = "[ZC_APIProxy] ";
const std::string kNoModule = kProxy + "CWireEncode::InitBoardCodec, m_hBoardCodecModule = NULL";
const std::string kNoCreate = kProxy + "CWireEncode::InitBoardCodec, pCreateBoardCodec = NULL";
const std::string kFullPath = kProxy + "CWireEncode::InitBoardCodec, szFull =";
const std::string kDecodeOk = "[ZC_CD] CWireDecode::DecodeData.CDC_COMP_DECODE_20 success nRet = ";
const std::string kDecodeFail = "[ZC_CD] CWireDecode::DecodeData.CDC_COMP_DECODE_20 fail nRet = ";

// Turns each char into one UTF-16 unit, which is right only for ASCII paths.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Names the directory of the SDK's libraries while it lives.
class DllDir : public zel::test::ScopedEnv {
public:
    explicit DllDir(const std::string& dir) : ScopedEnv("ZEL_DLL_DIR", dir.c_str()) {}
};

class TempFolder : public zel::test::ScratchFolder {
public:
    TempFolder() : ScratchFolder("zel_board_") {}
};

// Copies the recording library and its dependency into dir.
bool CopyBoardLibrary(const std::string& dir) {
    // With an error_code the copy reports failure through the return value instead of throwing.
    // Both files are needed, because the library cannot load without the helper beside it.
    std::error_code ec;
    fs::copy_file(kBoardDir + kFileName, dir + kFileName, ec);
    if (ec) return false;
    fs::copy_file(kBoardDir + ZEL_TEST_BOARD_HELPER_NAME, dir + ZEL_TEST_BOARD_HELPER_NAME, ec);
    return !ec;
}

// The state of the library loaded from dir, looked up without keeping a reference to it.
FakeBoardState* StateOf(const std::string& dir) {
    const std::u16string path = U16(dir + kFileName);
    zel::os::ModuleHandle module = zel::os::FindLoadedModule(path.c_str());
    // A library that is not loaded gives a null module, for which the symbol lookup answers null,
    // so the result is null as well. The returned pointer refers to memory inside the library and
    // holds only while that stays loaded.
    auto state = reinterpret_cast<FakeBoardStateFn>(zel::os::FindModuleSymbol(module, "FakeBoardCodecState"));
    return state ? state() : nullptr;
}

void ResetState(FakeBoardState* state) {
    std::memset(state, 0, sizeof(*state));
    state->throwFromSlot = -1;
}

// Creating and destroying a decoder loads the library for good: the bridge never unloads it.
FakeBoardState* LoadedState(const std::string& dir) {
    DllDir use(dir);
    // The object is made only for its side effect of loading the library from dir. The reset that
    // follows wipes the create and destroy it caused, so a test starts counting from zero.
    DestroyAsDecoder(CreateAsDecoder(CDC_VER_BOARD));
    FakeBoardState* state = StateOf(dir);
    if (state) ResetState(state);
    return state;
}

class BoardBridge : public testing::Test {
protected:
    void SetUp() override {
        state_ = LoadedState(kBoardDir);
        ASSERT_NE(state_, nullptr) << "the recording library did not load from " << kBoardDir;
    }
    // The library and its state outlive each test, so a createThrows or a result left behind would
    // reach the next one. The null check matters because TearDown also runs after a failed SetUp.
    void TearDown() override {
        if (state_) ResetState(state_);
    }

    // Needs a callCount between 1 and kFakeBoardMaxCalls; at zero it would read before the array.
    // That is why the tests assert the count before they look at a call.
    const FakeBoardCall& LastCall() const { return state_->calls[state_->callCount - 1]; }

    FakeBoardState* state_ = nullptr;
    // Built before SetUp runs, so the environment names kBoardDir for the test body until a test
    // puts another DllDir on top.
    DllDir dir_{kBoardDir};
};

// Results the library may give; each must reach the host unchanged.
const int32_t kResults[] = {0, 15, 7, -1, 4, INT32_MAX, INT32_MIN};

TEST_F(BoardBridge, EncoderForwardsEverySlotWithItsArgumentsAndResults) {
    for (int32_t result : kResults) {
        SCOPED_TRACE(result);
        ResetState(state_);
        // Every slot gives the same answer, so the result alone cannot show that the right slot
        // was called; the slot checks below do that.
        for (int32_t& r : state_->results) r = result;
        state_->encodedBytes = 5;

        IEncode* enc = CreateAsEncoder(CDC_VER_BOARD);
        ASSERT_NE(enc, nullptr);
        EXPECT_EQ(enc->GetType(), 2u);
        ASSERT_EQ(state_->createCount, 1);
        EXPECT_EQ(state_->createRoles[0], kBoardCodecEncode);
        // Kept only as an address, to check that each call and the final destroy concern the
        // object this encoder was given.
        const void* object = state_->created[0];

        EXPECT_EQ(enc->InitCodec(1920, 1080, 32), result);
        ASSERT_EQ(state_->callCount, 1);
        EXPECT_EQ(LastCall().slot, 1);
        EXPECT_EQ(LastCall().self, object);
        EXPECT_EQ(LastCall().values[0], 1920u);
        EXPECT_EQ(LastCall().values[1], 1080u);
        EXPECT_EQ(LastCall().values[2], 32u);

        uint8_t pixels[16] = {};
        BmpData bmp{pixels, 8, 2, 2, 32};
        uint8_t out[8];
        std::memset(out, 0xEE, sizeof(out));
        uint32_t size = sizeof(out);
        BmpRect dst{1, 2, 3, 4}, src{5, 6, 3, 4};
        // The library files values and pointers separately: the key frame flag and the quality
        // become values 0 and 1, the five pointers keep their own order.
        EXPECT_EQ(enc->EncodeData(&bmp, 1, out, &size, &dst, &src, 85), result);
        ASSERT_EQ(state_->callCount, 2);
        EXPECT_EQ(LastCall().slot, 2);
        EXPECT_EQ(LastCall().self, object);
        EXPECT_EQ(LastCall().pointers[0], &bmp);
        EXPECT_EQ(LastCall().values[0], 1u);
        EXPECT_EQ(LastCall().pointers[1], out);
        EXPECT_EQ(LastCall().pointers[2], &size);
        EXPECT_EQ(LastCall().pointers[3], &dst);
        EXPECT_EQ(LastCall().pointers[4], &src);
        EXPECT_EQ(LastCall().values[1], 85u);
        // What the library wrote through the caller's pointers is what the caller sees.
        EXPECT_EQ(size, 5u);
        // The library writes i * 7 + 1 for the 5 bytes set above, giving 1, 8, 15, 22 and 29. The
        // last three bytes keep the filler, so nothing was written beyond the reported size.
        const uint8_t expected[8] = {1, 8, 15, 22, 29, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(testing::PrintToString(std::vector<uint8_t>(out, out + 8)),
                  testing::PrintToString(std::vector<uint8_t>(expected, expected + 8)));

        enc->ExtControl(0xDEADBEEFu, 7);
        ASSERT_EQ(state_->callCount, 3);
        EXPECT_EQ(LastCall().slot, 5);
        EXPECT_EQ(LastCall().self, object);
        EXPECT_EQ(LastCall().values[0], 0xDEADBEEFu);
        EXPECT_EQ(LastCall().values[1], 7u);

        // Null arguments pass through as they are: checking them is the library's business.
        EXPECT_EQ(enc->EncodeData(nullptr, 0, nullptr, nullptr, nullptr, nullptr, 10), result);
        EXPECT_EQ(LastCall().pointers[0], nullptr);
        EXPECT_EQ(LastCall().values[1], 10u);

        // Started only now, so that messages from creation and the calls above stay out and the
        // destructor's line must be the only one.
        TraceCapture capture(2);
        DestroyAsEncoder(enc);
        ASSERT_EQ(state_->destroyCount, 1);
        EXPECT_EQ(state_->destroyed[0], object);
        ASSERT_EQ(capture.texts(), std::vector<std::string>{kProxy + "CWireEncode::~CWireEncode..."});
        EXPECT_EQ(capture.lines()[0].level, 2);
        // The four are InitCodec, two EncodeData calls and ExtControl.
        EXPECT_EQ(state_->callCount, 4);  // destruction calls no slot of the object
    }
}

TEST_F(BoardBridge, DecoderForwardsItsSlotsAndAnswersTheRestItself) {
    for (int32_t result : kResults) {
        SCOPED_TRACE(result);
        ResetState(state_);
        for (int32_t& r : state_->results) r = result;

        IDecode* dec = CreateAsDecoder(CDC_VER_BOARD);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(dec->GetType(), 2u);
        ASSERT_EQ(state_->createCount, 1);
        EXPECT_EQ(state_->createRoles[0], kBoardCodecDecode);
        const void* object = state_->created[0];
        // Already 1 before InitDecode has been called, so a host cannot use it to learn whether
        // decoding was set up.
        EXPECT_EQ(dec->IsInitialized(), 1);

        TraceCapture capture(2);
        EXPECT_EQ(dec->InitDecode(1920, 1080, 1280, 720, 24), result);
        ASSERT_EQ(state_->callCount, 1);
        EXPECT_EQ(LastCall().slot, 6);
        EXPECT_EQ(LastCall().self, object);
        const uint32_t init[5] = {1920, 1080, 1280, 720, 24};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(LastCall().values[i], init[i]) << i;
        ASSERT_FALSE(capture.lines().empty());
        EXPECT_EQ(capture.lines()[0].text, kProxy + "CWireDecode::InitDecode");
        EXPECT_EQ(capture.lines()[0].level, 2);

        const uint8_t frame[3] = {9, 8, 7};
        BmpData bmp{};
        EXPECT_EQ(dec->DecodeData(frame, 3, &bmp), result);
        ASSERT_EQ(state_->callCount, 2);
        EXPECT_EQ(LastCall().slot, 7);
        EXPECT_EQ(LastCall().self, object);
        EXPECT_EQ(LastCall().pointers[0], frame);
        EXPECT_EQ(LastCall().values[0], 3u);
        EXPECT_EQ(LastCall().pointers[1], &bmp);

        // The region form, IsInitialized and ExtControl never reach the library.
        EXPECT_EQ(dec->DecodeData(frame, 3, &bmp, 1, 0, 0, 1, 1, 32), 0);
        EXPECT_EQ(dec->DecodeData(nullptr, 0, nullptr, 0, 0, 0, 0, 0, 0), 0);
        EXPECT_EQ(dec->IsInitialized(), 1);
        dec->ExtControl(1, 2);
        EXPECT_EQ(state_->callCount, 2);

        DestroyAsDecoder(dec);
        ASSERT_EQ(state_->destroyCount, 1);
        EXPECT_EQ(state_->destroyed[0], object);
        EXPECT_EQ(state_->callCount, 2);
    }
}

TEST_F(BoardBridge, WholeFrameResultsAreTracedAsSuccessOrFailure) {
    struct Row {
        int32_t result;
        bool success;
    } rows[] = {{0, true}, {15, true}, {7, false}, {2, false}, {4, false}, {-1, false}, {16, false}};
    IDecode* dec = CreateAsDecoder(CDC_VER_BOARD);
    ASSERT_NE(dec, nullptr);
    const uint8_t frame[1] = {0};
    BmpData bmp{};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.result);
        // One decoder serves all rows; only the answer of slot 7, DecodeData, changes between
        // them.
        state_->results[7] = row.result;
        {
            TraceCapture capture(3);
            EXPECT_EQ(dec->DecodeData(frame, 1, &bmp), row.result);
            // Only 0 and 15 count as success; 16 and the small codes between are failures. The
            // result reaches the caller unchanged either way, and the trace line ends with the
            // same number.
            const std::string text = (row.success ? kDecodeOk : kDecodeFail) + std::to_string(row.result);
            ASSERT_EQ(capture.lines().size(), 1u);
            EXPECT_EQ(capture.lines()[0].text, text);
            EXPECT_EQ(capture.lines()[0].level, row.success ? 3 : 0);
        }
        {
            // The success message is a debug message; the failure message is an error.
            TraceCapture capture(2);
            EXPECT_EQ(dec->DecodeData(frame, 1, &bmp), row.result);
            EXPECT_EQ(capture.lines().size(), row.success ? 0u : 1u);
        }
    }
    DestroyAsDecoder(dec);
}

TEST_F(BoardBridge, LoadingMessagesCarryEachClassLocation) {
    struct Row {
        const char* what;
        std::string dir;
        std::string file;
        std::string function;
        std::string text;
        bool decoder;
    } rows[] = {
        {"decoder path", kBoardDir, "CWireDecode.cpp", "CWireDecode::InitBoardDecode",
         kFullPath + kBoardDir + kFileName, true},
        {"decoder without factory", kNoCreateDir, "CWireDecode.cpp", "CWireDecode::InitBoardDecode", kNoCreate, true},
        {"encoder without factory", kNoCreateDir, "CWireEncode.cpp", "CWireEncode::InitBoardEncode", kNoCreate, false},
        {"encoder without library", "/nonexistent/zel/", "CWireEncode.cpp", "CWireEncode::InitBoardEncode", kNoModule,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DllDir use(row.dir);
        // With 1 as the second argument the captured lines carry a source location in front of the
        // message, so the comparison below starts at the proxy tag and not at the beginning of the
        // line.
        TraceCapture capture(0, 1);
        // The message texts name CWireEncode even when a decoder writes them, so the location is
        // what tells the two classes apart.
        if (row.decoder) DestroyAsDecoder(CreateAsDecoder(CDC_VER_BOARD));
        else DestroyAsEncoder(CreateAsEncoder(CDC_VER_BOARD));
        bool found = false;
        for (const auto& line : capture.lines()) {
            const size_t tag = line.text.find(kProxy);
            // Everything from the tag to the end must match, so a longer message with the same
            // beginning does not count.
            if (tag == std::string::npos || line.text.substr(tag) != row.text) continue;
            found = true;
            EXPECT_EQ(line.level, 0);
            // Searching backwards from position 0 can only match at the very start, so this is a
            // prefix test. The number that follows the file name is left unchecked.
            EXPECT_EQ(line.text.rfind("[" + row.file + ": ", 0), 0u) << line.text;
            EXPECT_NE(line.text.find(" " + row.function + " ] " + kProxy), std::string::npos) << line.text;
        }
        // Without this, a run that traced no matching line would pass, because the checks in the
        // loop would never be reached.
        EXPECT_TRUE(found) << testing::PrintToString(capture.texts());
    }
}

TEST_F(BoardBridge, OperationsOfTheBridgeCarryTheirOwnLocation) {
    state_->results[7] = 7;
    TraceCapture capture(3, 1);
    IDecode* dec = CreateAsDecoder(CDC_VER_BOARD);
    IEncode* enc = CreateAsEncoder(CDC_VER_BOARD);
    ASSERT_TRUE(dec && enc);
    // Drops what creation traced, so the three lines counted below come from the calls that
    // follow.
    capture.Clear();
    dec->InitDecode(1, 1, 1, 1, 32);
    dec->DecodeData(nullptr, 0, nullptr);
    DestroyAsEncoder(enc);
    DestroyAsDecoder(dec);
    // Read in pairs: entry 2i is how line i starts, entry 2i + 1 a piece it must contain.
    // Destroying the decoder adds no fourth line.
    const std::vector<std::string> expected = {"[CWireDecode.cpp: ", " CWireDecode::InitDecode ] ",
                                               "[CWireDecode.cpp: ", " CWireDecode::DecodeData ] ",
                                               "[CWireEncode.cpp: ", " CWireEncode::~CWireEncode ] "};
    ASSERT_EQ(capture.lines().size(), 3u) << testing::PrintToString(capture.texts());
    for (size_t i = 0; i < 3; ++i) {
        const std::string& text = capture.lines()[i].text;
        EXPECT_EQ(text.rfind(expected[2 * i], 0), 0u) << text;
        EXPECT_NE(text.find(expected[2 * i + 1]), std::string::npos) << text;
    }
}

// Every way of ending up without a board object, and what the bridge then answers.
struct MissingCase {
    const char* name;
    enum Kind { kNoLibrary, kNoFactory, kNullObject, kThrowingFactory, kDirTooLong, kPathTooLong } kind;
};

// GoogleTest would otherwise print the struct's bytes, padding included.
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

// Building on BoardBridge keeps the recording library loaded and its state reset around each case,
// even where the bridge is pointed at another folder.
class MissingBoard : public BoardBridge, public testing::WithParamInterface<MissingCase> {};

TEST_P(MissingBoard, ForwardedOperationsAnswerNoBoard) {
    const MissingCase& c = GetParam();
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::string dir = folder.path();  // an empty folder: no library
    // The defaults describe a folder without a library, and the two length cases share this
    // message, since they too end without a module. Each case below changes only what differs.
    std::string message = kNoModule;
    bool pathFormed = true;
    FakeBoardState* counted = state_;  // the library whose DestroyBoardCodec must stay unused
    switch (c.kind) {
    case MissingCase::kNoLibrary:
        break;
    case MissingCase::kNoFactory:
        dir = kNoCreateDir;
        message = kNoCreate;
        // This library exports its state but no CreateBoardCodec, so it loads and can be watched
        // although the bridge gets no object from it.
        counted = LoadedState(kNoCreateDir);
        ASSERT_NE(counted, nullptr);
        break;
    case MissingCase::kNullObject:
        dir = kBoardDir;
        // The library and its factory are both found here, so the bridge has nothing to report: a
        // null object, like a throwing factory, leaves no message.
        message.clear();
        state_->createGivesNull = 1;
        break;
    case MissingCase::kThrowingFactory:
        dir = kBoardDir;
        message.clear();
        state_->createThrows = 1;
        break;
    case MissingCase::kDirTooLong:
        // With 302 characters the folder alone is over the limit, so the path is never put
        // together and its trace line ends right after the equals sign.
        dir = "/" + std::string(300, 'x') + "/";
        pathFormed = false;
        break;
    case MissingCase::kPathTooLong:
        // The library is there, but its full path would be 260 characters.
        dir = folder.Nested(260 - kFileName.size());
        ASSERT_EQ(dir.size() + kFileName.size(), 260u);
        // With the library really in place, a missing file cannot be the cause: only the length is
        // left to explain the failure. PathOfExactly259CharactersLoads is the counterpart one
        // character shorter.
        ASSERT_TRUE(CopyBoardLibrary(dir));
        pathFormed = false;
        break;
    }
    // Set after the switch, once dir has its final value.
    DllDir use(dir);

    TraceCapture capture(3);
    IEncode* enc = CreateAsEncoder(CDC_VER_BOARD);
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(enc->GetType(), 2u);
    std::vector<std::string> encoderLines;
    if (!message.empty()) encoderLines.push_back(message);
    EXPECT_EQ(capture.texts(), encoderLines);
    for (const auto& line : capture.lines()) EXPECT_EQ(line.level, 0);
    capture.Clear();

    IDecode* dec = CreateAsDecoder(CDC_VER_BOARD);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(dec->GetType(), 2u);
    // The decoder traces two lines before any failure message, and the encoder only the failure
    // itself. The path line appears even when no path could be formed.
    std::vector<std::string> decoderLines = {"[ZC_CD] CAsDataView::InitDecode board",
                                             kFullPath + (pathFormed ? dir + kFileName : "")};
    if (!message.empty()) decoderLines.push_back(message);
    EXPECT_EQ(capture.texts(), decoderLines);
    capture.Clear();

    uint8_t out[4] = {1, 2, 3, 4};
    uint32_t size = sizeof(out);
    BmpData bmp{out, 4, 1, 1, 32};
    // The forwarded calls report the missing board, while the region form of DecodeData and
    // IsInitialized answer just as they do with a board, because neither depends on the library.
    EXPECT_EQ(enc->InitCodec(640, 480, 32), CDC_ERR_NO_BOARD);
    EXPECT_EQ(enc->EncodeData(&bmp, 1, out, &size, nullptr, nullptr, 80), CDC_ERR_NO_BOARD);
    enc->ExtControl(1, 2);
    EXPECT_EQ(dec->InitDecode(640, 480, 640, 480, 32), CDC_ERR_NO_BOARD);
    EXPECT_EQ(dec->DecodeData(out, 4, &bmp), CDC_ERR_NO_BOARD);
    EXPECT_EQ(dec->DecodeData(out, 4, &bmp, 1, 0, 0, 1, 1, 32), CDC_OK);
    EXPECT_EQ(dec->IsInitialized(), 1);
    dec->ExtControl(1, 2);
    // Only InitDecode says anything; the whole-frame DecodeData traces nothing without an object.
    EXPECT_EQ(capture.texts(), std::vector<std::string>{kProxy + "CWireDecode::InitDecode"});

    DestroyAsEncoder(enc);
    DestroyAsDecoder(dec);
    // With no object obtained there is nothing to give back, so the bridge must not call
    // DestroyBoardCodec with null; the library would count such a call.
    EXPECT_EQ(counted->destroyCount, 0);
    EXPECT_EQ(counted->callCount, 0);
    // TearDown resets only state_, so the second library's state has to be cleared here.
    if (counted != state_) ResetState(counted);
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingBoard,
                         testing::Values(MissingCase{"NoLibrary", MissingCase::kNoLibrary},
                                         MissingCase{"NoCreateBoardCodec", MissingCase::kNoFactory},
                                         MissingCase{"NullObject", MissingCase::kNullObject},
                                         MissingCase{"ThrowingFactory", MissingCase::kThrowingFactory},
                                         MissingCase{"DirectoryOver259", MissingCase::kDirTooLong},
                                         MissingCase{"PathOf260", MissingCase::kPathTooLong}),
                         [](const testing::TestParamInfo<MissingCase>& p) { return std::string(p.param.name); });

TEST_F(BoardBridge, PathOfExactly259CharactersLoads) {
    TempFolder folder;
    // The file name has 23 characters, which leaves 236 for the folder. The 259 together with a
    // terminating null make 260.
    const std::string dir = folder.Nested(259 - kFileName.size());
    ASSERT_EQ(dir.size() + kFileName.size(), 259u);
    ASSERT_TRUE(CopyBoardLibrary(dir));
    FakeBoardState* state = LoadedState(dir);
    ASSERT_NE(state, nullptr);
    DllDir use(dir);
    IEncode* enc = CreateAsEncoder(CDC_VER_BOARD);
    // The other library's state would answer 0, so getting 33 back shows that the call reached the
    // copy in this folder.
    state->results[1] = 33;
    EXPECT_EQ(enc->InitCodec(1, 2, 3), 33);
    DestroyAsEncoder(enc);
    EXPECT_EQ(state->destroyCount, 1);
}

TEST_F(BoardBridge, LibraryStaysLoadedAndIsSharedByEncoderAndDecoder) {
    TempFolder folder;
    ASSERT_TRUE(CopyBoardLibrary(folder.path()));
    const std::u16string path = U16(folder.path() + kFileName);
    // The folder is new, so nothing can be loaded from it yet; finding the module at the end is
    // then the work of the two create calls.
    ASSERT_EQ(zel::os::FindLoadedModule(path.c_str()), nullptr);

    DllDir use(folder.path());
    IEncode* enc = CreateAsEncoder(CDC_VER_BOARD);
    IDecode* dec = CreateAsDecoder(CDC_VER_BOARD);
    // Looked up directly, because LoadedState would reset the state and wipe the two creations
    // this test counts.
    FakeBoardState* state = StateOf(folder.path());
    ASSERT_NE(state, nullptr);
    // One library, one object each.
    ASSERT_EQ(state->createCount, 2);
    EXPECT_EQ(state->createRoles[0], kBoardCodecEncode);
    EXPECT_EQ(state->createRoles[1], kBoardCodecDecode);
    EXPECT_NE(state->created[0], state->created[1]);

    // Destroyed in the opposite order to creation, so the first destroyed object must be the
    // second created; a bridge that mixed up its objects would fail here.
    DestroyAsDecoder(dec);
    DestroyAsEncoder(enc);
    ASSERT_EQ(state->destroyCount, 2);
    EXPECT_EQ(state->destroyed[0], state->created[1]);
    EXPECT_EQ(state->destroyed[1], state->created[0]);
    // Finding a module takes no reference, so after both objects are gone only a load kept by the
    // bridge can hold the library.
    EXPECT_NE(zel::os::FindLoadedModule(path.c_str()), nullptr);
}

TEST_F(BoardBridge, DependencyIsFoundInTheLibraryFolder) {
    // RTLD_NOLOAD opens the helper only if it is already in the process, which the fixture brought
    // about by loading the library. It still takes a reference, hence the dlclose at the end.
    void* helper = dlopen(ZEL_TEST_BOARD_HELPER_NAME, RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(helper, nullptr);
    Dl_info info{};
    // dladdr gives the file that holds an address, so asking about a function of the helper shows
    // which folder it was loaded from.
    ASSERT_NE(dladdr(dlsym(helper, "zel_board_helper_value"), &info), 0);
    EXPECT_EQ(std::string(info.dli_fname).rfind(kBoardDir, 0), 0u) << info.dli_fname;
    dlclose(helper);
}

TEST_F(BoardBridge, ExceptionsOfTheLibraryStayInTheBridge) {
    IEncode* enc = CreateAsEncoder(CDC_VER_BOARD);
    IDecode* dec = CreateAsDecoder(CDC_VER_BOARD);
    ASSERT_TRUE(enc && dec);
    uint32_t size = 0;
    const uint8_t frame[1] = {0};
    struct Row {
        int slot;
        // ExtControl returns nothing, so for slot 5 got keeps its initial 0; that row only checks
        // that the exception does not escape.
        int32_t expected;
    } rows[] = {{1, CDC_ERR_NO_BOARD}, {2, CDC_ERR_NO_BOARD}, {5, 0}, {6, CDC_ERR_NO_BOARD}, {7, CDC_ERR_NO_BOARD}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.slot);
        state_->throwFromSlot = row.slot;
        TraceCapture capture(3);
        int32_t got = 0;
        switch (row.slot) {
        case 1: got = enc->InitCodec(1, 1, 32); break;
        case 2: got = enc->EncodeData(nullptr, 0, nullptr, &size, nullptr, nullptr, 80); break;
        case 5: enc->ExtControl(1, 1); break;
        case 6: got = dec->InitDecode(1, 1, 1, 1, 32); break;
        case 7:
            got = dec->DecodeData(frame, 1, nullptr);
            // A decode that throws is traced as a failure with 4, unlike a decode without an
            // object, which traces nothing.
            EXPECT_TRUE(capture.Contains(kDecodeFail + "4"));
            break;
        }
        EXPECT_EQ(got, row.expected);
    }
    state_->throwFromSlot = -1;
    state_->destroyThrows = 1;
    DestroyAsDecoder(dec);
    DestroyAsEncoder(enc);
    // The library counts a destroy before it throws, so 2 means that both calls arrived and that
    // the first exception did not stop the second.
    EXPECT_EQ(state_->destroyCount, 2);
}

// The slot numbers of IBoardCodec as the Itanium ABI lays them out: without a
// virtual destructor, slot n is entry n.
#if defined(__GNUC__) && !defined(_WIN32)
using zel::test::VtableEntry;

// A separately built board library is called by slot number, so inserting or reordering a virtual
// method would send calls to the wrong function without a compile error. The slots that the
// recording library passes to Record are the same numbers.
TEST(BoardCodecInterface, SlotsKeepTheirNumbers) {
    EXPECT_EQ(VtableEntry(&IBoardCodec::Reserved0), 0);
    EXPECT_EQ(VtableEntry(&IBoardCodec::InitCodec), 1);
    EXPECT_EQ(VtableEntry(&IBoardCodec::EncodeData), 2);
    EXPECT_EQ(VtableEntry(&IBoardCodec::Reserved3), 3);
    EXPECT_EQ(VtableEntry(&IBoardCodec::Reserved4), 4);
    EXPECT_EQ(VtableEntry(&IBoardCodec::ExtControl), 5);
    EXPECT_EQ(VtableEntry(&IBoardCodec::InitDecode), 6);
    EXPECT_EQ(VtableEntry(&IBoardCodec::DecodeData), 7);
}
#endif

} // namespace
