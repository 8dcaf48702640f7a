// A host that installs no libavutil callback: one decoder's bad unit, then a line of the host's own.
#include "platform/ikp264d.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstdlib>

namespace {

int g_ourLines = 0;

void OurLog(uint64_t, int32_t, const char*, ...) { ++g_ourLines; }

} // namespace

int main() {
    IKP264D_CreateParam p{};
    p.uiLogMask = IKP264D_LOG_ERROR;
    p.pfMalloc = [](uint64_t, uint32_t n) -> void* { return std::malloc(n); };
    p.pfFree = [](uint64_t, void* m) { std::free(m); };
    p.pfLog = &OurLog;
    void* decoder = nullptr;
    if (IKP264D_Create(&decoder, &p) != 0) return 1;
    // An IDR slice naming a PPS that was never sent.
    const uint8_t orphan[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0xFE, 0xF6, 0xF0, 0xFE, 0x05};
    IKP264D_InArgs in{orphan, sizeof orphan, 0};
    IKP264D_OutArgs out{};
    if (IKP264D_Decode(decoder, &in, &out) == 0) return 2;
    AVCodecContext* foreign = avcodec_alloc_context3(nullptr);
    av_log(foreign, AV_LOG_ERROR, "foreign line %d\n", 42);
    avcodec_free_context(&foreign);
    IKP264D_Delete(decoder);
    std::printf("our lines: %d\n", g_ourLines);
    return 0;
}
