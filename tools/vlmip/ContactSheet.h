#pragma once

#include "FrameAnnotation.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vlmip {

// A grid of frames, each shrunk to a tile and labelled underneath in the built-in font, on a
// black background: for seeing a whole turn at a glance.
//
// Tiles are tileWidth pixels wide and keep the frames' aspect ratio; a frame larger than its
// tile is reduced by averaging the pixels each tile pixel covers, and one of the tile's size is
// copied unchanged. Tiles fill rows left to right, as many columns as make the grid about
// square. Frames and sheet are grey (one byte a pixel) or RGB (three), as the constructor says.
class ContactSheet {
public:
    static constexpr unsigned int kGap = 4; // pixels between tiles and around the sheet

    // count tiles for frames of frameWidth x frameHeight; tileWidth at most frameWidth; channels
    // 1 or 3.
    ContactSheet(unsigned int count, unsigned int frameWidth, unsigned int frameHeight, unsigned int tileWidth,
                 unsigned int channels = 1);

    // Places frame (frameWidth x frameHeight pixels of getChannels() bytes) as tile index with label under it and,
    // when marks are given, the frame's orientation letters and scale bar drawn at the tile's
    // own size. Calls for different tiles may run on different threads at once.
    void place(unsigned int index, const std::uint8_t* frame, const std::string& label,
               const FrameMarks* marks = nullptr);

    unsigned int getWidth() const { return width; }
    unsigned int getHeight() const { return height; }
    unsigned int getColumns() const { return columns; }
    unsigned int getTileWidth() const { return tileWidth; }
    unsigned int getTileHeight() const { return tileHeight; }
    unsigned int getLabelScale() const { return labelScale; }
    unsigned int getChannels() const { return channels; }
    // The top left corner of tile index on the sheet.
    void tileCorner(unsigned int index, unsigned int& left, unsigned int& top) const;
    const std::vector<std::uint8_t>& getPixels() const { return pixels; }

    // The indices, among count frames, of tiles evenly spread tiles: 0, count / tiles, ...
    static std::vector<std::size_t> spread(std::size_t count, std::size_t tiles);

private:
    unsigned int count;
    unsigned int frameWidth;
    unsigned int frameHeight;
    unsigned int tileWidth;
    unsigned int tileHeight;
    unsigned int labelScale;
    unsigned int labelHeight;
    unsigned int columns;
    unsigned int rows;
    unsigned int width;
    unsigned int height;
    unsigned int channels;
    std::vector<std::uint8_t> pixels;
};

} // namespace vlmip
