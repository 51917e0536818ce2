/*
 * Decodes PNG and GIF files into plain 8-bit pixels for the tests to compare. Both functions
 * report failure through the returned value, by empty pixels or by decoded staying false, and do
 * not throw.
 */
#include "DecodedImages.h"

#include <gif_lib.h>
#include <png.h>

#include <cstring>

namespace io_fixtures {

DecodedPng decodePng(const std::string& path)
{
    png_image image;
    // libpng requires a cleared structure with its version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    DecodedPng decoded;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return decoded;
    decoded.channels = (image.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1;
    // Setting the format asks libpng to convert, so palette, 16-bit and alpha images also arrive
    // as 8-bit RGB or grey.
    image.format = decoded.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    decoded.width = image.width;
    decoded.height = image.height;
    decoded.pixels.resize(PNG_IMAGE_SIZE(image));
    // The size stays set even when the pixels are cleared, so callers must test pixels.
    if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) decoded.pixels.clear();
    return decoded;
}

DecodedGif decodeGif(const std::string& path)
{
    DecodedGif result;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) return result;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return result;
    }
    result.decoded = true;
    result.width = static_cast<unsigned int>(gif->SWidth);
    result.height = static_cast<unsigned int>(gif->SHeight);
    for (int f = 0; f < gif->ImageCount; ++f) {
        const SavedImage& image = gif->SavedImages[f];
        // giflib files the extensions before an image with that image.
        for (int i = 0; i + 1 < image.ExtensionBlockCount; ++i) {
            const ExtensionBlock& b = image.ExtensionBlocks[i];
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0) {
                // The block after the name holds 1 and a 16-bit loop count, low byte first; a
                // count of 0 means forever.
                const ExtensionBlock& data = image.ExtensionBlocks[i + 1];
                result.loops = data.ByteCount == 3 && data.Bytes[0] == 1 && data.Bytes[1] == 0 && data.Bytes[2] == 0;
            }
        }
        GraphicsControlBlock control;
        // -1 marks a frame without a control block and keeps delays in step with frames.
        result.delays.push_back(DGifSavedExtensionToGCB(gif, f, &control) == GIF_OK ? control.DelayTime : -1);
        // A frame's own palette takes precedence over the global one.
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        const std::size_t count = static_cast<std::size_t>(image.ImageDesc.Width) * image.ImageDesc.Height;
        std::vector<std::uint8_t> grey(count);
        for (std::size_t i = 0; i < count; ++i) grey[i] = map->Colors[image.RasterBits[i]].Red;
        result.frames.push_back(std::move(grey));
    }
    DGifCloseFile(gif, &error);
    return result;
}

} // namespace io_fixtures
