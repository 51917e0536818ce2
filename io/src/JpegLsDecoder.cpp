/*
 * Decodes a JPEG-LS frame from memory into 8- or 16-bit samples through CharLS's C interface.
 * decode has CharLS read the header, compares component count, size and precision with what the
 * caller expects, and goes on only when they agree. Where the sample widths match, CharLS writes
 * straight into the caller's buffer; otherwise the samples pass through a temporary one and are
 * widened.
 */
#include "JpegLsDecoder.h"

#include <charls/charls_jpegls_decoder.h>
#include <charls/jpegls_error.h>

#include <cstring>
#include <memory>
#include <vector>

namespace com::velorn::volumeio {

namespace {

struct DecoderDeleter {
    void operator()(charls_jpegls_decoder* decoder) const { charls_jpegls_decoder_destroy(decoder); }
};

// Falls back to the error number when CharLS gives no text.
std::string describe(charls_jpegls_errc error)
{
    const char* message = charls_get_error_message(error);
    return message != nullptr ? message : "CharLS error " + std::to_string(static_cast<int>(error));
}

} // namespace

std::string JpegLsDecoder::decode(const std::uint8_t* data, std::size_t size, unsigned int columns, unsigned int rows,
                                  unsigned int bitsAllocated, void* pixels)
{
    if (bitsAllocated != 8 && bitsAllocated != 16) {
        return "JPEG-LS holds samples of up to 16 bits, not the " + std::to_string(bitsAllocated) + " allocated";
    }
    std::unique_ptr<charls_jpegls_decoder, DecoderDeleter> decoder(charls_jpegls_decoder_create());
    if (!decoder) return "CharLS cannot make a decoder";
    charls_jpegls_errc error = charls_jpegls_decoder_set_source_buffer(decoder.get(), data, size);
    // Each call needs the one before it: source buffer, then header, then frame info. The first
    // failure stays in error and skips the rest.
    if (error == charls::jpegls_errc::success) error = charls_jpegls_decoder_read_header(decoder.get());
    charls_frame_info frame{};
    if (error == charls::jpegls_errc::success) error = charls_jpegls_decoder_get_frame_info(decoder.get(), &frame);
    if (error != charls::jpegls_errc::success) return "the JPEG-LS header cannot be read: " + describe(error);
    if (frame.component_count != 1) {
        return "the JPEG-LS data hold " + std::to_string(frame.component_count) + " components, not 1";
    }
    if (frame.width != columns || frame.height != rows) {
        return "the JPEG-LS data hold " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
               " samples, not the " + std::to_string(columns) + " x " + std::to_string(rows) + " of the slice";
    }
    // A 12-bit frame fits 16 allocated bits but not 8, so a decoded sample is never wider than the
    // caller's.
    if (frame.bits_per_sample < 2 || frame.bits_per_sample > static_cast<int>(bitsAllocated)) {
        return "the JPEG-LS samples have " + std::to_string(frame.bits_per_sample) + " bits, more than the " +
               std::to_string(bitsAllocated) + " allocated";
    }
    // CharLS writes one byte a sample up to 8 bits and two beyond, whatever the slice allocates.
    const std::size_t count = std::size_t(columns) * rows;
    const std::size_t decodedBytes = frame.bits_per_sample > 8 ? 2 : 1;
    std::size_t needed = 0;
    // A stride of 0 means rows without padding: 512 x 512 samples of 12 bits need 524288 bytes.
    // Requiring this exact size keeps the direct decode below within pixels.
    error = charls_jpegls_decoder_get_destination_size(decoder.get(), 0, &needed);
    if (error != charls::jpegls_errc::success || needed != count * decodedBytes) {
        return "the JPEG-LS data declare a frame of another size";
    }
    if (decodedBytes * 8 == bitsAllocated) {
        error = charls_jpegls_decoder_decode_to_buffer(decoder.get(), pixels, needed, 0);
        return error == charls::jpegls_errc::success ? "" : "the JPEG-LS data cannot be decoded: " + describe(error);
    }
    // Only one-byte samples for a 16-bit slice get here, as two-byte samples with 8 bits allocated
    // were refused above.
    std::vector<std::uint8_t> narrow(needed);
    error = charls_jpegls_decoder_decode_to_buffer(decoder.get(), narrow.data(), narrow.size(), 0);
    if (error != charls::jpegls_errc::success) return "the JPEG-LS data cannot be decoded: " + describe(error);
    auto* wide = static_cast<std::uint16_t*>(pixels);
    // Widening keeps the value: a byte of 200 becomes 200, with no sign extension.
    for (std::size_t i = 0; i < count; ++i) wide[i] = narrow[i];
    return "";
}

} // namespace com::velorn::volumeio
