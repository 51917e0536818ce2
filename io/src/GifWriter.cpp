/*
 * Writes an animated GIF through giflib: the constructor puts out the screen descriptor, shared
 * palette and loop extension, the add methods append full-size frames, and finish closes the
 * stream and commits the file. Indexed frames are compressed in parallel by LzwFrameEncoder, then
 * handed to giflib in order as ready sub-blocks; an RGB frame gets its own palette and is
 * compressed by giflib row by row. The bytes come back through writeToFile, which keeps the text
 * of an exception for failureText to report. Once finish has dropped the encoder, adding frames or
 * finishing again throws.
 */
#include <vlVolumeIO/GifWriter.h>
#include <vlVolumeIO/IOErrors.h>

#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>

#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace com::velorn::volumeio {

// What giflib needs while the GIF is open. It owns gif and greys but only borrows file. Closing an
// open gif still writes the trailer through writeToFile, so file must be alive when this is
// destroyed.
struct GifWriter::Encoder {
    GifFileType* gif = nullptr;
    ColorMapObject* greys = nullptr;
    AtomicOutputFile* file = nullptr;
    std::string writeFailure; // why the file refused bytes (a full disk), which giflib cannot say

    ~Encoder()
    {
        int ignored = 0;
        if (gif != nullptr) EGifCloseFile(gif, &ignored);
        if (greys != nullptr) GifFreeMapObject(greys);
    }
};

namespace {

// giflib's output callback: returning fewer bytes than size is how it learns of a failure. The
// first message is kept because later failures may only follow from it.
int writeToFile(GifFileType* gif, const GifByteType* data, int size)
{
    auto* encoder = static_cast<GifWriter::Encoder*>(gif->UserData);
    try {
        encoder->file->write(data, static_cast<std::size_t>(size));
        return size;
    } catch (const Throwable& e) {
        if (encoder->writeFailure.empty()) encoder->writeFailure = e.what();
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

// The LZW code stream of one frame of 8-bit indices, as the image data sub-blocks that follow
// the minimum code size byte (without the terminating empty block). Codes grow from 9 to 12
// bits and the table starts again with a clear code when it is full, the way giflib's own
// encoder does it, so decoders that follow the format read it back exactly.
class LzwFrameEncoder {
public:
    // Greedy matching: prefix is the code of the longest known string so far. For the pixels 5 5 5
    // it writes clear, 5, 258 and end: the pair (5, 5) becomes code 258 and matches at once. Those
    // four 9-bit codes fill 36 bits, so a length byte of 5 and five bytes result. count must be at
    // least 1, which checkSize ensures for frames.
    std::vector<GifByteType> encode(const std::uint8_t* indices, std::size_t count)
    {
        blocks.clear();
        blocks.reserve(count / 2 + 256);
        bitBuffer = 0;
        bitCount = 0;
        reset();
        put(kClear);
        std::uint32_t prefix = indices[0];
        for (std::size_t i = 1; i < count; ++i) {
            const std::uint32_t pixel = indices[i];
            const std::uint32_t key = (prefix << 8) | pixel;
            const int found = lookUp(key);
            if (found >= 0) {
                prefix = static_cast<std::uint32_t>(found);
                continue;
            }
            put(prefix);
            prefix = pixel;
            // The clear code must go out before reset, as the decoder still reads at the old width
            // of 12 bits. Code 4095 is therefore never assigned; the last one is 4094.
            if (nextCode >= kLargestCode) {
                put(kClear);
                reset();
            } else {
                insert(key, nextCode++);
            }
        }
        put(prefix);
        put(kEnd);
        // The last bits are padded with zeros to a whole byte; the decoder has met the end code by
        // then.
        if (bitCount > 0) byte(static_cast<GifByteType>(bitBuffer & 0xff));
        if (blockLength > 0) closeBlock();
        return std::move(blocks);
    }

private:
    static constexpr std::uint32_t kClear = 256;
    static constexpr std::uint32_t kEnd = 257;
    static constexpr std::uint32_t kLargestCode = 4095;
    static constexpr std::size_t kSlots = 8192; // a power of two, twice the codes
    // Cannot be a real key: a prefix of at most 4094 shifted by 8 plus a pixel stays within 20
    // bits.
    static constexpr std::uint32_t kEmpty = 0xffffffffu;

    void reset()
    {
        nextCode = kEnd + 1;
        codeBits = 9;
        codeLimit = 1u << codeBits;
        std::fill(std::begin(keys), std::end(keys), kEmpty);
    }

    // Multiplicative hash: the product wraps to 32 bits and its top 13 bits give a slot from 0 to
    // 8191.
    static std::size_t slotOf(std::uint32_t key) { return (key * 2654435761u) >> 19 & (kSlots - 1); }

    // Linear probing, wrapping at the end. It stops because at most 3837 codes (258 to 4094) share
    // the 8192 slots, so an empty one is always reached.
    int lookUp(std::uint32_t key) const
    {
        for (std::size_t s = slotOf(key);; s = (s + 1) & (kSlots - 1)) {
            if (keys[s] == key) return static_cast<int>(codes[s]);
            if (keys[s] == kEmpty) return -1;
        }
    }

    // The key must not be in the table yet; encode inserts only after lookUp has failed.
    void insert(std::uint32_t key, std::uint32_t code)
    {
        std::size_t s = slotOf(key);
        while (keys[s] != kEmpty) s = (s + 1) & (kSlots - 1);
        keys[s] = key;
        codes[s] = static_cast<std::uint16_t>(code);
    }

    // Writes a code at the current width, then widens the codes once the next one to be made
    // needs another bit (codes above 4095 are never made).
    void put(std::uint32_t code)
    {
        // Codes are packed from the lowest bit up. At most 7 bits remain from earlier calls, so
        // with 12 more the buffer never overflows.
        bitBuffer |= static_cast<std::uint64_t>(code) << bitCount;
        bitCount += codeBits;
        while (bitCount >= 8) {
            byte(static_cast<GifByteType>(bitBuffer & 0xff));
            bitBuffer >>= 8;
            bitCount -= 8;
        }
        // The check comes after writing because the decoder's table lags one entry behind. With
        // 258 to 511 assigned, nextCode is 512: the code just written still had 9 bits and the
        // next has 10.
        if (nextCode >= codeLimit && codeBits < 12) codeLimit = 1u << ++codeBits;
    }

    void byte(GifByteType b)
    {
        // Reserves the length byte, which closeBlock fills in once the size is known. A block is
        // closed as soon as it holds 255 bytes, the most that byte can express.
        if (blockLength == 0) {
            blockStart = blocks.size();
            blocks.push_back(0);
        }
        blocks.push_back(b);
        if (++blockLength == 255) closeBlock();
    }

    void closeBlock()
    {
        // Setting the length to 0 keeps encode from closing a full block twice and leaves the
        // state ready for the next frame.
        blocks[blockStart] = static_cast<GifByteType>(blockLength);
        blockLength = 0;
    }

    std::vector<GifByteType> blocks;
    std::uint64_t bitBuffer = 0;
    unsigned int bitCount = 0;
    std::size_t blockStart = 0;
    unsigned int blockLength = 0;
    std::uint32_t nextCode = 0;
    unsigned int codeBits = 9;
    std::uint32_t codeLimit = 512;
    std::uint32_t keys[kSlots];
    std::uint16_t codes[kSlots];
};

} // namespace

// The comma expression runs checkSize before the output file is constructed, so a bad size throws
// first. palette is null for a grey ramp or 256 red, green, blue triples: entry 2 comes from bytes
// 6, 7 and 8. The delay is capped at 65535 because the format stores it in 16 bits.
GifWriter::GifWriter(const std::string& path, unsigned int w, unsigned int h, unsigned int delayCentiseconds,
                     const std::uint8_t* palette)
    : file((checkSize(w, h), path)), encoder(std::make_unique<Encoder>()), width(w), height(h),
      delay(delayCentiseconds > 65535 ? 65535 : delayCentiseconds)
{
    int error = 0;
    // The encoder holds the address of a member, so this writer must stay where it is while the
    // encoder exists.
    encoder->file = &file;
    encoder->gif = EGifOpen(encoder.get(), writeToFile, &error);
    if (encoder->gif == nullptr) {
        throw RuntimeException("cannot write " + path + ": " + GifErrorString(error), kIOException);
    }
    encoder->greys = GifMakeMapObject(256, nullptr);
    if (encoder->greys == nullptr) throw RuntimeException("cannot write " + path + ": out of memory", kOutOfMemoryError);
    for (int i = 0; i < 256; ++i) {
        encoder->greys->Colors[i] =
            palette == nullptr
                ? GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(i), static_cast<GifByteType>(i)}
                : GifColorType{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    }
    // Must precede the screen descriptor, since giflib writes the version stamp with it; the
    // extensions used here belong to GIF89a.
    EGifSetGifVersion(encoder->gif, true);
    GifFileType* gif = encoder->gif;
    static const GifByteType kLoopForever[3] = {1, 0, 0}; // sub-block 1, repeat count 0
    if (EGifPutScreenDesc(gif, static_cast<int>(width), static_cast<int>(height), 8, 0, encoder->greys) == GIF_ERROR ||
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
        EGifPutExtensionBlock(gif, 3, kLoopForever) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR) {
        throw RuntimeException(failureText(gif->Error), kIOException);
    }
}

GifWriter::~GifWriter() = default;

// Prefers the file's own message over giflib's code, which says only that a write failed. Needs
// the encoder still in place to find that message.
std::string GifWriter::failureText(int giflibError) const
{
    if (encoder && !encoder->writeFailure.empty()) return encoder->writeFailure;
    return "cannot write " + file.getTargetPath() + ": " + GifErrorString(giflibError);
}

// Starts an image: the graphics control extension applies to the image after it, so it goes first.
// A null colourMap means the global palette. Frames cover the whole screen without transparency,
// so each replaces the one before even though nothing is disposed.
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
        throw RuntimeException(failureText(gif->Error), kIOException);
    }
}

// Must follow beginFrame. giflib ends the image data itself after the last row, so exactly height
// rows have to be put.
void GifWriter::putFrameRows(const std::uint8_t* indices)
{
    GifFileType* gif = encoder->gif;
    for (unsigned int y = 0; y < height; ++y) {
        // giflib takes a non-const row but does not change it.
        auto* row = const_cast<GifPixelType*>(indices + static_cast<std::size_t>(y) * width);
        if (EGifPutLine(gif, row, static_cast<int>(width)) == GIF_ERROR) {
            throw RuntimeException(failureText(gif->Error),
                                   kIOException);
        }
    }
    ++frames;
}

void GifWriter::addGreyFrame(const std::uint8_t* pixels)
{
    addIndexedFrames({pixels});
}

void GifWriter::addIndexedFrames(const std::vector<const std::uint8_t*>& indexed)
{
    // All pointers are checked before anything is written, so a null one leaves the GIF as it was.
    for (const std::uint8_t* pixels : indexed) {
        if (pixels == nullptr) throw RuntimeException("a GIF frame needs pixels, not a null buffer", kIllegalArgumentException);
    }
    if (!encoder) throw RuntimeException("the GIF " + file.getTargetPath() + " is already finished", kIllegalArgumentException);
    const std::size_t count = static_cast<std::size_t>(width) * height;
    std::vector<std::vector<GifByteType>> compressed(indexed.size());
    const unsigned int workers = static_cast<unsigned int>(
        std::min<std::size_t>(std::max(1u, com::velorn::getNumberOfProcessors()), indexed.size()));
    // An empty list adds nothing.
    if (workers == 0) return;
    parallelFor(workers, [&](unsigned int worker) {
        auto lzw = std::make_unique<LzwFrameEncoder>(); // 48 KB of tables: not on the stack
        // Each worker takes every workers-th frame: with 3 workers and 7 frames, worker 1 does
        // frames 1 and 4. No element of compressed is shared, so no lock is needed.
        for (std::size_t f = worker; f < indexed.size(); f += workers) compressed[f] = lzw->encode(indexed[f], count);
    });
    GifFileType* gif = encoder->gif;
    for (const std::vector<GifByteType>& blocks : compressed) {
        beginFrame(nullptr);
        // The image descriptor has written the minimum code size (8); the sub-blocks follow.
        bool failed = false;
        // Walks from length byte to length byte: a block of 255 bytes at 0 puts the next one at
        // 256.
        for (std::size_t at = 0; at < blocks.size() && !failed; at += std::size_t(blocks[at]) + 1) {
            failed = (at == 0 ? EGifPutCode(gif, 8, &blocks[at]) : EGifPutCodeNext(gif, &blocks[at])) == GIF_ERROR;
        }
        // The null block writes the empty sub-block that ends the image data.
        if (failed || EGifPutCodeNext(gif, nullptr) == GIF_ERROR) {
            throw RuntimeException(failureText(gif->Error), kIOException);
        }
        ++frames;
    }
}

// Splits the pixels into planes because giflib's quantiser takes them that way, and gives the
// frame a local palette, leaving the global one untouched.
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
    // The map keeps 256 entries even if fewer colours were found, as giflib accepts only powers of
    // two.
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
    // Thrown before the encoder is touched, so frames can still be added afterwards.
    if (frames == 0) throw RuntimeException("cannot write " + file.getTargetPath() + ": a GIF needs at least one frame", kIllegalArgumentException);
    int error = 0;
    GifFileType* gif = encoder->gif;
    // Cleared before closing so that Encoder's destructor does not close the same handle again.
    encoder->gif = nullptr;
    const int closed = EGifCloseFile(gif, &error); // writes the trailer and frees gif either way
    // The text is taken before the reset, which would discard writeFailure. The code comes from
    // error because gif is already freed.
    const std::string failure = closed == GIF_ERROR ? failureText(error) : "";
    encoder.reset();
    if (closed == GIF_ERROR) throw RuntimeException(failure, kIOException);
    // Reached only when closing succeeded; after a failure the writer counts as finished but the
    // file is not committed.
    file.commit();
}

} // namespace com::velorn::volumeio
