#include <Resample.h>

#include <SliceCodesKernel.h>
#include <TransformationMapper.h>
#include <TriLinearVolumeInterpolation.h>

#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>
#include <vlImage/FlatVoxels.h>
#include <vlImage/GxMedicalVolumeEx.h>
#include <vlImage/OffsetTableVoxels.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace com::velorn::imaging {

namespace {

[[noreturn]] void refuse(const std::string& message) { trilinear::refuse("Resample", message); }

// A volume's voxel offsets are 32-bit: it holds fewer voxels than this.
constexpr double kAddressableVoxels = 4294967296.0;

// One slice's quantisation, precomputed: codes = floor(v * scale + bias + 0.5).
struct Quantisation {
    const float* values; // nx * ny, x fastest
    unsigned int nx;
    double scale, bias;
};

// Writes the codes of rows [rowBegin, rowEnd) of slice z through the destination's offset tables.
void writeCodes(const Quantisation& q, const OffsetTableVoxels<unsigned short>& voxels, unsigned int z,
                unsigned int rowBegin, unsigned int rowEnd)
{
    const float* v = q.values + static_cast<std::size_t>(rowBegin) * q.nx;
    const auto sliceOffset = voxels.zOffset(z);
    for (unsigned int y = rowBegin; y < rowEnd; ++y) {
        const auto rowOffset = voxels.yOffset(y) + sliceOffset;
        for (unsigned int x = 0; x < q.nx; ++x) voxels[rowOffset + voxels.xOffset(x)] = kernels::codeOf(*v++, q.scale, q.bias);
    }
}

// The same for a contiguous destination, whose rows follow one another.
void writeCodes(const Quantisation& q, const FlatVoxels<unsigned short>& voxels, unsigned int z, unsigned int rowBegin,
                unsigned int rowEnd)
{
    const std::size_t first = static_cast<std::size_t>(rowBegin) * q.nx;
    const std::size_t count = static_cast<std::size_t>(rowEnd - rowBegin) * q.nx;
    // Rows without columns (or no rows) hold no voxels, and a volume without voxels no storage to
    // point into.
    if (count == 0) return;
    kernels::quantise(q.values + first, count, q.scale, q.bias, &voxels[voxels.zOffset(z) + first]);
}

// The quantisation of one slice of values (made finite) of the given range, and its rescale pair
// (slope, intercept).
struct SliceCodes {
    Quantisation quantisation;
    std::pair<double, double> rescale;
};

SliceCodes codesOf(const float* values, unsigned int nx, float low, float high)
{
    const double range = static_cast<double>(high) - static_cast<double>(low);
    const double scale = range == 0.0 ? 1.0 : 65535.0 / range;
    const double bias = -static_cast<double>(low) * scale;
    return {{values, nx, scale, bias}, {1.0 / scale, static_cast<double>(low)}};
}

void writeSliceCodes(const Quantisation& q, MedicalVolume<unsigned short>& destination, unsigned int z,
                     unsigned int rowBegin, unsigned int rowEnd)
{
    if (destination.hasContiguousLayout()) {
        writeCodes(q, FlatVoxels<unsigned short>(destination), z, rowBegin, rowEnd);
    } else {
        writeCodes(q, OffsetTableVoxels<unsigned short>(destination), z, rowBegin, rowEnd);
    }
}

// Whole slices handed out in runs: each worker starts on a contiguous run of its own and takes its
// slices in order, so that the source voxels one slice reads are mostly still in its caches for
// the next (a turned slice's voxels lie in a slab of source slices that moves by about one slice
// from one target slice to the next); a worker whose run is done takes the last slice of the run
// that has the most left, so that a worker the machine holds up delays only its last slice.
class SliceRuns {
public:
    SliceRuns(unsigned int slices, unsigned int workers) : runs(workers)
    {
        for (unsigned int w = 0; w < workers; ++w) {
            const auto begin = static_cast<std::uint32_t>(std::uint64_t(slices) * w / workers);
            const auto end = static_cast<std::uint32_t>(std::uint64_t(slices) * (w + 1) / workers);
            runs[w].range.store(pack(begin, end), std::memory_order_relaxed);
        }
    }

    // The next slice for worker; false when every slice is taken.
    bool next(unsigned int worker, unsigned int& z)
    {
        if (take(runs[worker], true, z)) return true;
        for (;;) {
            std::size_t longest = runs.size();
            std::uint32_t most = 0;
            for (std::size_t r = 0; r < runs.size(); ++r) {
                const std::uint64_t range = runs[r].range.load(std::memory_order_relaxed);
                const std::uint32_t left = endOf(range) > beginOf(range) ? endOf(range) - beginOf(range) : 0;
                if (left > most) most = left, longest = r;
            }
            if (longest == runs.size()) return false;
            if (take(runs[longest], false, z)) return true;
        }
    }

private:
    struct alignas(64) Run {
        std::atomic<std::uint64_t> range; // begin in the high half, end in the low half
    };

    static std::uint64_t pack(std::uint32_t begin, std::uint32_t end) { return std::uint64_t(begin) << 32 | end; }
    static std::uint32_t beginOf(std::uint64_t range) { return static_cast<std::uint32_t>(range >> 32); }
    static std::uint32_t endOf(std::uint64_t range) { return static_cast<std::uint32_t>(range); }

    // Takes the first (front) or the last slice of a run; false when it has none left.
    static bool take(Run& run, bool front, unsigned int& z)
    {
        std::uint64_t range = run.range.load(std::memory_order_relaxed);
        for (;;) {
            const std::uint32_t begin = beginOf(range), end = endOf(range);
            if (begin >= end) return false;
            const std::uint64_t rest = front ? pack(begin + 1, end) : pack(begin, end - 1);
            if (run.range.compare_exchange_weak(range, rest, std::memory_order_relaxed)) {
                z = front ? begin : end - 1;
                return true;
            }
        }
    }

    std::vector<Run> runs;
};

// Below this many voxels a worker costs more to start than it saves.
constexpr std::size_t kVoxelsPerWorker = 4096;
// Workers that take whole slices fill a slice buffer each; beyond this many bytes of buffers
// fewer of them take whole slices.
constexpr std::size_t kSliceBufferBytes = std::size_t(128) << 20;

[[noreturn]] void refuseAllocation(const std::string& what)
{
    throw RuntimeException("Resample: cannot allocate " + what, kOutOfMemoryError);
}

std::string slicesOfFloats(std::size_t count, const GxVector3D<unsigned int>& n)
{
    return std::to_string(count) + (count == 1 ? " slice of " : " slices of ") + std::to_string(n.x()) + " x " +
           std::to_string(n.y()) + " floats";
}

void resampleInto(const MedicalVolume<unsigned short>& source, MedicalVolume<unsigned short>& destination,
                  const GxTransformationPair& pair)
{
    constexpr double kOutsideValue = 0.0;
    const TriLinearResampleProcessor processor(&source, kOutsideValue);

    TransformationMapper mapper(destination.getOrigin(), destination.getSpacing(), source.getOrigin(),
                                source.getSpacing());
    const GxVector3D<unsigned int> n = destination.getDimensions();
    mapper.targetDimensions = n;
    mapper.fieldGridSpacing = destination.getSpacing();

    MedicalVolume<unsigned short>::RescaleTable table;
    try {
        table = destination.getRescaleSlopeAndIntercept();
        // One pair per slice, whatever the destination held before.
        if (table.size() < n.z()) table.resize(n.z(), std::make_pair(1.0, 0.0));
    } catch (const std::bad_alloc&) {
        refuseAllocation("a rescale table of " + std::to_string(n.z()) + " slices");
    } catch (const std::length_error&) {
        refuseAllocation("a rescale table of " + std::to_string(n.z()) + " slices");
    }
    if (n.z() == 0) {
        destination.setRescaleSlopeAndIntercept(table);
        return;
    }

    // The pair's checks and its displacement field, before any voxel is written.
    const TransformationMapper::SlicePass pass(mapper, pair, processor);

    // Each slice is mapped, quantised and written on its own, so the result does not depend on
    // which worker does which slice or row. Workers take whole slices in turn, each into a slice
    // buffer of its own. When that would leave most workers idle (few slices, or slices too large
    // for a buffer each) they split the rows of one slice at a time instead: that keeps them all
    // busy however the slices' costs differ, at a price, as the rows of a band first add their
    // way over the rows above (2048 x 2048 x 2 voxels: 2.9 times the one-worker speed on 15
    // workers, against none for two whole slices whose costs differed).
    const std::size_t sliceVoxels = static_cast<std::size_t>(n.x()) * n.y();
    const std::uint64_t voxels = std::uint64_t(sliceVoxels) * n.z();
    const auto workers = static_cast<unsigned int>(std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(com::velorn::getNumberOfProcessors(), voxels / kVoxelsPerWorker)));
    const auto sliceWorkers = static_cast<unsigned int>(std::min<std::uint64_t>(
        {workers, n.z(),
         std::max<std::uint64_t>(1, kSliceBufferBytes / (std::max<std::size_t>(sliceVoxels, 1) * sizeof(float)))}));
    const bool wholeSlices = 2 * sliceWorkers >= workers;
    const unsigned int buffers = wholeSlices ? sliceWorkers : 1;

    // Not zeroed: every pass writes every value of its slice, the workers touching their pages
    // first.
    std::unique_ptr<float[]> slices;
    try {
        slices.reset(new float[sliceVoxels * buffers]);
    } catch (const std::bad_alloc&) {
        refuseAllocation(slicesOfFloats(buffers, n));
    }
    const float outside = static_cast<float>(kOutsideValue);

    if (wholeSlices) {
        SliceRuns runs(n.z(), sliceWorkers);
        com::velorn::parallelFor(sliceWorkers, [&](unsigned int worker) {
            float* values = slices.get() + sliceVoxels * worker;
            for (unsigned int z = 0; runs.next(worker, z);) {
                pass.mapRows(z, 0, n.y(), values);
                float low, high;
                kernels::finiteRange(values, sliceVoxels, outside, low, high);
                const SliceCodes codes = codesOf(values, n.x(), low, high);
                writeSliceCodes(codes.quantisation, destination, z, 0, n.y());
                table[z] = codes.rescale;
            }
        });
    } else {
        float* values = slices.get();
        // The range of each band, kept at its first row; the bands' ranges joined in row order
        // give the range a scan of the whole slice finds.
        std::vector<float> bandLow(n.y()), bandHigh(n.y());
        std::vector<unsigned char> bandStarts(n.y());
        for (unsigned int z = 0; z < n.z(); ++z) {
            std::fill(bandStarts.begin(), bandStarts.end(), 0);
            com::velorn::parallelRows(
                n.y(),
                [&](std::size_t begin, std::size_t end) {
                    float* band = values + begin * n.x();
                    pass.mapRows(z, static_cast<unsigned int>(begin), static_cast<unsigned int>(end), band);
                    kernels::finiteRange(band, (end - begin) * n.x(), outside, bandLow[begin], bandHigh[begin]);
                    bandStarts[begin] = 1;
                },
                workers);
            float low = 0.0f, high = 0.0f;
            bool first = true;
            for (unsigned int y = 0; y < n.y(); ++y) {
                if (!bandStarts[y]) continue;
                low = first || bandLow[y] < low ? bandLow[y] : low;
                high = first || bandHigh[y] > high ? bandHigh[y] : high;
                first = false;
            }
            const SliceCodes codes = codesOf(values, n.x(), low, high);
            com::velorn::parallelRows(
                n.y(),
                [&](std::size_t begin, std::size_t end) {
                    writeSliceCodes(codes.quantisation, destination, z, static_cast<unsigned int>(begin),
                                    static_cast<unsigned int>(end));
                },
                workers);
            table[z] = codes.rescale;
        }
    }
    destination.setRescaleSlopeAndIntercept(table);
}

} // namespace

void Resample(const MedicalVolume<unsigned short>& source, MedicalVolume<unsigned short>& destination,
              const GxTransformationPair& pair)
{
    // The grids are checked here, once: the slices' passes and the sampler rely on them.
    trilinear::checkSampleable(source, "Resample", "source");
    trilinear::checkGrid(destination, "Resample", "destination");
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
    // Exact: below 2^53 the products are, and rounding keeps a product of 2^32 or more there.
    const double voxels = static_cast<double>(nx) * ny * nz;
    if (voxels >= kAddressableVoxels) {
        std::ostringstream count;
        count << voxels;
        refuse("the new volume's dimensions " + std::to_string(nx) + " x " + std::to_string(ny) + " x " +
               std::to_string(nz) + " hold " + (voxels < 9007199254740992.0 ? std::to_string(std::uint64_t(voxels))
                                                                            : "about " + count.str()) +
               " voxels; a volume's 32-bit offsets address fewer than 4294967296");
    }
    const GxVector3D<double>& extents = box.extents;
    if (!isFinite(extents) || !(extents.x() > 0.0) || !(extents.y() > 0.0) || !(extents.z() > 0.0)) {
        refuse("the box's edge lengths " + toString(extents) + " must be finite and positive");
    }
    GxVector3D<double> axes[3];
    for (unsigned int k = 0; k < 3; ++k) {
        axes[k] = box.axes[k];
        if (!isFinite(axes[k]) || !(axes[k].normL2() > 0.0)) {
            refuse("the box's axis " + std::to_string(k) + " " + toString(axes[k]) + " must be finite and non-zero");
        }
        axes[k].normalize();
    }
    if (!(std::abs(axes[0].crossProduct(axes[1]).dotProduct(axes[2])) > 1e-9)) {
        refuse("the box's axes " + toString(box.axes[0]) + ", " + toString(box.axes[1]) + ", " + toString(box.axes[2]) +
               " are parallel or nearly so");
    }
    if (!isFinite(box.origin)) refuse("the box's origin " + toString(box.origin) + " is not finite");
    const GxVector3D<double> spacing(extents.x() / nx, extents.y() / ny, extents.z() / nz);
    if (!(spacing.x() > 0.0) || !(spacing.y() > 0.0) || !(spacing.z() > 0.0)) {
        refuse("the box's edge lengths " + toString(extents) + " are too small for " + std::to_string(nx) + " x " +
               std::to_string(ny) + " x " + std::to_string(nz) + " voxels");
    }
    trilinear::checkSampleable(*source, "Resample", "source");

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
