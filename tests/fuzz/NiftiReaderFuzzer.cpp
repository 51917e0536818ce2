// The NIfTI reader on one file. The first byte of the input chooses how the rest reaches it:
// modulo 4, 0 a .nii file, 1 a .nii.gz file of the rest compressed here (so that mutations
// reach the header and voxels of compressed files), 2 a .nii.gz file of the rest as it is
// (damaged gzip streams), 3 a .hdr/.img pair of the first 348 bytes and what follows them;
// divided by 4, modulo 4, the volume asked for: 0 none, 1 to 3 volume 0 to 2.

#include "FuzzInput.h"

#include <vlVolumeIO/VolumeReader.h>

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace {

std::string gzipped(const std::uint8_t* data, std::size_t size)
{
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&stream, static_cast<uLong>(size)), '\0');
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    using fuzz_support::scratchFolder;
    fuzz_support::clearScratchFolder();
    const std::uint8_t* rest = data + 1;
    const std::size_t restSize = size - 1;
    std::string path;
    switch (data[0] % 4) {
    case 0:
        path = scratchFolder() + "/a.nii";
        fuzz_support::writeFile(path, rest, restSize);
        break;
    case 1:
        path = scratchFolder() + "/a.nii.gz";
        fuzz_support::writeFile(path, gzipped(rest, restSize));
        break;
    case 2:
        path = scratchFolder() + "/a.nii.gz";
        fuzz_support::writeFile(path, rest, restSize);
        break;
    default: {
        const std::size_t header = std::min<std::size_t>(restSize, 348);
        path = scratchFolder() + "/a.hdr";
        fuzz_support::writeFile(path, rest, header);
        fuzz_support::writeFile(scratchFolder() + "/a.img", rest + header, restSize - header);
        break;
    }
    }
    com::velorn::volumeio::VolumeReadOptions options;
    if (const unsigned int volume = data[0] / 4 % 4; volume > 0) options.volume = volume - 1;
    fuzz_support::readExpectingOnlyRefusals([&] { com::velorn::volumeio::VolumeReader::read(path, options); });
    return 0;
}
