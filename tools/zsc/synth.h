// Synthetic desktop session: windows with text, typing, a scrolled text area, a dragged window, photo and video areas.
#ifndef ZSC_SYNTH_H
#define ZSC_SYNTH_H

#include "tools/zsc/codecs.h"
#include "tools/zsc/image.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zsc {

enum class Phase { kKey, kTyping, kScrolling, kDragging, kVideo };
constexpr int kPhaseCount = 5;
const char* PhaseName(Phase phase);

struct SynthFrame {
    Phase phase = Phase::kKey;
    bool key = false;
    bool hasMove = false;
    Move move{};  // what the capture side reports: scrolled text, dragged window
};

// Frames come out in order, 32 bits per pixel; the same arguments always give
// the same pixels. Frame 0 and the middle frame are key frames (the middle one
// shows the picture unchanged, as when a viewer joins); the frames between go
// through typing, scrolling, dragging and video in equal shares.
class SyntheticDesktop {
public:
    SyntheticDesktop(uint32_t width, uint32_t height, uint32_t frames);

    // Below this the windows have no room for text.
    static constexpr uint32_t kMinWidth = 160, kMinHeight = 100;

    uint32_t frameCount() const { return static_cast<uint32_t>(m_plan.size()); }

    struct Area {
        uint32_t x, y, w, h;
    };
    // Up to maxW x maxH of the editor's text from its top-left corner: small text, where a codec's loss shows first.
    Area TextCrop(uint32_t maxW, uint32_t maxH) const;
    const std::vector<Phase>& plan() const { return m_plan; }
    // Renders the next frame; false after the last.
    bool Next(Image* img, SynthFrame* info);
    void Rewind();

private:
    struct Rect {
        int x, y, w, h;
    };
    void Render(Image* img);
    void DrawWallpaper(Image* img) const;
    void DrawWindowFrame(Image* img, const Rect& r, const std::string& title, bool active) const;
    void DrawEditor(Image* img);
    void DrawTextArea(Image* img) const;
    void DrawPhoto(Image* img, const Rect& win) const;
    void DrawVideo(Image* img);
    void DrawTaskbar(Image* img) const;
    void DrawText(Image* img, const std::string& text, int x, int y, uint32_t colour, const Rect& clip) const;
    void BuildGlyphs();
    std::string LineText(int line) const;
    Rect TextArea() const;
    Rect ContentOf(const Rect& win) const;

    uint32_t m_width, m_height;
    std::vector<Phase> m_plan;
    uint32_t m_next = 0;

    int m_cellW, m_cellH, m_lineH, m_titleH, m_taskbarH;
    Rect m_editor, m_photoWin, m_videoWin;
    int m_typedLine = 0;
    std::string m_typing;  // text typed in the burst

    // Session state.
    size_t m_typed = 0;
    bool m_caret = true;
    int m_scrollPx = 0;
    int m_photoX = 0, m_photoY = 0;
    uint32_t m_videoStep = 0;

    std::vector<uint8_t> m_wallpaper;  // BGRX rows of the whole screen
    std::vector<uint8_t> m_photo;      // BGRX rows of the photo window's content
    int m_photoW = 0, m_photoH = 0;
    std::array<std::vector<uint8_t>, 128> m_glyphs;  // coverage masks, cellW x cellH
};

} // namespace zsc

#endif // ZSC_SYNTH_H
