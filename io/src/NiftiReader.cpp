#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/NiftiReader.h>
#include <vlVolumeIO/StoredValueConverter.h>

#include <vlCore/Throwable.h>

#include <nifti2_io.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace com::velorn::volumeio {

namespace {

using imaging::GxMedicalVolumeEx;
using imaging::Modality;

constexpr std::uint64_t kLargestVolume = std::uint64_t(1) << 32; // what 32-bit voxel offsets address

[[noreturn]] void fail(const std::string& path, const std::string& what)
{
    throw RuntimeException(path + ": " + what, kIOException);
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
struct NiftiImageDeleter {
    void operator()(nifti_image* nim) const { nifti_image_free(nim); }
};

const char* typeName(int datatype)
{
    switch (datatype) {
    case NIFTI_TYPE_UINT8: return "uint8";
    case NIFTI_TYPE_INT8: return "int8";
    case NIFTI_TYPE_UINT16: return "uint16";
    case NIFTI_TYPE_INT16: return "int16";
    case NIFTI_TYPE_UINT32: return "uint32";
    case NIFTI_TYPE_INT32: return "int32";
    case NIFTI_TYPE_UINT64: return "uint64";
    case NIFTI_TYPE_INT64: return "int64";
    case NIFTI_TYPE_FLOAT32: return "float32";
    case NIFTI_TYPE_FLOAT64: return "float64";
    default: return nullptr;
    }
}

std::string dimensionName(int axis)
{
    static const char* const names[] = {"", "x", "y", "z", "t", "u", "v", "w"};
    return std::to_string(axis) + " (" + names[axis] + ")";
}

// The header fields that must be sound before nifti-clib or this reader acts on them. The raw
// header is read without nifti-clib's checks, which would refuse it without saying why, and
// before nifti-clib's conversion, which turns non-finite numbers into zeros.
struct HeaderFacts {
    int version = 0;
    bool isNifti = false;    // not ANALYZE 7.5
    bool singleFile = false; // .nii: header and voxels in one file
    bool swapped = false;    // the file's byte order is not this machine's
    int headerSize = 348;
    std::int64_t dim[8] = {};
    double pixdim[8] = {};
    int datatype = 0;
    double voxOffset = 0.0;
    int qformCode = 0;
    double quaternion[6] = {}; // quatern_b, c, d, qoffset_x, y, z
    int sformCode = 0;
    double srow[3][4] = {};
    nifti_1_header nifti1{}; // the header in this machine's byte order, for nifti-clib
    nifti_2_header nifti2{};
};

// Header is nifti_1_header or nifti_2_header, as read (in the file's byte order).
template <class Header>
void copyFacts(Header header, HeaderFacts& facts, Header& native)
{
    facts.swapped = header.sizeof_hdr != facts.headerSize;
    if (facts.swapped) swap_nifti_header(&header, facts.version);
    native = header;
    facts.isNifti = header.magic[0] == 'n' && (header.magic[1] == '+' || header.magic[1] == 'i') &&
                    header.magic[2] == static_cast<char>('0' + facts.version);
    facts.singleFile = facts.isNifti && header.magic[1] == '+';
    for (int i = 0; i < 8; ++i) {
        facts.dim[i] = header.dim[i];
        facts.pixdim[i] = header.pixdim[i];
    }
    facts.datatype = header.datatype;
    facts.voxOffset = static_cast<double>(header.vox_offset);
    // ANALYZE 7.5 keeps other things where NIfTI keeps its orientation.
    facts.qformCode = facts.isNifti ? header.qform_code : 0;
    facts.sformCode = facts.isNifti ? header.sform_code : 0;
    const double quaternion[6] = {header.quatern_b, header.quatern_c, header.quatern_d,
                                  header.qoffset_x, header.qoffset_y, header.qoffset_z};
    std::copy(quaternion, quaternion + 6, facts.quaternion);
    for (int c = 0; c < 4; ++c) {
        facts.srow[0][c] = header.srow_x[c];
        facts.srow[1][c] = header.srow_y[c];
        facts.srow[2][c] = header.srow_z[c];
    }
}

struct GzCloser {
    void operator()(gzFile_s* file) const { gzclose_r(file); }
};

// What zlib found wrong with a compressed stream, for a message.
std::string gzipDamage(gzFile_s* file)
{
    int code = Z_OK;
    const char* message = gzerror(file, &code);
    const std::string what = message != nullptr ? message : "";
    if (code == Z_BUF_ERROR) return "the compressed file is damaged or cut short: its gzip stream ends before its checksum";
    if (what.find("incorrect data check") != std::string::npos || what.find("incorrect length check") != std::string::npos) {
        return "the compressed file is damaged: checksum mismatch (its data do not match the gzip CRC-32 or length)";
    }
    return "the compressed file is damaged: " + (what.empty() ? "zlib error " + std::to_string(code) : what);
}

// A compressed header file whose stream zlib refuses: nifti-clib reports only that no header
// was read. Small files end within the first read, so their checksum is checked there too.
void failOnDamagedStream(const std::string& path, const std::string& headerPath)
{
    if (!nifti_is_gzfile(headerPath.c_str())) return;
    std::unique_ptr<gzFile_s, GzCloser> gz(gzopen(headerPath.c_str(), "rb"));
    if (!gz) return;
    char head[540];
    const int got = gzread(gz.get(), head, sizeof head);
    int code = Z_OK;
    gzerror(gz.get(), &code);
    if (got < 0 || code != Z_OK) fail(path, gzipDamage(gz.get()));
}

HeaderFacts readHeaderFacts(const std::string& path, std::string& headerPath)
{
    std::unique_ptr<char, FreeDeleter> headerName(nifti_findhdrname(path.c_str()));
    if (!headerName) fail(path, "no NIfTI header file belongs to it");
    headerPath = headerName.get();
    int version = 0;
    std::unique_ptr<void, FreeDeleter> raw(nifti_read_header(headerName.get(), &version, 0));
    if (!raw) failOnDamagedStream(path, headerPath);
    if (!raw || (version != 1 && version != 2)) {
        fail(path, "not a NIfTI file: no NIfTI-1 or NIfTI-2 header could be read (too short or another format)");
    }
    HeaderFacts facts;
    facts.version = version;
    if (version == 1) {
        facts.headerSize = 348;
        copyFacts(*static_cast<nifti_1_header*>(raw.get()), facts, facts.nifti1);
    } else {
        facts.headerSize = 540;
        copyFacts(*static_cast<nifti_2_header*>(raw.get()), facts, facts.nifti2);
    }
    return facts;
}

std::string numberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Where the voxel data begin. A single file keeps them behind its header and the 4 bytes of
// the extension flag; nifti-clib would quietly read a smaller offset from there, shifting
// every voxel, and cast a non-finite one to an integer.
std::uint64_t checkVoxelOffset(const std::string& path, const HeaderFacts& facts)
{
    const double offset = facts.voxOffset;
    if (!std::isfinite(offset) || offset < 0.0) {
        fail(path, "the header puts the voxel data at byte " + numberText(offset) +
                       " (vox_offset); it must be a position in the file");
    }
    const int smallest = facts.headerSize + 4;
    if (facts.singleFile && offset < smallest) {
        fail(path, "the header puts the voxel data at byte " + numberText(offset) +
                       " (vox_offset), inside the header; in a single-file NIfTI-" + std::to_string(facts.version) +
                       " image they start at byte " + std::to_string(smallest) + " or later");
    }
    // Beyond any real file: kept within 64 bits, so the size checks that follow refuse it.
    constexpr double kBeyondAnyFile = 4611686018427387904.0; // 2^62
    return offset >= kBeyondAnyFile ? std::uint64_t(1) << 62 : static_cast<std::uint64_t>(offset);
}

enum class GeometrySource { Sform, Qform, Pixdim };

const char* sourceName(GeometrySource source)
{
    switch (source) {
    case GeometrySource::Sform: return "sform";
    case GeometrySource::Qform: return "qform";
    default: return "pixdim";
    }
}

// The first non-finite number among count values, named, or an empty string.
std::string firstNonFinite(const double* values, const char* const* names, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) return std::string(names[i]) + " is " + numberText(values[i]);
    }
    return "";
}

// Which of the header's transforms places the voxels: the sform when its code is set, else the
// qform, else pixdim alone. One that is set but holds a non-finite number (which nifti-clib
// would turn into zeros: a quaternion of NaN becomes an identity rotation) gives way to the
// other with a note; when neither is usable the file is refused.
GeometrySource chooseGeometry(const std::string& path, const HeaderFacts& facts, std::vector<std::string>& notes)
{
    static const char* const quaternionNames[] = {"quatern_b", "quatern_c", "quatern_d", "qoffset_x", "qoffset_y", "qoffset_z", "qfac (pixdim[0])"};
    static const char* const srowNames[] = {"srow_x[0]", "srow_x[1]", "srow_x[2]", "srow_x[3]", "srow_y[0]", "srow_y[1]",
                                            "srow_y[2]", "srow_y[3]", "srow_z[0]", "srow_z[1]", "srow_z[2]", "srow_z[3]"};
    double quaternion[7];
    std::copy(facts.quaternion, facts.quaternion + 6, quaternion);
    quaternion[6] = facts.pixdim[0];
    const std::string qformFault = facts.qformCode > 0 ? firstNonFinite(quaternion, quaternionNames, 7) : "";
    const std::string sformFault = facts.sformCode > 0 ? firstNonFinite(&facts.srow[0][0], srowNames, 12) : "";
    if (facts.sformCode > 0 && sformFault.empty()) {
        if (!qformFault.empty()) {
            notes.push_back(path + ": the qform is ignored, its " + qformFault + "; the sform places the voxels");
        }
        return GeometrySource::Sform;
    }
    if (facts.qformCode > 0 && qformFault.empty()) {
        if (!sformFault.empty()) {
            notes.push_back(path + ": the sform is ignored, its " + sformFault + "; the qform places the voxels");
        }
        return GeometrySource::Qform;
    }
    if (!sformFault.empty() && !qformFault.empty()) {
        fail(path, "neither transform of the header is usable: the sform's " + sformFault + ", the qform's " + qformFault);
    }
    if (!sformFault.empty()) fail(path, "the sform's " + sformFault + " and there is no qform: the voxels have no place");
    if (!qformFault.empty()) {
        fail(path, "the qform's " + qformFault + " and there is no sform: the orientation is unknown");
    }
    return GeometrySource::Pixdim;
}

struct Extent {
    unsigned int nx = 1, ny = 1, nz = 1;
    std::uint64_t volumes = 1;
};

Extent checkDimensions(const std::string& path, const HeaderFacts& facts)
{
    const std::int64_t rank = facts.dim[0];
    if (rank < 1 || rank > 7) {
        fail(path, "the header gives " + std::to_string(rank) + " dimensions; NIfTI allows 1 to 7");
    }
    for (int i = 1; i <= rank; ++i) {
        if (facts.dim[i] <= 0) {
            fail(path, "dimension " + dimensionName(i) + " is " + std::to_string(facts.dim[i]) +
                           " in the header; every dimension must be at least 1");
        }
    }
    std::uint64_t sides[3] = {1, 1, 1};
    for (int i = 1; i <= std::min<std::int64_t>(rank, 3); ++i) sides[i - 1] = static_cast<std::uint64_t>(facts.dim[i]);
    const std::string dims = std::to_string(sides[0]) + " x " + std::to_string(sides[1]) + " x " + std::to_string(sides[2]);
    // Each side is below 2^63, so a side above 2^32 already settles it and no product overflows.
    bool tooLarge = sides[0] > kLargestVolume || sides[1] > kLargestVolume || sides[2] > kLargestVolume;
    if (!tooLarge) tooLarge = sides[0] * sides[1] > kLargestVolume || sides[0] * sides[1] * sides[2] > kLargestVolume;
    if (tooLarge) {
        fail(path, "the dimensions " + dims + " hold more voxels than a volume can address (4294967296)");
    }
    Extent extent;
    extent.nx = static_cast<unsigned int>(std::min<std::uint64_t>(sides[0], 0xffffffffu));
    extent.ny = static_cast<unsigned int>(std::min<std::uint64_t>(sides[1], 0xffffffffu));
    extent.nz = static_cast<unsigned int>(std::min<std::uint64_t>(sides[2], 0xffffffffu));
    if (static_cast<std::uint64_t>(extent.nx) != sides[0] || static_cast<std::uint64_t>(extent.ny) != sides[1] ||
        static_cast<std::uint64_t>(extent.nz) != sides[2]) {
        fail(path, "the dimensions " + dims + " hold more voxels than a volume can address (4294967296)");
    }
    for (int i = 4; i <= rank; ++i) {
        const std::uint64_t d = static_cast<std::uint64_t>(facts.dim[i]);
        extent.volumes = extent.volumes > UINT64_MAX / d ? UINT64_MAX : extent.volumes * d;
    }
    return extent;
}

// Without the sform the spacing comes from pixdim, which nifti-clib would quietly turn from 0
// (or a non-number) into 1 mm: a wrong geometry, so refused instead.
void checkSpacing(const std::string& path, const HeaderFacts& facts, GeometrySource source)
{
    if (source == GeometrySource::Sform) return;
    static const char* const names[] = {"", "x", "y", "z"};
    for (int i = 1; i <= 3; ++i) {
        if (i > facts.dim[0]) break;
        const double d = facts.pixdim[i];
        if (!std::isfinite(d) || d == 0.0) {
            fail(path, std::string("the voxel spacing along ") + names[i] + " is " + std::to_string(d).substr(0, 8) +
                           " in the header (pixdim[" + std::to_string(i) + "]); it must be a finite non-zero number");
        }
    }
}

// Where and how the first volume's voxels are stored.
struct VoxelSource {
    std::string imagePath; // the .nii itself, or the .img of a pair
    std::uint64_t offset = 0;
    bool swapped = false;
};

// Reads the first volume's voxels, growing the buffer as the data arrive, so that a header
// that lies about a small (compressed) file fails on what is there, not on a huge allocation.
// Compressed data are read on to the end of the stream, where zlib checks the gzip checksum
// and length: a damaged file is refused even when its first volume decompresses.
template <class T>
std::vector<T> readVoxels(const std::string& path, const VoxelSource& source, std::uint64_t count)
{
    const std::string& imageName = source.imagePath;
    const bool compressed = nifti_is_gzfile(imageName.c_str()) != 0;
    const std::uint64_t offset = source.offset;
    const std::uint64_t bytes = count * sizeof(T);
    const auto truncated = [&](std::uint64_t got) {
        fail(path, "the file is truncated: the header describes " + std::to_string(bytes) +
                       " bytes of voxel data from byte " + std::to_string(offset) + ", but " +
                       (got == 0 ? std::string("none are there") : "only " + std::to_string(got) + " are there"));
    };
    struct stat info {};
    if (::stat(imageName.c_str(), &info) != 0) {
        fail(path, "cannot open the image file " + imageName + ": " + std::strerror(errno));
    }
    if (!compressed) {
        const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
        if (size < offset || size - offset < bytes) truncated(size > offset ? size - offset : 0);
    }

    // Plain files through stdio, compressed ones through zlib, which says what went wrong.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> plain(nullptr, std::fclose);
    std::unique_ptr<gzFile_s, GzCloser> gz;
    if (compressed) {
        gz.reset(gzopen(imageName.c_str(), "rb"));
        if (gz) gzbuffer(gz.get(), 1u << 18);
    } else {
        plain.reset(std::fopen(imageName.c_str(), "rb"));
    }
    if (!plain && !gz) fail(path, "cannot open the image file " + imageName + ": " + std::strerror(errno));
    const auto damaged = [&]() { fail(path, gzipDamage(gz.get())); };
    // Reads up to size bytes; fewer only at the end of the data.
    std::vector<char> scratch;
    const auto readSome = [&](char* into, std::uint64_t size) -> std::uint64_t {
        if (!compressed) return std::fread(into, 1, static_cast<std::size_t>(size), plain.get());
        std::uint64_t done = 0;
        while (done < size) {
            const unsigned int ask = static_cast<unsigned int>(std::min<std::uint64_t>(size - done, 1u << 30));
            const int got = gzread(gz.get(), into + done, ask);
            if (got < 0) damaged();
            if (got == 0) break;
            done += static_cast<std::uint64_t>(got);
        }
        int code = Z_OK;
        gzerror(gz.get(), &code);
        if (code != Z_OK && code != Z_BUF_ERROR) damaged(); // Z_BUF_ERROR: the stream ends early
        return done;
    };
    const auto skip = [&](std::uint64_t size) -> std::uint64_t {
        if (!compressed) return ::fseeko(plain.get(), static_cast<off_t>(size), SEEK_SET) == 0 ? size : 0;
        scratch.resize(1u << 18);
        std::uint64_t done = 0;
        while (done < size) {
            const std::uint64_t got = readSome(scratch.data(), std::min<std::uint64_t>(size - done, scratch.size()));
            if (got == 0) break;
            done += got;
        }
        return done;
    };
    if (skip(offset) != offset) truncated(0);

    std::vector<T> values;
    const std::uint64_t chunk = (std::uint64_t(1) << 20) / sizeof(T);
    try {
        std::uint64_t have = 0;
        while (have < count) {
            const std::uint64_t want = std::min(count, std::max(have * 2, have + chunk));
            values.resize(static_cast<std::size_t>(want));
            const std::uint64_t asked = (want - have) * sizeof(T);
            const std::uint64_t got = readSome(reinterpret_cast<char*>(values.data() + have), asked);
            if (got != asked) truncated(have * sizeof(T) + got);
            have = want;
        }
    } catch (const std::bad_alloc&) {
        throw RuntimeException(path + ": not enough memory for " + std::to_string(bytes) + " bytes of voxel data",
                               kOutOfMemoryError);
    }
    if (compressed) {
        skip(UINT64_MAX);
        int code = Z_OK;
        gzerror(gz.get(), &code);
        if (code != Z_OK) damaged();
    }
    if (source.swapped && sizeof(T) > 1) {
        nifti_swap_Nbytes(static_cast<std::int64_t>(count), static_cast<int>(sizeof(T)), values.data());
    }
    return values;
}

template <class T>
StoredValueConverter::Result readAndConvert(const std::string& path, const VoxelSource& source, const Extent& extent,
                                            std::pair<double, double> rescale, GxMedicalVolumeEx<unsigned short>& volume)
{
    const std::uint64_t perSlice = std::uint64_t(extent.nx) * extent.ny;
    const std::vector<T> values = readVoxels<T>(path, source, perSlice * extent.nz);
    std::vector<const T*> slices(extent.nz);
    for (unsigned int z = 0; z < extent.nz; ++z) slices[z] = values.data() + z * perSlice;
    volume.setDimension(extent.nx, extent.ny, extent.nz);
    try {
        return StoredValueConverter::convert(slices, static_cast<std::size_t>(perSlice),
                                             StoredValueConverter::RescaleTable(extent.nz, rescale), volume);
    } catch (const RuntimeException& e) {
        fail(path, e.getMessage());
    }
}

// The voxel-to-patient matrix, LPS, and a note when the header gave no orientation.
std::string placeInPatientSpace(const std::string& path, const nifti_image& nim, GeometrySource geometry,
                                GxMedicalVolumeEx<unsigned short>& volume)
{
    nifti_dmat44 ras{};
    const std::string source = sourceName(geometry);
    std::string note;
    if (geometry == GeometrySource::Sform) {
        ras = nim.sto_xyz;
    } else if (geometry == GeometrySource::Qform) {
        ras = nim.qto_xyz;
    } else {
        ras.m[0][0] = nim.dx;
        ras.m[1][1] = nim.dy;
        ras.m[2][2] = nim.dz;
        ras.m[3][3] = 1.0;
        note = path + ": the header gives no orientation (qform and sform codes are 0); the axes are taken as RAS";
    }
    GxVector3D<double> axes[3], position;
    double spacing[3];
    static const char* const names[] = {"x", "y", "z"};
    for (int k = 0; k < 3; ++k) {
        // RAS to LPS: the first two patient coordinates change sign.
        axes[k] = GxVector3D<double>(-ras.m[0][k], -ras.m[1][k], ras.m[2][k]);
        spacing[k] = std::sqrt(axes[k].dotProduct(axes[k]));
        if (!std::isfinite(spacing[k]) || spacing[k] <= 0.0) {
            fail(path, std::string("the voxel spacing along ") + names[k] + " is " + std::to_string(spacing[k]) +
                           " (from the " + source + "); it must be a finite positive number");
        }
        axes[k] = (1.0 / spacing[k]) * axes[k];
    }
    position = GxVector3D<double>(-ras.m[0][3], -ras.m[1][3], ras.m[2][3]);
    if (!isFinite(position)) {
        fail(path, "the position of the first voxel (from the " + source + ") is not finite");
    }
    if (std::fabs(axes[0].dotProduct(axes[1].crossProduct(axes[2]))) < 1e-6) {
        fail(path, "the voxel axes of the " + source + " do not span space");
    }
    volume.InitializePatientSpaceTransform(axes[0], axes[1], axes[2], GxVector3D<double>(0, 0, 0), position,
                                           GxVector3D<double>(spacing[0], spacing[1], spacing[2]));
    return note;
}

std::string modalityFromDescription(const char* descrip)
{
    const std::string text(descrip, strnlen(descrip, 80));
    const std::size_t at = text.find("modality=");
    if (at == std::string::npos) return "";
    std::string code;
    for (std::size_t i = at + 9; i < text.size() && std::isalnum(static_cast<unsigned char>(text[i])) && code.size() < 16; ++i) {
        code += text[i];
    }
    return code;
}

} // namespace

LoadedVolume NiftiReader::read(const std::string& path, const std::string& modality)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) fail(path, std::string("cannot open: ") + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) fail(path, "is a folder, not a NIfTI file");
    nifti_set_debug_level(0);

    std::string headerPath;
    HeaderFacts facts = readHeaderFacts(path, headerPath);
    const Extent extent = checkDimensions(path, facts);
    std::vector<std::string> geometryNotes;
    const GeometrySource geometry = chooseGeometry(path, facts, geometryNotes);
    checkSpacing(path, facts, geometry);
    const char* type = typeName(facts.datatype);
    if (type == nullptr) {
        fail(path, std::string("the datatype ") + nifti_datatype_string(facts.datatype) + " (" +
                       std::to_string(facts.datatype) +
                       ") is not supported; 8- to 64-bit integers and 32- and 64-bit floats are");
    }
    VoxelSource source;
    source.offset = checkVoxelOffset(path, facts);
    source.swapped = facts.swapped;

    // nifti-clib converts the header (already in this machine's byte order, its offset checked
    // here) without reading the extensions, whose sizes nothing here needs to trust.
    std::unique_ptr<nifti_image, NiftiImageDeleter> nim;
    if (facts.version == 1) {
        facts.nifti1.vox_offset = facts.singleFile ? 352.0f : 0.0f;
        nim.reset(nifti_convert_n1hdr2nim(facts.nifti1, headerPath.c_str()));
    } else {
        facts.nifti2.vox_offset = facts.singleFile ? 544 : 0;
        nim.reset(nifti_convert_n2hdr2nim(facts.nifti2, headerPath.c_str()));
    }
    if (!nim || nim->iname == nullptr) fail(path, "nifti-clib refuses the header as invalid");
    source.imagePath = nim->iname;

    double slope = nim->scl_slope, intercept = nim->scl_inter;
    if (slope == 0.0 || !std::isfinite(slope)) {
        slope = 1.0; // NIfTI: a zero slope means the values are not scaled
        intercept = 0.0;
    } else if (!std::isfinite(intercept)) {
        intercept = 0.0;
    }

    LoadedVolume loaded;
    loaded.volume = std::make_unique<GxMedicalVolumeEx<unsigned short>>();
    GxMedicalVolumeEx<unsigned short>& volume = *loaded.volume;
    const std::pair<double, double> pair(slope, intercept);
    StoredValueConverter::Result converted;
    switch (facts.datatype) {
    case NIFTI_TYPE_UINT8: converted = readAndConvert<std::uint8_t>(path, source, extent, pair, volume); break;
    case NIFTI_TYPE_INT8: converted = readAndConvert<std::int8_t>(path, source, extent, pair, volume); break;
    case NIFTI_TYPE_UINT16: converted = readAndConvert<std::uint16_t>(path, source, extent, pair, volume); break;
    case NIFTI_TYPE_INT16: converted = readAndConvert<std::int16_t>(path, source, extent, pair, volume); break;
    case NIFTI_TYPE_UINT32: converted = readAndConvert<std::uint32_t>(path, source, extent, pair, volume); break;
    case NIFTI_TYPE_INT32: converted = readAndConvert<std::int32_t>(path, source, extent, pair, volume); break;
    case NIFTI_TYPE_UINT64: converted = readAndConvert<std::uint64_t>(path, source, extent, pair, volume); break;
    case NIFTI_TYPE_INT64: converted = readAndConvert<std::int64_t>(path, source, extent, pair, volume); break;
    case NIFTI_TYPE_FLOAT32: converted = readAndConvert<float>(path, source, extent, pair, volume); break;
    default: converted = readAndConvert<double>(path, source, extent, pair, volume); break;
    }

    VolumeFileInfo& about = loaded.info;
    about.format = facts.version == 2 ? "NIfTI-2" : nim->nifti_type == NIFTI_FTYPE_ANALYZE ? "ANALYZE 7.5" : "NIfTI-1";
    about.sourceDatatype = type;
    about.volumesInFile = extent.volumes;
    about.nonFiniteVoxels = converted.nonFiniteVoxels;
    about.valuesExact = converted.exact;

    const std::string orientationNote = placeInPatientSpace(path, *nim, geometry, volume);
    std::string code = modality.empty() ? modalityFromDescription(nim->descrip) : modality;
    volume.setModality(Modality(code));

    if (extent.volumes == UINT64_MAX) {
        std::string dims;
        for (int i = 4; i <= facts.dim[0]; ++i) dims += (i > 4 ? " x " : "") + std::to_string(facts.dim[i]);
        about.notes.push_back(path + ": the header declares " + dims + " volumes, more than 64 bits count; the first is used");
    } else if (extent.volumes > 1) {
        about.notes.push_back(path + ": the file holds " + std::to_string(extent.volumes) +
                              " volumes (" + std::to_string(facts.dim[0]) + "-D); the first is used");
    }
    if (converted.nonFiniteVoxels > 0) {
        about.notes.push_back(path + ": " + std::to_string(converted.nonFiniteVoxels) +
                              " voxels are not finite (NaN or infinite); they take the volume's lowest value");
    }
    if (!converted.exact) {
        about.notes.push_back(path + ": the " + about.sourceDatatype +
                              " values were mapped onto 16 bits slice by slice, to 1/65535 of each slice's range");
    }
    if (!orientationNote.empty()) about.notes.push_back(orientationNote);
    about.notes.insert(about.notes.end(), geometryNotes.begin(), geometryNotes.end());
    return loaded;
}

} // namespace com::velorn::volumeio
