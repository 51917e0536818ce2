/*
 * Checks how a contact sheet picks frames, lays out its tiles and shrinks frames into them, and
 * how the bitmap font draws labels. The tests build small grey frames with frameOf, place them,
 * and read the result back through tilePixel, which asks the sheet for the tile's corner and so
 * needs no knowledge of gaps or columns. Expected values are worked out by hand from the area each
 * tile pixel covers.
 */
#include "BitmapFont.h"
#include "ContactSheet.h"

#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

using namespace vlmip;
using ::testing::ElementsAre;

namespace {

// Calls value(x, y) for each pixel and stores the rows one after another without padding, the
// layout in which the tests hand frames to place().
std::vector<std::uint8_t> frameOf(unsigned int width, unsigned int height,
                                  const std::function<std::uint8_t(unsigned int, unsigned int)>& value)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) pixels[y * width + x] = value(x, y);
    return pixels;
}

// The coordinates count from the tile's own corner and are not checked here: x or y beyond the
// tile's size would read the gap, the label or a neighbouring tile.
std::uint8_t tilePixel(const ContactSheet& sheet, unsigned int tile, unsigned int x, unsigned int y)
{
    unsigned int left = 0, top = 0;
    sheet.tileCorner(tile, left, top);
    return sheet.getPixels()[(top + y) * sheet.getWidth() + left + x];
}

TEST(ContactSheet, SpreadsItsTilesEvenlyOverTheSeries)
{
    // Tile i takes frame i * frames / tiles, rounded down: for 10 frames on 4 tiles 0, 2.5, 5 and
    // 7.5 give 0, 2, 5, 7. The last frame is thus not forced in; 72 on 12 ends at 66.
    EXPECT_THAT(ContactSheet::spread(72, 12), ElementsAre(0, 6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 66));
    EXPECT_THAT(ContactSheet::spread(10, 4), ElementsAre(0, 2, 5, 7));
    EXPECT_THAT(ContactSheet::spread(3, 12), ElementsAre(0, 1, 2)) << "no more tiles than frames";
    EXPECT_THAT(ContactSheet::spread(1, 1), ElementsAre(0));
}

TEST(ContactSheet, LaysTheTilesOutInAnAboutSquareGrid)
{
    // The arguments are tiles, frame width, frame height and tile width. Twelve tiles take 4
    // columns, the square root 3.46 rounded up, and so 3 rows; the tile height is 256 * 384 / 512
    // = 192.
    const ContactSheet twelve(12, 512, 384, 256);
    EXPECT_EQ(twelve.getColumns(), 4u);
    EXPECT_EQ(twelve.getTileHeight(), 192u) << "the frames' aspect ratio";
    EXPECT_EQ(twelve.getLabelScale(), 2u);
    EXPECT_EQ(twelve.getWidth(), 4 * (256 + ContactSheet::kGap) + ContactSheet::kGap);
    // Each row holds a tile, a label 14 pixels high (7 glyph rows at scale 2) and two gaps; one
    // more gap closes the sheet.
    EXPECT_EQ(twelve.getHeight(), 3 * (192 + 14 + 2 * ContactSheet::kGap) + ContactSheet::kGap);
    unsigned int left = 0, top = 0;
    // Tiles count from 0 along the rows, so with 4 columns tile 5 lies in column 1 of row 1.
    twelve.tileCorner(5, left, top);
    EXPECT_EQ(left, ContactSheet::kGap + 256 + ContactSheet::kGap);
    EXPECT_EQ(top, ContactSheet::kGap + 192 + 14 + 2 * ContactSheet::kGap);
    EXPECT_EQ(ContactSheet(5, 64, 64, 64).getColumns(), 3u);
    EXPECT_EQ(ContactSheet(1, 64, 64, 64).getColumns(), 1u);
    EXPECT_THROW(ContactSheet(0, 64, 64, 32), com::velorn::RuntimeException);
    EXPECT_THROW(ContactSheet(4, 64, 64, 65), com::velorn::RuntimeException) << "tiles no wider than the frames";
}

TEST(ContactSheet, ShrinksFramesByAveragingTheAreaEachTilePixelCovers)
{
    // Halving: each tile pixel is the mean of 2 x 2 frame pixels, rounded half up.
    ContactSheet half(1, 8, 6, 4);
    // Any 2 x 2 block of this chequerboard holds two 255s and two 0s, a mean of 127.5, so 128 also
    // pins the rounding.
    const std::vector<std::uint8_t> checks = frameOf(8, 6, [](unsigned int x, unsigned int y) {
        return static_cast<std::uint8_t>((x + y) % 2 ? 255 : 0);
    });
    half.place(0, checks.data(), "");
    for (unsigned int y = 0; y < 3; ++y)
        for (unsigned int x = 0; x < 4; ++x) EXPECT_EQ(tilePixel(half, 0, x, y), 128) << x << ", " << y;

    // A third: a tile pixel covers one and a half frame pixels each way.
    ContactSheet third(1, 6, 6, 4);
    // The values depend on x alone, so the vertical weights cancel out and the expected numbers
    // need only the columns.
    const std::vector<std::uint8_t> ramp = frameOf(6, 6, [](unsigned int x, unsigned int) { return static_cast<std::uint8_t>(x * 30); });
    third.place(0, ramp.data(), "");
    // Columns [0, 1.5): (0 + 0.5 * 30) / 1.5 = 10; [1.5, 3): (0.5 * 30 + 60) / 1.5 = 50.
    EXPECT_EQ(tilePixel(third, 0, 0, 0), 10);
    EXPECT_EQ(tilePixel(third, 0, 1, 2), 50);
    EXPECT_EQ(tilePixel(third, 0, 3, 3), 140); // (0.5 * 120 + 150) / 1.5

    // 50 to 17 is no whole ratio, so the tile pixels cover uneven fractions of frame pixels. A
    // constant frame must still come out as exactly 77, which fails if the weights do not add up
    // to the area divided by.
    ContactSheet flat(2, 50, 30, 17);
    const std::vector<std::uint8_t> grey = frameOf(50, 30, [](unsigned int, unsigned int) { return std::uint8_t(77); });
    flat.place(1, grey.data(), "");
    for (unsigned int y = 0; y < flat.getTileHeight(); ++y)
        for (unsigned int x = 0; x < 17; ++x) ASSERT_EQ(tilePixel(flat, 1, x, y), 77) << x << ", " << y;
    EXPECT_EQ(tilePixel(flat, 0, 3, 3), 0) << "a tile not placed stays black";
}

TEST(ContactSheet, RefusesATileItDoesNotHave)
{
    // Tiles 0 and 1 exist, so 2 is the first index out of range. The frame has the full 8 x 8
    // bytes, leaving the index as the only thing wrong in the first call.
    ContactSheet sheet(2, 8, 8, 8);
    const std::vector<std::uint8_t> frame(64, 1);
    EXPECT_THROW(sheet.place(2, frame.data(), "1"), com::velorn::RuntimeException);
    EXPECT_THROW(sheet.place(0, nullptr, "1"), com::velorn::RuntimeException);
}

TEST(BitmapFont, DrawsEveryGlyphDistinctlyAndClipsAtTheEdges)
{
    const std::string characters = std::string("0123456789-+.AFHLPRmadefgilnoprstuvwz=:,/") + BitmapFont::kDegreeSign;
    std::set<std::vector<std::uint8_t>> drawn;
    for (char c : characters) {
        ASSERT_NE(BitmapFont::glyph(c), nullptr) << c;
        std::vector<std::uint8_t> pixels(10 * 14, 0);
        BitmapFont::draw(std::string(1, c), 0, 0, 2, 255, pixels.data(), 10, 14);
        EXPECT_NE(std::count(pixels.begin(), pixels.end(), 255), 0) << c;
        // The set merges equal bitmaps, so its size matches the number of characters only if no
        // two glyphs look alike. The list must not repeat a character, or the count would fall
        // short.
        drawn.insert(pixels);
    }
    EXPECT_EQ(drawn.size(), characters.size());
    EXPECT_EQ(BitmapFont::glyph('x'), nullptr);
    EXPECT_EQ(BitmapFont::textWidth("", 3), 0u);
    // Three glyphs 5 wide with a 1-pixel space between them: 3 * 5 + 2 = 17, with no space after
    // the last. Scale 2 doubles all of it to 34.
    EXPECT_EQ(BitmapFont::textWidth("270", 1), 17u);
    EXPECT_EQ(BitmapFont::textWidth("270", 2), 34u);

    // "1" at scale 1: its top row is one pixel, at column 2.
    std::vector<std::uint8_t> one(5 * 7, 0);
    BitmapFont::draw("1", 0, 0, 1, 9, one.data(), 5, 7);
    EXPECT_THAT(std::vector<std::uint8_t>(one.begin(), one.begin() + 5), ElementsAre(0, 0, 9, 0, 0));
    std::vector<std::uint8_t> clipped(4 * 4, 0);
    // The text covers columns -3 to 13 and rows -2 to 4 of a 4 x 4 image, so it is cut on all four
    // sides while the part inside must still be drawn.
    BitmapFont::draw("888", -3, -2, 1, 1, clipped.data(), 4, 4); // partly off every edge: no write outside
    EXPECT_NE(std::count(clipped.begin(), clipped.end(), 1), 0);
}

} // namespace
