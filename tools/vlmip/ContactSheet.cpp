/*
 * Arranges reduced grey frames as labelled tiles in a nearly square grid on one image. The
 * constructor fixes the geometry and allocates the image filled with zeros; each call of place
 * then reduces one frame, draws its marks and copies it into its cell with the label beneath.
 * spread chooses which frames of a longer series fill the tiles.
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
    // Intervals that do not meet give a negative difference, which becomes 0. Pixel 1 against [0,
    // 1.5) gives 1.5 - 1 = 0.5.
    return std::max(0.0, std::min(i + 1.0, to) - std::max(i, from));
}

} // namespace

ContactSheet::ContactSheet(unsigned int count, unsigned int frameWidth, unsigned int frameHeight,
                           unsigned int tileWidth)
    : count(count), frameWidth(frameWidth), frameHeight(frameHeight), tileWidth(tileWidth)
{
    if (count == 0 || frameWidth == 0 || frameHeight == 0 || tileWidth == 0 || tileWidth > frameWidth) {
        throw com::velorn::RuntimeException("a contact sheet needs at least one tile no wider than the frames",
                                            com::velorn::kIllegalArgumentException);
    }
    // Keeps the frame's proportions: 512 x 384 at a tile width of 200 gives a height of 150. Very
    // flat frames would round to 0, hence the minimum of 1.
    tileHeight = std::max(1u, static_cast<unsigned int>(std::lround(static_cast<double>(frameHeight) * tileWidth /
                                                                     frameWidth)));
    labelScale = std::max(1u, tileWidth / 128);
    labelHeight = BitmapFont::kGlyphHeight * labelScale + 2 * kGap;
    // Ten tiles give 4 columns, as the root 3.16 is rounded up, and 3 rows; the last two cells
    // stay empty.
    columns = static_cast<unsigned int>(std::ceil(std::sqrt(static_cast<double>(count))));
    rows = (count + columns - 1) / columns;
    // Each column has a gap on its left and one more closes the right edge. Rows need no gap of
    // their own, since the label strip already includes two.
    width = columns * (tileWidth + kGap) + kGap;
    height = rows * (tileHeight + labelHeight) + kGap;
    pixels.assign(static_cast<std::size_t>(width) * height, 0);
}

// Tiles run row by row: with 4 columns, index 6 is in column 2 of row 1, both counted from 0.
void ContactSheet::tileCorner(unsigned int index, unsigned int& left, unsigned int& top) const
{
    left = kGap + (index % columns) * (tileWidth + kGap);
    top = kGap + (index / columns) * (tileHeight + labelHeight);
}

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
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileWidth) * tileHeight);
    if (tileWidth == frameWidth && tileHeight == frameHeight) {
        std::memcpy(tile.data(), frame, tile.size());
    } else {
        // Area averaging: tile pixel (tx, ty) covers [tx * fx, (tx + 1) * fx) x [ty * fy, ...).
        const double fx = static_cast<double>(frameWidth) / tileWidth, fy = static_cast<double>(frameHeight) / tileHeight;
        std::vector<double> rowSums(tileWidth, 0.0);
        for (unsigned int ty = 0; ty < tileHeight; ++ty) {
            const double y0 = ty * fy, y1 = (ty + 1) * fy;
            std::fill(rowSums.begin(), rowSums.end(), 0.0);
            const unsigned int firstRow = static_cast<unsigned int>(y0);
            // Rounding can put y1 slightly above the frame height, and ceil would then reach a row
            // past the end of the frame; the minimum prevents that, as it does for the columns.
            const unsigned int endRow = std::min(frameHeight, static_cast<unsigned int>(std::ceil(y1)));
            for (unsigned int y = firstRow; y < endRow; ++y) {
                const double wy = overlap(y, y0, y1);
                const std::uint8_t* row = frame + static_cast<std::size_t>(y) * frameWidth;
                for (unsigned int tx = 0; tx < tileWidth; ++tx) {
                    const double x0 = tx * fx, x1 = (tx + 1) * fx;
                    const unsigned int firstColumn = static_cast<unsigned int>(x0);
                    const unsigned int endColumn = std::min(frameWidth, static_cast<unsigned int>(std::ceil(x1)));
                    double sum = 0.0;
                    // Reducing 512 columns to 200 makes fx 2.56, so tile column 0 takes source
                    // columns 0 and 1 whole and 0.56 of column 2.
                    for (unsigned int x = firstColumn; x < endColumn; ++x) sum += row[x] * overlap(x, x0, x1);
                    rowSums[tx] += sum * wy;
                }
            }
            for (unsigned int tx = 0; tx < tileWidth; ++tx) {
                // The weights of one tile pixel add up to its area fx * fy, so this division turns
                // the sum into a mean.
                const double mean = rowSums[tx] / (fx * fy);
                tile[static_cast<std::size_t>(ty) * tileWidth + tx] =
                    static_cast<std::uint8_t>(std::min(255.0, std::floor(mean + 0.5)));
            }
        }
    }
    if (marks != nullptr) {
        FrameMarks atTileSize = *marks;
        // A tile pixel spans more millimetres than a frame pixel, so the scale shrinks with the
        // width: 2 pixels per millimetre at 512 become about 0.78 at 200. The change is made on a
        // copy, leaving the caller's marks as they were.
        atTileSize.pixelsPerMillimetre *= static_cast<double>(tileWidth) / frameWidth;
        FrameAnnotation::draw(tile.data(), tileWidth, tileHeight, atTileSize, false); // the label names the angle
    }
    for (unsigned int y = 0; y < tileHeight; ++y) {
        std::memcpy(&pixels[static_cast<std::size_t>(top + y) * width + left], &tile[static_cast<std::size_t>(y) * tileWidth],
                    tileWidth);
    }
    // Clears the strip under the tile, so that placing a tile again does not draw its new label
    // over the old one.
    for (unsigned int y = top + tileHeight; y < top + tileHeight + labelHeight && y < height; ++y) {
        std::fill_n(&pixels[static_cast<std::size_t>(y) * width + left], tileWidth, std::uint8_t(0));
    }
    const unsigned int textWidth = BitmapFont::textWidth(label, labelScale);
    // Signed arithmetic matters here: a label wider than its tile gives a negative offset and
    // sticks out evenly on both sides, where unsigned values would wrap.
    const long long textLeft = static_cast<long long>(left) + (static_cast<long long>(tileWidth) - textWidth) / 2;
    BitmapFont::draw(label, textLeft, top + tileHeight + kGap, labelScale, kLabelGrey, pixels.data(), width, height);
}

std::vector<std::size_t> ContactSheet::spread(std::size_t count, std::size_t tiles)
{
    std::vector<std::size_t> indices;
    tiles = std::min(tiles, count);
    // 72 frames on 12 tiles give 0, 6, 12 and so on up to 66: the first frame is included, the
    // last is not. Because tiles is at most count, no index repeats, and with zero tiles the
    // division is never reached.
    for (std::size_t i = 0; i < tiles; ++i) indices.push_back(i * count / tiles);
    return indices;
}

} // namespace vlmip
