/*
 * Produces DICOM files for the reader tests in two ways. Ordinary and non-image objects come from
 * DCMTK's tools, run through the shell or fed a text dump; deeply nested sequences are assembled
 * byte by byte and wrapped into a Part 10 file in memory. In the functions that look for their
 * tool first, false means that the tool is not there, while a tool that runs and fails raises an
 * exception. The fixed UIDs tie objects together: the nested slice and the key object selection
 * both refer to the series UID of the CT slices.
 */
#include "DicomTestObjects.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace io_fixtures {

namespace fs = std::filesystem;

const char* const kCtSeries = "1.2.826.0.1.3680043.2.1125.77.60";

// Stored values are offset by 1024 and the intercept takes that back: slice 3 stores 1024 + 40 + 3
// = 1067, which reads as 43 HU, and lies at z = 7.5 mm.
std::vector<DicomSlice> ctSlices()
{
    std::vector<DicomSlice> slices;
    for (int z = 0; z < 4; ++z) {
        DicomSlice s;
        s.columns = 6;
        s.rows = 5;
        s.position[2] = 2.5 * z;
        s.intercept = -1024;
        s.instance = z + 1;
        s.seriesUid = kCtSeries;
        s.pixels.assign(30, 1024 + kCtValue + z);
        // Lines in dump2dcm's text form, one element each, so each needs its newline.
        s.extra = "(0008,0020) DA [20240102]\n(0008,0030) TM [101500]\n(0010,0010) PN [Test^Series]\n"
                  "(0010,0020) LO [T-1]\n(0020,0010) SH [1]\n(0020,0011) IS [1]\n";
        slices.push_back(s);
    }
    return slices;
}

void writeCtSeries(const std::string& folder) { writeDicomSeries(folder, ctSlices()); }

namespace {

// Returns true or throws, so that callers can return its result directly and keep false for a
// missing tool. The exception carries the command line and what the tool wrote to its error
// output.
bool run(const std::string& commandLine)
{
    const CommandResult r = runCommand(commandLine);
    if (r.exitCode != 0) throw std::runtime_error(commandLine + " failed: " + r.err);
    return true;
}

// An empty path counts as not installed. The path is looked up as it stands, without a search
// through PATH.
bool installed(const char* tool) { return tool[0] != '\0' && fs::exists(tool); }

// A 4 x 3 24-bit BMP of a colour ramp (rows of 12 bytes, bottom row first, blue first).
std::vector<char> bitmap()
{
    // Four pixels of three bytes make 12, already the multiple of four that BMP rows need; another
    // width may need padding. The whole file is 54 + 36 = 90 bytes.
    const int width = 4, height = 3, row = 12;
    std::vector<char> file(54 + row * height, 0);
    // Writes the lowest byte first, as BMP wants, whatever the host's byte order: the size 90
    // becomes 5a 00 00 00.
    const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    file[0] = 'B';
    file[1] = 'M';
    put(2, static_cast<std::uint32_t>(file.size()), 4);
    // The pixels start after the 14-byte file header and the 40-byte info header.
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, width, 4);
    // A positive height is what makes the rows run from the bottom up.
    put(22, height, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, row * height, 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Pixel (2, 1) is at 54 + 12 + 6 = 72. The largest values, 160 for green and 180 for
            // red, still fit a byte.
            const std::size_t at = 54 + static_cast<std::size_t>(y * row + 3 * x);
            file[at] = static_cast<char>(100);
            file[at + 1] = static_cast<char>(y * 80);
            file[at + 2] = static_cast<char>(x * 60);
        }
    return file;
}

// The = form names a UID by its dictionary name; values in brackets are taken literally. Both
// constants end in a newline so that further elements can be appended.
const char* const kMeta = "(0002,0010) UI =LittleEndianExplicit\n";
const char* const kStudy = "(0010,0010) PN [Test^Series]\n(0010,0020) LO [T-1]\n"
                           "(0020,000d) UI [1.2.826.0.1.3680043.2.1125.77]\n";

} // namespace

// With an empty seriesUid no -k key is passed and the series is left to img2dcm. The bitmap's
// folder stays in scope until run has returned, so the tool can still read it.
bool writeColourCapture(const std::string& path, const std::string& seriesUid)
{
    if (!installed(VLMIP_IMG2DCM)) return false;
    TemporaryFolder work;
    writeBytes(work.file("capture.bmp"), bitmap());
    const std::string series = seriesUid.empty() ? "" : " -k " + shellQuote("(0020,000e)=" + seriesUid);
    return run(shellQuote(VLMIP_IMG2DCM) + " -i BMP" + series + " " + shellQuote(work.file("capture.bmp")) + " " +
               shellQuote(path));
}

// The root container holds a title and a content sequence with one TEXT item. Lengths are
// undefined, so each item and each sequence is closed by its own delimiter line, the inner ones
// first; dropping one would leave the elements after it inside the wrong level.
bool writeStructuredReport(const std::string& path)
{
    writeDicomDump(path, std::string(kMeta) + kStudy +
                             "(0008,0016) UI =BasicTextSRStorage\n(0008,0018) UI [1.2.826.0.1.3680043.2.1125.77.91.1]\n"
                             "(0008,0060) CS [SR]\n(0020,000e) UI [1.2.826.0.1.3680043.2.1125.77.91]\n"
                             "(0040,a040) CS [CONTAINER]\n"
                             "(0040,a043) SQ (Sequence with undefined length)\n(fffe,e000) na (Item with undefined length)\n"
                             "(0008,0100) SH [11528-7]\n(0008,0102) SH [LN]\n(0008,0104) LO [Radiology Report]\n"
                             "(fffe,e00d) na (ItemDelimitationItem)\n(fffe,e0dd) na (SequenceDelimitationItem)\n"
                             "(0040,a050) CS [SEPARATE]\n(0040,a491) CS [COMPLETE]\n(0040,a493) CS [UNVERIFIED]\n"
                             "(0040,a730) SQ (Sequence with undefined length)\n(fffe,e000) na (Item with undefined length)\n"
                             "(0040,a010) CS [CONTAINS]\n(0040,a040) CS [TEXT]\n"
                             "(0040,a043) SQ (Sequence with undefined length)\n(fffe,e000) na (Item with undefined length)\n"
                             "(0008,0100) SH [121071]\n(0008,0102) SH [DCM]\n(0008,0104) LO [Finding]\n"
                             "(fffe,e00d) na (ItemDelimitationItem)\n(fffe,e0dd) na (SequenceDelimitationItem)\n"
                             "(0040,a160) UT [No findings.]\n"
                             "(fffe,e00d) na (ItemDelimitationItem)\n(fffe,e0dd) na (SequenceDelimitationItem)\n");
    return true;
}

bool writePresentationState(const std::string& image, const std::string& path)
{
    if (!installed(VLMIP_DCMPSMK)) return false;
    return run(shellQuote(VLMIP_DCMPSMK) + " " + shellQuote(image) + " " + shellQuote(path));
}

// The evidence sequence names the study, and a series sequence nested in its item names kCtSeries,
// so the object points at the CT series while having a series UID of its own.
bool writeKeyObjectSelection(const std::string& path)
{
    writeDicomDump(path, std::string(kMeta) + kStudy +
                             "(0008,0016) UI =KeyObjectSelectionDocumentStorage\n"
                             "(0008,0018) UI [1.2.826.0.1.3680043.2.1125.77.92.1]\n(0008,0060) CS [KO]\n"
                             "(0020,000e) UI [1.2.826.0.1.3680043.2.1125.77.92]\n(0040,a040) CS [CONTAINER]\n"
                             "(0040,a043) SQ (Sequence with undefined length)\n(fffe,e000) na (Item with undefined length)\n"
                             "(0008,0100) SH [113000]\n(0008,0102) SH [DCM]\n(0008,0104) LO [Of Interest]\n"
                             "(fffe,e00d) na (ItemDelimitationItem)\n(fffe,e0dd) na (SequenceDelimitationItem)\n"
                             "(0040,a050) CS [SEPARATE]\n"
                             "(0040,a375) SQ (Sequence with undefined length)\n(fffe,e000) na (Item with undefined length)\n"
                             "(0020,000d) UI [1.2.826.0.1.3680043.2.1125.77]\n"
                             "(0008,1115) SQ (Sequence with undefined length)\n(fffe,e000) na (Item with undefined length)\n"
                             "(0020,000e) UI [" + std::string(kCtSeries) + "]\n"
                             "(fffe,e00d) na (ItemDelimitationItem)\n(fffe,e0dd) na (SequenceDelimitationItem)\n"
                             "(fffe,e00d) na (ItemDelimitationItem)\n(fffe,e0dd) na (SequenceDelimitationItem)\n");
    return true;
}

// Copies the .dcm files under short names, has dcmmkdir index the copies, and brings back only the
// DICOMDIR. Its records therefore name IM0, IM1 and so on, not the files beside it in folder.
bool writeDicomdirOf(const std::string& folder)
{
    if (!installed(VLMIP_DCMMKDIR)) return false;
    // dcmmkdir takes the names of ISO 9660 (eight capitals, no extension): copies under such names.
    TemporaryFolder work;
    std::string names;
    int n = 0;
    for (const std::string& name : entriesOf(folder)) {
        // The length test comes first because size() - 4 would wrap for a shorter name and compare
        // would throw.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dcm") != 0) continue;
        const std::string copy = "IM" + std::to_string(n++);
        fs::copy_file(folder + "/" + name, work.file(copy));
        names += " " + copy;
    }
    // Run from inside the work folder so that the names are relative and DICOMDIR is written
    // there.
    run("cd " + shellQuote(work.path()) + " && " + shellQuote(VLMIP_DCMMKDIR) + " +I" + names);
    // copy_file does not overwrite: a second call on the same folder throws.
    fs::copy_file(work.file("DICOMDIR"), folder + "/DICOMDIR");
    return true;
}

bool writeEncapsulatedPdf(const std::string& path)
{
    if (!installed(VLMIP_PDF2DCM)) return false;
    TemporaryFolder work;
    writeText(work.file("report.pdf"), "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
    return run(shellQuote(VLMIP_PDF2DCM) + " +t report +pn Test^Series +pi T-1 " + shellQuote(work.file("report.pdf")) + " " +
               shellQuote(path));
}

// The private creator at (0009,0010) reserves elements (0009,1000) to (0009,10ff), which is where
// the four raw bytes go. The modality is CT, so it does not set this object apart from a slice.
bool writeRawData(const std::string& path)
{
    writeDicomDump(path, std::string(kMeta) + kStudy +
                             "(0008,0016) UI =RawDataStorage\n(0008,0018) UI [1.2.826.0.1.3680043.2.1125.77.93.1]\n"
                             "(0008,0060) CS [CT]\n(0020,000e) UI [1.2.826.0.1.3680043.2.1125.77.93]\n"
                             "(0009,0010) LO [VLMIP TEST]\n(0009,1010) OB 01\\02\\03\\04\n");
    return true;
}

// Works on a copy, which must not exist yet, and leaves slice untouched. The changed series UID
// keeps the result out of the CT series, and -nb keeps dcmodify from leaving a backup file beside
// it. The quotes protect the tags' parentheses from the shell.
bool writeSliceWithoutPixels(const std::string& slice, const std::string& path)
{
    if (!installed(VLMIP_DCMODIFY)) return false;
    fs::copy_file(slice, path);
    return run(shellQuote(VLMIP_DCMODIFY) + " -nb -ea '(7fe0,0010)' -m '(0020,000e)=1.2.826.0.1.3680043.2.1125.77.94' " +
               shellQuote(path));
}

namespace {

// The length that DICOM reserves for "until the delimiter".
constexpr std::uint32_t kUndefined = 0xffffffff;

// Elements in one encoding, byte by byte.
class DataSetBytes {
public:
    DataSetBytes(bool explicitVr, bool bigEndian) : explicitVr(explicitVr), bigEndian(bigEndian) {}

    // Writes tag, VR and length, but not the value. Implicit VR takes 8 bytes and drops vr;
    // explicit VR takes 8 with a 2-byte length, or 12 for the VRs that have two reserved bytes and
    // a 4-byte length.
    void header(std::uint16_t group, std::uint16_t element, const char* vr, std::uint32_t length)
    {
        number(group, 2);
        number(element, 2);
        if (!explicitVr) {
            number(length, 4);
            return;
        }
        bytes += vr;
        // Holds the long-form VRs used here. Another one, such as OF, has to be added before use,
        // or it would get a 2-byte length.
        static const char* const longVrs[] = {"OB", "OW", "SQ", "UN", "UT"};
        bool longLength = false;
        for (const char* v : longVrs) longLength = longLength || std::strcmp(v, vr) == 0;
        if (longLength) {
            number(0, 2);
            number(length, 4);
        } else {
            number(length, 2);
        }
    }
    void text(std::uint16_t group, std::uint16_t element, const char* vr, std::string value)
    {
        // Values must have even length, UIDs padded with NUL and other text with a space. The
        // padding counts in the length: the 25 characters of the CT storage UID are written as 26.
        if (value.size() % 2) value += std::strcmp(vr, "UI") == 0 ? '\0' : ' ';
        header(group, element, vr, static_cast<std::uint32_t>(value.size()));
        bytes += value;
    }
    void unsignedShort(std::uint16_t group, std::uint16_t element, std::uint16_t value)
    {
        header(group, element, "US", 2);
        number(value, 2);
    }
    void number(std::uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i) {
            // 0x7fe0 in two bytes comes out as e0 7f in little endian and 7f e0 in big endian.
            const int shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
            bytes += static_cast<char>((value >> shift) & 0xff);
        }
    }

    // Public so that runs of bytes written in different encodings can be joined.
    std::string bytes;

private:
    bool explicitVr;
    bool bigEndian;
};

} // namespace

// Builds the nesting with loops instead of recursion, so depth costs no stack. Expects at least
// one level. definedLengths is tested first, so unknownVr matters only with undefined lengths.
std::vector<char> nestedSequences(const NestingCase& c)
{
    // Items and delimiters: the tag and a 4-byte length, in any encoding.
    const auto itemTag = [&](DataSetBytes& out, std::uint16_t element, std::uint32_t length) {
        out.number(0xfffe, 2);
        out.number(element, 2);
        out.number(length, 4);
    };
    const bool big = c.bigEndian;
    DataSetBytes data(c.explicitVr, big);
    if (c.slice) {
        // Elements go in ascending tag order: these precede the sequence at (0008,1115), the rest
        // of the slice follows it. The class and instance UIDs repeat those that partTenFile puts
        // into the meta group.
        data.text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2");
        data.text(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.2.1125.77.95.1");
        data.text(0x0008, 0x0060, "CS", "CT");
    }
    // The sequences: (0008,1115) SQ (or UN), each of one item holding the next.
    if (c.definedLengths) {
        // Lengths from the innermost level out, then the levels written from the outermost in.
        DataSetBytes inner(c.explicitVr, big);
        inner.text(0x0020, 0x0013, "IS", "1");
        const std::uint32_t sequenceHeader = c.explicitVr ? 12 : 8;
        std::vector<std::uint32_t> content(c.levels + 1);
        content[0] = static_cast<std::uint32_t>(inner.bytes.size());
        // Each level adds a sequence header and an 8-byte item header. In explicit VR the
        // innermost element takes 10 bytes, so the contents are 10, 30, 50 and so on.
        for (unsigned int level = 1; level <= c.levels; ++level) content[level] = content[level - 1] + sequenceHeader + 8;
        for (unsigned int level = c.levels; level >= 1; --level) {
            // The sequence's length covers its item's header too. For two explicit levels:
            // sequence 38, item 30, then sequence 18, item 10, then the 10 bytes themselves. With
            // lengths given, no delimiters follow.
            data.header(0x0008, 0x1115, "SQ", content[level - 1] + 8);
            itemTag(data, 0xe000, content[level - 1]);
        }
        data.bytes += inner.bytes;
    } else {
        // Within a sequence of VR UN, DCMTK reads the items as implicit VR little endian.
        DataSetBytes inner(!c.unknownVr && c.explicitVr, !c.unknownVr && big);
        // The outermost header stays in the file's own encoding, while its item and all below go
        // to inner, which may be encoded differently. This is the first level, so the loop adds
        // levels - 1 more.
        data.header(0x0008, 0x1115, c.unknownVr ? "UN" : "SQ", kUndefined);
        itemTag(inner, 0xe000, kUndefined);
        for (unsigned int level = 1; level < c.levels; ++level) {
            inner.header(0x0008, 0x1115, "SQ", kUndefined);
            itemTag(inner, 0xe000, kUndefined);
        }
        inner.text(0x0020, 0x0013, "IS", "1");
        // Closes each level, innermost first: the item's delimiter, then the sequence's, both of
        // length zero. The count must match the levels opened, or the slice elements that follow
        // would be read as part of the sequence.
        for (unsigned int level = 0; level < c.levels; ++level) {
            itemTag(inner, 0xe00d, 0);
            itemTag(inner, 0xe0dd, 0);
        }
        data.bytes += inner.bytes;
    }
    if (c.slice) {
        data.text(0x0020, 0x000d, "UI", "1.2.826.0.1.3680043.2.1125.77");
        data.text(0x0020, 0x000e, "UI", kCtSeries);
        data.text(0x0020, 0x0032, "DS", "0\\0\\0");
        data.text(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
        data.unsignedShort(0x0028, 0x0002, 1);
        data.text(0x0028, 0x0004, "CS", "MONOCHROME2");
        data.unsignedShort(0x0028, 0x0010, 5);
        data.unsignedShort(0x0028, 0x0011, 6);
        data.text(0x0028, 0x0030, "DS", "1\\1");
        data.unsignedShort(0x0028, 0x0100, 16);
        data.unsignedShort(0x0028, 0x0101, 16);
        data.unsignedShort(0x0028, 0x0102, 15);
        data.unsignedShort(0x0028, 0x0103, 0);
        data.text(0x0028, 0x1052, "DS", "-1024");
        data.text(0x0028, 0x1053, "DS", "1");
        // 5 rows of 6 pixels at 2 bytes make 60. The stored 1124 reads as 100 HU through the
        // intercept of -1024.
        data.header(0x7fe0, 0x0010, "OW", 60);
        for (int i = 0; i < 30; ++i) data.number(1124, 2);
    }

    // The deflated syntax implies explicit VR little endian, and DICOM has no implicit big endian
    // one, so a case must not combine those flags: the first match here decides what the file
    // claims, not how the bytes were written.
    return partTenFile(data.bytes, c.deflated ? "1.2.840.10008.1.2.1.99"
                                   : !c.explicitVr ? "1.2.840.10008.1.2"
                                   : c.bigEndian   ? "1.2.840.10008.1.2.2"
                                                   : "1.2.840.10008.1.2.1");
}

std::vector<char> partTenFile(std::string dataSet, const std::string& transferSyntax)
{
    return partTenFile(std::move(dataSet), transferSyntax, transferSyntax, "");
}

// transferSyntax only decides whether the data set is deflated; the header shows
// spelledTransferSyntax.
std::vector<char> partTenFile(std::string dataSet, const std::string& transferSyntax, const std::string& spelledTransferSyntax,
                              const std::string& metaTail)
{
    if (transferSyntax == "1.2.840.10008.1.2.1.99") {
        z_stream z{};
        // Negative window bits give a raw deflate stream without zlib's header and checksum, as
        // the deflated transfer syntax requires.
        if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2 failed");
        }
        // deflateBound leaves enough room for a single Z_FINISH call to complete; with less,
        // deflate would not return Z_STREAM_END.
        std::string compressed(deflateBound(&z, static_cast<uLong>(dataSet.size())), '\0');
        z.next_in = reinterpret_cast<Bytef*>(dataSet.data());
        z.avail_in = static_cast<uInt>(dataSet.size());
        z.next_out = reinterpret_cast<Bytef*>(compressed.data());
        z.avail_out = static_cast<uInt>(compressed.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
        compressed.resize(z.total_out);
        deflateEnd(&z);
        dataSet = compressed;
    }
    // The meta group is explicit VR little endian whatever the data set's encoding.
    DataSetBytes meta(true, false);
    meta.text(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.2");
    meta.text(0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.2.1125.77.95.1");
    meta.text(0x0002, 0x0010, "UI", spelledTransferSyntax);
    meta.bytes += metaTail;
    DataSetBytes group(true, false);
    group.header(0x0002, 0x0000, "UL", 4);
    // The group length counts the bytes after its own element, hence the separate writer and the
    // tail appended beforehand. For plain explicit little endian without a tail it is 34 + 42 + 28
    // = 104.
    group.number(static_cast<std::uint32_t>(meta.bytes.size()), 4);
    const std::string file = std::string(128, '\0') + "DICM" + group.bytes + meta.bytes + dataSet;
    return std::vector<char>(file.begin(), file.end());
}

} // namespace io_fixtures
