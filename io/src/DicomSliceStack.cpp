/*
 * Turns a set of single slices into one regular 16-bit volume placed in patient space. After add
 * has supplied at least one image, build checks that the slices agree, sorts them along their
 * normal, lays out evenly spaced places, and only then decodes, converts and positions the pixels.
 * A place is either one image or a weighted blend of two neighbours. Most steps share the sorted
 * image list: after sorting, its first entry is the origin of the volume, and the distances
 * between entries decide the grid. The files are held by pointer and must outlive the build.
 */
#include "DicomSliceStack.h"

#include "DicomAttributes.h"

#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/StoredValueConverter.h>

#include <vlCore/Throwable.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace com::velorn::volumeio {

namespace {

using dicom::fail;
using dicom::millimetres;
using imaging::GxMedicalVolumeEx;
using imaging::Modality;

// Compares component by component. A NaN makes a comparison false, so a vector with a NaN is equal
// to nothing, itself included.
bool nearlyEqual(const GxVector3D<double>& a, const GxVector3D<double>& b, double tolerance)
{
    return std::fabs(a.x() - b.x()) <= tolerance && std::fabs(a.y() - b.y()) <= tolerance &&
           std::fabs(a.z() - b.z()) <= tolerance;
}

std::string degrees(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g degrees", value);
    return text;
}

// The places a grid may have for n images: enough for a few missing or uneven ones, never so
// many that a position far off makes the volume much larger than what the files hold.
std::size_t largestGrid(std::size_t images) { return 4 * images; }

// "4 mm, 6 mm, ... (3 more)": the first eight places of a list.
std::string listOf(const std::vector<std::string>& places)
{
    std::string list;
    for (std::size_t i = 0; i < places.size(); ++i) {
        // Nine places are written out in full; ten become eight and "(2 more)".
        if (i == 8 && places.size() > 9) {
            list += ", ... (" + std::to_string(places.size() - 8) + " more)";
            break;
        }
        list += (list.empty() ? "" : ", ") + places[i];
    }
    return list;
}

} // namespace

DicomSliceStack::DicomSliceStack(std::string from) : source(std::move(from)) {}

// Keeps the address of the file, not a copy, and decodes nothing yet. Images may come in any
// order, since build sorts them.
void DicomSliceStack::add(DicomImageFile& file, const DicomFrameGeometry& frame)
{
    Image image;
    image.file = &file;
    image.geometry = frame;
    images.push_back(std::move(image));
}

void DicomSliceStack::addWithoutPixels(const DicomImageFile& file)
{
    // A file without frames has no position to compare with a gap. Otherwise the first frame
    // stands for the file, and its name goes to the same index of the second list.
    if (file.getFrames().empty()) return;
    withoutPixels.push_back(file.getFrames().front());
    withoutPixelsNames.push_back(dicom::fileName(file.getPath()));
}

std::string DicomSliceStack::label(const Image& image) const
{
    // Frames count from 0 in the geometry and from 1 in messages.
    if (!image.file->isMultiFrame()) return image.file->getPath();
    return image.file->getPath() + " (frame " + std::to_string(image.geometry.frame + 1) + ")";
}

// Later steps use one slice size, one orientation and one pixel spacing for the whole volume,
// taken from the first image, so an image that differs has to be refused here.
void DicomSliceStack::checkAgreement() const
{
    const Image& first = images.front();
    const DicomPixelFormat& size = first.file->getFormat();
    // The first image is compared with itself too, which refuses a direction that holds a NaN.
    for (const Image& image : images) {
        const DicomPixelFormat& f = image.file->getFormat();
        if (f.columns != size.columns || f.rows != size.rows) {
            fail(label(image), "the slice has " + std::to_string(f.columns) + " x " + std::to_string(f.rows) +
                                   " pixels, but " + label(first) + " has " + std::to_string(size.columns) + " x " +
                                   std::to_string(size.rows));
        }
        const DicomFrameGeometry& g = image.geometry;
        if (!nearlyEqual(g.rowDirection, first.geometry.rowDirection, 1e-4) ||
            !nearlyEqual(g.columnDirection, first.geometry.columnDirection, 1e-4)) {
            fail(label(image), "the slice's Image Orientation (Patient) differs from that of " + label(first));
        }
        // The tolerance is relative: a spacing of 0.5 mm may differ by up to 0.00005 mm.
        if (std::fabs(g.rowSpacing - first.geometry.rowSpacing) > 1e-4 * first.geometry.rowSpacing ||
            std::fabs(g.columnSpacing - first.geometry.columnSpacing) > 1e-4 * first.geometry.columnSpacing) {
            fail(label(image), "the slice's Pixel Spacing differs from that of " + label(first));
        }
    }
}

// Tries the layouts from the most faithful to the least: evenly spaced images as they are, then a
// finer grid that every image sits on, then a regular grid where images may fall between places.
// Needs the images sorted.
DicomSliceStack::Grid DicomSliceStack::placeImages(std::vector<std::string>& notes) const
{
    // A single image has no distances, and their mean would divide by zero.
    if (images.size() == 1) return oneSliceGrid(notes);
    const Distances distances = measureDistances();
    // Distances count as even when they spread by no more than 1% of their mean: 4.99 and 5.01 mm
    // spread by 0.02, under the 0.05 allowed, and give a spacing of 5 mm.
    if (distances.largest - distances.smallest <= 0.01 * distances.mean) {
        Grid grid;
        grid.spacing = distances.mean;
        for (std::size_t z = 0; z < images.size(); ++z) grid.places.push_back(Place{static_cast<int>(z)});
        return grid;
    }
    Grid grid;
    // On false the grid and the notes are still untouched, so the next layout starts afresh.
    if (commonStepGrid(distances, grid, notes)) return grid;
    return nearestImagesGrid(distances, notes);
}

DicomSliceStack::Grid DicomSliceStack::oneSliceGrid(std::vector<std::string>& notes) const
{
    Grid grid;
    const double thickness = images.front().geometry.thickness;
    // A thickness of zero, NaN or outside the limits fails this test and gives way to 1 mm, so the
    // spacing stays positive and finite.
    grid.spacing = thickness >= kSmallestSpacing && thickness <= kLargestSpacing ? thickness : 1.0;
    grid.places = {Place{0}};
    notes.push_back(source + ": the series has one slice; " +
                    (grid.spacing == thickness ? "its thickness (" + millimetres(grid.spacing) + ")"
                                               : std::string("a spacing of 1 mm")) +
                    " is used as the slice spacing");
    return grid;
}

// Relies on the images being sorted: then no gap is negative, and images at the same position are
// neighbours, so comparing neighbours finds them.
DicomSliceStack::Distances DicomSliceStack::measureDistances() const
{
    const DicomFrameGeometry& first = images.front().geometry;
    const double pixelSpacing = std::min(first.rowSpacing, first.columnSpacing);
    Distances d;
    for (std::size_t z = 1; z < images.size(); ++z) {
        const double gap = images[z].along - images[z - 1].along;
        // With pixels of 0.5 mm, slices closer than 0.0005 mm count as one position. Refusing them
        // keeps the smallest distance above zero, which the grid layouts divide by.
        if (gap < 1e-3 * pixelSpacing) {
            const bool slices = !images[z].file->isMultiFrame() && !images[z - 1].file->isMultiFrame();
            fail(source, "the slices " + label(images[z - 1]) + " and " + label(images[z]) + " lie at the same position" +
                             (slices ? "; the folder may hold two series with one Series Instance UID" : ""));
        }
        d.smallest = std::min(d.smallest, gap);
        // widest is the index of the image behind the largest gap, so the gap starts at widest -
        // 1. The strict comparison keeps the first of equal gaps.
        if (gap > d.largest) {
            d.largest = gap;
            d.widest = z;
        }
    }
    d.extent = images.back().along - images.front().along;
    // Each position is finite by now, but the difference of two huge ones can still overflow.
    if (!std::isfinite(d.extent)) fail(source, "the slice positions lie further apart than a double holds");
    d.mean = d.extent / static_cast<double>(images.size() - 1);
    return d;
}

// A step that every distance is a whole multiple of: the smallest distance, or a half, a third
// or a quarter of it. The images sit on the grid exactly, and the places between them blend the
// two around them.
bool DicomSliceStack::commonStepGrid(const Distances& d, Grid& grid, std::vector<std::string>& notes) const
{
    const std::size_t n = images.size();
    for (int parts = 1; parts <= 4; ++parts) {
        // For gaps of 4 and 6 mm, a step of 4 fails (6 / 4 = 1.5), while a step of 2 gives 2 and 3
        // whole steps, hence 6 places 2 mm apart.
        const double step = d.smallest / parts;
        // More parts only make the step smaller and the grid larger, so once the limit is passed
        // there is no use in going on.
        if (d.extent / step + 1.0 > static_cast<double>(largestGrid(n))) break;
        std::vector<long> steps;
        bool whole = true;
        for (std::size_t z = 1; z < n && whole; ++z) {
            const double ratio = (images[z].along - images[z - 1].along) / step;
            const double k = std::round(ratio);
            // Each distance may miss a whole number of steps by 1% of a step.
            whole = std::fabs(ratio - k) <= 0.01;
            steps.push_back(static_cast<long>(k));
        }
        if (!whole) continue;
        long total = 1;
        for (long k : steps) total += k;
        // The spacing comes from the full extent rather than from the step, so that small rounding
        // in the distances does not add up and the last image lands on the last place.
        grid.spacing = d.extent / static_cast<double>(total - 1);
        std::vector<std::string> gaps;
        for (std::size_t z = 0; z < n; ++z) {
            if (z > 0) {
                const long k = steps[z - 1];
                // A gap of k steps takes k - 1 blended places: with gaps of 5, 5 and 10 mm, the
                // last one gets a single place at 15 mm with weight 0.5.
                for (long j = 1; j < k; ++j) {
                    const double along = images[z - 1].along + static_cast<double>(j) * grid.spacing;
                    gaps.push_back(millimetres(along - images.front().along) + withoutPixelsAt(along, grid.spacing));
                    grid.places.push_back(Place{-1, static_cast<int>(z - 1), static_cast<int>(z),
                                                static_cast<double>(j) / static_cast<double>(k)});
                }
            }
            grid.places.push_back(Place{static_cast<int>(z)});
        }
        const std::string list = listOf(gaps);
        const bool one = gaps.size() == 1;
        // With the smallest distance itself as the step, the other distances are multiples of it,
        // which reads as slices left out. Even distances were dealt with before, so at least one
        // place is missing here.
        if (parts == 1) {
            notes.push_back(source + ": the series has no pixels for the " + (one ? "slice" : "slices") + " at " + list +
                            " from the first along the slice normal; " + (one ? "it is" : "they are") +
                            " interpolated linearly from the slices on either side, so that the other slices keep their "
                            "places " + millimetres(grid.spacing) + " apart");
        } else {
            notes.push_back(source + ": the slice distances vary from " + millimetres(d.smallest) + " to " +
                            millimetres(d.largest) + "; the slices keep their places on a grid of " +
                            millimetres(grid.spacing) + ", and its places at " + list +
                            " from the first along the slice normal are interpolated linearly from the slices on either side");
        }
        return true;
    }
    return false;
}

// " (NAME there has no pixel data)" for the files without pixel data that lie at along.
std::string DicomSliceStack::withoutPixelsAt(double along, double spacing) const
{
    // Must be the same normal as in sortAlongNormal, or the projected positions could not be
    // compared with along.
    const DicomFrameGeometry& first = images.front().geometry;
    GxVector3D<double> normal = first.rowDirection.crossProduct(first.columnDirection);
    normal.normalize();
    std::string names;
    for (std::size_t w = 0; w < withoutPixels.size(); ++w) {
        if (std::fabs(withoutPixels[w].position.dotProduct(normal) - along) < 0.01 * spacing) {
            names += " (" + withoutPixelsNames[w] + " there has no pixel data)";
        }
    }
    return names;
}

// No common step: a grid of about the smallest distance, each place from the images nearest it.
DicomSliceStack::Grid DicomSliceStack::nearestImagesGrid(const Distances& d, std::vector<std::string>& notes) const
{
    const std::size_t n = images.size();
    // The 0.01 keeps a quotient just above a whole number from adding a place: 10.005 becomes 10
    // steps and 11 places, not 12.
    const double wanted = std::ceil(d.extent / d.smallest - 0.01) + 1.0;
    // Written as a negation so that a quotient that overflowed to infinity also takes the limited
    // count and is never cast to an integer.
    const bool coarser = !(wanted <= static_cast<double>(largestGrid(n)));
    const std::size_t count = coarser ? largestGrid(n) : static_cast<std::size_t>(wanted);
    Grid grid;
    grid.spacing = d.extent / static_cast<double>(count - 1);
    std::size_t interpolated = 0;
    std::size_t below = 0;
    // Images at 0, 3 and 7.3 mm give 4 places 2.433 mm apart. Place 1 blends the first two images
    // with weight 0.81, place 2 the last two with 0.43; the image at 3 mm has no place of its own
    // and counts only through these blends.
    for (std::size_t z = 0; z < count; ++z) {
        const double along = images.front().along + static_cast<double>(z) * grid.spacing;
        while (below + 2 < n && images[below + 1].along <= along) ++below;
        // Places go upwards, so below only moves forward. It stops at the last image but one,
        // which keeps below + 1 a valid index.
        const double low = images[below].along, high = images[below + 1].along;
        // A place within 1% of the spacing of an image takes that image unchanged, which avoids
        // blurring it with a tiny share of its neighbour.
        if (std::fabs(along - low) <= 0.01 * grid.spacing) {
            grid.places.push_back(Place{static_cast<int>(below)});
        } else if (std::fabs(high - along) <= 0.01 * grid.spacing) {
            grid.places.push_back(Place{static_cast<int>(below + 1)});
        } else {
            grid.places.push_back(Place{-1, static_cast<int>(below), static_cast<int>(below + 1),
                                        std::clamp((along - low) / (high - low), 0.0, 1.0)});
            ++interpolated;
        }
    }
    notes.push_back(source + ": the slice distances vary from " + millimetres(d.smallest) + " to " + millimetres(d.largest) +
                    " (the largest after the slice at " + millimetres(images[d.widest - 1].along - images.front().along) +
                    " from the first along the slice normal); the volume has a regular grid of " +
                    millimetres(grid.spacing) + (coarser ? " (coarser than the closest slices, to stay within four places a slice)" : "") +
                    ", and " + std::to_string(interpolated) + " of its " + std::to_string(count) +
                    " places lie between slices and are interpolated linearly from the two on either side");
    return grid;
}

namespace {

// Passes on typed pointers into the existing buffers without copying them, so the buffers must
// stay alive during the conversion. T must be the type the bytes were decoded as.
template <class T>
StoredValueConverter::Result convertSlices(const std::vector<const std::vector<char>*>& pixels,
                                           const StoredValueConverter::RescaleTable& rescale, std::size_t perSlice,
                                           imaging::MedicalVolume<unsigned short>& volume)
{
    std::vector<const T*> pointers;
    // The buffers come from operator new, aligned for any type.
    for (const std::vector<char>* p : pixels) pointers.push_back(reinterpret_cast<const T*>(p->data()));
    return StoredValueConverter::convert(pointers, perSlice, rescale, volume);
}

// A double holds each of these integer and float types exactly, so widening loses nothing.
double valueAt(DicomPixelType type, const char* p, std::size_t i)
{
    switch (type) {
    case DicomPixelType::UInt8: return reinterpret_cast<const std::uint8_t*>(p)[i];
    case DicomPixelType::Int8: return reinterpret_cast<const std::int8_t*>(p)[i];
    case DicomPixelType::UInt16: return reinterpret_cast<const std::uint16_t*>(p)[i];
    case DicomPixelType::Int16: return reinterpret_cast<const std::int16_t*>(p)[i];
    case DicomPixelType::UInt32: return reinterpret_cast<const std::uint32_t*>(p)[i];
    case DicomPixelType::Int32: return reinterpret_cast<const std::int32_t*>(p)[i];
    case DicomPixelType::Float32: return reinterpret_cast<const float*>(p)[i];
    default: return reinterpret_cast<const double*>(p)[i];
    }
}

} // namespace

// Fills volume, of the grid's size, from images, the converted images in their order: a place
// of an image is its slice with its rescale pair; a place between two images blends them, in
// stored values when all images share one rescale pair (rounded to the nearest), else in
// physical values over a pair of the place's own.
void DicomSliceStack::placeOnGrid(const Grid& grid, const imaging::MedicalVolume<unsigned short>& converted,
                                  GxMedicalVolumeEx<unsigned short>& volume)
{
    const StoredValueConverter::RescaleTable& pairs = converted.getRescaleSlopeAndIntercept();
    // With one shared pair, blending stored values gives the same as blending physical ones, apart
    // from rounding, because the rescale is linear.
    const bool onePair = std::all_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p == pairs.front(); });
    const std::size_t perSlice = std::size_t(volume.getDimensionX()) * volume.getDimensionY();
    // The source must be another volume than the target: places are written in order and would
    // overwrite images that are still to be read.
    const unsigned short* from = converted.getContiguousData();
    unsigned short* stored = volume.getContiguousData();
    StoredValueConverter::RescaleTable table(grid.places.size());
    std::vector<double> blend(perSlice);
    for (std::size_t z = 0; z < grid.places.size(); ++z) {
        const Place& place = grid.places[z];
        unsigned short* out = stored + z * perSlice;
        if (place.image >= 0) {
            const std::size_t image = static_cast<std::size_t>(place.image);
            std::copy(from + image * perSlice, from + (image + 1) * perSlice, out);
            table[z] = pairs[image];
            continue;
        }
        const std::size_t lowImage = static_cast<std::size_t>(place.below), highImage = static_cast<std::size_t>(place.above);
        const unsigned short* low = from + lowImage * perSlice;
        const unsigned short* high = from + highImage * perSlice;
        const double w = place.weight;
        if (onePair) {
            for (std::size_t i = 0; i < perSlice; ++i) {
                // The weight lies between 0 and 1, so the result stays between two 16-bit values
                // and the cast cannot overflow.
                out[i] = static_cast<unsigned short>(std::lround((1.0 - w) * low[i] + w * high[i]));
            }
            table[z] = pairs.front();
            continue;
        }
        const auto& [lowSlope, lowIntercept] = pairs[lowImage];
        const auto& [highSlope, highIntercept] = pairs[highImage];
        double smallest = INFINITY, largest = -INFINITY;
        for (std::size_t i = 0; i < perSlice; ++i) {
            // Stored values of slices with different pairs do not compare. For example, 100 with
            // pair (1, -1000) is -900, 200 with pair (2, -1000) is -600, and halfway between them
            // lies -750.
            blend[i] = (1.0 - w) * (low[i] * lowSlope + lowIntercept) + w * (high[i] * highSlope + highIntercept);
            smallest = std::min(smallest, blend[i]);
            largest = std::max(largest, blend[i]);
        }
        // Spreads the slice's own range over 16 bits: from -1000 to 5553.5 the slope is 0.1, and
        // -900 is stored as 1000. A flat slice takes slope 1 to avoid dividing by zero; its pixels
        // become 0 and the intercept carries the value.
        const double slope = largest > smallest ? (largest - smallest) / 65535.0 : 1.0;
        for (std::size_t i = 0; i < perSlice; ++i) {
            out[i] = static_cast<unsigned short>(std::clamp(std::lround((blend[i] - smallest) / slope), 0l, 65535l));
        }
        table[z] = {slope, smallest};
    }
    volume.setRescaleSlopeAndIntercept(table);
}

// The order matters: sorting sets the positions that the grid and the axis are computed from, and
// the checks on geometry and size come before decoding, so a series that cannot be built fails
// before the costly part.
LoadedVolume DicomSliceStack::build(const std::function<void(std::size_t, std::size_t)>& decoded)
{
    checkAgreement();
    checkPixelSpacing();
    // From here on the front image is the lowest one along the normal, no longer the first one
    // added.
    const GxVector3D<double> normal = sortAlongNormal();
    LoadedVolume loaded;
    VolumeFileInfo& about = loaded.info;
    const Grid grid = placeImages(about.notes);
    // The negated comparison also refuses a NaN.
    if (!std::isfinite(grid.spacing) || !(grid.spacing > 0.0)) {
        fail(source, "the slices give no finite spacing (" + std::to_string(grid.spacing) + " mm)");
    }
    if (grid.spacing > kLargestSpacing) {
        fail(source, "the slices lie " + millimetres(grid.spacing) + " apart, further than a scan's slices (at most " +
                         millimetres(kLargestSpacing) + ")");
    }
    // The lean is at right angles to the normal, so the sum still advances by 1 along the normal
    // for each unit, and is longer than 1 when the slices are sheared.
    const GxVector3D<double> sliceAxis = normal + fitSliceAxis(normal, about.notes);
    checkVoxelCount(grid);
    readPixels(about.notes, decoded);
    loaded.volume = std::make_unique<GxMedicalVolumeEx<unsigned short>>();
    const StoredValueConverter::Result result = convertOntoGrid(grid, *loaded.volume);
    placeInPatientSpace(*loaded.volume, sliceAxis, grid.spacing);
    describe(result, about);
    return loaded;
}

// A pixel spacing no image has (below a nanometre, beyond a kilometre) is refused by name: it
// would make every slice distance look like none, or a geometry whose inverse is not finite.
void DicomSliceStack::checkPixelSpacing() const
{
    // Runs after checkAgreement, which has compared the other images with this one.
    const Image& first = images.front();
    const DicomFrameGeometry& g = first.geometry;
    const DicomPixelFormat& size = first.file->getFormat();
    const bool plausible = g.rowSpacing >= kSmallestSpacing && g.rowSpacing <= kLargestSpacing &&
                           g.columnSpacing >= kSmallestSpacing && g.columnSpacing <= kLargestSpacing;
    if (plausible) return;
    // A spacing whose product with the image size is not finite gets the message on geometry;
    // other implausible spacings are quoted with their numbers.
    if (!std::isfinite(g.rowSpacing * size.rows) || !std::isfinite(g.columnSpacing * size.columns)) {
        fail(source, "the slice positions and spacings give a geometry beyond what a double holds");
    }
    char spacing[96];
    std::snprintf(spacing, sizeof spacing, "%.6g mm between rows, %.6g mm between columns", g.rowSpacing, g.columnSpacing);
    fail(label(first), std::string("the Pixel Spacing (") + spacing + ") lies outside what an image has (" +
                           millimetres(kSmallestSpacing) + " to " + millimetres(kLargestSpacing) + " a pixel)");
}

// Sorts the images along the slice normal (row direction x column direction), which it returns.
GxVector3D<double> DicomSliceStack::sortAlongNormal()
{
    const DicomFrameGeometry& first = images.front().geometry;
    GxVector3D<double> normal = first.rowDirection.crossProduct(first.columnDirection);
    // Unit length makes the projections below distances in millimetres even when the stored
    // directions are slightly off.
    normal.normalize();
    for (Image& image : images) {
        // For an axial slice with normal (0, 0, 1) and position (-100, -100, 35), along is 35.
        image.along = image.geometry.position.dotProduct(normal);
        if (!std::isfinite(image.along)) fail(label(image), "the Image Position (Patient) lies beyond what a double holds");
    }
    // Being stable, the sort keeps images at equal positions in the order they were added, which
    // is the order in which measureDistances then names them.
    std::stable_sort(images.begin(), images.end(), [](const Image& a, const Image& b) { return a.along < b.along; });
    return normal;
}

// The slices of a tilted gantry step sideways as they go along the normal: the slice axis
// follows the step fitted through the first slice (least squares), returned as the lean to add
// to the normal, and whatever is left of their sideways offsets is said.
GxVector3D<double> DicomSliceStack::fitSliceAxis(const GxVector3D<double>& normal, std::vector<std::string>& notes) const
{
    const DicomFrameGeometry& origin = images.front().geometry;
    const double pixelSpacing = std::min(origin.rowSpacing, origin.columnSpacing);
    GxVector3D<double> lean(0, 0, 0);
    double sumSquares = 0.0;
    for (const Image& image : images) {
        const double along = image.along - images.front().along;
        // Takes away the part of the offset along the normal, which leaves only the sideways step.
        const GxVector3D<double> sideways = (image.geometry.position - origin.position) - along * normal;
        lean = lean + along * sideways;
        sumSquares += along * along;
    }
    // The fitted slope is the sum of along times sideways over the sum of along squared. Slices at
    // 0, 5 and 10 mm that shift by 0, 1 and 2 mm give 25 / 125 = 0.2, a tilt of about 11.3
    // degrees. A single slice has a sum of zero and keeps no lean.
    if (sumSquares > 0.0) lean = (1.0 / sumSquares) * lean;
    const double extent = images.back().along - images.front().along;
    // A lean that shifts the last slice by no more than 1% of a pixel is dropped, so rounding in
    // the positions does not make a straight stack a sheared one.
    if (std::sqrt(lean.dotProduct(lean)) * extent <= 0.01 * pixelSpacing) lean = GxVector3D<double>(0, 0, 0);
    double offGrid = 0.0;
    for (const Image& image : images) {
        const double along = image.along - images.front().along;
        // Measures how far each slice lies from the axis actually used, so a lean dropped above
        // counts here as well.
        const GxVector3D<double> off = (image.geometry.position - origin.position) - along * (normal + lean);
        offGrid = std::max(offGrid, std::sqrt(off.dotProduct(off)));
    }
    const double leanLength = std::sqrt(lean.dotProduct(lean));
    if (leanLength > 0.0) {
        notes.push_back(source + ": the slices step sideways as they go, as from a gantry tilted " +
                        degrees(std::atan(leanLength) * 180.0 / M_PI) +
                        "; the volume keeps them where they were taken, on a sheared grid whose slice axis leans that "
                        "much from the slice normal");
    }
    if (offGrid > 0.01 * pixelSpacing) {
        notes.push_back(source + ": the slices do not follow one straight line; the volume places them up to " +
                        millimetres(offGrid) + " from where they were taken");
    }
    return lean;
}

void DicomSliceStack::checkVoxelCount(const Grid& grid) const
{
    const DicomPixelFormat& size = images.front().file->getFormat();
    // Widened to 64 bits before multiplying. Of 512 x 512 slices, 16384 make exactly 2^32 voxels
    // and pass, and one more is refused. Blended places count too.
    const std::uint64_t voxels = std::uint64_t(size.columns) * size.rows * grid.places.size();
    if (voxels > (std::uint64_t(1) << 32)) {
        fail(source, "the series of " + std::to_string(grid.places.size()) + " slices of " + size.sizeText() + " holds " +
                         std::to_string(voxels) + " voxels, more than a volume can address (4294967296)");
    }
}

// Decodes every image, and notes once a file what its decoder had to say.
void DicomSliceStack::readPixels(std::vector<std::string>& notes,
                                 const std::function<void(std::size_t, std::size_t)>& decoded)
{
    for (std::size_t i = 0; i < images.size(); ++i) {
        images[i].file->readPixels(images[i].geometry.frame, images[i].pixels);
        // The callback is optional and hears how many images are done, counted from 1.
        if (decoded) decoded(i + 1, images.size());
    }
    // Asked only after all frames are decoded, and once for each file, so a multi-frame file does
    // not repeat its note for every frame.
    std::vector<const DicomImageFile*> noted;
    for (const Image& image : images) {
        if (std::find(noted.begin(), noted.end(), image.file) != noted.end()) continue;
        noted.push_back(image.file);
        const std::string note = image.file->getDecodingNote();
        if (!note.empty()) notes.push_back(note);
    }
}

// The images convert in their order, straight into the volume when they are its slices, else
// into a volume of their own that the grid's places are then taken from. Their pixels go once
// converted.
StoredValueConverter::Result DicomSliceStack::convertOntoGrid(const Grid& grid, GxMedicalVolumeEx<unsigned short>& volume)
{
    // The count alone is not enough, because a grid may have as many places as images and still
    // blend some of them. Each place must name the image of its own index, found from its address
    // in the list.
    const bool imagesAreTheGrid =
        grid.places.size() == images.size() &&
        std::all_of(grid.places.begin(), grid.places.end(), [&](const Place& p) { return p.image == &p - grid.places.data(); });
    const DicomPixelFormat& size = images.front().file->getFormat();
    imaging::MedicalVolume<unsigned short> separate;
    imaging::MedicalVolume<unsigned short>& converted = imagesAreTheGrid ? volume : separate;
    // The size is the number of images here, not of places; the volume gets its final size below
    // when the two differ.
    converted.setDimension(size.columns, size.rows, static_cast<unsigned int>(images.size()));
    StoredValueConverter::Result result;
    try {
        result = convertImages(converted);
    } catch (const RuntimeException& e) {
        // The converter does not know the series, so its message is reported again together with
        // the source.
        fail(source, e.getMessage());
    }
    // Swapping with an empty vector gives the memory back, which clear would not promise. It
    // happens before the second volume is allocated, to keep the peak lower.
    for (Image& image : images) std::vector<char>().swap(image.pixels);
    if (!imagesAreTheGrid) {
        volume.setDimension(size.columns, size.rows, static_cast<unsigned int>(grid.places.size()));
        placeOnGrid(grid, separate, volume);
    }
    return result;
}

bool DicomSliceStack::haveOnePixelType() const
{
    const DicomPixelType type = images.front().file->getFormat().type;
    return std::all_of(images.begin(), images.end(), [&](const Image& image) { return image.file->getFormat().type == type; });
}

// Pixels and rescale pairs are collected in the same order, so index z means the same slice in
// both.
StoredValueConverter::Result DicomSliceStack::convertImages(imaging::MedicalVolume<unsigned short>& converted) const
{
    std::vector<const std::vector<char>*> pixels;
    StoredValueConverter::RescaleTable rescale;
    for (const Image& image : images) {
        pixels.push_back(&image.pixels);
        rescale.emplace_back(image.geometry.slope, image.geometry.intercept);
    }
    const DicomPixelFormat& size = images.front().file->getFormat();
    const std::size_t perSlice = std::size_t(size.columns) * size.rows;
    // One call to the converter takes one type. Widening costs 8 bytes a pixel on top of the
    // decoded data, about 2 MB for a slice of 512 x 512, so it is done only for mixed types.
    if (!haveOnePixelType()) {
        // Images of different pixel formats: every value as a double.
        std::vector<std::vector<char>> values(images.size(), std::vector<char>(perSlice * sizeof(double)));
        std::vector<const std::vector<char>*> doubles;
        for (std::size_t z = 0; z < images.size(); ++z) {
            double* out = reinterpret_cast<double*>(values[z].data());
            const DicomPixelType imageType = images[z].file->getFormat().type;
            for (std::size_t i = 0; i < perSlice; ++i) out[i] = valueAt(imageType, images[z].pixels.data(), i);
            doubles.push_back(&values[z]);
        }
        return convertSlices<double>(doubles, rescale, perSlice, converted);
    }
    // The type of the first image holds for all of them here; the cast in convertSlices depends on
    // that.
    switch (size.type) {
    case DicomPixelType::UInt8: return convertSlices<std::uint8_t>(pixels, rescale, perSlice, converted);
    case DicomPixelType::Int8: return convertSlices<std::int8_t>(pixels, rescale, perSlice, converted);
    case DicomPixelType::UInt16: return convertSlices<std::uint16_t>(pixels, rescale, perSlice, converted);
    case DicomPixelType::Int16: return convertSlices<std::int16_t>(pixels, rescale, perSlice, converted);
    case DicomPixelType::UInt32: return convertSlices<std::uint32_t>(pixels, rescale, perSlice, converted);
    case DicomPixelType::Int32: return convertSlices<std::int32_t>(pixels, rescale, perSlice, converted);
    case DicomPixelType::Float32: return convertSlices<float>(pixels, rescale, perSlice, converted);
    default: return convertSlices<double>(pixels, rescale, perSlice, converted);
    }
}

// The index-to-patient matrix from the first image along the slice axis; positions and spacings
// near the largest doubles can still make a geometry beyond them, which is refused.
void DicomSliceStack::placeInPatientSpace(GxMedicalVolumeEx<unsigned short>& volume, const GxVector3D<double>& sliceAxis,
                                          double sliceSpacing) const
{
    // The sorted front image sits at index 0 of the volume, so its position is the volume's
    // origin.
    const DicomFrameGeometry& origin = images.front().geometry;
    // Going along a row crosses columns, so the column spacing belongs to the row direction. The
    // slice step is lengthened by the axis: with a lean of 0.2 the axis is 1.0198 long, and 5 mm
    // along the normal become 5.099 mm along the axis.
    volume.InitializePatientSpaceTransform(
        origin.rowDirection, origin.columnDirection, sliceAxis, GxVector3D<double>(0, 0, 0), origin.position,
        GxVector3D<double>(origin.columnSpacing, origin.rowSpacing, sliceSpacing * std::sqrt(sliceAxis.dotProduct(sliceAxis))));
    volume.setModality(Modality(images.front().file->getModality()));
    // Finite inputs can still overflow when multiplied, so the matrix, origin and bounding box are
    // tested after they have been computed.
    bool finite = true;
    const auto& m = volume.getIndexToPatientMatrix();
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c) finite = finite && std::isfinite(m(r, c));
    for (int k = 0; k < 3; ++k) {
        finite = finite && std::isfinite(volume.getOrigin()[k]) && std::isfinite(volume.getBoundingBox().extents[k]) &&
                 std::isfinite(volume.getBoundingBox().origin[k]);
    }
    if (!finite) fail(source, "the slice positions and spacings give a geometry beyond what a double holds");
}

// Facts about the series come from the lowest slice, while the figures on values come from the
// conversion of all images.
void DicomSliceStack::describe(const StoredValueConverter::Result& result, VolumeFileInfo& about) const
{
    const DicomImageFile& first = *images.front().file;
    about.format = "DICOM";
    about.sourceDatatype = haveOnePixelType() ? first.getFormat().typeName() : "mixed";
    // Counts the images, not the places of the grid, so interpolated slices are left out.
    // DicomSeriesReader uses it to tell whether a file was part of a larger series.
    about.slicesInSeries = static_cast<unsigned int>(images.size());
    about.dicomIdentity = first.getIdentity();
    about.seriesInstanceUid = first.getSeriesUid();
    about.seriesDescription = first.getSeriesDescription();
    for (const Image& image : images) {
        // Takes the first slice along the normal that has a positive window width, with the centre
        // of that same slice, so the two belong together. If none has one, the defaults stay.
        if (image.geometry.windowWidth > 0.0) {
            about.windowCenter = image.geometry.windowCenter;
            about.windowWidth = image.geometry.windowWidth;
            break;
        }
    }
    about.nonFiniteVoxels = result.nonFiniteVoxels;
    about.valuesExact = result.exact;
    about.hasFileValueRange = result.hasRawRange;
    about.fileValueMinimum = result.rawMinimum;
    about.fileValueMaximum = result.rawMaximum;
    if (result.nonFiniteVoxels > 0) {
        about.notes.push_back(source + ": " + std::to_string(result.nonFiniteVoxels) +
                              " pixels are not finite (NaN or infinite); they take the volume's lowest value");
    }
    if (!result.exact) {
        about.notes.push_back(source + ": the pixel values were mapped onto 16 bits slice by slice, to 1/65535 of each slice's range");
    }
}

} // namespace com::velorn::volumeio
