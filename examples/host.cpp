// A complete host of the screen codec: shares a few synthetic desktop frames
// (a window dragged by a reported move, typing) and shows them on a viewer.
// It uses nothing but ascodec.h and handles every result code it can meet.
#include <ascodec.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const uint32_t kWidth = 640, kHeight = 360, kBits = 32;
const uint32_t kLine = kWidth * 4;  // 32-bit rows: B, G, R, X per pixel

// Wallpaper, a window at (x, y) and `typed` characters of "text" in it.
void Draw(std::vector<uint8_t>& screen, int x, int y, int typed) {
    for (uint32_t row = 0; row < kHeight; ++row)
        for (uint32_t col = 0; col < kWidth; ++col) {
            uint8_t* p = &screen[row * kLine + col * 4];
            const bool window = int(col) >= x && int(col) < x + 200 && int(row) >= y && int(row) < y + 120;
            const bool glyph = window && int(row) > y + 20 && int(row) < y + 28 && int(col) < x + 8 + typed * 8 &&
                               (col - x) % 8 < 5;
            p[0] = glyph ? 0 : window ? 250 : 140;  // blue
            p[1] = glyph ? 0 : window ? 250 : uint8_t(90 + row / 4);
            p[2] = glyph ? 0 : window ? 250 : 40;  // red
            p[3] = 0;
        }
}

int Fail(const char* what, int32_t rc) {
    std::fprintf(stderr, "host: %s failed with result %d\n", what, int(rc));
    return 1;
}

int Share(IEncode* enc, IDecode* dec) {
    int32_t rc = enc->InitCodec(kWidth, kHeight, kBits);
    if (rc != CDC_OK) return Fail("InitCodec", rc);  // CDC_ERR_PARAM: a screen no viewer accepts
    rc = dec->InitDecode(kWidth, kHeight, kWidth, kHeight, kBits);
    if (rc != CDC_OK) return Fail("InitDecode", rc);

    std::vector<uint8_t> screen(kLine * kHeight);
    std::vector<uint8_t> shown(kLine * kHeight);
    // A capacity that always holds a frame of this family and screen.
    std::vector<uint8_t> frame(AsCodecMaxFrameBytes(enc->GetType(), kWidth, kHeight, kBits));
    int x = 40, y = 40;
    for (int n = 0; n < 8; ++n) {
        BmpRect moveDst = {0, 0, 0, 0}, moveSrc = {0, 0, 0, 0};
        const bool dragged = n >= 2 && n < 5;
        if (dragged) {
            // The capture side saw the window move 30 pixels right: tell the encoder.
            moveSrc = BmpRect{int16_t(x), int16_t(y), 200, 120};
            x += 30;
            moveDst = BmpRect{int16_t(x), int16_t(y), 200, 120};
        }
        Draw(screen, x, y, n);
        BmpData bitmap = {screen.data(), kLine, kWidth, kHeight, kBits};
        uint32_t size = uint32_t(frame.size());
        const int key = n == 0;
        rc = enc->EncodeData(&bitmap, key, frame.data(), &size, dragged ? &moveDst : nullptr,
                             dragged ? &moveSrc : nullptr, 80);
        if (rc == CDC_ERR_NO_CHANGE) continue;  // nothing to send this time
        if (rc == CDC_ERR_BUFFER_TOO_SMALL) {
            // Cannot happen with the capacity above; the encoder is unchanged, so
            // growing the buffer and sending the next frame loses nothing.
            frame.resize(frame.size() * 2);
            continue;
        }
        if (rc != CDC_OK) return Fail("EncodeData", rc);

        // ... the frame travels; the viewer decodes it into its own bitmap.
        BmpData picture = {shown.data(), kLine, kWidth, kHeight, kBits};
        rc = dec->DecodeData(frame.data(), size, &picture);
        if (rc != CDC_OK) return Fail("DecodeData", rc);
        std::printf("frame %d: %s, %u bytes\n", n, key ? "key" : dragged ? "move" : "update", unsigned(size));
    }
    return 0;
}

}  // namespace

int main() {
    IEncode* enc = CreateAsEncoder(CDC_VER_CLASSIC);
    IDecode* dec = CreateAsDecoder(CDC_VER_CLASSIC);
    const int result = enc && dec ? Share(enc, dec) : Fail("CreateAs", CDC_ERR_NO_MEMORY);
    // Every object goes back to its destroy function, whatever happened.
    if (enc) DestroyAsEncoder(enc);
    if (dec) DestroyAsDecoder(dec);
    return result;
}
