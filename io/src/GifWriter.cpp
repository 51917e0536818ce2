#include <vlVolumeIO/GifWriter.h>
#include <vlVolumeIO/IOErrors.h>

#include <vlCore/Throwable.h>

#include <gif_lib.h>

#include <string>
#include <vector>

namespace com::velorn::volumeio {

struct GifWriter::Encoder {
    GifFileType* gif = nullptr;
    ColorMapObject* greys = nullptr;

    ~Encoder()
    {
        int ignored = 0;
        if (gif != nullptr) EGifCloseFile(gif, &ignored);
        if (greys != nullptr) GifFreeMapObject(greys);
    }
};

namespace {

int writeToFile(GifFileType* gif, const GifByteType* data, int size)
{
    auto* file = static_cast<AtomicOutputFile*>(gif->UserData);
    try {
        file->write(data, static_cast<std::size_t>(size));
        return size;
    } catch (const Throwable&) {
        return 0; // no exception may cross giflib's C frames; it reports E_GIF_ERR_WRITE_FAILED
    }
}

void checkSize(unsigned int width, unsigned int height)
{
    if (width == 0 || height == 0 || width > GifWriter::kMaximumDimension || height > GifWriter::kMaximumDimension) {
        throw RuntimeException("a GIF image of " + std::to_string(width) + " x " + std::to_string(height) +
                                   " pixels cannot be written: each side must be 1 to " +
                                   std::to_string(GifWriter::kMaximumDimension),
                               kIllegalArgumentException);
    }
}

} // namespace

GifWriter::GifWriter(const std::string& path, unsigned int w, unsigned int h, unsigned int delayCentiseconds)
    : file((checkSize(w, h), path)), encoder(std::make_unique<Encoder>()), width(w), height(h),
      delay(delayCentiseconds > 65535 ? 65535 : delayCentiseconds)
{
    int error = 0;
    encoder->gif = EGifOpen(&file, writeToFile, &error);
    if (encoder->gif == nullptr) {
        throw RuntimeException("cannot write " + path + ": " + GifErrorString(error), kIOException);
    }
    encoder->greys = GifMakeMapObject(256, nullptr);
    if (encoder->greys == nullptr) throw RuntimeException("cannot write " + path + ": out of memory", kOutOfMemoryError);
    for (int i = 0; i < 256; ++i) {
        encoder->greys->Colors[i] = GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(i),
                                                 static_cast<GifByteType>(i)};
    }
    EGifSetGifVersion(encoder->gif, true);
    GifFileType* gif = encoder->gif;
    static const GifByteType kLoopForever[3] = {1, 0, 0}; // sub-block 1, repeat count 0
    if (EGifPutScreenDesc(gif, static_cast<int>(width), static_cast<int>(height), 8, 0, encoder->greys) == GIF_ERROR ||
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
        EGifPutExtensionBlock(gif, 3, kLoopForever) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR) {
        throw RuntimeException("cannot write " + path + ": " + GifErrorString(gif->Error), kIOException);
    }
}

GifWriter::~GifWriter() = default;

void GifWriter::beginFrame(const void* colourMap)
{
    if (!encoder) throw RuntimeException("the GIF " + file.getTargetPath() + " is already finished", kIllegalArgumentException);
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = static_cast<int>(delay);
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const std::size_t length = EGifGCBToExtension(&control, extension);
    GifFileType* gif = encoder->gif;
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR ||
        EGifPutImageDesc(gif, 0, 0, static_cast<int>(width), static_cast<int>(height), false,
                         static_cast<const ColorMapObject*>(colourMap)) == GIF_ERROR) {
        throw RuntimeException("cannot write " + file.getTargetPath() + ": " + GifErrorString(gif->Error), kIOException);
    }
}

void GifWriter::putFrameRows(const std::uint8_t* indices)
{
    GifFileType* gif = encoder->gif;
    for (unsigned int y = 0; y < height; ++y) {
        // giflib takes a non-const row but does not change it.
        auto* row = const_cast<GifPixelType*>(indices + static_cast<std::size_t>(y) * width);
        if (EGifPutLine(gif, row, static_cast<int>(width)) == GIF_ERROR) {
            throw RuntimeException("cannot write " + file.getTargetPath() + ": " + GifErrorString(gif->Error),
                                   kIOException);
        }
    }
    ++frames;
}

void GifWriter::addGreyFrame(const std::uint8_t* pixels)
{
    if (pixels == nullptr) throw RuntimeException("a GIF frame needs pixels, not a null buffer", kIllegalArgumentException);
    beginFrame(nullptr);
    putFrameRows(pixels);
}

void GifWriter::addRgbFrame(const std::uint8_t* pixels)
{
    if (pixels == nullptr) throw RuntimeException("a GIF frame needs pixels, not a null buffer", kIllegalArgumentException);
    if (!encoder) throw RuntimeException("the GIF " + file.getTargetPath() + " is already finished", kIllegalArgumentException);
    const std::size_t count = static_cast<std::size_t>(width) * height;
    std::vector<GifByteType> red(count), green(count), blue(count), indices(count);
    for (std::size_t i = 0; i < count; ++i) {
        red[i] = pixels[3 * i];
        green[i] = pixels[3 * i + 1];
        blue[i] = pixels[3 * i + 2];
    }
    int colours = 256;
    std::vector<GifColorType> palette(256);
    if (GifQuantizeBuffer(width, height, &colours, red.data(), green.data(), blue.data(), indices.data(),
                          palette.data()) == GIF_ERROR) {
        throw RuntimeException("cannot write " + file.getTargetPath() + ": colour quantisation failed", kIOException);
    }
    ColorMapObject* map = GifMakeMapObject(256, palette.data());
    if (map == nullptr) throw RuntimeException("cannot write " + file.getTargetPath() + ": out of memory", kOutOfMemoryError);
    try {
        beginFrame(map);
    } catch (...) {
        GifFreeMapObject(map);
        throw;
    }
    GifFreeMapObject(map); // EGifPutImageDesc keeps its own copy
    putFrameRows(indices.data());
}

void GifWriter::finish()
{
    if (!encoder) throw RuntimeException("the GIF " + file.getTargetPath() + " is already finished", kIllegalArgumentException);
    if (frames == 0) throw RuntimeException("cannot write " + file.getTargetPath() + ": a GIF needs at least one frame", kIllegalArgumentException);
    int error = 0;
    GifFileType* gif = encoder->gif;
    encoder->gif = nullptr;
    const int closed = EGifCloseFile(gif, &error); // writes the trailer and frees gif either way
    encoder.reset();
    if (closed == GIF_ERROR) {
        throw RuntimeException("cannot write " + file.getTargetPath() + ": " + GifErrorString(error), kIOException);
    }
    file.commit();
}

} // namespace com::velorn::volumeio
