// A board codec library for the tests: its objects record every call and answer what a test set.
#include "platform/boardcodec.h"
#include "tests/board/fake_board_codec.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <stdexcept>

// C linkage keeps the names unmangled, so they can be looked up by plain string, and default
// visibility exports them even when the library is built with hidden symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef ZEL_FAKE_BOARD_WITH_HELPER
extern "C" int zel_board_helper_value();
#endif

namespace {

// One state for each loaded copy of the library, shared by its objects and outliving them; copies
// loaded from different folders record separately.
FakeBoardState g_state;

void ResetState() {
    std::memset(&g_state, 0, sizeof(g_state));
    // Slot 0 exists, so a zeroed field would make Reserved0 throw.
    g_state.throwFromSlot = -1;
}

// Runs while the library loads, so the first object already finds throwFromSlot at -1.
struct StateInit {
    StateInit() { ResetState(); }
} g_init;

class FakeBoardCodec final : public IBoardCodec {
public:
    void Reserved0() override { Record(0, {}, {}); }
    int32_t InitCodec(uint32_t width, uint32_t height, uint32_t bitCount) override {
        return Record(1, {width, height, bitCount}, {});
    }
    int32_t EncodeData(BmpData* pBmpData, int keyFrame, uint8_t* pCompData, uint32_t* pDataSize, BmpRect* pMoveDst,
                       BmpRect* pMoveSrc, int iQuality) override {
        // Recorded before anything is written, so a throw from this slot leaves the caller's
        // buffer and size as they were.
        const int32_t r = Record(2, {static_cast<uint32_t>(keyFrame), static_cast<uint32_t>(iQuality)},
                                 {pBmpData, pCompData, pDataSize, pMoveDst, pMoveSrc});
        if (pDataSize) {
            // The incoming size is taken as the buffer's capacity: 5 bytes asked for with room for
            // 8 report 5, while room for 4 would report 4. The size is set even when pCompData is
            // null.
            const uint32_t n = g_state.encodedBytes < *pDataSize ? g_state.encodedBytes : *pDataSize;
            for (uint32_t i = 0; pCompData && i < n; ++i) pCompData[i] = static_cast<uint8_t>(i * 7 + 1);
            *pDataSize = n;
        }
        return r;
    }
    void Reserved3() override { Record(3, {}, {}); }
    void Reserved4() override { Record(4, {}, {}); }
    void ExtControl(uint32_t dwParam1, uint32_t dwParam2) override { Record(5, {dwParam1, dwParam2}, {}); }
    int32_t InitDecode(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override {
        return Record(6, {a, b, c, d, e}, {});
    }
    int32_t DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData) override {
        return Record(7, {dwLen}, {pBuf, pBmpData});
    }

private:
    // Holds up to five values and five pointers. Calls beyond the array are still counted, and a
    // throwing call is recorded and counted before it throws.
    int32_t Record(int32_t slot, std::initializer_list<uint32_t> values, std::initializer_list<const void*> pointers) {
        if (g_state.callCount < kFakeBoardMaxCalls) {
            FakeBoardCall& call = g_state.calls[g_state.callCount];
            call.slot = slot;
            call.self = this;
            size_t i = 0;
            for (uint32_t v : values) call.values[i++] = v;
            i = 0;
            for (const void* p : pointers) call.pointers[i++] = p;
        }
        ++g_state.callCount;
        if (g_state.throwFromSlot == slot) throw std::runtime_error("board codec failure");
        return g_state.results[slot];
    }
};

} // namespace

FAKE_EXPORT FakeBoardState* FakeBoardCodecState() { return &g_state; }

FAKE_EXPORT void FakeBoardCodecReset() { ResetState(); }

#ifndef ZEL_FAKE_BOARD_WITHOUT_CREATE
FAKE_EXPORT IBoardCodec* CreateBoardCodec(int32_t nRole) {
#ifdef ZEL_FAKE_BOARD_WITH_HELPER
    (void)zel_board_helper_value();  // the dependency that lies beside this library
#endif
    // A throw or a null leaves before the bookkeeping, so neither shows in createCount.
    if (g_state.createThrows) throw std::runtime_error("no codec today");
    if (g_state.createGivesNull) return nullptr;
    auto* codec = new (std::nothrow) FakeBoardCodec;
    if (g_state.createCount < kFakeBoardMaxObjects) {
        g_state.createRoles[g_state.createCount] = nRole;
        g_state.created[g_state.createCount] = codec;
    }
    ++g_state.createCount;
    return codec;
}
#endif

FAKE_EXPORT int32_t DestroyBoardCodec(IBoardCodec* pCodec) {
    if (g_state.destroyCount < kFakeBoardMaxObjects) g_state.destroyed[g_state.destroyCount] = pCodec;
    ++g_state.destroyCount;
    // Deleted through the concrete type because IBoardCodec has no virtual destructor. The
    // optional throw comes after the count and the delete, so even a failing destroy releases the
    // object.
    delete static_cast<FakeBoardCodec*>(pCodec);
    if (g_state.destroyThrows) throw std::runtime_error("destroy failure");
    return 0;
}
