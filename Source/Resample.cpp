#include <Resample.h>

#include <TransformationMapper.h>

#include <vlCore/Throwable.h>
#include <vlImage/GxMedicalVolumeEx.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace com::velorn::imaging {

namespace {

[[noreturn]] void refuse(const std::string& message)
{
    throw RuntimeException("Resample: " + message, kIllegalArgumentException);
}

std::string text(const GxVector3D<double>& v)
{
    return "(" + std::to_string(v.x()) + ", " + std::to_string(v.y()) + ", " + std::to_string(v.z()) + ")";
}

bool isFinite(const GxVector3D<double>& v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

void checkGrid(const MedicalVolume<unsigned short>& volume, const char* which)
{
    const GxVector3D<double>& s = volume.getSpacing();
    if (!isFinite(s) || s.x() == 0.0 || s.y() == 0.0 || s.z() == 0.0) {
        refuse(std::string("the ") + which + " spacing " + text(s) + " must be finite and non-zero on every axis");
    }
    if (!isFinite(volume.getOrigin())) {
        refuse(std::string("the ") + which + " origin " + text(volume.getOrigin()) + " is not finite");
    }
}

void checkSource(const MedicalVolume<unsigned short>& source)
{
    checkGrid(source, "source");
    const std::size_t pairs = source.getRescaleSlopeAndIntercept().size();
    if (pairs < source.getDimensionZ()) {
        refuse("the source has " + std::to_string(pairs) + " rescale pairs for " +
               std::to_string(source.getDimensionZ()) + " slices");
    }
}

// One slice's quantisation, precomputed: codes = floor(v * scale + bias + 0.5).
struct Quantisation {
    const float* values; // nx * ny, x fastest
    unsigned int nx, ny;
    double scale, bias;
};

struct ContiguousSlice {
    unsigned short* slice; // the slice's first voxel; rows of nx voxels follow one another
    std::size_t rowStride;
    unsigned short& at(unsigned int x, unsigned int y) const { return slice[x + y * rowStride]; }
};

struct OffsetTableSlice {
    const std::uint32_t* xOffsets;
    const std::uint32_t* yOffsets;
    std::uint32_t zOffset;
    unsigned short* const* blocks;
    unsigned short& at(unsigned int x, unsigned int y) const
    {
        const std::uint32_t o = xOffsets[x] + yOffsets[y] + zOffset;
        return blocks[o >> MedicalVolume<unsigned short>::blockShift][o & MedicalVolume<unsigned short>::blockMask];
    }
};

template <class Slice>
void writeCodes(const Quantisation& q, const Slice& slice)
{
    const float* v = q.values;
    for (unsigned int y = 0; y < q.ny; ++y) {
        for (unsigned int x = 0; x < q.nx; ++x) {
            // Rounds half up: floor(t + 0.5). For finite values t lies in 0 .. 65535.5 already; the
            // clamp guards the conversion against the last bit of rounding, and on 0 .. 65535
            // truncation is the floor.
            double t = *v++ * q.scale + q.bias + 0.5;
            t = t < 0.0 ? 0.0 : (t > 65535.0 ? 65535.0 : t);
            slice.at(x, y) = static_cast<unsigned short>(static_cast<int>(t));
        }
    }
}

// Replaces values that are not finite by the outside value and returns the slice's range.
void finiteRange(float* values, std::size_t count, float outsideValue, float& low, float& high)
{
    if (count == 0) {
        low = high = 0.0f;
        return;
    }
    float lowest = std::isfinite(values[0]) ? values[0] : outsideValue;
    float highest = lowest;
    for (std::size_t i = 0; i < count; ++i) {
        const float v = std::isfinite(values[i]) ? values[i] : outsideValue;
        values[i] = v;
        lowest = v < lowest ? v : lowest;
        highest = v > highest ? v : highest;
    }
    low = lowest;
    high = highest;
}

// Quantises slice z of the buffer into the destination and returns its (slope, intercept).
std::pair<double, double> quantiseSlice(std::vector<float>& buffer, MedicalVolume<unsigned short>& destination,
                                        unsigned int z, float outsideValue)
{
    float low, high;
    finiteRange(buffer.data(), buffer.size(), outsideValue, low, high);
    const double range = static_cast<double>(high) - static_cast<double>(low);
    const double scale = range == 0.0 ? 1.0 : 65535.0 / range;
    const double bias = -static_cast<double>(low) * scale;
    const Quantisation q{buffer.data(), destination.getDimensionX(), destination.getDimensionY(), scale, bias};
    if (destination.hasContiguousLayout()) {
        writeCodes(q, ContiguousSlice{destination.getContiguousData() + destination.getZOffsets()[z], q.nx});
    } else {
        writeCodes(q, OffsetTableSlice{destination.getXOffsets(), destination.getYOffsets(),
                                       destination.getZOffsets()[z], destination.getBlocks()});
    }
    return {1.0 / scale, static_cast<double>(low)};
}

void resampleInto(const MedicalVolume<unsigned short>& source, MedicalVolume<unsigned short>& destination,
                  const GxTransformationPair& pair)
{
    constexpr double kOutsideValue = 0.0;
    TriLinearResampleProcessor processor(&source, kOutsideValue);

    TransformationMapper mapper(destination.getOrigin(), destination.getSpacing(), source.getOrigin(),
                                source.getSpacing());
    const GxVector3D<unsigned int> n = destination.getDimensions();
    mapper.targetDimensions = n;
    mapper.fieldGridSpacing = destination.getSpacing();

    std::vector<float> buffer;
    MedicalVolume<unsigned short>::RescaleTable table;
    try {
        buffer.assign(static_cast<std::size_t>(n.x()) * n.y(), 0.0f);
        table = destination.getRescaleSlopeAndIntercept();
        // One pair per slice, whatever the destination held before.
        if (table.size() < n.z()) table.resize(n.z(), std::make_pair(1.0, 0.0));
    } catch (const std::bad_alloc&) {
        throw RuntimeException("Resample: cannot allocate a slice of " + std::to_string(n.x()) + " x " +
                                   std::to_string(n.y()) + " floats",
                               kOutOfMemoryError);
    } catch (const std::length_error&) {
        throw RuntimeException("Resample: cannot allocate a slice of " + std::to_string(n.x()) + " x " +
                                   std::to_string(n.y()) + " floats",
                               kOutOfMemoryError);
    }

    for (unsigned int z = 0; z < n.z(); ++z) {
        processor.outputBegin = buffer.begin();
        mapper.regionStart = GxVector3D<unsigned int>(0, 0, z);
        mapper.regionEnd = GxVector3D<unsigned int>(n.x(), n.y(), z + 1);
        mapper.map(pair, processor);
        table[z] = quantiseSlice(buffer, destination, z, static_cast<float>(kOutsideValue));
    }
    destination.setRescaleSlopeAndIntercept(table);
}

} // namespace

void Resample(const MedicalVolume<unsigned short>& source, MedicalVolume<unsigned short>& destination,
              const GxTransformationPair& pair)
{
    checkSource(source);
    checkGrid(destination, "destination");
    if (&source == &destination) {
        // Slices written early would otherwise be read back as source values for later slices.
        std::unique_ptr<const MedicalVolume<unsigned short>> untouched;
        try {
            untouched = std::make_unique<const MedicalVolume<unsigned short>>(source);
        } catch (const std::bad_alloc&) {
            throw RuntimeException("Resample: cannot copy the volume to resample it into itself", kOutOfMemoryError);
        }
        resampleInto(*untouched, destination, pair);
        return;
    }
    resampleInto(source, destination, pair);
}

MedicalVolume<unsigned short>* Resample(const MedicalVolume<unsigned short>* source, const GxBoundingBox& box, int nx,
                                        int ny, int nz, const GxTransformationPair& pair)
{
    if (source == nullptr) refuse("no source volume");
    if (nx < 1 || ny < 1 || nz < 1) {
        refuse("the new volume's dimensions " + std::to_string(nx) + " x " + std::to_string(ny) + " x " +
               std::to_string(nz) + " must all be at least 1");
    }
    const GxVector3D<double>& extents = box.extents;
    if (!isFinite(extents) || !(extents.x() > 0.0) || !(extents.y() > 0.0) || !(extents.z() > 0.0)) {
        refuse("the box's edge lengths " + text(extents) + " must be finite and positive");
    }
    GxVector3D<double> axes[3];
    for (unsigned int k = 0; k < 3; ++k) {
        axes[k] = box.axes[k];
        if (!isFinite(axes[k]) || !(axes[k].normL2() > 0.0)) {
            refuse("the box's axis " + std::to_string(k) + " " + text(axes[k]) + " must be finite and non-zero");
        }
        axes[k].normalize();
    }
    if (!(std::abs(axes[0].crossProduct(axes[1]).dotProduct(axes[2])) > 1e-9)) {
        refuse("the box's axes " + text(box.axes[0]) + ", " + text(box.axes[1]) + ", " + text(box.axes[2]) +
               " are parallel or nearly so");
    }
    if (!isFinite(box.origin)) refuse("the box's origin " + text(box.origin) + " is not finite");
    const GxVector3D<double> spacing(extents.x() / nx, extents.y() / ny, extents.z() / nz);
    if (!(spacing.x() > 0.0) || !(spacing.y() > 0.0) || !(spacing.z() > 0.0)) {
        refuse("the box's edge lengths " + text(extents) + " are too small for " + std::to_string(nx) + " x " +
               std::to_string(ny) + " x " + std::to_string(nz) + " voxels");
    }
    checkSource(*source);

    auto volume = std::make_unique<GxMedicalVolumeEx<unsigned short>>();
    volume->setSpacing(spacing.x(), spacing.y(), spacing.z());
    volume->setDimension(static_cast<unsigned int>(nx), static_cast<unsigned int>(ny), static_cast<unsigned int>(nz));
    volume->setModality(source->getModality());
    volume->setRescaleDefaults();
    volume->InitializePatientSpaceTransform(box.axes[0], box.axes[1], box.axes[2], GxVector3D<double>(0.0, 0.0, 0.0),
                                            box.origin, spacing);
    Resample(*source, *volume, pair);
    return volume.release();
}

} // namespace com::velorn::imaging
