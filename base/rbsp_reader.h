// RBSP bit reading for both video families' stream checks: bits of a NAL unit's payload with the emulation prevention bytes dropped.
#ifndef ZEL_BASE_RBSP_READER_H
#define ZEL_BASE_RBSP_READER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace zel {

// The bits of an RBSP, most significant first, with every 03 that follows
// 00 00 in the NAL unit dropped on the way. Every read fails past the end.
class RbspReader {
public:
    // The unit's bytes after its header.
    RbspReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Bit(uint32_t* bit) {
        if (m_bitsLeft == 0 && !LoadByte()) return false;
        --m_bitsLeft;
        *bit = (m_byte >> m_bitsLeft) & 1u;
        return true;
    }
    bool Flag(bool* flag) {
        uint32_t b;
        if (!Bit(&b)) return false;
        *flag = b != 0;
        return true;
    }
    bool Bits(int n, uint32_t* value);  // n from 0 to 32
    // Exp-Golomb codes; a code of more than 31 leading zeros (a value beyond
    // 32 bits, which no field of the syntax takes) fails as if the data ended.
    bool Ue(uint32_t* value);  // up to 2^32 - 2
    bool Se(int32_t* value);
    // n bits from anywhere, the whole bytes among them a byte at a time.
    bool Skip(size_t n);
    // n whole bytes, from a byte boundary only.
    bool SkipBytes(uint64_t n);
    bool ByteAligned() const { return m_bitsLeft == 0; }
    // Bytes taken so far, emulation prevention bytes included.
    size_t BytesRead() const { return m_pos; }

    // Reads rbsp_trailing_bits (a one, zeros to the byte boundary) and
    // whether no byte follows them.
    bool TrailingBits();
    // Whether exactly rbsp_trailing_bits remain; reads nothing.
    bool AtTrailingBits() const {
        RbspReader rest = *this;
        return rest.TrailingBits();
    }
    // more_rbsp_data() as "anything but exactly the trailing bits": true as
    // well when they are missing, so that what is read next fails.
    bool MoreData() const { return !AtTrailingBits(); }
    // more_rbsp_data() as decoders find the stop bit, the last one of the
    // payload's last byte: whether the position lies before it. True when
    // that byte is zero (no stop bit, so what follows cannot end well), false
    // for an empty payload.
    bool BeforeStopBit() const;

private:
    bool LoadByte();

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    int m_zeros = 0;  // zero bytes just read (at most 2), for the emulation prevention byte
    uint32_t m_byte = 0;
    int m_bitsLeft = 0;
};

// The reads parameter sets and slice headers are made of, inline so that
// a field costs no call.

inline bool RbspReader::LoadByte() {
    if (m_pos >= m_size) return false;
    if (m_zeros >= 2 && m_data[m_pos] == 3) {
        m_zeros = 0;
        if (++m_pos >= m_size) return false;
    }
    m_byte = m_data[m_pos++];
    m_zeros = m_byte == 0 ? std::min(m_zeros + 1, 2) : 0;
    m_bitsLeft = 8;
    return true;
}

inline bool RbspReader::Bits(int n, uint32_t* value) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) {
        uint32_t b;
        if (!Bit(&b)) return false;
        v = (v << 1) | b;
    }
    *value = v;
    return true;
}

inline bool RbspReader::Ue(uint32_t* value) {
    int zeros = 0;
    for (;;) {
        uint32_t b;
        if (!Bit(&b)) return false;
        if (b) break;
        if (++zeros > 31) return false;
    }
    uint32_t rest = 0;
    if (!Bits(zeros, &rest)) return false;
    *value = static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + rest);
    return true;
}

inline bool RbspReader::Se(int32_t* value) {
    uint32_t k;
    if (!Ue(&k)) return false;
    const int64_t magnitude = (int64_t{k} + 1) / 2;
    *value = static_cast<int32_t>((k & 1) ? magnitude : -magnitude);
    return true;
}

} // namespace zel

#endif // ZEL_BASE_RBSP_READER_H
