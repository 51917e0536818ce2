#include <Reorient.h>

#include <GxRendererVolume.h>
#include <LowestOutsideResampling.h>

#include <vlCore/ParallelRows.h>
#include <vlCore/Throwable.h>
#include <vlImage/FlatVoxels.h>
#include <vlImage/GxMedicalVolumeEx.h>
#include <vlImage/OffsetTableVoxels.h>
#include <vlImage/PhysicalFrame.h>
#include <vlTransformation/GxAffineTransformation.h>
#include <vlTransformation/GxTransformationPair.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace com::velorn::imaging {

namespace {

using Volume16 = MedicalVolume<unsigned short>;
using VolumeEx16 = GxMedicalVolumeEx<unsigned short>;
using Vec = GxVector3D<double>;
using RescaleTable = Volume16::RescaleTable;

[[noreturn]] void refuse(const std::string& message)
{
    throw RuntimeException("Reorient: " + message, kIllegalArgumentException);
}

std::string dimensionsText(const GxVector3D<unsigned int>& n)
{
    return std::to_string(n.x()) + " x " + std::to_string(n.y()) + " x " + std::to_string(n.z());
}

// A patient axis (0 L-R, 1 A-P, 2 H-F) and the way along it, as the sign of the LPS direction.
struct PatientDirection {
    unsigned int patientAxis;
    int sign;
};

// The directions of i, j and k in the standard layout of each spin axis (Reorient.h).
std::array<PatientDirection, 3> standardLayout(SpinAxis axis)
{
    constexpr PatientDirection R{0, -1}, A{1, -1}, S{2, +1};
    switch (axis) {
    case SpinAxis::AnteriorPosterior:
        return {R, S, A};
    case SpinAxis::LeftRight:
        return {A, S, R};
    case SpinAxis::HeadFoot:
        break;
    }
    return {R, A, S};
}

void checkSource(const Volume16* volume)
{
    if (volume == nullptr) refuse("no volume");
    const GxVector3D<unsigned int> n = volume->getDimensions();
    if (n.x() == 0 || n.y() == 0 || n.z() == 0) refuse("the volume has no voxels (" + dimensionsText(n) + ")");
    const Vec& spacing = volume->getSpacing();
    if (!isFinite(spacing) || spacing.x() == 0.0 || spacing.y() == 0.0 || spacing.z() == 0.0) {
        refuse("the spacing " + toString(spacing) + " must be finite and non-zero on every axis");
    }
    if (!isFinite(volume->getOrigin())) refuse("the origin " + toString(volume->getOrigin()) + " is not finite");
    const std::size_t pairs = volume->getRescaleSlopeAndIntercept().size();
    if (pairs < n.z()) {
        refuse("the volume has " + std::to_string(pairs) + " rescale pairs for " + std::to_string(n.z()) + " slices");
    }
    const GxMatrix<double>& m = volume->getIndexToPatientMatrix();
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c)
            if (!std::isfinite(m(r, c))) refuse("the index-to-patient matrix is not finite");
    const Vec columns[3] = {{m(0, 0), m(1, 0), m(2, 0)}, {m(0, 1), m(1, 1), m(2, 1)}, {m(0, 2), m(1, 2), m(2, 2)}};
    const double voxelVolume = std::abs(columns[0].crossProduct(columns[1]).dotProduct(columns[2]));
    // Relative to the lengths of the columns, so that the test does not depend on the units.
    if (!(voxelVolume > 1e-9 * columns[0].normL2() * columns[1].normL2() * columns[2].normL2())) {
        refuse("the index-to-patient matrix is singular: its index axes are parallel or of zero length");
    }
}

// Where new index axis a takes its voxels from: source axis sourceAxis, reversed when flipped.
struct AxisSource {
    unsigned int sourceAxis;
    bool flipped;
};
using AxisPlan = std::array<AxisSource, 3>;

// The source slice that each index along a new axis contributes (0 unless the axis comes from z).
std::vector<unsigned int> sliceTable(const GxVector3D<unsigned int>& n, const AxisSource& from)
{
    const unsigned int count = n[from.sourceAxis];
    std::vector<unsigned int> table(count, 0);
    if (from.sourceAxis == 2) {
        for (unsigned int t = 0; t < count; ++t) table[t] = from.flipped ? count - 1 - t : t;
    }
    return table;
}

// The part of the source offset that each index along a new axis contributes, so that the source
// offset of new voxel (x, y, z) is offsetOfX[x] + offsetOfY[y] + offsetOfZ[z].
template <class Voxels>
std::vector<typename Voxels::Offset> offsetTable(const Voxels& source, const GxVector3D<unsigned int>& n,
                                                 const AxisSource& from)
{
    const unsigned int count = n[from.sourceAxis];
    std::vector<typename Voxels::Offset> table(count);
    for (unsigned int t = 0; t < count; ++t) {
        const unsigned int i = from.flipped ? count - 1 - t : t;
        table[t] = from.sourceAxis == 0 ? source.xOffset(i) : from.sourceAxis == 1 ? source.yOffset(i) : source.zOffset(i);
    }
    return table;
}

// The flat record the copy loops read: the source's voxels, per-axis tables of source offsets (and
// source slices, for requantising), the new volume's contiguous voxels and its sizes.
template <class Voxels>
struct PermutedCopy {
    using Offset = typename Voxels::Offset;
    Voxels source;
    const Offset* offsetOfX;
    const Offset* offsetOfY;
    const Offset* offsetOfZ;
    const unsigned int* sliceOfX;
    const unsigned int* sliceOfY;
    const unsigned int* sliceOfZ;
    const std::pair<double, double>* sourcePairs;
    unsigned int nx, ny;
    unsigned short* destination;
    std::pair<double, double>* destinationPairs; // written by requantiseSlices only
};

template <class Voxels>
inline void copyRow(const PermutedCopy<Voxels>& c, unsigned int y, std::size_t z)
{
    const typename Voxels::Offset rowOffset = c.offsetOfZ[z] + c.offsetOfY[y];
    unsigned short* out = c.destination + (z * c.ny + y) * c.nx;
    for (unsigned int x = 0; x < c.nx; ++x) out[x] = c.source[rowOffset + c.offsetOfX[x]];
}

template <class Voxels>
void copySlices(const PermutedCopy<Voxels>& c, std::size_t zBegin, std::size_t zEnd)
{
    for (std::size_t z = zBegin; z < zEnd; ++z)
        for (unsigned int y = 0; y < c.ny; ++y) copyRow(c, y, z);
}

// The same copy with rows outermost: row y of every new slice of the band, one after another.
// When the source stores its rows along the new slice axis, each source cache line then serves
// neighbouring new slices while it is still in the cache, instead of once per new slice.
template <class Voxels>
void copyRowsAcrossSlices(const PermutedCopy<Voxels>& c, std::size_t zBegin, std::size_t zEnd)
{
    for (unsigned int y = 0; y < c.ny; ++y)
        for (std::size_t z = zBegin; z < zEnd; ++z) copyRow(c, y, z);
}

// Copies new slices whose voxels come from source slices with different rescale pairs: each new
// slice gets codes 0 .. 65535 over its own range of physical values (slope 0 and the value as
// intercept when the slice holds one value). physical holds nx * ny values.
template <class Voxels>
void requantiseSlices(const PermutedCopy<Voxels>& c, std::size_t zBegin, std::size_t zEnd, double* physical)
{
    for (std::size_t z = zBegin; z < zEnd; ++z) {
        double low = std::numeric_limits<double>::infinity(), high = -low;
        double* value = physical;
        for (unsigned int y = 0; y < c.ny; ++y) {
            const typename Voxels::Offset rowOffset = c.offsetOfZ[z] + c.offsetOfY[y];
            const unsigned int rowSlice = c.sliceOfZ[z] + c.sliceOfY[y];
            for (unsigned int x = 0; x < c.nx; ++x) {
                const std::pair<double, double>& pair = c.sourcePairs[rowSlice + c.sliceOfX[x]];
                const double v = c.source[rowOffset + c.offsetOfX[x]] * pair.first + pair.second;
                low = std::min(low, v);
                high = std::max(high, v);
                *value++ = v;
            }
        }
        const double range = high - low;
        const double scale = range > 0.0 ? 65535.0 / range : 0.0;
        unsigned short* out = c.destination + z * c.ny * c.nx;
        const std::size_t count = static_cast<std::size_t>(c.nx) * c.ny;
        for (std::size_t i = 0; i < count; ++i) {
            // Rounds half up; the clamp guards the conversion against the last bit of rounding.
            const double t = std::min(65535.0, (physical[i] - low) * scale + 0.5);
            out[i] = static_cast<unsigned short>(t);
        }
        c.destinationPairs[z] = range > 0.0 ? std::make_pair(range / 65535.0, low) : std::make_pair(0.0, low);
    }
}

enum class CopyOrder { SliceBySlice, RowsAcrossSlices, Requantised };

// Fills the new volume's voxels (and, when requantising, its rescale pairs) from the source,
// seen through a voxel view, on every core.
template <class Voxels>
void copyPermuted(const Voxels& view, const Volume16& source, const AxisPlan& plan, CopyOrder order,
                  Volume16& destination, RescaleTable& destinationPairs)
{
    const GxVector3D<unsigned int> n = source.getDimensions(), m = destination.getDimensions();
    const auto offsetOfX = offsetTable(view, n, plan[0]), offsetOfY = offsetTable(view, n, plan[1]),
               offsetOfZ = offsetTable(view, n, plan[2]);
    const std::vector<unsigned int> sliceOfX = sliceTable(n, plan[0]), sliceOfY = sliceTable(n, plan[1]),
                                    sliceOfZ = sliceTable(n, plan[2]);
    const PermutedCopy<Voxels> c{view,
                                 offsetOfX.data(),
                                 offsetOfY.data(),
                                 offsetOfZ.data(),
                                 sliceOfX.data(),
                                 sliceOfY.data(),
                                 sliceOfZ.data(),
                                 source.getRescaleSlopeAndIntercept().data(),
                                 m.x(),
                                 m.y(),
                                 destination.getContiguousData(),
                                 destinationPairs.data()};
    const std::size_t sliceSize = static_cast<std::size_t>(m.x()) * m.y();
    parallelRows(m.z(), [&](std::size_t begin, std::size_t end) {
        switch (order) {
        case CopyOrder::SliceBySlice:
            copySlices(c, begin, end);
            break;
        case CopyOrder::RowsAcrossSlices:
            copyRowsAcrossSlices(c, begin, end);
            break;
        case CopyOrder::Requantised: {
            std::vector<double> physical(sliceSize);
            requantiseSlices(c, begin, end, physical.data());
            break;
        }
        }
    });
}

bool allPairsEqual(const RescaleTable& table, unsigned int slices)
{
    for (unsigned int z = 1; z < slices; ++z) {
        if (table[z] != table[0]) return false;
    }
    return true;
}

GxMatrix<double> linearPart(const GxMatrix<double>& m)
{
    GxMatrix<double> linear = m;
    for (unsigned int r = 0; r < 3; ++r) linear(r, 3) = 0.0;
    return linear;
}

ReorientedVolume copyIntoLayout(const Volume16& source, const AxisPlan& plan, SpinAxis axis)
{
    const GxVector3D<unsigned int> n = source.getDimensions();
    const Vec& spacing = source.getSpacing();
    const Vec origin = source.getOrigin();

    ReorientedVolume result;
    GxMatrix<double> sourceFromNew = GxMatrix<double>::identity(4);
    GxMatrix<double> newFromSource = GxMatrix<double>::identity(4);
    for (unsigned int a = 0; a < 3; ++a) sourceFromNew(a, a) = newFromSource(a, a) = 0.0;
    GxVector3D<unsigned int> newDimensions;
    Vec newSpacing, newOrigin;
    for (unsigned int a = 0; a < 3; ++a) {
        const unsigned int b = plan[a].sourceAxis;
        const double sign = plan[a].flipped ? -1.0 : 1.0;
        const double last = static_cast<double>(n[b]) - 1.0;
        sourceFromNew(b, a) = sign;
        sourceFromNew(b, 3) = plan[a].flipped ? last : 0.0;
        newFromSource(a, b) = sign;
        newFromSource(a, 3) = plan[a].flipped ? last : 0.0;
        newDimensions[a] = n[b];
        newSpacing[a] = spacing[b];
        // A reversed axis measures its position the other way: index * spacing - origin is minus
        // the source's position along it.
        newOrigin[a] = plan[a].flipped ? last * spacing[b] - origin[b] : origin[b];
    }
    result.sourceIndexFromIndex = sourceFromNew;
    result.indexFromSourceIndex = newFromSource;
    result.patientFromSpinFrame = getPatientFromSpinFrameMatrix(axis);
    const GxMatrix<double> spinFromPatient = getSpinFrameFromPatientMatrix(axis);

    // Products with the permutation matrices only move elements and change signs: exact.
    const GxMatrix<double> spinFromIndex = spinFromPatient * source.getIndexToPatientMatrix() * sourceFromNew;
    const GxMatrix<double> spinFromPatientLinear = linearPart(spinFromPatient);
    const GxBoundingBox sourceBox = GxRendererVolume::ComputeBoundingBox<unsigned short>(&source);
    GxBoundingBox box;
    for (unsigned int a = 0; a < 3; ++a) {
        const unsigned int b = plan[a].sourceAxis;
        box.axes[a] = transformAsPoint(spinFromPatientLinear, sourceBox.axes[b]);
        if (plan[a].flipped) box.axes[a] = -box.axes[a];
        box.extents[a] = sourceBox.extents[b];
    }
    box.centre = transformAsPoint(spinFromPatient, sourceBox.centre);
    box.origin = Vec(spinFromIndex(0, 3), spinFromIndex(1, 3), spinFromIndex(2, 3));

    const RescaleTable& pairs = source.getRescaleSlopeAndIntercept();
    const bool slicesStaySlices = plan[2].sourceAxis == 2;
    const bool requantise = !slicesStaySlices && !allPairsEqual(pairs, n.z());

    auto volume = std::make_unique<VolumeEx16>();
    volume->setDimension(newDimensions.x(), newDimensions.y(), newDimensions.z());
    volume->setSpacing(newSpacing.x(), newSpacing.y(), newSpacing.z());
    volume->setOrigin(newOrigin.x(), newOrigin.y(), newOrigin.z());
    volume->setIndexToPatientMatrix(spinFromIndex);
    volume->setBoundingBox(box);
    volume->setModality(source.getModality());

    RescaleTable newPairs(newDimensions.z());
    // The contiguous layout stores rows along x: when x becomes the slice axis, copying slice by
    // slice would read each source cache line once per new slice.
    const CopyOrder order = requantise ? CopyOrder::Requantised
                            : source.hasContiguousLayout() && plan[2].sourceAxis == 0 ? CopyOrder::RowsAcrossSlices
                                                                                       : CopyOrder::SliceBySlice;
    if (source.hasContiguousLayout()) {
        copyPermuted(FlatVoxels<const unsigned short>(source), source, plan, order, *volume, newPairs);
    } else {
        copyPermuted(OffsetTableVoxels<const unsigned short>(source), source, plan, order, *volume, newPairs);
    }

    if (!requantise) {
        for (unsigned int z = 0; z < newDimensions.z(); ++z) {
            newPairs[z] = slicesStaySlices ? pairs[plan[2].flipped ? n.z() - 1 - z : z] : pairs[0];
        }
    } else {
        result.note = "its slices have different rescale pairs, so the values were requantised to 16 bits over the "
                      "range of each new slice";
    }
    volume->setRescaleSlopeAndIntercept(newPairs);
    result.volume = std::move(volume);
    return result;
}

GxMatrix<double> inverseOf(const GxMatrix<double>& m)
{
    GxMatrix<double> inverse;
    m.getInverse(inverse);
    return inverse;
}

std::string millimetres(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

ReorientedVolume resampleAligned(const Volume16& source, SpinAxis axis, double degreesOff)
{
    const GxMatrix<double> spinFromPatient = getSpinFrameFromPatientMatrix(axis);
    const GxMatrix<double> patientFromSpin = getPatientFromSpinFrameMatrix(axis);
    const GxMatrix<double> spinFromSourceIndex = spinFromPatient * source.getIndexToPatientMatrix();
    const GxMatrix<double> sourceIndexFromSpin = inverseOf(spinFromSourceIndex);
    const GxVector3D<unsigned int> n = source.getDimensions();

    // The new axes in the spin frame, and along each the step that moves one source voxel.
    const std::array<PatientDirection, 3> layout = standardLayout(axis);
    const GxMatrix<double> spinFromPatientLinear = linearPart(spinFromPatient);
    const GxMatrix<double> sourceIndexFromSpinLinear = linearPart(sourceIndexFromSpin);
    Vec axes[3], spacing;
    for (unsigned int a = 0; a < 3; ++a) {
        Vec lps(0.0, 0.0, 0.0);
        lps[layout[a].patientAxis] = layout[a].sign;
        axes[a] = transformAsPoint(spinFromPatientLinear, lps);
        spacing[a] = 1.0 / transformAsPoint(sourceIndexFromSpinLinear, axes[a]).normL2();
    }

    // The extent of the source's box (half a voxel beyond the outer voxel centres) along each.
    double low[3], high[3];
    std::fill(low, low + 3, std::numeric_limits<double>::infinity());
    std::fill(high, high + 3, -std::numeric_limits<double>::infinity());
    for (unsigned int corner = 0; corner < 8; ++corner) {
        const Vec index((corner & 1) ? n.x() - 0.5 : -0.5, (corner & 2) ? n.y() - 0.5 : -0.5,
                        (corner & 4) ? n.z() - 0.5 : -0.5);
        const Vec p = transformAsPoint(spinFromSourceIndex, index);
        for (unsigned int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], p.dotProduct(axes[a]));
            high[a] = std::max(high[a], p.dotProduct(axes[a]));
        }
    }
    double counts[3];
    for (unsigned int a = 0; a < 3; ++a) {
        // The allowance keeps an extent of a whole number of steps at that number.
        counts[a] = std::max(1.0, std::ceil((high[a] - low[a]) / spacing[a] - 1e-6));
    }
    if (!(counts[0] * counts[1] * counts[2] < 4294967296.0) || counts[0] > INT_MAX || counts[1] > INT_MAX ||
        counts[2] > INT_MAX) {
        char text[160];
        std::snprintf(text, sizeof text, "an aligned grid that holds the volume needs %.0f x %.0f x %.0f voxels, "
                                         "more than a volume can hold",
                      counts[0], counts[1], counts[2]);
        refuse(text);
    }
    Vec firstVoxel(0.0, 0.0, 0.0);
    for (unsigned int a = 0; a < 3; ++a) {
        const double centre = 0.5 * (low[a] + high[a]);
        firstVoxel += (centre - 0.5 * (counts[a] - 1.0) * spacing[a]) * axes[a];
    }

    auto volume = std::make_unique<VolumeEx16>();
    volume->setDimension(static_cast<unsigned int>(counts[0]), static_cast<unsigned int>(counts[1]),
                         static_cast<unsigned int>(counts[2]));
    volume->setModality(source.getModality());
    volume->setRescaleDefaults();
    volume->InitializePatientSpaceTransform(axes[0], axes[1], axes[2], Vec(0.0, 0.0, 0.0), firstVoxel, spacing);

    // Target physical point -> target index -> spin frame -> patient -> source index -> source
    // physical point.
    const PhysicalFrame sourceFrame(source);
    GxAffineTransformation pull(sourceFrame.getPhysicalFromIndex() * sourceFrame.getIndexFromPatient() *
                                patientFromSpin * volume->getIndexToPatientMatrix() *
                                inverseOf(PhysicalFrame(*volume).getPhysicalFromIndex()));

    resampleWithLowestOutside(source, *volume, GxTransformationPair(&pull));

    ReorientedVolume result;
    result.sourceIndexFromIndex = pull.getSourceToTargetMatrix(volume->getOrigin(), volume->getSpacing(),
                                                               source.getOrigin(), source.getSpacing(), 1.0, 1.0, 1.0);
    result.indexFromSourceIndex = inverseOf(result.sourceIndexFromIndex);
    result.patientFromSpinFrame = patientFromSpin;
    result.resampled = true;
    char degrees[32];
    std::snprintf(degrees, sizeof degrees, "%.2f", degreesOff);
    result.note = std::string("its index axes lie up to ") + degrees +
                  " degrees off the patient axes, so it was resampled (trilinear) onto an aligned grid of " +
                  dimensionsText(volume->getDimensions()) + " voxels of " + millimetres(spacing[0]) + " x " +
                  millimetres(spacing[1]) + " x " + millimetres(spacing[2]) + " mm";
    result.volume = std::move(volume);
    return result;
}

} // namespace

ReorientedVolume Reorient(const MedicalVolume<unsigned short>* volume, SpinAxis axis)
{
    checkSource(volume);
    getSpinAxisName(axis); // refuses an axis outside the enumeration
    const GxMatrix<double>& patientFromIndex = volume->getIndexToPatientMatrix();

    const GridAlignment alignment = getGridAlignment(patientFromIndex);
    try {
        if (!alignment.isAligned()) return resampleAligned(*volume, axis, alignment.degreesOff);

        AxisPlan plan{{{0, false}, {1, false}, {2, false}}};
        const bool keepAxial = axis == SpinAxis::HeadFoot && alignment.nearestAxis[2] == 2;
        if (!keepAxial) {
            const std::array<PatientDirection, 3> layout = standardLayout(axis);
            for (unsigned int a = 0; a < 3; ++a) {
                for (unsigned int b = 0; b < 3; ++b) {
                    if (alignment.nearestAxis[b] == layout[a].patientAxis) {
                        plan[a] = {b, alignment.sign[b] != layout[a].sign};
                    }
                }
            }
        }
        return copyIntoLayout(*volume, plan, axis);
    } catch (const std::bad_alloc&) {
        throw RuntimeException("Reorient: out of memory for a volume of " + dimensionsText(volume->getDimensions()) +
                                   " voxels",
                               kOutOfMemoryError);
    }
}

} // namespace com::velorn::imaging
