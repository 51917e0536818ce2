// Resample's parameters. The input is read front to back (fuzz_support::ByteReader): the number of
// workers, a small source volume (any dimensions up to 12 x 12 x 12 including zero, spacing,
// origin, rescale pairs and voxel layout, sane or not), a transformation pair (none, an affine
// transformation from parameters or from any matrix, alone or followed by a dense displacement
// field or a thin-plate spline through a few landmarks, or components in the wrong order), and
// one of the three calls: the in-place form into a destination grid of its own, the in-place
// form into the source itself, or the new-volume form over a box with any axes, origin, edge
// lengths and dimensions.
//
// A refusal (an exception of the vlCore family) is an answer. Beyond crashes and sanitizer
// reports, a call that returns must leave a destination whose rescale table holds a finite pair
// for every slice, and the new-volume form must return the dimensions asked for. Dimensions of
// 2^32 voxels and more must be refused before anything is allocated (the 256 MiB allocation cap
// of scripts/fuzz would catch them); below that, new volumes of more than 2^16 voxels are not
// asked for, so that an input runs in milliseconds.

#include "FuzzInput.h"

#include <Resample.h>

#include <vlCore/Processors.h>
#include <vlImage/MedicalVolume.h>
#include <vlTransformation/GxAffineTransformation.h>
#include <vlTransformation/GxDdfTransformation.h>
#include <vlTransformation/GxRbfTransformation.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using com::velorn::imaging::MedicalVolume;
using fuzz_support::ByteReader;
using fuzz_support::require;
using Volume = MedicalVolume<unsigned short>;
using Vec = GxVector3D<double>;

constexpr unsigned int kLargestSourceSide = 12;
constexpr unsigned int kLargestDestinationSide = 16;
constexpr double kMostNewVoxels = 65536.0;


// A grid: dimensions, voxels, spacing, origin, rescale pairs and layout.
std::unique_ptr<Volume> volumeFrom(ByteReader& in, unsigned int largestSide)
{
    auto v = std::make_unique<Volume>();
    const auto nx = static_cast<unsigned int>(in.integer(0, largestSide));
    const auto ny = static_cast<unsigned int>(in.integer(0, largestSide));
    const auto nz = static_cast<unsigned int>(in.integer(0, largestSide));
    v->setDimension(nx, ny, nz);
    std::mt19937 random(static_cast<std::uint32_t>(in.integer(0, 0xffffffff)));
    const std::uint8_t pattern = in.byte();
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x) {
                const unsigned int value =
                    pattern % 3 == 0 ? x * 1000u + y * 37u + z : pattern % 3 == 1 ? random() : pattern * 257u;
                v->setVoxel(x, y, z, static_cast<unsigned short>(value));
            }
    if (in.flag() && nx > 0 && ny > 0 && nz > 0) {
        // Slices stored in reverse order and padded rows: not one flat array.
        std::vector<std::uint32_t> xs(nx), ys(ny), zs(nz);
        for (unsigned int x = 0; x < nx; ++x) xs[x] = x;
        for (unsigned int y = 0; y < ny; ++y) ys[y] = y * (nx + 2);
        for (unsigned int z = 0; z < nz; ++z) zs[z] = (nz - 1 - z) * ((nx + 2) * ny + 3);
        v->setVoxelLayout(xs, ys, zs);
        for (unsigned int z = 0; z < nz; ++z)
            for (unsigned int y = 0; y < ny; ++y)
                for (unsigned int x = 0; x < nx; ++x) v->setVoxel(x, y, z, static_cast<unsigned short>(x + y + z));
    }
    const double sx = in.spacing(), sy = in.spacing(), sz = in.spacing();
    v->setSpacing(sx, sy, sz);
    if (in.flag()) {
        const Vec o = in.vector();
        v->setOrigin(o.x(), o.y(), o.z());
    }
    v->setRescaleSlopeAndIntercept(in.rescalePairs(nz));
    return v;
}

// The components a pair points to, kept alive for the call.
struct Components {
    std::unique_ptr<GxTransformation> first;
    std::unique_ptr<GxTransformation> second;
};

std::unique_ptr<GxAffineTransformation> affineFrom(ByteReader& in)
{
    switch (in.byte() % 3) {
    case 0: return std::make_unique<GxAffineTransformation>();
    case 1: {
        const Vec rotation = in.vector(), translation = in.vector(), scale = in.vector(),
                  centre = in.vector();
        return std::make_unique<GxAffineTransformation>(rotation, translation, scale, centre);
    }
    default: {
        GxMatrix<double> m = GxMatrix<double>::identity(4);
        for (unsigned int row = 0; row < 4; ++row)
            for (unsigned int column = 0; column < 4; ++column) m(row, column) = in.number();
        return std::make_unique<GxAffineTransformation>(m);
    }
    }
}

std::unique_ptr<GxDdfTransformation> fieldFrom(ByteReader& in)
{
    GxDdfTransformation::Field field;
    const auto nx = static_cast<unsigned int>(in.integer(0, 6)), ny = static_cast<unsigned int>(in.integer(0, 6)),
               nz = static_cast<unsigned int>(in.integer(0, 6));
    field.setDimension(nx, ny, nz);
    const double sx = in.spacing(), sy = in.spacing(), sz = in.spacing();
    field.setSpacing(sx, sy, sz);
    const Vec o = in.vector();
    field.setOrigin(o.x(), o.y(), o.z());
    const Vec a = in.vector(), b = in.vector();
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x) {
                const Vec d = (x + y + z) % 2 == 0 ? a : b;
                field.setVoxel(x, y, z,
                               GxVector3D<float>(static_cast<float>(d.x()), static_cast<float>(d.y()),
                                                 static_cast<float>(d.z())));
            }
    return std::make_unique<GxDdfTransformation>(field);
}

std::unique_ptr<GxRbfTransformation> splineFrom(ByteReader& in)
{
    std::vector<Vec> targets, sources;
    const unsigned int count = in.byte() % 9;
    for (unsigned int i = 0; i < count; ++i) {
        targets.push_back(in.vector());
        sources.push_back(in.vector());
    }
    if (in.flag() && !sources.empty()) sources.pop_back(); // lists of different lengths
    return std::make_unique<GxRbfTransformation>(targets, sources);
}

void pairFrom(ByteReader& in, Components& c)
{
    switch (in.byte() % 6) {
    case 0: break; // empty
    case 1: c.first = affineFrom(in); break;
    case 2:
        c.first = affineFrom(in);
        c.second = fieldFrom(in);
        break;
    case 3:
        c.first = affineFrom(in);
        c.second = splineFrom(in);
        break;
    case 4: // a first component that is not affine
        c.first = fieldFrom(in);
        break;
    default: // an affine second component, which cannot be mapped
        c.first = affineFrom(in);
        c.second = affineFrom(in);
        break;
    }
}

void checkResult(const Volume& v)
{
    const Volume::RescaleTable& table = v.getRescaleSlopeAndIntercept();
    require(table.size() >= v.getDimensionZ(), "fewer rescale pairs than slices after Resample");
    for (unsigned int z = 0; z < v.getDimensionZ(); ++z) {
        require(std::isfinite(table[z].first) && std::isfinite(table[z].second),
                "slice " + std::to_string(z) + " got the pair (" + std::to_string(table[z].first) + ", " +
                    std::to_string(table[z].second) + ")");
    }
}

int dimensionFrom(ByteReader& in)
{
    static const int kEdges[] = {0, -1, INT_MIN, INT_MAX, 65536, 65535, 1 << 16, 1 << 21, 2097152, 1625};
    const std::uint8_t kind = in.byte();
    if (kind >= 0xf0) return kEdges[kind % (sizeof(kEdges) / sizeof(kEdges[0]))];
    return 1 + kind % 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    com::velorn::setNumberOfProcessors(1u + in.byte() % 4u);
    try {
        std::unique_ptr<Volume> source = volumeFrom(in, kLargestSourceSide);
        Components components;
        pairFrom(in, components);
        const GxTransformationPair pair(components.first.get(), components.second.get());
        switch (in.byte() % 3) {
        case 0: {
            std::unique_ptr<Volume> destination = volumeFrom(in, kLargestDestinationSide);
            com::velorn::imaging::Resample(*source, *destination, pair);
            checkResult(*destination);
            break;
        }
        case 1:
            com::velorn::imaging::Resample(*source, *source, pair);
            checkResult(*source);
            break;
        default: {
            GxBoundingBox box;
            box.origin = in.vector();
            if (in.flag()) {
                for (Vec& axis : box.axes) axis = in.vector();
            }
            box.extents = in.vector();
            const int nx = dimensionFrom(in), ny = dimensionFrom(in), nz = dimensionFrom(in);
            const double voxels = static_cast<double>(nx) * ny * nz;
            // Accepted sizes beyond the cap would only cost memory and time.
            if (nx > 0 && ny > 0 && nz > 0 && voxels > kMostNewVoxels && voxels < 4294967296.0) break;
            std::unique_ptr<Volume> made(com::velorn::imaging::Resample(source.get(), box, nx, ny, nz, pair));
            require(made != nullptr, "the new-volume form returned null");
            require(made->getDimensions() == GxVector3D<unsigned int>(unsigned(nx), unsigned(ny), unsigned(nz)),
                    "the new volume has other dimensions than asked for");
            checkResult(*made);
            break;
        }
        }
    } catch (const com::velorn::Throwable& e) {
        if (fuzz_support::tracing()) std::fprintf(stderr, "refused: %s\n", e.what());
    }
    return 0;
}
