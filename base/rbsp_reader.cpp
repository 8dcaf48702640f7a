// RBSP bit reading off the hot path: skips, the trailing bits and the stop bit.
#include "base/rbsp_reader.h"

#include <bit>

namespace zel {

bool RbspReader::Skip(size_t n) {
    uint32_t ignored;
    for (; n > 0 && m_bitsLeft > 0; --n)
        if (!Bit(&ignored)) return false;
    for (; n >= 8; n -= 8) {  // whole bytes, as payloads are skipped
        if (!LoadByte()) return false;
        m_bitsLeft = 0;
    }
    for (; n > 0; --n)
        if (!Bit(&ignored)) return false;
    return true;
}

bool RbspReader::SkipBytes(uint64_t n) {
    if (!ByteAligned()) return false;
    for (uint64_t k = 0; k < n; ++k) {
        if (!LoadByte()) return false;
        m_bitsLeft = 0;
    }
    return true;
}

bool RbspReader::TrailingBits() {
    uint32_t b;
    if (!Bit(&b) || b != 1) return false;
    while (!ByteAligned())
        if (!Bit(&b) || b != 0) return false;
    // The byte of the stop bit is not zero, so no emulation prevention byte
    // can come next: a byte follows exactly when one is left.
    return m_pos == m_size;
}

bool RbspReader::BeforeStopBit() const {
    if (m_size == 0) return false;
    const uint8_t last = m_data[m_size - 1];
    if (last == 0) return true;
    const size_t here = m_pos * 8 - static_cast<size_t>(m_bitsLeft);
    const size_t stop = (m_size - 1) * 8 + static_cast<size_t>(7 - std::countr_zero(last));
    return here < stop;
}

} // namespace zel
