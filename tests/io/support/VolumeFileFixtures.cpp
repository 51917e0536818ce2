/*
 * Puts test inputs on disk, runs external tools on them and reads back what they leave. NIfTI
 * files come from an in-memory nifti_image that is filled and handed to nifti-clib or zlib; DICOM
 * files start as raw pixels plus a text dump, which dump2dcm turns into a file through runCommand.
 * The writers turn a failing tool or library call into a runtime_error, while runCommand and
 * convertDicom hand the exit code back for the caller to judge. Scratch files mostly live in a
 * TemporaryFolder, so that object must outlast the command that reads them. The two classes at the
 * end hold process resources, a thread and a file descriptor, which their destructors give back in
 * a fixed order.
 */
#include "VolumeFileFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace io_fixtures {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp replaces the six X in place, so it needs a writable buffer of our own; the finished
    // name is in pattern only after the call succeeds.
    std::string pattern = (fs::temp_directory_path() / "vlmip-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    folder = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // The error_code overload reports a failure instead of throwing, which a destructor must not
    // do.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    // The iterator gives entries in no defined order and leaves out . and .., hence the sort
    // below. A folder that does not exist makes it throw.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TemporaryFolder::entries() const { return entriesOf(folder); }

// Makes text one literal shell word. Inside single quotes only the quote itself is special, so
// each one closes the word, adds an escaped quote and opens the word again: it's becomes
// 'it'\''s'. Empty text gives '', still one argument.
std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A file that cannot be opened yields an empty string, just as an empty file does; nothing is
// thrown.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

CommandResult runCommand(const std::string& commandLine)
{
    TemporaryFolder capture;
    const std::string out = capture.file("out"), err = capture.file("err");
    // The parentheses make the redirections cover the whole command line, even several commands
    // joined by ; or a pipe. Input comes from /dev/null so that a tool that reads it gets the end
    // of the data instead of waiting; a < inside commandLine still takes precedence for its own
    // command.
    const std::string full = "( " + commandLine + " ) >" + shellQuote(out) + " 2>" + shellQuote(err) + " </dev/null";
    const int status = std::system(full.c_str());
    CommandResult result;
    // -1 stands for a shell that did not end by exiting, so it cannot be mistaken for an exit
    // code, which lies in 0 to 255.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readText(out);
    result.err = readText(err);
    return result;
}

// As with readText, a file that cannot be opened gives an empty result, so callers that need
// content check the size or search for it.
std::vector<char> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check covers both steps, since a stream that failed to open stays failed through the
    // write, even when bytes is empty.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void writeText(const std::string& path, const std::string& text)
{
    writeBytes(path, std::vector<char>(text.begin(), text.end()));
}

double physicalValue(const com::velorn::imaging::MedicalVolume<unsigned short>& volume, unsigned int x,
                     unsigned int y, unsigned int z)
{
    // The pair is chosen by slice, slope first and intercept second: a voxel of 10 in a slice with
    // the pair (2, -3) gives 17.
    const auto& pair = volume.getRescaleSlopeAndIntercept()[z];
    return volume.getVoxel(x, y, z) * pair.first + pair.second;
}

void patchNiftiHeader(const std::string& path, const std::function<void(nifti_1_header&)>& change)
{
    std::vector<char> bytes = readBytes(path);
    if (bytes.size() < sizeof(nifti_1_header)) throw std::runtime_error(path + " is too short for a header");
    // The header is copied out and back because a char buffer promises no alignment for the
    // struct. The bytes behind it go back to the file unchanged.
    nifti_1_header header;
    std::memcpy(&header, bytes.data(), sizeof header);
    change(header);
    std::memcpy(bytes.data(), &header, sizeof header);
    writeBytes(path, bytes);
}

namespace {

// Little-endian bytes of pixel values, two's complement, one or two bytes each.
std::vector<char> rawPixels(const std::vector<std::int32_t>& pixels, unsigned int bitsAllocated)
{
    const std::size_t bytes = bitsAllocated / 8;
    std::vector<char> raw(pixels.size() * bytes);
    for (std::size_t p = 0; p < pixels.size(); ++p) {
        // The conversion wraps modulo 65536, which gives two's complement for negative values:
        // -1024 becomes 0xfc00 and is stored as 00 fc. With 8 bits only the low byte is kept, so
        // -2 is stored as fe. Shifting instead of copying memory keeps the order independent of
        // the host.
        const auto v = static_cast<std::uint16_t>(pixels[p]);
        raw[bytes * p] = static_cast<char>(v & 0xff);
        if (bytes == 2) raw[2 * p + 1] = static_cast<char>(v >> 8);
    }
    return raw;
}

// data must have room for values.size() elements of T; writeNifti makes sure of it by comparing
// the count with the dims before it allocates.
template <class T>
void fill(void* data, const std::vector<double>& values)
{
    T* out = static_cast<T*>(data);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // llround takes halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3, where a bare
        // cast would cut both towards zero.
        if constexpr (std::is_integral_v<T>) out[i] = static_cast<T>(std::llround(values[i]));
        else out[i] = static_cast<T>(values[i]);
    }
}

} // namespace

void writeNifti(const std::string& path, const NiftiFixture& f)
{
    // Element 0 is the number of dimensions and unused ones stay 1: dims of 4, 3, 2 give {3, 4, 3,
    // 2, 1, 1, 1, 1} and a count of 24. The array leaves room for at most seven dimensions.
    std::int64_t dims[8] = {static_cast<std::int64_t>(f.dims.size()), 1, 1, 1, 1, 1, 1, 1};
    std::int64_t count = 1;
    for (std::size_t i = 0; i < f.dims.size(); ++i) {
        dims[i + 1] = f.dims[i];
        count *= f.dims[i];
    }
    if (static_cast<std::int64_t>(f.values.size()) != count) throw std::runtime_error("fixture values do not fill the dims");
    // The last argument asks for zeroed voxel memory, which fill then writes into.
    nifti_image* nim = nifti_make_new_nim(dims, f.datatype, 1);
    if (nim == nullptr) throw std::runtime_error("nifti_make_new_nim failed");
    switch (f.datatype) {
    case NIFTI_TYPE_UINT8: fill<std::uint8_t>(nim->data, f.values); break;
    case NIFTI_TYPE_INT8: fill<std::int8_t>(nim->data, f.values); break;
    case NIFTI_TYPE_UINT16: fill<std::uint16_t>(nim->data, f.values); break;
    case NIFTI_TYPE_INT16: fill<std::int16_t>(nim->data, f.values); break;
    case NIFTI_TYPE_UINT32: fill<std::uint32_t>(nim->data, f.values); break;
    case NIFTI_TYPE_INT32: fill<std::int32_t>(nim->data, f.values); break;
    case NIFTI_TYPE_UINT64: fill<std::uint64_t>(nim->data, f.values); break;
    case NIFTI_TYPE_INT64: fill<std::int64_t>(nim->data, f.values); break;
    case NIFTI_TYPE_FLOAT32: fill<float>(nim->data, f.values); break;
    case NIFTI_TYPE_FLOAT64: fill<double>(nim->data, f.values); break;
    default: break; // unsupported types stay zero-filled
    }
    // nifti_image holds each spacing twice, as a named field and in pixdim, so both are set
    // together to keep them in agreement.
    nim->dx = nim->pixdim[1] = f.pixdim[0];
    nim->dy = nim->pixdim[2] = f.pixdim[1];
    nim->dz = nim->pixdim[3] = f.pixdim[2];
    nim->xyz_units = NIFTI_UNITS_MM;
    nim->scl_slope = f.sclSlope;
    nim->scl_inter = f.sclInter;
    nim->qform_code = f.qformCode;
    nim->quatern_b = f.quatern[0];
    nim->quatern_c = f.quatern[1];
    nim->quatern_d = f.quatern[2];
    nim->qoffset_x = f.qoffset[0];
    nim->qoffset_y = f.qoffset[1];
    nim->qoffset_z = f.qoffset[2];
    nim->qfac = f.qfac;
    // In the file, pixdim[0] is where qfac is kept; it gives the direction of the third axis of
    // the qform.
    nim->pixdim[0] = f.qfac;
    nim->dt = nim->pixdim[4] = f.timeStep;
    nim->toffset = f.timeOffset;
    nim->time_units = f.timeUnits;
    nim->sform_code = f.sformCode;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) nim->sto_xyz.m[r][c] = f.srow[r][c];
    // The last row of the affine is 0 0 0 1. The file stores only the first three rows, so this
    // matters for the matrix in memory.
    nim->sto_xyz.m[3][3] = 1.0;
    // The 0 lets existing files be overwritten, and the 1 sets the byte order to that of the host.
    if (nifti_set_filenames(nim, path.c_str(), 0, 1) != 0) {
        nifti_image_free(nim);
        throw std::runtime_error("nifti_set_filenames refused " + path);
    }
    if (f.niftiType == NIFTI_FTYPE_NIFTI2_1) {
        // nifti-clib 3.0.1 loses the header of single-file NIfTI-2 writes (it reopens the file
        // for the data), so the header it makes is written here with the data behind it.
        nifti_2_header header{};
        // The data starts after the 540 bytes of the header and the 4 zero bytes appended below,
        // which say that no extensions follow: 540 + 4 = 544.
        nim->iname_offset = 544;
        if (nifti_convert_nim2n2hdr(nim, &header) != 0) {
            nifti_image_free(nim);
            throw std::runtime_error("nifti_convert_nim2n2hdr failed");
        }
        header.vox_offset = 544;
        // The magic holds a zero byte in its middle, so it is copied by length and not as a C
        // string.
        std::memcpy(header.magic, "n+2\0\r\n\032\n", 8);
        std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
        bytes += std::string(4, '\0');
        bytes += std::string(static_cast<const char*>(nim->data), static_cast<std::size_t>(nim->nvox * nim->nbyper));
        // zlib compresses with "wb", while the T in "wbT" makes it pass the bytes through
        // unchanged. One writing path thus serves both .nii.gz and .nii.
        gzFile out = gzopen(path.c_str(), path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0 ? "wb" : "wbT");
        const bool written = out != nullptr && gzwrite(out, bytes.data(), static_cast<unsigned int>(bytes.size())) ==
                                                   static_cast<int>(bytes.size());
        // Evaluated apart from written, so that the file is closed after a failed write too.
        // Closing flushes what zlib still holds, so its result counts as much as that of the
        // write.
        const bool closed = out != nullptr && gzclose(out) == Z_OK;
        nifti_image_free(nim);
        if (!written || !closed) throw std::runtime_error("cannot write " + path);
        return;
    }
    nim->nifti_type = f.niftiType; // after the names, which would set it from the extension
    nifti_image_write(nim);
    nifti_image_free(nim);
    // nifti_image_write returns nothing, so the presence of the file is what is checked.
    if (!fs::exists(path)) throw std::runtime_error("nifti-clib did not write " + path);
}

void writeDicomSeries(const std::string& folder, const std::vector<DicomSlice>& slices, std::vector<std::string> fileNames)
{
    // Default names are padded to three digits, slice-000.dcm, slice-001.dcm and so on, so that up
    // to 1000 of them sort in slice order. Names passed in are looked up by slice index, so there
    // must be at least as many as slices.
    if (fileNames.empty()) {
        for (std::size_t i = 0; i < slices.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "slice-%03zu.dcm", i);
            fileNames.push_back(name);
        }
    }
    const std::string work = folder + "/.dump";
    fs::create_directories(work);
    std::string list;
    for (std::size_t i = 0; i < slices.size(); ++i) {
        const DicomSlice& s = slices[i];
        const std::string pixelFile = work + "/" + std::to_string(i) + ".raw";
        const std::size_t bytes = s.bitsAllocated / 8;
        writeBytes(pixelFile, rawPixels(s.pixels, s.bitsAllocated));
        // Zero means all allocated bits are used. The High Bit element further down is stored - 1,
        // so 12 stored bits give 11.
        const unsigned int stored = s.bitsStored != 0 ? s.bitsStored : s.bitsAllocated;
        // For OB and OW, dump2dcm takes a value starting with = as the name of a file with the
        // bytes. Without pixel data only this line is dropped; the raw file is written all the
        // same.
        const std::string pixelData = s.hasPixelData ? std::string(bytes == 1 ? "(7fe0,0010) OB =" : "(7fe0,0010) OW =") + pixelFile + "\n" : "";
        char text[2048];
        // The SOP Instance UID is the series UID followed by the instance number, so slices of one
        // series need different instance values to have different UIDs. Backslashes separate the
        // values of one element.
        std::snprintf(text, sizeof text,
                      "(0002,0010) UI =LittleEndianExplicit\n"
                      "(0008,0016) UI =CTImageStorage\n"
                      "(0008,0018) UI [%s.%d]\n"
                      "(0008,0060) CS [%s]\n"
                      "(0018,0050) DS [1]\n"
                      "(0020,000d) UI [1.2.826.0.1.3680043.2.1125.77]\n"
                      "(0020,000e) UI [%s]\n"
                      "(0020,0013) IS [%d]\n"
                      "(0020,0032) DS [%.10g\\%.10g\\%.10g]\n"
                      "(0020,0037) DS [%.10g\\%.10g\\%.10g\\%.10g\\%.10g\\%.10g]\n"
                      "(0028,0002) US %u\n"
                      "(0028,0004) CS [MONOCHROME2]\n"
                      "(0028,0010) US %u\n"
                      "(0028,0011) US %u\n"
                      "(0028,0030) DS [%.10g\\%.10g]\n"
                      "(0028,0100) US %u\n"
                      "(0028,0101) US %u\n"
                      "(0028,0102) US %u\n"
                      "(0028,0103) US %d\n"
                      "(0028,1052) DS [%.10g]\n"
                      "(0028,1053) DS [%.10g]\n"
                      "%s",
                      s.seriesUid.c_str(), s.instance, s.modality.c_str(), s.seriesUid.c_str(), s.instance,
                      s.position[0], s.position[1], s.position[2], s.orientation[0], s.orientation[1],
                      s.orientation[2], s.orientation[3], s.orientation[4], s.orientation[5], s.samplesPerPixel,
                      s.rows, s.columns, s.pixelSpacing[0], s.pixelSpacing[1], s.bitsAllocated, stored, stored - 1,
                      s.signedPixels ? 1 : 0, s.intercept, s.slope, pixelData.c_str());
        const std::string dumpFile = work + "/" + std::to_string(i) + ".dump";
        writeText(dumpFile, text + s.extra);
        // Each line holds the two arguments of one dump2dcm run, input and output. xargs splits
        // them at blanks and gives quotes a meaning of its own, so folder and the file names must
        // contain neither.
        list += dumpFile + " " + folder + "/" + fileNames[i] + "\n";
    }
    writeText(work + "/list", list);
    // -n 2 hands each run one pair and -P 8 lets eight run at once. xargs exits with a nonzero
    // code when one of its runs fails, so a single bad slice makes the whole call throw.
    const CommandResult result = runCommand("xargs -P 8 -n 2 " + shellQuote(VLMIP_DUMP2DCM) + " < " +
                                            shellQuote(work + "/list"));
    // Removed before the exit code is looked at, so a failed conversion does not leave the folder
    // behind either. The tool's messages are already in result by then.
    fs::remove_all(work);
    if (result.exitCode != 0) throw std::runtime_error("dump2dcm failed: " + result.err);
}

namespace {

// Wraps each item in its own delimiters and the whole in the sequence's, so no lengths have to be
// worked out. The result may itself be part of an item, which is how sequences are nested. An item
// must end with a line end, or its delimiter would run into its last element. No items gives an
// empty sequence.
std::string sequence(const std::string& tag, const std::vector<std::string>& items)
{
    std::string text = tag + " SQ (Sequence with undefined length)\n";
    for (const std::string& item : items) {
        text += "(fffe,e000) na (Item with undefined length)\n" + item + "(fffe,e00d) na (ItemDelimitationItem)\n";
    }
    return text + "(fffe,e0dd) na (SequenceDelimitationItem)\n";
}

// Joins values with the backslash that DICOM puts between them, so 1 and 0.5 give 1\0.5. Ten
// significant digits fit the 16 characters a DS value may have, even with a sign and a two-digit
// exponent: -1.234567891e-05 is exactly 16.
std::string numbersText(const double* values, std::size_t count)
{
    std::string text;
    char number[32];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(number, sizeof number, "%.10g", values[i]);
        text += (i ? "\\" : "") + std::string(number);
    }
    return text;
}

} // namespace

void writeEnhancedDicom(const std::string& path, const EnhancedDicomImage& image)
{
    TemporaryFolder work;
    writeBytes(work.file("pixels.raw"), rawPixels(image.pixels, image.bitsAllocated));
    // Builds one Pixel Value Transformation, placed either in the shared item or in each frame's
    // item, depending on perFrameRescale, but not in both.
    const auto rescale = [](double slope, double intercept) {
        return sequence("(0028,9145)", {"(0028,1052) DS [" + numbersText(&intercept, 1) + "]\n(0028,1053) DS [" +
                                        numbersText(&slope, 1) + "]\n(0028,1054) LO [US]\n"});
    };
    // Collects the content of the single shared item, sequence after sequence; it is wrapped in
    // (5200,9229) only when the dump is put together.
    std::string shared = sequence("(0020,9116)", {"(0020,0037) DS [" + numbersText(image.orientation, 6) + "]\n"}) +
                         sequence("(0028,9110)", {"(0018,0050) DS [" + numbersText(&image.thickness, 1) + "]\n(0028,0030) DS [" +
                                                  numbersText(image.pixelSpacing, 2) + "]\n"});
    if (!image.perFrameRescale) shared += rescale(image.slope, image.intercept);
    if (image.windowWidth > 0) {
        shared += sequence("(0028,9132)", {"(0028,1050) DS [" + numbersText(&image.windowCenter, 1) + "]\n(0028,1051) DS [" +
                                           numbersText(&image.windowWidth, 1) + "]\n"});
    }
    std::vector<std::string> perFrame;
    for (const EnhancedDicomFrame& f : image.frames) {
        std::string item = sequence("(0020,9113)", {"(0020,0032) DS [" + numbersText(f.position, 3) + "]\n"});
        // Frame Content is added only when it has something to hold, so a frame with neither a
        // stack ID nor a positive temporal index gets no such sequence.
        std::string content;
        if (!f.stackId.empty()) content += "(0020,9056) SH [" + f.stackId + "]\n";
        if (f.temporalPositionIndex > 0) content += "(0020,9128) UL " + std::to_string(f.temporalPositionIndex) + "\n";
        if (!content.empty()) item += sequence("(0020,9111)", {content});
        if (image.perFrameRescale) item += rescale(f.slope, f.intercept);
        perFrame.push_back(item);
    }
    const unsigned int stored = image.bitsStored != 0 ? image.bitsStored : image.bitsAllocated;
    char header[1024];
    // Number of Frames takes declaredFrames when that is set, which lets a test state a number
    // other than that of the frame items written below.
    std::snprintf(header, sizeof header,
                  "(0002,0010) UI =LittleEndianExplicit\n"
                  "(0008,0016) UI =%s\n"
                  "(0008,0018) UI [%s.1]\n"
                  "(0008,0060) CS [%s]\n"
                  "(0020,000d) UI [1.2.826.0.1.3680043.2.1125.77]\n"
                  "(0020,000e) UI [%s]\n"
                  "(0020,0013) IS [1]\n"
                  "(0028,0002) US 1\n"
                  "(0028,0004) CS [MONOCHROME2]\n"
                  "(0028,0008) IS [%zu]\n"
                  "(0028,0010) US %u\n"
                  "(0028,0011) US %u\n"
                  "(0028,0100) US %u\n"
                  "(0028,0101) US %u\n"
                  "(0028,0102) US %u\n"
                  "(0028,0103) US %d\n",
                  image.sopClass.c_str(), image.seriesUid.c_str(), image.modality.c_str(), image.seriesUid.c_str(),
                  image.declaredFrames != 0 ? image.declaredFrames : image.frames.size(), image.rows, image.columns, image.bitsAllocated, stored, stored - 1,
                  image.signedPixels ? 1 : 0);
    // Per-frame items follow the order of image.frames, and the pixels must follow the same order.
    // The dump names pixels.raw by path, so work has to live until writeDicomDump returns.
    const std::string dump = header + image.extra + sequence("(5200,9229)", {shared}) + sequence("(5200,9230)", perFrame) +
                             (image.bitsAllocated == 8 ? "(7fe0,0010) OB =" : "(7fe0,0010) OW =") + work.file("pixels.raw") + "\n";
    writeDicomDump(path, dump);
}

void patchUnsignedShort(const std::string& path, std::uint16_t group, std::uint16_t element, std::uint16_t value)
{
    std::vector<char> bytes = readBytes(path);
    // Spells out the eight bytes in front of the value: group and element, low byte first, then
    // the letters US and a length of 2. For Rows, (0028,0010), that is 28 00 10 00 55 53 02 00.
    // The length makes it match single values only.
    const char tag[] = {static_cast<char>(group & 0xff), static_cast<char>(group >> 8), static_cast<char>(element & 0xff),
                        static_cast<char>(element >> 8), 'U', 'S', 2, 0};
    const auto at = std::search(bytes.begin(), bytes.end(), tag, tag + sizeof tag);
    if (at == bytes.end()) throw std::runtime_error("no such element in " + path);
    // The value follows the eight bytes of the tag, low byte first: 512 is written as 00 02. Its
    // size does not change, so no other offset or length in the file has to.
    at[8] = static_cast<char>(value & 0xff);
    at[9] = static_cast<char>(value >> 8);
    writeBytes(path, bytes);
}

void writeDicomDump(const std::string& path, const std::string& dump)
{
    TemporaryFolder work;
    writeText(work.file("image.dump"), dump);
    const CommandResult result =
        runCommand(shellQuote(VLMIP_DUMP2DCM) + " " + shellQuote(work.file("image.dump")) + " " + shellQuote(path));
    if (result.exitCode != 0) throw std::runtime_error("dump2dcm failed: " + result.err);
}

CommandResult convertDicom(const std::string& tool, const std::string& options, const std::string& from, const std::string& to)
{
    // options goes in unquoted, so that the shell splits it into several arguments; the caller
    // quotes whatever in it needs quoting. The other parts are each kept as one word.
    return runCommand(shellQuote(tool) + " " + options + " " + shellQuote(from) + " " + shellQuote(to));
}

void writeGzip(const std::string& path, const std::vector<char>& bytes)
{
    gzFile out = gzopen(path.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("cannot write " + path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // gzwrite takes an unsigned int and returns an int, so parts of at most 1 GiB fit both:
        // 2.5 GiB goes out as 1, 1 and 0.5. For empty input the loop is skipped, and closing still
        // writes a valid gzip stream with no data.
        const unsigned int part = static_cast<unsigned int>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (gzwrite(out, bytes.data() + done, part) != static_cast<int>(part)) {
            gzclose(out);
            throw std::runtime_error("cannot write " + path);
        }
        done += part;
    }
    // Closing writes the remaining compressed data and the trailer, so the file is complete only
    // if this succeeds.
    if (gzclose(out) != Z_OK) throw std::runtime_error("cannot write " + path);
}

// State shared between the test's thread and the watchdog. mutex guards done, and ended is
// signalled when done becomes true.
struct FifoWithWatchdog::Watch {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    // Atomic because wasWaitedOn reads it without taking the mutex.
    std::atomic<bool> fired{false};
    std::thread thread;
};

FifoWithWatchdog::FifoWithWatchdog(const std::string& p) : path(p), watch(std::make_unique<Watch>())
{
    // Made before the thread starts, so a failure here throws with no thread running that would
    // have to be joined.
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO " + path);
    // The thread uses this object through its address, which is one reason the class cannot be
    // copied.
    watch->thread = std::thread([this] {
        std::unique_lock<std::mutex> lock(watch->mutex);
        // Returns true as soon as done is set, even if that happened before the wait began, and
        // false once 120 seconds have passed. In the usual case the thread ends here without
        // touching the FIFO.
        if (watch->ended.wait_for(lock, std::chrono::seconds(120), [this] { return watch->done; })) return;
        // A reader waits on the FIFO: let it through to the end of (no) data, as often as it
        // opens it again, until the test is over.
        watch->fired = true;
        do {
            // Opening a FIFO for writing without blocking fails at once when nobody reads it, so
            // the loop never gets stuck here and the destructor can always end it. The mutex is
            // released during each 50 ms wait.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        } while (!watch->ended.wait_for(lock, std::chrono::milliseconds(50), [this] { return watch->done; }));
    });
}

bool FifoWithWatchdog::wasWaitedOn() const
{
    return watch->fired;
}

// done is set under the mutex so that the change cannot fall between the thread's check and its
// sleep and be missed. The lock must be given up before join, since the thread needs it to wake.
// The FIFO is unlinked and the members destroyed only after join, as the thread uses both until
// then.
FifoWithWatchdog::~FifoWithWatchdog()
{
    {
        std::lock_guard<std::mutex> lock(watch->mutex);
        watch->done = true;
    }
    watch->ended.notify_all();
    watch->thread.join();
    ::unlink(path.c_str());
}

StandardErrorCapture::StandardErrorCapture()
{
    // Sends text already buffered to the original stream, so that it does not end up in the
    // capture.
    std::fflush(stderr);
    // Keeps the original stream open under another descriptor, so that text() can put it back.
    saved = ::dup(2);
    const int file = ::open(folder.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || file < 0) throw std::runtime_error("cannot capture the standard error stream");
    ::dup2(file, 2);
    ::close(file);
}

// Restores the stream if text() was not called before. The body runs before folder is destroyed,
// so the capture file still exists at this point.
StandardErrorCapture::~StandardErrorCapture() { text(); }

// The first call restores the stream and sets saved to -1; later calls, the destructor's included,
// skip that and only read the file again.
std::string StandardErrorCapture::text()
{
    if (saved >= 0) {
        // Flushed while descriptor 2 still points to the file, or buffered text would go to the
        // original stream and be missing from the result.
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        saved = -1;
    }
    return readText(folder.file("err"));
}

// A last line without a line end is not counted, so text of two lines with only one line end gives
// 1.
std::size_t countLines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace io_fixtures
