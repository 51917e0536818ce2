#pragma once

#include <cstdint>
#include <string>

namespace vlmip {

// A tiny built-in font for labelling pictures: 5 x 7 pixel glyphs for the digits, minus, plus,
// point, the degree sign (kDegreeSign), the orientation letters A F H L P R, the lower-case
// letters of the volumes' labels (a d e f g i l m n o p r s t u v w z) and = : , /, scaled by a
// whole factor. Other characters draw as blanks. Glyphs are 6 units apart (a column of space
// after each).
class BitmapFont {
public:
    static constexpr char kDegreeSign = '\xb0';
    static constexpr unsigned int kGlyphWidth = 5;
    static constexpr unsigned int kGlyphHeight = 7;
    static constexpr unsigned int kAdvance = 6;

    // Width in pixels of text at scale (no trailing space).
    static unsigned int textWidth(const std::string& text, unsigned int scale);

    // Draws text with its top left corner at (left, top) into a grey picture of width x height
    // bytes, setting the glyphs' pixels to value; pixels outside the picture are skipped.
    static void draw(const std::string& text, long long left, long long top, unsigned int scale, std::uint8_t value,
                     std::uint8_t* pixels, unsigned int width, unsigned int height);

    // The glyph of c: seven rows, bit 4 the leftmost pixel; null for a character without one.
    static const std::uint8_t* glyph(char c);
};

} // namespace vlmip
