/*
 * Draws short labels by looking each character up in a table of bit rows and painting every set
 * bit as a square of scale x scale pixels. Measuring and drawing use the same advance per
 * character, so a caller can place a label by its measured width.
 */
#include "BitmapFont.h"

namespace vlmip {

namespace {

struct Glyph {
    char character;
    std::uint8_t rows[BitmapFont::kGlyphHeight];
};

constexpr Glyph kGlyphs[] = {
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
    {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
    {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
    {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},
    {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},
    {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1f, 0x04, 0x04, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c}},
    {BitmapFont::kDegreeSign, {0x0c, 0x12, 0x12, 0x0c, 0x00, 0x00, 0x00}},
};

} // namespace

const std::uint8_t* BitmapFont::glyph(char c)
{
    // The first match wins, so a second entry for the same character would never be reached.
    for (const Glyph& g : kGlyphs) {
        if (g.character == c) return g.rows;
    }
    return nullptr;
}

unsigned int BitmapFont::textWidth(const std::string& text, unsigned int scale)
{
    if (text.empty()) return 0;
    // Only the last character goes without its trailing space: "90" at scale 2 is (1 * 6 + 5) * 2
    // = 22 pixels. The return above keeps size() - 1 from wrapping round for empty text.
    return static_cast<unsigned int>((text.size() - 1) * kAdvance + kGlyphWidth) * scale;
}

void BitmapFont::draw(const std::string& text, long long left, long long top, unsigned int scale, std::uint8_t value,
                      std::uint8_t* pixels, unsigned int width, unsigned int height)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t* rows = glyph(text[i]);
        // A character without a glyph still takes up its advance, because the position comes from
        // i; this keeps the result in line with textWidth.
        if (rows == nullptr) continue;
        const long long glyphLeft = left + static_cast<long long>(i * kAdvance * scale);
        for (unsigned int gy = 0; gy < kGlyphHeight; ++gy) {
            for (unsigned int gx = 0; gx < kGlyphWidth; ++gx) {
                // 0x10 is bit 4, the leftmost of the five columns; gx = 4 tests bit 0.
                if (!(rows[gy] & (0x10u >> gx))) continue;
                for (unsigned int sy = 0; sy < scale; ++sy) {
                    // The sum is a signed 64-bit one, so a label starting above or left of the
                    // picture gives negative coordinates that are skipped instead of wrapping to
                    // large ones.
                    const long long y = top + gy * scale + sy;
                    if (y < 0 || y >= height) continue;
                    for (unsigned int sx = 0; sx < scale; ++sx) {
                        const long long x = glyphLeft + gx * scale + sx;
                        if (x >= 0 && x < width) pixels[y * width + x] = value;
                    }
                }
            }
        }
    }
}

} // namespace vlmip
