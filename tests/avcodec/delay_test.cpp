// A stream that asks the decoder to hold pictures back for reordering is refused: every picture must come out of its own call.
#include "tests/avcodec/streams.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using zel::test::Unit;

// Bits of an RBSP (emulation prevention bytes taken out).
class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& rbsp) : m_rbsp(rbsp) {}
    bool Failed() const { return m_pos > m_rbsp.size() * 8; }
    size_t Position() const { return m_pos; }
    uint32_t U(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++m_pos)
            v = v << 1 | (m_pos < m_rbsp.size() * 8 ? (m_rbsp[m_pos / 8] >> (7 - m_pos % 8)) & 1u : 0u);
        return v;
    }
    uint32_t Ue() {
        int zeros = 0;
        while (U(1) == 0 && zeros < 32) ++zeros;
        return (1u << zeros) - 1 + U(zeros);
    }

private:
    const std::vector<uint8_t>& m_rbsp;
    size_t m_pos = 0;
};

std::vector<uint8_t> Rbsp(const uint8_t* p, size_t n) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (size_t i = 0; i < n; ++i) {
        if (zeros >= 2 && p[i] == 3) {
            zeros = 0;  // an emulation prevention byte
            continue;
        }
        zeros = p[i] == 0 ? zeros + 1 : 0;
        out.push_back(p[i]);
    }
    return out;
}

// Where max_num_reorder_frames begins in the RBSP of a Baseline SPS whose VUI
// has bitstream restrictions and no HRD (what OpenH264 writes).
std::optional<size_t> ReorderFieldOf(const std::vector<uint8_t>& rbsp) {
    BitReader r(rbsp);
    if (r.U(8) != 66) return std::nullopt;  // the chroma fields of other profiles are not read here
    r.U(16);
    r.Ue();  // seq_parameter_set_id
    r.Ue();  // log2_max_frame_num_minus4
    const uint32_t poc = r.Ue();
    if (poc == 0) r.Ue();
    if (poc == 1) return std::nullopt;
    r.Ue();
    r.U(1);
    r.Ue();
    r.Ue();
    if (r.U(1) == 0) r.U(1);  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
    r.U(1);
    if (r.U(1)) r.Ue(), r.Ue(), r.Ue(), r.Ue();  // cropping
    if (r.U(1) == 0) return std::nullopt;       // no VUI
    if (r.U(1) && r.U(8) == 255) r.U(32);       // aspect ratio
    if (r.U(1)) r.U(1);                         // overscan
    if (r.U(1)) {                               // video signal type
        r.U(4);
        if (r.U(1)) r.U(24);                    // colour description
    }
    if (r.U(1)) r.Ue(), r.Ue();                 // chroma location
    if (r.U(1)) r.U(32), r.U(32), r.U(1);       // timing
    if (r.U(1) || r.U(1)) return std::nullopt;  // HRD parameters
    r.U(1);                                     // pic_struct_present_flag
    if (r.U(1) == 0) return std::nullopt;       // no bitstream restrictions
    r.U(1);
    for (int i = 0; i < 4; ++i) r.Ue();
    if (r.Failed()) return std::nullopt;
    return r.Position();
}

// The key unit with its SPS asking for `reorder` pictures of reordering delay.
Unit WithReorderDelay(const Unit& key, uint32_t reorder) {
    const auto nals = zel::test::Nals(key);
    if (nals.empty() || (key[nals[0].begin] & 0x1F) != 7) return {};
    const std::vector<uint8_t> rbsp = Rbsp(key.data() + nals[0].begin + 1, nals[0].size - 1);
    const auto at = ReorderFieldOf(rbsp);
    if (!at) return {};
    std::vector<bool> bits;
    for (size_t i = 0; i < *at; ++i) bits.push_back((rbsp[i / 8] >> (7 - i % 8)) & 1);
    auto ue = [&bits](uint32_t v) {
        int n = 0;
        while ((uint64_t{v} + 1) >> (n + 1)) ++n;
        for (int i = 0; i < n; ++i) bits.push_back(false);
        for (int i = n; i >= 0; --i) bits.push_back(((uint64_t{v} + 1) >> i) & 1);
    };
    ue(reorder);  // max_num_reorder_frames
    ue(reorder);  // max_dec_frame_buffering
    bits.push_back(true);
    while (bits.size() % 8) bits.push_back(false);
    Unit out = {0, 0, 0, 1, key[nals[0].begin]};
    int zeros = 0;
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t byte = 0;
        for (size_t k = 0; k < 8; ++k) byte = uint8_t(byte << 1 | bits[i + k]);
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    out.insert(out.end(), key.begin() + long(nals[0].begin + nals[0].size), key.end());
    return out;
}

TEST(Delay, AStreamAskingForReorderingDelayIsRefusedAndTheNextKeyUnitDecodes) {
    const std::vector<Unit> units = zel::test::EncodeSession(CDC_VER_H264, 320, 192, 4, {2});
    ASSERT_EQ(units.size(), 4u);
    // The rewriting itself changes nothing when it asks for no delay.
    const Unit same = WithReorderDelay(units[0], 0), delayed = WithReorderDelay(units[0], 2);
    ASSERT_FALSE(delayed.empty()) << "the encoder's SPS is not the kind this test rewrites";
    zel::test::OpenH264 reference;
    zel::test::Picture expected;
    ASSERT_TRUE(reference.Decode(units[0], &expected));

    zel::test::Layer264 layer;
    IKP264D_OutArgs out;
    ASSERT_EQ(layer.Decode(same, true, &out), 0);
    EXPECT_TRUE(zel::test::Layer264::Of(out) == expected);
    EXPECT_NE(layer.Decode(delayed, true, &out), 0);
    EXPECT_EQ(out.bFrame, 0);
    EXPECT_NE(layer.Decode(units[1], false, &out), 0) << "a P picture of the refused stream";
    for (size_t i = 2; i < 4; ++i) {
        ASSERT_EQ(layer.Decode(units[i], i == 2, &out), 0) << i;
        EXPECT_EQ(out.bFrame, 1) << i;
    }
}

} // namespace
