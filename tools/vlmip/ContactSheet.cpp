/*
 * Builds one image out of many frames: the constructor fixes the grid and allocates a black sheet,
 * and each call of place fills one cell of it. A frame is shrunk into a separate tile buffer,
 * marked there if asked, copied to its cell, and then labelled in the strip below. The cell
 * positions come from tileCorner, which relies on the sizes the constructor derived. spread is
 * independent of a sheet and helps to choose which frames to show.
 */
#include "ContactSheet.h"
#include "BitmapFont.h"

#include <vlCore/Throwable.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vlmip {

namespace {

constexpr std::uint8_t kLabelGrey = 230;

// How much of source pixel i (covering [i, i + 1)) lies in [from, to).
double overlap(double i, double from, double to)
{
    // Negative when the two ranges do not meet, hence the lower bound of 0. For pixel 2 and the
    // range 2.5 to 5 the result is 0.5.
    return std::max(0.0, std::min(i + 1.0, to) - std::max(i, from));
}

} // namespace

ContactSheet::ContactSheet(unsigned int count, unsigned int frameWidth, unsigned int frameHeight,
                           unsigned int tileWidth, unsigned int channels)
    : count(count), frameWidth(frameWidth), frameHeight(frameHeight), tileWidth(tileWidth), channels(channels)
{
    // tileWidth at most frameWidth means that tiles only shrink, so a tile pixel covers at least
    // one source pixel in width.
    if (count == 0 || frameWidth == 0 || frameHeight == 0 || tileWidth == 0 || tileWidth > frameWidth) {
        throw com::velorn::RuntimeException("a contact sheet needs at least one tile no wider than the frames",
                                            com::velorn::kIllegalArgumentException);
    }
    if (channels != 1 && channels != 3) {
        throw com::velorn::RuntimeException("a contact sheet holds grey or RGB pixels, not " + std::to_string(channels) +
                                                " bytes a pixel",
                                            com::velorn::kIllegalArgumentException);
    }
    // Rounding could give 0 for a very flat frame: 1000 x 1 at a tile width of 100 gives 0.1,
    // which is raised to 1.
    tileHeight = std::max(1u, static_cast<unsigned int>(std::lround(static_cast<double>(frameHeight) * tileWidth /
                                                                     frameWidth)));
    // Integer division, so tiles narrower than 256 pixels have labels at scale 1 and one of 256
    // has scale 2.
    labelScale = std::max(1u, tileWidth / 128);
    // Holds a gap above the text and one below it, so rows need no further gap between them.
    labelHeight = BitmapFont::kGlyphHeight * labelScale + 2 * kGap;
    // For 72 tiles the root is about 8.49, giving 9 columns, and the rounded-up division gives (72
    // + 8) / 9 = 8 rows.
    columns = static_cast<unsigned int>(std::ceil(std::sqrt(static_cast<double>(count))));
    rows = (count + columns - 1) / columns;
    width = columns * (tileWidth + kGap) + kGap;
    height = rows * (tileHeight + labelHeight) + kGap;
    // Widened before multiplying, so that the byte count is not computed in 32 bits where size_t
    // is larger.
    pixels.assign(static_cast<std::size_t>(width) * height * channels, 0);
}

void ContactSheet::tileCorner(unsigned int index, unsigned int& left, unsigned int& top) const
{
    left = kGap + (index % columns) * (tileWidth + kGap);
    top = kGap + (index / columns) * (tileHeight + labelHeight);
}

// The index has to be below count and frame not null. Placing a tile again overwrites its pixels
// and blackens the label strip under it first.
void ContactSheet::place(unsigned int index, const std::uint8_t* frame, const std::string& label,
                         const FrameMarks* marks)
{
    if (index >= count || frame == nullptr) {
        throw com::velorn::RuntimeException("no tile " + std::to_string(index) + " on a sheet of " +
                                                std::to_string(count),
                                            com::velorn::kIllegalArgumentException);
    }
    unsigned int left = 0, top = 0;
    tileCorner(index, left, top);
    const std::size_t c = channels;
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileWidth) * tileHeight * c);
    if (tileWidth == frameWidth && tileHeight == frameHeight) {
        std::memcpy(tile.data(), frame, tile.size());
    } else {
        // Area averaging: tile pixel (tx, ty) covers [tx * fx, (tx + 1) * fx) x [ty * fy, ...).
        const double fx = static_cast<double>(frameWidth) / tileWidth, fy = static_cast<double>(frameHeight) / tileHeight;
        // Holds weighted sums for one row of tile pixels, channel by channel, so the frame is read
        // row by row in memory order.
        std::vector<double> rowSums(tileWidth * c, 0.0);
        for (unsigned int ty = 0; ty < tileHeight; ++ty) {
            const double y0 = ty * fy, y1 = (ty + 1) * fy;
            std::fill(rowSums.begin(), rowSums.end(), 0.0);
            const unsigned int firstRow = static_cast<unsigned int>(y0);
            // The limit guards against y1 landing slightly above frameHeight through
            // floating-point rounding, which would read past the frame. endColumn is limited for
            // the same reason.
            const unsigned int endRow = std::min(frameHeight, static_cast<unsigned int>(std::ceil(y1)));
            for (unsigned int y = firstRow; y < endRow; ++y) {
                const double wy = overlap(y, y0, y1);
                const std::uint8_t* row = frame + static_cast<std::size_t>(y) * frameWidth * c;
                for (unsigned int tx = 0; tx < tileWidth; ++tx) {
                    const double x0 = tx * fx, x1 = (tx + 1) * fx;
                    const unsigned int firstColumn = static_cast<unsigned int>(x0);
                    const unsigned int endColumn = std::min(frameWidth, static_cast<unsigned int>(std::ceil(x1)));
                    for (std::size_t k = 0; k < c; ++k) {
                        double sum = 0.0;
                        // With fx = 2.5, tile pixel 1 covers 2.5 to 5: column 2 weighs 0.5, and
                        // columns 3 and 4 weigh 1 each, adding up to fx.
                        for (unsigned int x = firstColumn; x < endColumn; ++x) sum += row[x * c + k] * overlap(x, x0, x1);
                        rowSums[tx * c + k] += sum * wy;
                    }
                }
            }
            for (std::size_t i = 0; i < tileWidth * c; ++i) {
                // The weights add up to the covered area fx * fy, so dividing by it gives the
                // mean, which is then rounded to the nearest level.
                const double mean = rowSums[i] / (fx * fy);
                tile[static_cast<std::size_t>(ty) * tileWidth * c + i] =
                    static_cast<std::uint8_t>(std::min(255.0, std::floor(mean + 0.5)));
            }
        }
    }
    if (marks != nullptr) {
        // A copy, so the caller's marks stay as they are. The scale shrinks with the picture: 2
        // pixels per millimetre in a 512-pixel frame become 0.5 in a 128-pixel tile, and the scale
        // bar keeps its meaning.
        FrameMarks atTileSize = *marks;
        atTileSize.pixelsPerMillimetre *= static_cast<double>(tileWidth) / frameWidth;
        // The label names the angle.
        if (c == 1) {
            FrameAnnotation::draw(tile.data(), tileWidth, tileHeight, atTileSize, false);
        } else {
            FrameAnnotation::drawRgb(tile.data(), tileWidth, tileHeight, atTileSize, false);
        }
    }
    for (unsigned int y = 0; y < tileHeight; ++y) {
        std::memcpy(&pixels[(static_cast<std::size_t>(top + y) * width + left) * c],
                    &tile[static_cast<std::size_t>(y) * tileWidth * c], tileWidth * c);
    }
    // Clears what an earlier label left under this tile, since drawing sets only the glyphs'
    // pixels.
    for (unsigned int y = top + tileHeight; y < top + tileHeight + labelHeight && y < height; ++y) {
        std::fill_n(&pixels[(static_cast<std::size_t>(y) * width + left) * c], tileWidth * c, std::uint8_t(0));
    }
    const unsigned int textWidth = BitmapFont::textWidth(label, labelScale);
    // Signed arithmetic, because a label may be wider than its tile: 130 pixels over a tile of 100
    // start 15 to the left of it, where unsigned values would wrap.
    const long long textLeft = static_cast<long long>(left) + (static_cast<long long>(tileWidth) - textWidth) / 2;
    const long long textTop = top + tileHeight + kGap;
    if (c == 1) {
        BitmapFont::draw(label, textLeft, textTop, labelScale, kLabelGrey, pixels.data(), width, height);
        return;
    }
    // In RGB the label is drawn into a grey strip the sheet's width, then only its glyphs' pixels
    // are copied, as the grey sheet's label only sets those.
    const long long strip = BitmapFont::kGlyphHeight * labelScale;
    // The strip has the sheet's full width, so textLeft means the same column in it as on the
    // sheet.
    std::vector<std::uint8_t> glyphs(static_cast<std::size_t>(width) * strip, 0);
    BitmapFont::draw(label, textLeft, 0, labelScale, kLabelGrey, glyphs.data(), width, static_cast<unsigned int>(strip));
    for (long long y = 0; y < strip && textTop + y < height; ++y) {
        for (unsigned int x = 0; x < width; ++x) {
            const std::uint8_t g = glyphs[static_cast<std::size_t>(y) * width + x];
            if (g == 0) continue;
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(textTop + y) * width + x) * c];
            p[0] = p[1] = p[2] = g;
        }
    }
}

std::vector<std::size_t> ContactSheet::spread(std::size_t count, std::size_t tiles)
{
    std::vector<std::size_t> indices;
    // No more tiles than frames, so the indices are distinct, and with no frames the result is
    // empty. For 10 frames and 4 tiles they are 0, 2, 5 and 7.
    tiles = std::min(tiles, count);
    for (std::size_t i = 0; i < tiles; ++i) indices.push_back(i * count / tiles);
    return indices;
}

} // namespace vlmip
