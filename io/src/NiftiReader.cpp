#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/NiftiReader.h>
#include <vlVolumeIO/StoredValueConverter.h>

#include <vlCore/Throwable.h>

#include <nifti2_io.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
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
struct ZnzCloser {
    void operator()(znzptr* f) const
    {
        znzFile file = f;
        znzclose(file);
    }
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
// header is read without nifti-clib's checks, which would refuse it without saying why.
struct HeaderFacts {
    int version = 0;
    std::int64_t dim[8] = {};
    double pixdim[8] = {};
    int datatype = 0;
    int sformCode = 0;
};

// Header is nifti_1_header or nifti_2_header, as read (in the file's byte order).
template <class Header>
void copyFacts(Header* h, int size, HeaderFacts& facts)
{
    if (h->sizeof_hdr != size) swap_nifti_header(h, facts.version);
    for (int i = 0; i < 8; ++i) {
        facts.dim[i] = h->dim[i];
        facts.pixdim[i] = h->pixdim[i];
    }
    facts.datatype = h->datatype;
    facts.sformCode = h->sform_code;
}

HeaderFacts readHeaderFacts(const std::string& path)
{
    std::unique_ptr<char, FreeDeleter> headerName(nifti_findhdrname(path.c_str()));
    if (!headerName) fail(path, "no NIfTI header file belongs to it");
    int version = 0;
    std::unique_ptr<void, FreeDeleter> raw(nifti_read_header(headerName.get(), &version, 0));
    if (!raw || (version != 1 && version != 2)) {
        fail(path, "not a NIfTI file: no NIfTI-1 or NIfTI-2 header could be read (too short or another format)");
    }
    HeaderFacts facts;
    facts.version = version;
    if (version == 1) copyFacts(static_cast<nifti_1_header*>(raw.get()), 348, facts);
    else copyFacts(static_cast<nifti_2_header*>(raw.get()), 540, facts);
    return facts;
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

// Without an sform the spacing comes from pixdim, which nifti-clib would quietly turn from 0
// (or a non-number) into 1 mm: a wrong geometry, so refused instead.
void checkSpacing(const std::string& path, const HeaderFacts& facts)
{
    if (facts.sformCode > 0) return;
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

// Reads the first volume's voxels, growing the buffer as the data arrive, so that a header
// that lies about a small (compressed) file fails on what is there, not on a huge allocation.
template <class T>
std::vector<T> readVoxels(const std::string& path, const nifti_image& nim, std::uint64_t count)
{
    const std::string imageName = nim.iname ? nim.iname : path;
    const bool compressed = nifti_is_gzfile(imageName.c_str()) != 0;
    const std::uint64_t offset = static_cast<std::uint64_t>(std::max<std::int64_t>(nim.iname_offset, 0));
    const std::uint64_t bytes = count * sizeof(T);
    const auto truncated = [&](std::uint64_t got) {
        fail(path, "the file is truncated or damaged: the header describes " + std::to_string(bytes) +
                       " bytes of voxel data from byte " + std::to_string(offset) + ", but only " +
                       std::to_string(got) + " could be read");
    };
    struct stat info {};
    if (::stat(imageName.c_str(), &info) != 0) {
        fail(path, "cannot open the image file " + imageName + ": " + std::strerror(errno));
    }
    if (!compressed) {
        const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
        if (size < offset + bytes) truncated(size > offset ? size - offset : 0);
    }
    std::unique_ptr<znzptr, ZnzCloser> file(znzopen(imageName.c_str(), "rb", compressed ? 1 : 0));
    if (!file) fail(path, "cannot open the image file " + imageName + ": " + std::strerror(errno));
    if (znzseek(file.get(), static_cast<znz_off_t>(offset), SEEK_SET) < 0) truncated(0);

    std::vector<T> values;
    const std::uint64_t chunk = (std::uint64_t(16) << 20) / sizeof(T);
    try {
        std::uint64_t have = 0;
        while (have < count) {
            const std::uint64_t want = std::min(count, std::max(have * 2, have + chunk));
            values.resize(static_cast<std::size_t>(want));
            const std::size_t asked = static_cast<std::size_t>((want - have) * sizeof(T));
            const std::size_t got = znzread(reinterpret_cast<char*>(values.data() + have), 1, asked, file.get());
            if (got != asked) truncated(have * sizeof(T) + got);
            have = want;
        }
    } catch (const std::bad_alloc&) {
        throw RuntimeException(path + ": not enough memory for " + std::to_string(bytes) + " bytes of voxel data",
                               kOutOfMemoryError);
    }
    if (nim.byteorder != nifti_short_order() && nim.swapsize > 1) {
        nifti_swap_Nbytes(static_cast<std::int64_t>(count), nim.swapsize, values.data());
    }
    return values;
}

template <class T>
StoredValueConverter::Result readAndConvert(const std::string& path, const nifti_image& nim, const Extent& extent,
                                            std::pair<double, double> rescale, GxMedicalVolumeEx<unsigned short>& volume)
{
    const std::uint64_t perSlice = std::uint64_t(extent.nx) * extent.ny;
    const std::vector<T> values = readVoxels<T>(path, nim, perSlice * extent.nz);
    std::vector<const T*> slices(extent.nz);
    for (unsigned int z = 0; z < extent.nz; ++z) slices[z] = values.data() + z * perSlice;
    volume.setDimension(extent.nx, extent.ny, extent.nz);
    return StoredValueConverter::convert(slices, static_cast<std::size_t>(perSlice),
                                         StoredValueConverter::RescaleTable(extent.nz, rescale), volume);
}

// The voxel-to-patient matrix, LPS, and a note when the header gave no orientation.
std::string placeInPatientSpace(const std::string& path, const nifti_image& nim, GxMedicalVolumeEx<unsigned short>& volume)
{
    nifti_dmat44 ras{};
    std::string source, note;
    if (nim.sform_code > 0) {
        ras = nim.sto_xyz;
        source = "sform";
    } else if (nim.qform_code > 0) {
        ras = nim.qto_xyz;
        source = "qform";
    } else {
        ras.m[0][0] = nim.dx;
        ras.m[1][1] = nim.dy;
        ras.m[2][2] = nim.dz;
        ras.m[3][3] = 1.0;
        source = "pixdim";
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

    const HeaderFacts facts = readHeaderFacts(path);
    const Extent extent = checkDimensions(path, facts);
    checkSpacing(path, facts);
    const char* type = typeName(facts.datatype);
    if (type == nullptr) {
        fail(path, std::string("the datatype ") + nifti_datatype_string(facts.datatype) + " (" +
                       std::to_string(facts.datatype) +
                       ") is not supported; 8- to 64-bit integers and 32- and 64-bit floats are");
    }

    std::unique_ptr<nifti_image, NiftiImageDeleter> nim(nifti_image_read(path.c_str(), 0));
    if (!nim) fail(path, "nifti-clib refuses the header as invalid");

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
    case NIFTI_TYPE_UINT8: converted = readAndConvert<std::uint8_t>(path, *nim, extent, pair, volume); break;
    case NIFTI_TYPE_INT8: converted = readAndConvert<std::int8_t>(path, *nim, extent, pair, volume); break;
    case NIFTI_TYPE_UINT16: converted = readAndConvert<std::uint16_t>(path, *nim, extent, pair, volume); break;
    case NIFTI_TYPE_INT16: converted = readAndConvert<std::int16_t>(path, *nim, extent, pair, volume); break;
    case NIFTI_TYPE_UINT32: converted = readAndConvert<std::uint32_t>(path, *nim, extent, pair, volume); break;
    case NIFTI_TYPE_INT32: converted = readAndConvert<std::int32_t>(path, *nim, extent, pair, volume); break;
    case NIFTI_TYPE_UINT64: converted = readAndConvert<std::uint64_t>(path, *nim, extent, pair, volume); break;
    case NIFTI_TYPE_INT64: converted = readAndConvert<std::int64_t>(path, *nim, extent, pair, volume); break;
    case NIFTI_TYPE_FLOAT32: converted = readAndConvert<float>(path, *nim, extent, pair, volume); break;
    default: converted = readAndConvert<double>(path, *nim, extent, pair, volume); break;
    }

    VolumeFileInfo& about = loaded.info;
    about.format = facts.version == 2 ? "NIfTI-2" : nim->nifti_type == NIFTI_FTYPE_ANALYZE ? "ANALYZE 7.5" : "NIfTI-1";
    about.sourceDatatype = type;
    about.volumesInFile = extent.volumes;
    about.nonFiniteVoxels = converted.nonFiniteVoxels;
    about.valuesExact = converted.exact;

    const std::string orientationNote = placeInPatientSpace(path, *nim, volume);
    std::string code = modality.empty() ? modalityFromDescription(nim->descrip) : modality;
    volume.setModality(Modality(code));

    if (extent.volumes > 1) {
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
    return loaded;
}

} // namespace com::velorn::volumeio
