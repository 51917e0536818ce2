// The nesting scan against DCMTK's parser on files far beyond the 64 KiB of an input: the input
// describes a file made of a head, a pattern repeated up to 65535 times and a tail, so that a few
// bytes make sequences thousands of levels deep in any encoding. The scan must never find the
// file shallower than the tree DCMTK builds of it (which DCMTK only parses when the scan lets it
// through, as the reader does), and the reader must only refuse it.
//
// Input: a flags byte (bit 0: no preamble and meta group; bits 1-2: implicit VR, explicit VR
// little endian, explicit big endian, or deflated explicit little endian), the repeat count (two
// bytes, little endian), the head's and the pattern's lengths (a byte each), then the head, the
// pattern and the tail.

#include "FuzzInput.h"

#include <vlVolumeIO/DicomNestingScan.h>
#include <vlVolumeIO/DicomSeriesReader.h>

#include <dcmtk/config/osconfig.h> // first of DCMTK's headers
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/oflog/oflog.h>

#include <zlib.h>

#include <algorithm>
#include <string>

namespace {

using com::velorn::volumeio::DicomNestingScan;

constexpr std::size_t kLargestFile = std::size_t(4) << 20;

std::string littleEndian(std::uint32_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// The preamble and a meta group naming the transfer syntax.
std::string partTenHeader(const char* syntax)
{
    std::string uid = syntax;
    if (uid.size() % 2) uid += '\0';
    const std::string element = std::string("\x02\x00\x10\x00UI", 6) + littleEndian(static_cast<std::uint32_t>(uid.size()), 2) + uid;
    return std::string(128, '\0') + "DICM" + std::string("\x02\x00\x00\x00UL\x04\x00", 8) +
           littleEndian(static_cast<std::uint32_t>(element.size()), 4) + element;
}

std::string deflated(const std::string& bytes)
{
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The deepest nesting of sequences (encapsulated pixel data among them) in what DCMTK read of
// the item.
unsigned int levelsIn(DcmItem& item)
{
    DcmStack stack;
    unsigned int deepest = 0;
    unsigned long tallest = 0;
    while (item.nextObject(stack, OFTrue).good()) {
        // Counted only where the stack is taller than before: reading it is linear in its height.
        if (stack.card() <= tallest) continue;
        tallest = stack.card();
        unsigned int levels = 0;
        for (unsigned long i = 0; i < stack.card(); ++i) {
            const DcmEVR kind = stack.elem(i)->ident();
            levels += kind == EVR_SQ || kind == EVR_pixelSQ;
        }
        deepest = std::max(deepest, levels);
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool silenced = [] {
        OFLog::configure(OFLogger::OFF_LOG_LEVEL);
        return true;
    }();
    (void)silenced;
    if (size < 5) return 0;
    const std::uint8_t flags = data[0];
    std::size_t repeats = data[1] | std::size_t(data[2]) << 8;
    const std::size_t headLength = std::min<std::size_t>(data[3], size - 5);
    const std::size_t patternLength = std::min<std::size_t>(data[4], size - 5 - headLength);
    const std::string head(reinterpret_cast<const char*>(data + 5), headLength);
    const std::string pattern(reinterpret_cast<const char*>(data + 5 + headLength), patternLength);
    const std::string tail(reinterpret_cast<const char*>(data + 5 + headLength + patternLength),
                           size - 5 - headLength - patternLength);
    if (patternLength > 0) repeats = std::min(repeats, kLargestFile / patternLength);
    std::string body = head;
    body.reserve(head.size() + repeats * pattern.size() + tail.size());
    for (std::size_t i = 0; i < repeats; ++i) body += pattern;
    body += tail;

    static const char* const syntaxes[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2",
                                           "1.2.840.10008.1.2.1.99"};
    const int syntax = (flags >> 1) & 3;
    std::string file;
    if (flags & 1) file = body;
    else file = partTenHeader(syntaxes[syntax]) + (syntax == 3 ? deflated(body) : body);

    fuzz_support::clearScratchFolder();
    const std::string path = fuzz_support::scratchFolder() + "/nested.dcm";
    fuzz_support::writeFile(path, file);
    const DicomNestingScan::Result scan = DicomNestingScan::scan(path);
    if (scan.depth <= DicomNestingScan::kDeepestReadable && !scan.inflatesTooFar && !scan.deflatedValueBeyondEnd) {
        DcmFileFormat parsed;
        parsed.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect);
        const unsigned int levels = std::max(levelsIn(*parsed.getMetaInfo()), levelsIn(*parsed.getDataset()));
        fuzz_support::require(levels <= scan.depth, "DCMTK read sequences " + std::to_string(levels) +
                                                        " levels deep where the scan found " + std::to_string(scan.depth));
    }
    fuzz_support::readExpectingOnlyRefusals([&] { com::velorn::volumeio::DicomSeriesReader::read(fuzz_support::scratchFolder()); });
    return 0;
}
