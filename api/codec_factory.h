// Creation of the concrete codec objects, one entry per family, and the family checks of the destroyers.
#ifndef ZEL_API_CODEC_FACTORY_H
#define ZEL_API_CODEC_FACTORY_H

#include "api/ascodec.h"

#include <cstring>
#include <new>

namespace zel {

// Storage is zero-filled before the constructor runs: members a constructor
// does not set start at zero. Null when the storage cannot be obtained.
template <typename T>
T* CreateZeroed() {
    void* storage = ::operator new(sizeof(T), std::nothrow);
    if (storage == nullptr) return nullptr;
    std::memset(storage, 0, sizeof(T));
    return new (storage) T();
}

// Each returns a new object of its family, or null (no memory, or the family
// is not part of this build).
IEncode* CreateClassicEncoder();
IEncode* CreateBoardEncoder();
IEncode* CreateH264Encoder();
IEncode* CreateSccEncoder();
IDecode* CreateClassicDecoder();
IDecode* CreateBoardDecoder();
IDecode* CreateH264Decoder();
IDecode* CreateSccDecoder();

// True when the object is of (or derives from) the class that the type code
// names: 2 board, 3 H.264, 5 H.265, anything else classic.
bool IsEncoderOfFamily(IEncode* pEncoder, uint32_t nType);
bool IsDecoderOfFamily(IDecode* pDecoder, uint32_t nType);

} // namespace zel

#endif // ZEL_API_CODEC_FACTORY_H
