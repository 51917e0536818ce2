#include <vlVolumeIO/DicomSeriesReader.h>
#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/StoredValueConverter.h>

#include <vlCore/Throwable.h>

#include <gdcmImageReader.h>
#include <gdcmReader.h>
#include <gdcmTrace.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <type_traits>

namespace com::velorn::volumeio {

namespace {

using imaging::GxMedicalVolumeEx;
using imaging::Modality;
namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& path, const std::string& what)
{
    throw RuntimeException(path + ": " + what, kIOException);
}

struct SliceFile {
    std::string path;
    std::string series;
    std::string modality;
    unsigned int columns = 0;
    unsigned int rows = 0;
    GxVector3D<double> position;
    GxVector3D<double> rowDirection; // along a row: the x axis
    GxVector3D<double> columnDirection;
    double rowSpacing = 0.0;    // between rows: the y spacing
    double columnSpacing = 0.0; // between columns: the x spacing
    double slope = 1.0;
    double intercept = 0.0;
    double thickness = 0.0;
    gdcm::PixelFormat::ScalarType type = gdcm::PixelFormat::UNKNOWN;
    std::vector<char> pixels;
    double along = 0.0; // position along the slice normal
    DicomIdentity identity;
};

std::string textValue(const gdcm::DataSet& data, std::uint16_t group, std::uint16_t element)
{
    const gdcm::Tag tag(group, element);
    if (!data.FindDataElement(tag)) return "";
    const gdcm::ByteValue* value = data.GetDataElement(tag).GetByteValue();
    if (value == nullptr) return "";
    std::string text(value->GetPointer(), value->GetLength());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// The backslash-separated decimal numbers of a DS element; an empty list when the element is
// missing, and a failure naming it when a value is not a finite number.
std::vector<double> numbers(const SliceFile& slice, const gdcm::DataSet& data, std::uint16_t group,
                            std::uint16_t element, const char* name)
{
    const std::string text = textValue(data, group, element);
    std::vector<double> values;
    if (text.empty()) return values;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\\', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        char* stop = nullptr;
        const double v = std::strtod(part.c_str(), &stop);
        while (stop && *stop == ' ') ++stop;
        if (part.find_first_not_of(' ') == std::string::npos || stop == nullptr || *stop != '\0' || !std::isfinite(v)) {
            fail(slice.path, std::string("the ") + name + " '" + text + "' is not a list of numbers");
        }
        values.push_back(v);
        start = end + 1;
    }
    return values;
}

bool hasPart10Preamble(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[132];
    return in.read(head, sizeof head) && std::memcmp(head + 128, "DICM", 4) == 0;
}

std::size_t bytesPerValue(gdcm::PixelFormat::ScalarType type)
{
    switch (type) {
    case gdcm::PixelFormat::UINT8:
    case gdcm::PixelFormat::INT8: return 1;
    case gdcm::PixelFormat::UINT16:
    case gdcm::PixelFormat::INT16: return 2;
    case gdcm::PixelFormat::UINT32:
    case gdcm::PixelFormat::INT32:
    case gdcm::PixelFormat::FLOAT32: return 4;
    case gdcm::PixelFormat::FLOAT64: return 8;
    default: return 0;
    }
}

// Keeps only the Bits Stored bits that end at High Bit, sign-extended for signed pixels: the
// other bits of each value may carry overlays or rubbish.
template <class T>
void keepStoredBits(std::vector<char>& pixels, unsigned int bitsStored, unsigned int highBit)
{
    constexpr unsigned int bits = sizeof(T) * 8;
    if (bitsStored == 0 || bitsStored >= bits || highBit + 1 < bitsStored || highBit >= bits) return;
    const unsigned int shift = highBit + 1 - bitsStored;
    const std::size_t count = pixels.size() / sizeof(T);
    for (std::size_t i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, pixels.data() + i * sizeof(T), sizeof(T));
        std::uint32_t u = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<T>>(v));
        u = (u >> shift) & ((1u << bitsStored) - 1u);
        if (std::is_signed_v<T> && (u & (1u << (bitsStored - 1)))) u |= ~((1u << bitsStored) - 1u);
        v = static_cast<T>(static_cast<std::make_unsigned_t<T>>(u));
        std::memcpy(pixels.data() + i * sizeof(T), &v, sizeof(T));
    }
}

// GDCM's warnings, which it prints instead of failing for some damaged files; kept for the
// life of the process because GDCM holds on to the stream.
std::ostringstream& gdcmWarnings()
{
    static std::ostringstream warnings;
    return warnings;
}

// Reads one file. Returns false for a file that is not a DICOM image (to be skipped); throws
// for a DICOM file that cannot be read or decoded.
bool readSlice(const std::string& path, SliceFile& slice)
{
    slice.path = path;
    gdcm::ImageReader reader;
    reader.SetFileName(path.c_str());
    gdcmWarnings().str("");
    const bool read = reader.Read();
    // A file cut short inside its pixel data still "reads", padded, with only this warning.
    if (read && gdcmWarnings().str().find("Incomplete Pixel Data") != std::string::npos) {
        fail(path, "this DICOM slice cannot be read: its pixel data are cut short (truncated file)");
    }
    if (!read) {
        gdcm::Reader plain;
        plain.SetFileName(path.c_str());
        if (plain.Read()) return false; // DICOM, but no image (a DICOMDIR, a report)
        if (hasPart10Preamble(path)) fail(path, "this DICOM slice cannot be read: the file is damaged or truncated");
        return false;
    }
    const gdcm::DataSet& data = reader.GetFile().GetDataSet();
    const gdcm::Image& image = reader.GetImage();
    if (image.GetNumberOfDimensions() > 2 && image.GetDimension(2) > 1) {
        fail(path, "multi-frame images (" + std::to_string(image.GetDimension(2)) + " frames) are not supported");
    }
    const gdcm::PixelFormat& format = image.GetPixelFormat();
    if (format.GetSamplesPerPixel() != 1) {
        fail(path, "colour images (" + std::to_string(format.GetSamplesPerPixel()) + " samples per pixel) are not supported");
    }
    slice.type = format.GetScalarType();
    const std::size_t valueSize = bytesPerValue(slice.type);
    if (valueSize == 0) {
        fail(path, std::string("the pixel data (") + format.GetScalarTypeAsString() + ") are not supported");
    }
    slice.columns = image.GetDimension(0);
    slice.rows = image.GetDimension(1);
    const std::size_t expected = std::size_t(slice.columns) * slice.rows * valueSize;
    if (expected == 0) fail(path, "the image has no pixels");
    if (image.GetBufferLength() != expected) {
        fail(path, "the pixel data hold " + std::to_string(image.GetBufferLength()) + " bytes, not the " +
                       std::to_string(expected) + " of " + std::to_string(slice.columns) + " x " +
                       std::to_string(slice.rows) + " pixels");
    }
    try {
        slice.pixels.resize(expected);
    } catch (const std::bad_alloc&) {
        throw RuntimeException(path + ": not enough memory for the pixel data", kOutOfMemoryError);
    }
    if (!image.GetBuffer(slice.pixels.data())) fail(path, "the pixel data of this DICOM slice cannot be decoded");
    switch (slice.type) {
    case gdcm::PixelFormat::UINT8: keepStoredBits<std::uint8_t>(slice.pixels, format.GetBitsStored(), format.GetHighBit()); break;
    case gdcm::PixelFormat::INT8: keepStoredBits<std::int8_t>(slice.pixels, format.GetBitsStored(), format.GetHighBit()); break;
    case gdcm::PixelFormat::UINT16: keepStoredBits<std::uint16_t>(slice.pixels, format.GetBitsStored(), format.GetHighBit()); break;
    case gdcm::PixelFormat::INT16: keepStoredBits<std::int16_t>(slice.pixels, format.GetBitsStored(), format.GetHighBit()); break;
    default: break;
    }

    slice.series = textValue(data, 0x0020, 0x000e);
    slice.modality = textValue(data, 0x0008, 0x0060);
    const std::vector<double> position = numbers(slice, data, 0x0020, 0x0032, "Image Position (Patient)");
    const std::vector<double> orientation = numbers(slice, data, 0x0020, 0x0037, "Image Orientation (Patient)");
    const std::vector<double> spacing = numbers(slice, data, 0x0028, 0x0030, "Pixel Spacing");
    const std::vector<double> intercept = numbers(slice, data, 0x0028, 0x1052, "Rescale Intercept");
    const std::vector<double> slope = numbers(slice, data, 0x0028, 0x1053, "Rescale Slope");
    const std::vector<double> thickness = numbers(slice, data, 0x0018, 0x0050, "Slice Thickness");
    if (position.size() != 3) fail(path, "the slice has no Image Position (Patient) of three numbers");
    if (orientation.size() != 6) fail(path, "the slice has no Image Orientation (Patient) of six numbers");
    if (spacing.size() != 2 || !(spacing[0] > 0.0) || !(spacing[1] > 0.0)) {
        fail(path, "the slice has no Pixel Spacing of two positive numbers");
    }
    slice.position = GxVector3D<double>(position[0], position[1], position[2]);
    slice.rowDirection = GxVector3D<double>(orientation[0], orientation[1], orientation[2]);
    slice.columnDirection = GxVector3D<double>(orientation[3], orientation[4], orientation[5]);
    const double rowLength = std::sqrt(slice.rowDirection.dotProduct(slice.rowDirection));
    const double columnLength = std::sqrt(slice.columnDirection.dotProduct(slice.columnDirection));
    if (std::fabs(rowLength - 1.0) > 1e-3 || std::fabs(columnLength - 1.0) > 1e-3 ||
        std::fabs(slice.rowDirection.dotProduct(slice.columnDirection)) > 1e-3) {
        fail(path, "the Image Orientation (Patient) is not two perpendicular unit vectors");
    }
    slice.rowDirection = (1.0 / rowLength) * slice.rowDirection;
    slice.columnDirection = (1.0 / columnLength) * slice.columnDirection;
    slice.rowSpacing = spacing[0];
    slice.columnSpacing = spacing[1];
    slice.slope = slope.empty() ? 1.0 : slope[0];
    slice.intercept = intercept.empty() ? 0.0 : intercept[0];
    if (slice.slope == 0.0) fail(path, "the Rescale Slope is 0");
    slice.thickness = thickness.empty() ? 0.0 : thickness[0];
    for (const DicomIdentity::Tag& tag : DicomIdentity::copiedTags()) {
        std::string value = textValue(data, tag.group, tag.element);
        if (!value.empty()) slice.identity.elements.push_back({tag.group, tag.element, std::move(value)});
    }
    return true;
}

bool nearlyEqual(const GxVector3D<double>& a, const GxVector3D<double>& b, double tolerance)
{
    return std::fabs(a.x() - b.x()) <= tolerance && std::fabs(a.y() - b.y()) <= tolerance &&
           std::fabs(a.z() - b.z()) <= tolerance;
}

template <class T>
StoredValueConverter::Result convertSlices(const std::vector<SliceFile>& slices, GxMedicalVolumeEx<unsigned short>& volume)
{
    std::vector<const T*> pointers;
    StoredValueConverter::RescaleTable rescale;
    for (const SliceFile& s : slices) {
        // The buffers come from operator new, aligned for any type.
        pointers.push_back(reinterpret_cast<const T*>(s.pixels.data()));
        rescale.emplace_back(s.slope, s.intercept);
    }
    return StoredValueConverter::convert(pointers, std::size_t(slices[0].columns) * slices[0].rows, rescale, volume);
}

// Slices of different pixel formats: every value as a double.
StoredValueConverter::Result convertMixedSlices(const std::vector<SliceFile>& slices,
                                                GxMedicalVolumeEx<unsigned short>& volume)
{
    const std::size_t count = std::size_t(slices[0].columns) * slices[0].rows;
    std::vector<std::vector<double>> values(slices.size(), std::vector<double>(count));
    std::vector<const double*> pointers;
    StoredValueConverter::RescaleTable rescale;
    for (std::size_t z = 0; z < slices.size(); ++z) {
        const SliceFile& s = slices[z];
        const char* p = s.pixels.data();
        for (std::size_t i = 0; i < count; ++i) {
            switch (s.type) {
            case gdcm::PixelFormat::UINT8: values[z][i] = reinterpret_cast<const std::uint8_t*>(p)[i]; break;
            case gdcm::PixelFormat::INT8: values[z][i] = reinterpret_cast<const std::int8_t*>(p)[i]; break;
            case gdcm::PixelFormat::UINT16: values[z][i] = reinterpret_cast<const std::uint16_t*>(p)[i]; break;
            case gdcm::PixelFormat::INT16: values[z][i] = reinterpret_cast<const std::int16_t*>(p)[i]; break;
            case gdcm::PixelFormat::UINT32: values[z][i] = reinterpret_cast<const std::uint32_t*>(p)[i]; break;
            case gdcm::PixelFormat::INT32: values[z][i] = reinterpret_cast<const std::int32_t*>(p)[i]; break;
            case gdcm::PixelFormat::FLOAT32: values[z][i] = reinterpret_cast<const float*>(p)[i]; break;
            default: values[z][i] = reinterpret_cast<const double*>(p)[i]; break;
            }
        }
        pointers.push_back(values[z].data());
        rescale.emplace_back(s.slope, s.intercept);
    }
    return StoredValueConverter::convert(pointers, count, rescale, volume);
}

const char* typeName(gdcm::PixelFormat::ScalarType type)
{
    switch (type) {
    case gdcm::PixelFormat::UINT8: return "uint8";
    case gdcm::PixelFormat::INT8: return "int8";
    case gdcm::PixelFormat::UINT16: return "uint16";
    case gdcm::PixelFormat::INT16: return "int16";
    case gdcm::PixelFormat::UINT32: return "uint32";
    case gdcm::PixelFormat::INT32: return "int32";
    case gdcm::PixelFormat::FLOAT32: return "float32";
    default: return "float64";
    }
}

} // namespace

LoadedVolume DicomSeriesReader::read(const std::string& folder)
{
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (error || !fs::exists(status)) fail(folder, "cannot open: no such file or folder");
    if (!fs::is_directory(status)) fail(folder, "not a folder; a DICOM series is read from its folder");

    std::vector<std::string> paths;
    std::size_t subfolders = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError)) paths.push_back(it->path().string());
        else if (it->is_directory(typeError)) ++subfolders;
    }
    if (error) fail(folder, "cannot list the folder: " + error.message());
    std::sort(paths.begin(), paths.end());

    gdcm::Trace::SetDebug(false);
    gdcm::Trace::SetError(false);
    gdcm::Trace::SetWarningStream(gdcmWarnings());
    gdcm::Trace::SetWarning(true);

    std::map<std::string, std::vector<SliceFile>> bySeries;
    std::size_t skipped = 0;
    for (const std::string& path : paths) {
        SliceFile slice;
        if (!readSlice(path, slice)) {
            ++skipped;
            continue;
        }
        std::string series = slice.series;
        bySeries[series].push_back(std::move(slice));
    }
    if (bySeries.empty()) {
        fail(folder, "no DICOM images in the folder (" + std::to_string(paths.size()) + " files looked at" +
                         (subfolders > 0 ? "; its " + std::to_string(subfolders) + " subfolders are not searched, give the one that holds the series" : "") +
                         ")");
    }
    auto chosen = bySeries.begin();
    for (auto it = bySeries.begin(); it != bySeries.end(); ++it) {
        if (it->second.size() > chosen->second.size()) chosen = it;
    }
    std::vector<SliceFile> slices = std::move(chosen->second);

    const SliceFile& first = slices.front();
    for (const SliceFile& s : slices) {
        if (s.columns != first.columns || s.rows != first.rows) {
            fail(s.path, "the slice has " + std::to_string(s.columns) + " x " + std::to_string(s.rows) +
                             " pixels, but " + first.path + " has " + std::to_string(first.columns) + " x " +
                             std::to_string(first.rows));
        }
        if (!nearlyEqual(s.rowDirection, first.rowDirection, 1e-4) ||
            !nearlyEqual(s.columnDirection, first.columnDirection, 1e-4)) {
            fail(s.path, "the slice's Image Orientation (Patient) differs from that of " + first.path);
        }
        if (std::fabs(s.rowSpacing - first.rowSpacing) > 1e-4 * first.rowSpacing ||
            std::fabs(s.columnSpacing - first.columnSpacing) > 1e-4 * first.columnSpacing) {
            fail(s.path, "the slice's Pixel Spacing differs from that of " + first.path);
        }
    }
    const GxVector3D<double> rowDirection = first.rowDirection, columnDirection = first.columnDirection;
    GxVector3D<double> normal = rowDirection.crossProduct(columnDirection);
    normal.normalize();
    for (SliceFile& s : slices) s.along = s.position.dotProduct(normal);
    std::stable_sort(slices.begin(), slices.end(), [](const SliceFile& a, const SliceFile& b) { return a.along < b.along; });

    const double pixelSpacing = std::min(first.rowSpacing, first.columnSpacing);
    LoadedVolume loaded;
    VolumeFileInfo& about = loaded.info;
    double sliceSpacing = slices.front().thickness > 0.0 ? slices.front().thickness : 1.0;
    if (slices.size() > 1) {
        double smallest = INFINITY, largest = 0.0;
        for (std::size_t z = 1; z < slices.size(); ++z) {
            const double gap = slices[z].along - slices[z - 1].along;
            if (gap < 1e-3 * pixelSpacing) {
                fail(folder, "the slices " + slices[z - 1].path + " and " + slices[z].path +
                                 " lie at the same position; the folder may hold two series with one Series Instance UID");
            }
            smallest = std::min(smallest, gap);
            largest = std::max(largest, gap);
        }
        sliceSpacing = (slices.back().along - slices.front().along) / static_cast<double>(slices.size() - 1);
        if (largest - smallest > 0.01 * sliceSpacing) {
            about.notes.push_back(folder + ": the slice distances vary from " + std::to_string(smallest) + " to " +
                                  std::to_string(largest) + " mm; the mean " + std::to_string(sliceSpacing) +
                                  " mm is used");
        }
    } else {
        about.notes.push_back(folder + ": the series has one slice; its thickness (" + std::to_string(sliceSpacing) +
                              " mm) is used as the slice spacing");
    }

    loaded.volume = std::make_unique<GxMedicalVolumeEx<unsigned short>>();
    GxMedicalVolumeEx<unsigned short>& volume = *loaded.volume;
    volume.setDimension(first.columns, first.rows, static_cast<unsigned int>(slices.size()));
    bool oneType = true;
    for (const SliceFile& s : slices) oneType = oneType && s.type == slices.front().type;
    StoredValueConverter::Result converted;
    if (!oneType) {
        converted = convertMixedSlices(slices, volume);
    } else {
        switch (slices.front().type) {
        case gdcm::PixelFormat::UINT8: converted = convertSlices<std::uint8_t>(slices, volume); break;
        case gdcm::PixelFormat::INT8: converted = convertSlices<std::int8_t>(slices, volume); break;
        case gdcm::PixelFormat::UINT16: converted = convertSlices<std::uint16_t>(slices, volume); break;
        case gdcm::PixelFormat::INT16: converted = convertSlices<std::int16_t>(slices, volume); break;
        case gdcm::PixelFormat::UINT32: converted = convertSlices<std::uint32_t>(slices, volume); break;
        case gdcm::PixelFormat::INT32: converted = convertSlices<std::int32_t>(slices, volume); break;
        case gdcm::PixelFormat::FLOAT32: converted = convertSlices<float>(slices, volume); break;
        default: converted = convertSlices<double>(slices, volume); break;
        }
    }
    volume.InitializePatientSpaceTransform(rowDirection, columnDirection, normal, GxVector3D<double>(0, 0, 0),
                                           slices.front().position,
                                           GxVector3D<double>(first.columnSpacing, first.rowSpacing, sliceSpacing));
    volume.setModality(Modality(first.modality));

    about.format = "DICOM";
    about.sourceDatatype = oneType ? typeName(slices.front().type) : "mixed";
    about.slicesInSeries = static_cast<unsigned int>(slices.size());
    about.dicomIdentity = slices.front().identity;
    about.nonFiniteVoxels = converted.nonFiniteVoxels;
    about.valuesExact = converted.exact;
    if (bySeries.size() > 1) {
        about.notes.push_back(folder + ": the folder holds " + std::to_string(bySeries.size()) +
                              " series; the one with the most slices (" + std::to_string(slices.size()) + ") is used");
    }
    if (skipped > 0) {
        about.notes.push_back(folder + ": " + std::to_string(skipped) + " files that are not DICOM images were skipped");
    }
    if (converted.nonFiniteVoxels > 0) {
        about.notes.push_back(folder + ": " + std::to_string(converted.nonFiniteVoxels) +
                              " pixels are not finite (NaN or infinite); they take the volume's lowest value");
    }
    if (!converted.exact) {
        about.notes.push_back(folder + ": the pixel values were mapped onto 16 bits slice by slice, to 1/65535 of each slice's range");
    }
    return loaded;
}

} // namespace com::velorn::volumeio
