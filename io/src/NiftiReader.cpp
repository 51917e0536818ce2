#include "InputFile.h"
#include "NiftiVoxelReader.h"

#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/NiftiReader.h>
#include <vlVolumeIO/StoredValueConverter.h>

#include <vlCore/Throwable.h>
#include <vlImage/ZeroedAllocator.h>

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
#include <optional>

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
    double toffset = 0.0; // the time of the first volume, in xyzt_units
    int xyztUnits = 0;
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
    facts.toffset = static_cast<double>(header.toffset);
    facts.xyztUnits = header.xyzt_units;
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

// nifti-clib looks for the header of a file named by its image (or without an extension) by
// opening the names it may have; a FIFO among them would make it wait. They are looked at first.
void refuseSpecialHeaderNames(const std::string& path)
{
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string base = path;
    const auto strip = [&](const char* tail) {
        const std::size_t n = std::strlen(tail);
        if (lower.size() < n || lower.compare(lower.size() - n, n, tail) != 0) return false;
        lower.resize(lower.size() - n);
        base.resize(base.size() - n);
        return true;
    };
    strip(".gz");
    if (strip(".nii") || strip(".hdr")) return; // the header is the file named, already looked at
    strip(".img");
    for (const char* extension : {".nii", ".NII", ".hdr", ".HDR"})
        for (const char* compression : {"", ".gz", ".GZ"}) {
            const std::string candidate = base + extension + compression;
            const std::string kind = InputFile::specialKind(candidate);
            if (!kind.empty()) InputFile::refuseSpecial(path + ": the header file " + candidate, kind);
        }
}

// The header as the file holds it, in its byte order: read here, through zlib (which passes
// plain files through), rather than by nifti-clib, which prints what it finds wrong. A stream
// that zlib refuses is named damaged; small files end within this read, so their checksum is
// checked here too.
HeaderFacts readHeaderFacts(const std::string& path, std::string& headerPath)
{
    refuseSpecialHeaderNames(path);
    std::unique_ptr<char, FreeDeleter> headerName(nifti_findhdrname(path.c_str()));
    if (!headerName) fail(path, "no NIfTI header file belongs to it");
    headerPath = headerName.get();
    InputFile file(headerPath, path, headerPath == path ? "" : "the header file");
    std::unique_ptr<gzFile_s, decltype(&gzclose_r)> gz(gzdopen(file.release(), "rb"), &gzclose_r);
    if (!gz) fail(path, "zlib cannot read " + headerPath);
    union {
        nifti_1_header nifti1;
        nifti_2_header nifti2;
        std::int32_t sizeofHeader;
    } raw{};
    const int got = gzread(gz.get(), &raw, sizeof raw);
    int code = Z_OK;
    gzerror(gz.get(), &code);
    if (got < 0 || code != Z_OK) fail(path, NiftiVoxelReader::describeDamage(gz.get()));
    const std::int32_t size = raw.sizeofHeader;
    const std::int32_t swapped = static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(size)));
    const int version = size == 348 || swapped == 348 ? 1 : size == 540 || swapped == 540 ? 2 : 0;
    if (version == 0) {
        fail(path, "not a NIfTI file: no NIfTI-1 or NIfTI-2 header could be read (too short or another format)");
    }
    HeaderFacts facts;
    facts.version = version;
    facts.headerSize = version == 1 ? 348 : 540;
    if (got < facts.headerSize) {
        fail(path, "not a NIfTI file: no NIfTI-1 or NIfTI-2 header could be read (too short or another format: a NIfTI-" +
                       std::to_string(version) + " header of " + std::to_string(got) + " of its " +
                       std::to_string(facts.headerSize) + " bytes)");
    }
    if (version == 1) copyFacts(raw.nifti1, facts, facts.nifti1);
    else copyFacts(raw.nifti2, facts, facts.nifti2);
    return facts;
}

std::string numberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// vox_offset as the header gives it: a whole number in full (5000000000, not 5e+09).
std::string offsetText(double offset)
{
    if (offset != std::floor(offset) || !(std::fabs(offset) < 1e15)) return numberText(offset);
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", offset + 0.0);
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

// The volume to read: the one asked for, which the header must declare, or the first.
std::uint64_t chooseVolume(const std::string& path, const std::optional<std::uint64_t>& asked, const Extent& extent)
{
    // A count beyond 64 bits (saturated) holds any number asked; the data decide.
    if (!asked || extent.volumes == UINT64_MAX || *asked < extent.volumes) return asked.value_or(0);
    fail(path, "volume " + std::to_string(*asked) + " was asked for, but the " +
                   (extent.volumes == 1 ? std::string("file holds one volume (0)")
                                        : "header declares " + std::to_string(extent.volumes) + " volumes (0 to " +
                                              std::to_string(extent.volumes - 1) + ")"));
}

// Allocates through make, saying which file needed the memory when there is none.
template <class Make>
void allocate(const std::string& path, std::uint64_t bytes, Make&& make)
{
    try {
        make();
    } catch (const std::bad_alloc&) {
        throw RuntimeException(path + ": not enough memory for " + std::to_string(bytes) + " bytes of voxel data",
                               kOutOfMemoryError);
    } catch (const RuntimeException& e) {
        throw RuntimeException(path + ": " + e.getMessage(), e.getClassName());
    }
}

// Reads the chosen volume and converts it: 16-bit values straight into the volume's storage and
// converted where they lie, wider or narrower ones through one buffer of their own type.
template <class T>
StoredValueConverter::Result readAndConvert(const std::string& path, NiftiVoxelReader& voxels, std::uint64_t chosen,
                                            const Extent& extent, std::pair<double, double> rescale,
                                            const VolumeReadProgressCallback& progress,
                                            GxMedicalVolumeEx<unsigned short>& volume)
{
    const std::uint64_t perSlice = std::uint64_t(extent.nx) * extent.ny;
    const std::uint64_t count = perSlice * extent.nz;
    allocate(path, count * sizeof(unsigned short), [&] { volume.setDimension(extent.nx, extent.ny, extent.nz); });
    const StoredValueConverter::RescaleTable table(extent.nz, rescale);
    try {
        if constexpr (sizeof(T) == 2) {
            const auto ranges = voxels.read(chosen, reinterpret_cast<T*>(volume.getContiguousData()), progress);
            return StoredValueConverter::convertInPlace<T>(table, ranges, volume);
        } else {
            std::vector<T, imaging::ZeroedAllocator<T>> raw;
            allocate(path, count * sizeof(T), [&] { raw.resize(static_cast<std::size_t>(count)); });
            const auto ranges = voxels.read(chosen, raw.data(), progress);
            std::vector<const T*> slices(extent.nz);
            for (unsigned int z = 0; z < extent.nz; ++z) slices[z] = raw.data() + z * perSlice;
            return StoredValueConverter::convert(slices, static_cast<std::size_t>(perSlice), table, ranges, volume);
        }
    } catch (const RuntimeException& e) {
        // The converter's refusals name no file; the reader's own do.
        if (std::strcmp(e.getClassName(), kIllegalArgumentException) == 0) fail(path, e.getMessage());
        throw;
    }
}

StoredValueConverter::Result readByDatatype(const std::string& path, int datatype, NiftiVoxelReader& voxels,
                                            std::uint64_t chosen, const Extent& extent, std::pair<double, double> rescale,
                                            const VolumeReadProgressCallback& progress, GxMedicalVolumeEx<unsigned short>& volume)
{
    switch (datatype) {
    case NIFTI_TYPE_UINT8: return readAndConvert<std::uint8_t>(path, voxels, chosen, extent, rescale, progress, volume);
    case NIFTI_TYPE_INT8: return readAndConvert<std::int8_t>(path, voxels, chosen, extent, rescale, progress, volume);
    case NIFTI_TYPE_UINT16: return readAndConvert<std::uint16_t>(path, voxels, chosen, extent, rescale, progress, volume);
    case NIFTI_TYPE_INT16: return readAndConvert<std::int16_t>(path, voxels, chosen, extent, rescale, progress, volume);
    case NIFTI_TYPE_UINT32: return readAndConvert<std::uint32_t>(path, voxels, chosen, extent, rescale, progress, volume);
    case NIFTI_TYPE_INT32: return readAndConvert<std::int32_t>(path, voxels, chosen, extent, rescale, progress, volume);
    case NIFTI_TYPE_UINT64: return readAndConvert<std::uint64_t>(path, voxels, chosen, extent, rescale, progress, volume);
    case NIFTI_TYPE_INT64: return readAndConvert<std::int64_t>(path, voxels, chosen, extent, rescale, progress, volume);
    case NIFTI_TYPE_FLOAT32: return readAndConvert<float>(path, voxels, chosen, extent, rescale, progress, volume);
    default: return readAndConvert<double>(path, voxels, chosen, extent, rescale, progress, volume);
    }
}

// Six significant digits: the header's float32 times without their binary noise.
std::string shortNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value + 0.0);
    return text;
}

// The name of a time or frequency unit of xyzt_units, or empty when the header gives none.
const char* temporalUnit(int xyztUnits)
{
    switch (XYZT_TO_TIME(xyztUnits)) {
    case NIFTI_UNITS_SEC: return "s";
    case NIFTI_UNITS_MSEC: return "ms";
    case NIFTI_UNITS_USEC: return "us";
    case NIFTI_UNITS_HZ: return "Hz";
    case NIFTI_UNITS_PPM: return "ppm";
    case NIFTI_UNITS_RADS: return "rad/s";
    default: return "";
    }
}

// Beyond this many volumes no labels are made: a list that long is read by no one.
constexpr std::uint64_t kMostLabelledVolumes = 65536;

// What the header says of each of the first `volumes` volumes (t fastest, then u, v, w): the
// time toffset + t * pixdim[4] in the unit xyzt_units gives (a frequency for a spectral fourth
// axis), and the place along the fifth to seventh axes where they are longer than one. Empty
// when it says neither.
std::vector<std::string> volumeLabels(const HeaderFacts& facts, std::uint64_t volumes)
{
    const std::int64_t rank = facts.dim[0];
    const double step = facts.pixdim[4], start = std::isfinite(facts.toffset) ? facts.toffset : 0.0;
    const bool timed = facts.isNifti && rank >= 4 && std::isfinite(step) && step != 0.0;
    bool placed = false;
    for (int i = 5; i <= rank; ++i) placed = placed || facts.dim[i] > 1;
    if ((!timed && !placed) || volumes > kMostLabelledVolumes) return {};
    const std::string unit = temporalUnit(facts.xyztUnits);
    const int units = XYZT_TO_TIME(facts.xyztUnits);
    const char* quantity = units == NIFTI_UNITS_HZ ? "f = " : units == NIFTI_UNITS_PPM || units == NIFTI_UNITS_RADS ? "" : "t = ";
    static const char* const axes[] = {"", "", "", "", "t", "u", "v", "w"};
    std::vector<std::string> labels;
    labels.reserve(static_cast<std::size_t>(volumes));
    for (std::uint64_t v = 0; v < volumes; ++v) {
        std::uint64_t rest = v;
        std::string label;
        const std::uint64_t t = rest % static_cast<std::uint64_t>(facts.dim[4]);
        rest /= static_cast<std::uint64_t>(facts.dim[4]);
        if (timed) label = quantity + shortNumber(start + static_cast<double>(t) * step) + (unit.empty() ? "" : " " + unit);
        for (int i = 5; i <= rank; ++i) {
            const std::uint64_t d = static_cast<std::uint64_t>(facts.dim[i]);
            if (d > 1) label += (label.empty() ? "" : ", ") + std::string(axes[i]) + " " + std::to_string(rest % d);
            rest /= d;
        }
        labels.push_back(label);
    }
    return labels;
}

// "32767" or "1 x 32767 x 1 x 1": the volume count the header declares, as it gives it.
std::string declaredVolumes(const HeaderFacts& facts, const Extent& extent)
{
    if (extent.volumes != UINT64_MAX) return std::to_string(extent.volumes);
    std::string dims;
    for (int i = 4; i <= facts.dim[0]; ++i) dims += (i > 4 ? " x " : "") + std::to_string(facts.dim[i]);
    return dims;
}

// The notes on the volumes of a 4-D file: how many it holds, against what its header declares,
// and that the first is used when none was asked for.
void noteVolumes(const std::string& path, const HeaderFacts& facts, const Extent& extent, std::uint64_t held,
                 bool asked, std::vector<std::string>& notes)
{
    const std::string firstUsed = asked || held < 2 ? "" : "; the first is used";
    const std::string rank = std::to_string(facts.dim[0]) + "-D";
    if (extent.volumes == UINT64_MAX) {
        notes.push_back(path + ": the header declares " + declaredVolumes(facts, extent) +
                        " volumes, more than 64 bits count; " + (asked ? "the file holds data for " + std::to_string(held)
                                                                       : "the first is used (the file holds data for " +
                                                                             std::to_string(held) + ")"));
    } else if (held < extent.volumes) {
        notes.push_back(path + ": the header declares " + declaredVolumes(facts, extent) + " volumes (" + rank +
                        "), but the file holds data for " + (held == 1 ? std::string("one") : std::to_string(held)) +
                        firstUsed);
    } else if (held > 1 && !asked) {
        notes.push_back(path + ": the file holds " + std::to_string(held) + " volumes (" + rank + ")" + firstUsed);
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

// The file named must be one: a FIFO, socket or device would make the readers wait or read
// forever.
void checkNamedFile(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) fail(path, std::string("cannot open: ") + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) fail(path, "is a folder, not a NIfTI file");
    const std::string kind = InputFile::specialKind(path);
    if (!kind.empty()) InputFile::refuseSpecial(path, kind);
}

// nifti-clib converts the header (already in this machine's byte order, its offset checked
// here) without reading the extensions, whose sizes nothing here needs to trust.
std::unique_ptr<nifti_image, NiftiImageDeleter> convertHeader(const std::string& path, HeaderFacts& facts,
                                                              const std::string& headerPath)
{
    std::unique_ptr<nifti_image, NiftiImageDeleter> nim;
    if (facts.version == 1) {
        facts.nifti1.vox_offset = facts.singleFile ? 352.0f : 0.0f;
        nim.reset(nifti_convert_n1hdr2nim(facts.nifti1, headerPath.c_str()));
    } else {
        facts.nifti2.vox_offset = facts.singleFile ? 544 : 0;
        nim.reset(nifti_convert_n2hdr2nim(facts.nifti2, headerPath.c_str()));
    }
    if (!nim || nim->iname == nullptr) fail(path, "nifti-clib refuses the header as invalid");
    // A pair's image file must be a file too.
    const std::string kind = InputFile::specialKind(nim->iname);
    if (!kind.empty()) InputFile::refuseSpecial(path + ": the image file " + nim->iname, kind);
    return nim;
}

// scl_slope and scl_inter as NIfTI means them: a zero or non-finite slope leaves the values
// unscaled.
std::pair<double, double> rescalePair(const nifti_image& nim)
{
    double slope = nim.scl_slope, intercept = nim.scl_inter;
    if (slope == 0.0 || !std::isfinite(slope)) return {1.0, 0.0};
    if (!std::isfinite(intercept)) intercept = 0.0;
    return {slope, intercept};
}

} // namespace

// What a file opened for reading keeps between the reads of its volumes.
struct NiftiReader::State {
    std::string path;
    std::string modality;
    HeaderFacts facts;
    Extent extent;
    std::vector<std::string> geometryNotes;
    GeometrySource geometry = GeometrySource::Pixdim;
    const char* type = nullptr;
    std::unique_ptr<nifti_image, NiftiImageDeleter> nim;
    std::unique_ptr<NiftiVoxelReader> voxels;
};

NiftiReader::NiftiReader(const std::string& path, const std::string& modality)
    : state(std::make_unique<State>())
{
    State& s = *state;
    s.path = path;
    s.modality = modality;
    checkNamedFile(path);
    nifti_set_debug_level(0);

    std::string headerPath;
    s.facts = readHeaderFacts(path, headerPath);
    s.extent = checkDimensions(path, s.facts);
    s.geometry = chooseGeometry(path, s.facts, s.geometryNotes);
    checkSpacing(path, s.facts, s.geometry);
    s.type = typeName(s.facts.datatype);
    if (s.type == nullptr) {
        fail(path, std::string("the datatype ") + nifti_datatype_string(s.facts.datatype) + " (" +
                       std::to_string(s.facts.datatype) +
                       ") is not supported; 8- to 64-bit integers and 32- and 64-bit floats are");
    }
    const std::uint64_t offset = checkVoxelOffset(path, s.facts);
    s.nim = convertHeader(path, s.facts, headerPath);

    NiftiVoxelLayout layout;
    layout.shownPath = path;
    layout.imagePath = s.nim->iname;
    layout.offset = offset;
    layout.offsetText = offsetText(s.facts.voxOffset);
    layout.swapped = s.facts.swapped;
    layout.valueBytes = static_cast<std::size_t>(s.nim->nbyper);
    layout.voxelsPerSlice = std::uint64_t(s.extent.nx) * s.extent.ny;
    layout.slices = s.extent.nz;
    layout.volumesDeclared = s.extent.volumes;
    s.voxels = std::make_unique<NiftiVoxelReader>(layout);
}

NiftiReader::~NiftiReader() = default;

std::uint64_t NiftiReader::getVolumeCount() const
{
    return state->voxels->volumesHeld();
}

LoadedVolume NiftiReader::read(const std::string& path, const std::string& modality)
{
    return read(path, modality, std::nullopt);
}

LoadedVolume NiftiReader::read(const std::string& path, const std::string& modality, std::optional<std::uint64_t> volumeAsked,
                               const VolumeReadProgressCallback& progress)
{
    NiftiReader file(path, modality);
    return file.readVolume(volumeAsked, progress);
}

LoadedVolume NiftiReader::readVolume(std::optional<std::uint64_t> volumeAsked, const VolumeReadProgressCallback& progress)
{
    State& s = *state;
    const std::string& path = s.path;
    const std::uint64_t chosen = chooseVolume(path, volumeAsked, s.extent);
    NiftiVoxelReader& voxels = *s.voxels;

    LoadedVolume loaded;
    loaded.volume = std::make_unique<GxMedicalVolumeEx<unsigned short>>();
    GxMedicalVolumeEx<unsigned short>& volume = *loaded.volume;
    const StoredValueConverter::Result converted =
        readByDatatype(path, s.facts.datatype, voxels, chosen, s.extent, rescalePair(*s.nim), progress, volume);
    const std::string orientationNote = placeInPatientSpace(path, *s.nim, s.geometry, volume);
    volume.setModality(Modality(s.modality.empty() ? modalityFromDescription(s.nim->descrip) : s.modality));

    VolumeFileInfo& about = loaded.info;
    about.format = s.facts.version == 2 ? "NIfTI-2" : s.nim->nifti_type == NIFTI_FTYPE_ANALYZE ? "ANALYZE 7.5" : "NIfTI-1";
    about.sourceDatatype = s.type;
    about.volumesInFile = voxels.volumesHeld();
    about.volumeRead = chosen;
    about.volumeLabels = volumeLabels(s.facts, about.volumesInFile);
    about.nonFiniteVoxels = converted.nonFiniteVoxels;
    about.valuesExact = converted.exact;
    about.hasFileValueRange = converted.hasRawRange;
    about.fileValueMinimum = converted.rawMinimum;
    about.fileValueMaximum = converted.rawMaximum;

    noteVolumes(path, s.facts, s.extent, about.volumesInFile, volumeAsked.has_value(), about.notes);
    about.notes.insert(about.notes.end(), voxels.getNotes().begin(), voxels.getNotes().end());
    if (converted.nonFiniteVoxels > 0) {
        about.notes.push_back(path + ": " + std::to_string(converted.nonFiniteVoxels) +
                              " voxels are not finite (NaN or infinite); they take the volume's lowest value");
    }
    if (!converted.exact) {
        about.notes.push_back(path + ": the " + about.sourceDatatype +
                              " values were mapped onto 16 bits slice by slice, to 1/65535 of each slice's range");
    }
    if (!orientationNote.empty()) about.notes.push_back(orientationNote);
    about.notes.insert(about.notes.end(), s.geometryNotes.begin(), s.geometryNotes.end());
    return loaded;
}

} // namespace com::velorn::volumeio
