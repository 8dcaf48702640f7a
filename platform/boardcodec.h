// The whiteboard codec library as the bridge sees it: its codec object and its two exports.
#ifndef ZEL_PLATFORM_BOARDCODEC_H
#define ZEL_PLATFORM_BOARDCODEC_H

#include "api/ascodec.h"

#include <stdint.h>

// File name of the library, looked for in the directory of the SDK's libraries.
#define ZEL_BOARDCODEC_FILE_NAME u"zel_conf_boardcodec.dll"
// Names of its two exports.
#define ZEL_BOARDCODEC_CREATE_NAME "CreateBoardCodec"
#define ZEL_BOARDCODEC_DESTROY_NAME "DestroyBoardCodec"

// The board codec object, reached only through its virtual table; the slot
// numbers are part of the contract. Slot 0 is the library's own destructor:
// a virtual destructor here would take two slots under the Itanium ABI and
// move every slot after it, so it is a placeholder the bridge never calls.
// Slots 3 and 4 are never called either. Every argument is passed on exactly
// as the host gave it to the bridge.
class IBoardCodec {
public:
    virtual void Reserved0() = 0;                                                     // slot 0
    virtual int32_t InitCodec(uint32_t width, uint32_t height, uint32_t bitCount) = 0;  // slot 1
    virtual int32_t EncodeData(BmpData* pBmpData, int keyFrame, uint8_t* pCompData, uint32_t* pDataSize,
                               BmpRect* pMoveDst, BmpRect* pMoveSrc, int iQuality) = 0;  // slot 2
    virtual void Reserved3() = 0;                                                     // slot 3
    virtual void Reserved4() = 0;                                                     // slot 4
    virtual void ExtControl(uint32_t dwParam1, uint32_t dwParam2) = 0;                // slot 5
    virtual int32_t InitDecode(uint32_t dwScreenWidth, uint32_t dwScreenHeight, uint32_t dwBmpWidth,
                               uint32_t dwBmpHeight, uint32_t bitCount) = 0;            // slot 6
    // 0 and 15 (nothing new) count as success.
    virtual int32_t DecodeData(const uint8_t* pBuf, uint32_t dwLen, BmpData* pBmpData) = 0;  // slot 7

protected:
    // Objects are released by DestroyBoardCodec only, never through this interface.
    ~IBoardCodec() = default;
};

// What the bridge asks CreateBoardCodec for: an object to encode or to decode with.
enum BoardCodecRole : int32_t { kBoardCodecEncode = 0, kBoardCodecDecode = 1 };

extern "C" {
// CreateBoardCodec(role): a new object, or null.
typedef IBoardCodec* (*CreateBoardCodecFn)(int32_t nRole);
// DestroyBoardCodec(object): releases an object CreateBoardCodec gave; the result means nothing.
typedef int32_t (*DestroyBoardCodecFn)(IBoardCodec* pCodec);
}

#endif // ZEL_PLATFORM_BOARDCODEC_H
