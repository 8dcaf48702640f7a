// Test helper: the RBSP bit writer and the Annex B packing that the H.264 and H.265 unit fixtures share.
#ifndef ZEL_TESTS_UNITCHECK_BIT_WRITER_H
#define ZEL_TESTS_UNITCHECK_BIT_WRITER_H

#include <cstdint>
#include <vector>

namespace zel::test {

using Bytes = std::vector<uint8_t>;

// Bits most significant first; each codec's writer adds the NAL unit header
// and escapes the RBSP with Escaped() as a stream carries it.
class BitWriter {
public:
    void Bits(uint64_t value, int n) {
        for (int k = n - 1; k >= 0; --k) Bit((value >> k) & 1);
    }
    void Flag(bool b) { Bit(b ? 1 : 0); }
    // Any value up to 2^32 - 1: that one takes 32 leading zeros, one more than the syntax allows.
    void Ue(uint64_t value) {
        const uint64_t code = value + 1;
        int length = 0;
        while ((code >> length) > 1) ++length;
        Bits(0, length);
        Bits(code, length + 1);
    }
    void Se(int64_t value) { Ue(value > 0 ? 2 * uint64_t(value) - 1 : 2 * uint64_t(-value)); }
    void TrailingBits() {
        Bit(1);
        Align();
    }
    void Align() {
        while (m_bits != 0) Bit(0);
    }
    // Whole bytes, from a byte boundary.
    void Byte(uint8_t b) { Bits(b, 8); }

protected:
    // `header`, then the RBSP with 03 inserted wherever 00 00 meets a byte up
    // to 03; a byte begun and not finished comes padded with zeros.
    Bytes Escaped(Bytes header) const {
        int zeros = 0;
        for (uint8_t b : m_bytes) {
            if (zeros >= 2 && b <= 3) {
                header.push_back(3);
                zeros = 0;
            }
            header.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return header;
    }

private:
    void Bit(uint64_t b) {
        if (m_bits == 0) m_bytes.push_back(0);
        if (b) m_bytes.back() |= uint8_t(0x80 >> m_bits);
        m_bits = (m_bits + 1) % 8;
    }
    Bytes m_bytes;
    int m_bits = 0;  // bits of the last byte written so far, 0 when it is whole
};

// Units behind 4-byte start codes.
inline Bytes Packet(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

} // namespace zel::test

#endif // ZEL_TESTS_UNITCHECK_BIT_WRITER_H
