// Codec table and the sessions that drive encoders and decoders through the public interface, as a host does.
#include "tools/zsc/codecs.h"

#include "api/ascodec.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace zsc {

// Holds the table of codec families, finds out which of them can run here, and drives one encoder
// or decoder per session. Listings, lookups and help text all walk the same static table, which
// never changes after its first use, so pointers into it stay valid. Probing makes short-lived
// codec objects and turns the result into a CodecState, from which the user's messages are worded.
// A session must go through Create, then Init, then Encode or Decode for each frame; it owns its
// codec object and keeps a pointer to the CodecInfo, which has to outlive it.
const std::vector<CodecInfo>& Codecs() {
    static const std::vector<CodecInfo> kCodecs = {
        {"classic", CDC_VER_CLASSIC, "classic block codec", PacketKind::kClassic, 0, "zlib, libjpeg-turbo"},
        {"board", CDC_VER_BOARD, "whiteboard codec bridge", PacketKind::kOpaque, 0,
         "zel_conf_boardcodec.dll, loaded at run time"},
        {"h264", CDC_VER_H264, "H.264 screen content", PacketKind::kH264, 32, "OpenH264"},
        {"h265", CDC_VER_SCC, "H.265 screen content", PacketKind::kH265, 32, "x265, libde265"},
    };
    return kCodecs;
}

// The match is exact and case-sensitive: "h264" is found, "H264" gives nullptr, which the caller
// has to check for.
const CodecInfo* FindCodec(const std::string& name) {
    for (const auto& c : Codecs())
        if (name == c.name) return &c;
    return nullptr;
}

const CodecInfo* FindCodecByType(uint32_t type) {
    for (const auto& c : Codecs())
        if (type == c.type) return &c;
    return nullptr;
}

// Joins the names in table order, giving "classic|board|h264|h265". The separator goes in only
// when something precedes it, so there is none at either end.
std::string CodecNames() {
    std::string s;
    for (const auto& c : Codecs()) {
        if (!s.empty()) s += '|';
        s += c.name;
    }
    return s;
}

// Unknown codes fall back to the classic codec, so the type reported must match.
bool EncoderAvailable(const CodecInfo& codec) {
    IEncode* enc = CreateAsEncoder(codec.type);
    // Decided before the object is destroyed, because GetType needs it alive. Asking for h265 and
    // being handed a classic encoder counts as not available.
    const bool ok = enc && enc->GetType() == codec.type;
    DestroyAsEncoder(enc);
    return ok;
}

// Applies the same type check as for encoders, so a substitute decoder of another family is not
// taken for the one asked for.
bool DecoderAvailable(const CodecInfo& codec) {
    IDecode* dec = CreateAsDecoder(codec.type);
    const bool ok = dec && dec->GetType() == codec.type;
    DestroyAsDecoder(dec);
    return ok;
}

// The decoder is judged first: without one the family counts as absent whatever the encoder says,
// and with only a decoder it is kDecoderOnly. The result is not kept, so each call creates and
// destroys codec objects again.
CodecState ProbeCodec(const CodecInfo& codec) {
    const bool encoder = EncoderAvailable(codec), decoder = DecoderAvailable(codec);
    if (!decoder) return CodecState::kNotInBuild;
    if (!encoder) return CodecState::kDecoderOnly;
    if (codec.type != CDC_VER_BOARD) return CodecState::kAvailable;
    // The bridge is always made; without its library every call answers CDC_ERR_NO_BOARD.
    IEncode* enc = CreateAsEncoder(codec.type);
    IDecode* dec = CreateAsDecoder(codec.type);
    // A small 64x64 picture at 32 bits is enough to make the bridge answer. Only CDC_ERR_NO_BOARD
    // counts as a missing library; any other error code is left for a session's Init to report.
    const bool missing = !enc || !dec || enc->InitCodec(64, 64, 32) == CDC_ERR_NO_BOARD ||
                         dec->InitDecode(64, 64, 64, 64, 32) == CDC_ERR_NO_BOARD;
    DestroyAsEncoder(enc);
    DestroyAsDecoder(dec);
    return missing ? CodecState::kNoLibrary : CodecState::kAvailable;
}

// True only when both directions work. A decoder-only family gives false here, so code that just
// decodes should ask DecoderAvailable.
bool CodecAvailable(const CodecInfo& codec) { return ProbeCodec(codec) == CodecState::kAvailable; }

// The switch has no default, which lets a compiler warn when a new state is added without a text;
// the last return covers values outside the enum.
const char* CodecStateText(CodecState state) {
    switch (state) {
    case CodecState::kAvailable: return "available";
    case CodecState::kDecoderOnly: return "not in this build (decoder only)";
    case CodecState::kNotInBuild: return "not in this build";
    case CodecState::kNoLibrary: return "whiteboard library not found";
    }
    return "unknown";
}

std::string Availability(const CodecInfo& codec) { return CodecStateText(ProbeCodec(codec)); }

// ZEL_DLL_DIR wins and is returned just as written, with an empty value treated as unset.
// Otherwise the folder is that of the binary holding GetAsCodecVersion, with a slash at the end.
std::string BoardLibraryFolder() {
    const char* env = std::getenv("ZEL_DLL_DIR");
    if (env && *env) return env;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&GetAsCodecVersion), &info) && info.dli_fname) {
        // Shown as a plain path: a run path of $ORIGIN/../lib gives bin/../lib.
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::path(info.dli_fname).parent_path();
        // A file name with no folder part has an empty parent, which is looked up as the current
        // folder. With `ec` a failure is reported instead of thrown, and the unresolved folder is
        // used.
        const std::filesystem::path plain = std::filesystem::weakly_canonical(folder.empty() ? "." : folder, ec);
        return (ec ? folder : plain).string() + "/";
    }
    return "the library's folder";
}

// Expects a state other than kAvailable, which would be worded as "not in this build" like the
// rest. Callers check availability first.
std::string UnavailableMessage(const CodecInfo& codec, CodecState state) {
    const std::string head = std::string("the ") + codec.name + " codec (type " + std::to_string(codec.type) + ")";
    if (state == CodecState::kNoLibrary)
        return head + " needs the whiteboard codec library: no zel_conf_boardcodec.dll in " + BoardLibraryFolder() +
               " (ZEL_DLL_DIR names another folder)";
    // A build may decode a family it cannot encode (H.265 without the GPL x265).
    return head + " is not in this build of the library" + (state == CodecState::kDecoderOnly ? " (only its decoder is)" : "");
}

std::string ResultName(int32_t code) {
    static const struct {
        int32_t code;
        const char* name;
    } kNames[] = {
        {CDC_OK, "CDC_OK"},
        {CDC_ERR_PARAM, "CDC_ERR_PARAM"},
        {CDC_ERR_LOAD_LIB, "CDC_ERR_LOAD_LIB"},
        {CDC_ERR_NO_BOARD, "CDC_ERR_NO_BOARD"},
        {CDC_ERR_NO_BUFFER, "CDC_ERR_NO_BUFFER"},
        {CDC_ERR_CODEC_INIT, "CDC_ERR_CODEC_INIT"},
        {CDC_ERR_NO_MEMORY, "CDC_ERR_NO_MEMORY"},
        {CDC_ERR_ZIB_FAILD, "CDC_ERR_ZIB_FAILD"},
        {CDC_ERR_DECOMPRESS, "CDC_ERR_DECOMPRESS"},
        {CDC_ERR_NO_CHANGE, "CDC_ERR_NO_CHANGE"},
        {CDC_ERR_CODEC_FRAME, "CDC_ERR_CODEC_FRAME"},
        {CDC_ERR_COLOR_CONVERT, "CDC_ERR_COLOR_CONVERT"},
        {CDC_ERR_BUFFER_TOO_SMALL, "CDC_ERR_BUFFER_TOO_SMALL"},
    };
    // A listed code gives its name with the number in brackets; any other gives "result" and the
    // number, so an unknown code still reaches the user.
    for (const auto& n : kNames)
        if (n.code == code) return std::string(n.name) + " (" + std::to_string(code) + ")";
    return "result " + std::to_string(code);
}

static std::string NotInBuild(const CodecInfo& codec) { return UnavailableMessage(codec, CodecState::kNotInBuild); }

// Probes the decoder only to pick the wording, so that a family that can still be decoded is not
// described as wholly absent.
static std::string EncoderNotInBuild(const CodecInfo& codec) {
    return UnavailableMessage(codec, DecoderAvailable(codec) ? CodecState::kDecoderOnly : CodecState::kNotInBuild);
}

EncoderSession::~EncoderSession() { DestroyAsEncoder(m_enc); }

// May be called again: the earlier encoder is destroyed before the new one is made. Init has to
// follow, as the new encoder has been given no picture size yet.
Status EncoderSession::Create(const CodecInfo& codec) {
    DestroyAsEncoder(m_enc);
    m_codec = &codec;
    m_enc = CreateAsEncoder(codec.type);
    if (!m_enc || m_enc->GetType() != codec.type) {
        // The pointer is cleared so that the destructor does not destroy the same object twice and
        // later calls answer "no encoder".
        DestroyAsEncoder(m_enc);
        m_enc = nullptr;
        return Status::Fail(EncoderNotInBuild(codec));
    }
    return {};
}

Status EncoderSession::Init(uint32_t width, uint32_t height, uint32_t bits) {
    if (!m_enc) return Status::Fail("no encoder");
    const int32_t rc = m_enc->InitCodec(width, height, bits);
    // A missing whiteboard library shows up here and not in Create, since the bridge object itself
    // can be made without it.
    if (rc == CDC_ERR_NO_BOARD) return Status::Fail(UnavailableMessage(*m_codec, CodecState::kNoLibrary));
    if (rc != CDC_OK)
        return Status::Fail(std::string(m_codec->name) + " encoder refused " + std::to_string(width) + "x" +
                            std::to_string(height) + " at " + std::to_string(bits) + " bits: " + ResultName(rc));
    // The header's bound holds any frame of the family, as it does for every host.
    m_buffer.assign(AsCodecMaxFrameBytes(m_codec->type, width, height, bits), 0);
    return {};
}

// Has three outcomes: a failure, success with *unchanged set and no bytes, or success with the
// frame's bytes in *out. The output is cleared first, so a failed call leaves no bytes of an
// earlier frame behind.
Status EncoderSession::Encode(Image& frame, bool key, const Move* move, int quality, std::vector<uint8_t>* out,
                              bool* unchanged) {
    *unchanged = false;
    out->clear();
    if (!m_enc) return Status::Fail("no encoder");
    BmpData bmp = frame.AsBmp();
    // The encoder clips the move in place: hand it copies.
    BmpRect dst{}, src{};
    if (move) {
        // Source and destination share one width and height, as a move does not scale. Each value
        // is narrowed to int16_t, so it must not exceed 32767.
        dst = {static_cast<int16_t>(move->left), static_cast<int16_t>(move->top), static_cast<int16_t>(move->width),
               static_cast<int16_t>(move->height)};
        src = {static_cast<int16_t>(move->srcLeft), static_cast<int16_t>(move->srcTop), static_cast<int16_t>(move->width),
               static_cast<int16_t>(move->height)};
    }
    // Carries the buffer's capacity in and the number of bytes written out. The cap matters for
    // huge buffers: 5 GiB is passed as 4294967295, where a plain cast would wrap to 1 GiB.
    uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(m_buffer.size(), UINT32_MAX));
    const int32_t rc = m_enc->EncodeData(&bmp, key ? 1 : 0, m_buffer.data(), &size, move ? &dst : nullptr,
                                         move ? &src : nullptr, quality);
    // No bytes is nothing to send, whichever way the family says it (a whiteboard library may answer CDC_OK).
    if (rc == CDC_ERR_NO_CHANGE || (rc == CDC_OK && size == 0)) {
        *unchanged = true;
        return {};
    }
    if (rc != CDC_OK) return Status::Fail(std::string(m_codec->name) + " encoder failed: " + ResultName(rc));
    // Has to come before the copy below, which would otherwise read past the end of the buffer.
    if (size > m_buffer.size())
        return Status::Fail(std::string(m_codec->name) + " encoder reported " + std::to_string(size) +
                            " bytes, more than its buffer holds");
    // Copied out because m_buffer is reused for the next frame.
    out->assign(m_buffer.begin(), m_buffer.begin() + size);
    return {};
}

DecoderSession::~DecoderSession() { DestroyAsDecoder(m_dec); }

Status DecoderSession::Create(const CodecInfo& codec) {
    DestroyAsDecoder(m_dec);
    m_codec = &codec;
    m_dec = CreateAsDecoder(codec.type);
    if (!m_dec || m_dec->GetType() != codec.type) {
        DestroyAsDecoder(m_dec);
        m_dec = nullptr;
        return Status::Fail(NotInBuild(codec));
    }
    return {};
}

Status DecoderSession::Init(uint32_t width, uint32_t height, uint32_t bits) {
    if (!m_dec) return Status::Fail("no decoder");
    // The picture is made before the decoder is set up. Reset gives no reason when it refuses, so
    // the depth is checked again to choose between the two messages: an unsupported depth or a
    // size over the limit.
    if (!m_picture.Reset(width, height, bits))
        return Status::Fail(IsSupportedBits(bits) ? SizeLimitMessage(width, height)
                                                  : std::to_string(bits) + " bits per pixel is not supported");
    // Both pairs of sizes get the same values, matching the size m_picture was just made at.
    const int32_t rc = m_dec->InitDecode(width, height, width, height, bits);
    if (rc == CDC_ERR_NO_BOARD) return Status::Fail(UnavailableMessage(*m_codec, CodecState::kNoLibrary));
    if (rc != CDC_OK)
        return Status::Fail(std::string(m_codec->name) + " decoder refused " + std::to_string(width) + "x" +
                            std::to_string(height) + " at " + std::to_string(bits) + " bits: " + ResultName(rc));
    return {};
}

Status DecoderSession::Decode(const std::vector<uint8_t>& data) {
    if (!m_dec) return Status::Fail("no decoder");
    // Empty data is how an unchanged frame arrives, the counterpart of *unchanged in Encode. It
    // succeeds without calling the decoder, and m_picture keeps the previous frame.
    if (data.empty()) return {};
    // Every frame is decoded into the same m_picture, so a caller that needs an earlier frame must
    // copy it before the next call.
    BmpData bmp = m_picture.AsBmp();
    const int32_t rc = m_dec->DecodeData(data.data(), static_cast<uint32_t>(data.size()), &bmp);
    if (rc != CDC_OK) return Status::Fail(std::string(m_codec->name) + " decoder failed: " + ResultName(rc));
    return {};
}

} // namespace zsc
