/*
 * Turns rendered pixel values into a window width and level, and judges how much of a picture a
 * given window draws white. One path measures a single finished image, limited to the columns its
 * volume covers; the other projects the volume anew at several fixed angles and pools the pixels
 * that show it. Both end in windowOfPercentiles, which reorders the vector it is given. Pixels
 * that are not finite are dropped while collecting, because the percentile step relies on a
 * consistent ordering that NaN would break.
 */
#include <GxDisplayWindow.h>

#include <GxRenderedImage.h>
#include <GxRendererProjection2D.h>
#include <GxRendererVolumeConstrained2D.h>
#include <ProjectionColumns.h>

#include <vlCore/Throwable.h>
#include <vlImage/WindowLevelTransform.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

// The value below which p percent of the values lie, interpolated linearly between the two
// neighbouring order statistics. Reorders values.
double percentile(std::vector<float>& values, double p)
{
    // Needs at least one value, as size() - 1 would wrap around on an empty vector. For five
    // values, p = 99.5 gives position 3.98: index 3 plus 0.98 of the way to index 4.
    const double position = p / 100.0 * static_cast<double>(values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(position);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(below), values.end());
    const double lower = values[below];
    // A single value, or p = 100, has no next order statistic to blend with.
    if (below + 1 >= values.size()) return lower;
    // The next order statistic is the smallest of the values above the one just placed.
    const double upper = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(below) + 1, values.end());
    return lower + (upper - lower) * (position - static_cast<double>(below));
}

// The finite pixels of columns from .. to - 1, row after row.
std::vector<float> finitePixels(const GxRenderedImage& image, unsigned int from, unsigned int to)
{
    const unsigned int w = image.getWidth(), h = image.getHeight();
    const float* pixels = image.getData();
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(to - from) * h);
    for (unsigned int y = 0; y < h; ++y) {
        for (unsigned int x = from; x < to; ++x) {
            // The index is widened before the multiplication, so a large picture cannot overflow
            // 32 bits.
            const float v = pixels[static_cast<std::size_t>(y) * w + x];
            if (std::isfinite(v)) values.push_back(v);
        }
    }
    return values;
}

// The window from the 25th to the 99.5th percentile of values (reordered); none for no values.
GxDisplayWindow windowOfPercentiles(std::vector<float>& values, bool* measured)
{
    // Set ahead of the early return, so that the caller hears of the empty case too.
    if (measured != nullptr) *measured = !values.empty();
    if (values.empty()) return {1.0, 0.0};
    // The second call may work on the order the first one left, since a percentile depends only on
    // which values are present. Percentiles of 40 and 640 give width 600 and level 340.
    const double low = percentile(values, GxDisplayWindow::kLowerPercentile);
    const double high = percentile(values, GxDisplayWindow::kUpperPercentile);
    // A positive width is kept however small (float data of less than one unit); none gets 1.
    return {high > low ? high - low : 1.0, (low + high) / 2.0};
}

// A renderer that tells the unrounded projection width its projections were made with.
class MeasuringRenderer : public GxRendererProjection2D {
public:
    double getProjectedWidth() const { return projectedWidth; }
};

// The finite pixels of the projection's columns that the voxel columns of the box first .. last
// land in, on the rows of its slices.
void appendFootprintPixels(const com::velorn::imaging::MedicalVolume<unsigned short>& volume,
                           const GxRenderedImage& projection, double projectedWidth, const GxVector3D<int>& first,
                           const GxVector3D<int>& last, std::vector<float>& values)
{
    const unsigned int w = projection.getWidth(), h = projection.getHeight();
    const ProjectionColumns columns(volume, projection.indexToWorldMatrix, projectedWidth, w);
    // The column position is affine in the index: the outermost voxel centres bound it.
    const double x0 = first.x(), x1 = last.x(), y0 = first.y(), y1 = last.y();
    // Starts as an inverted, empty range that the first corner replaces. Four corners suffice
    // because the column position takes no slice index.
    double from = HUGE_VAL, to = -HUGE_VAL;
    for (const auto& [x, y] : {std::pair<double, double>(x0, y0), {x1, y0}, {x0, y1}, {x1, y1}}) {
        from = std::min(from, columns.columnPosition(x, y));
        to = std::max(to, columns.columnPosition(x, y));
    }
    // Rounds to the nearest column, so 12.5 becomes 13, and clamps while still in double:
    // converting a negative double to unsigned is undefined.
    from = std::clamp(std::floor(from + 0.5), 0.0, w - 1.0);
    to = std::clamp(std::floor(to + 0.5), 0.0, w - 1.0);
    // Slice indices serve directly as image rows. Negative ones are raised to 0 before the cast,
    // which would otherwise turn them into huge rows; the inclusive last slice becomes an
    // exclusive end.
    const unsigned int firstRow = static_cast<unsigned int>(std::max(first.z(), 0));
    const unsigned int endRow = std::min(h, static_cast<unsigned int>(std::max(last.z() + 1, 0)));
    const float* pixels = projection.getData();
    for (unsigned int y = firstRow; y < endRow; ++y) {
        for (auto x = static_cast<unsigned int>(from); x <= static_cast<unsigned int>(to); ++x) {
            const float v = pixels[static_cast<std::size_t>(y) * w + x];
            if (std::isfinite(v)) values.push_back(v);
        }
    }
}

} // namespace

const std::vector<GxDisplayWindow::Preset>& GxDisplayWindow::presets()
{
    // Built on the first call and kept for the rest of the program, so the pointers findPreset
    // returns stay valid.
    static const std::vector<Preset> table = {
        {"angio", "angio", 600.0, 250.0},
        {"bone", "bone", 2000.0, 500.0},
        {"soft", "soft tissue", 400.0, 40.0},
        {"lung", "lung", 1500.0, -600.0},
        {"full", "full range", 4000.0, 1000.0},
    };
    return table;
}

const GxDisplayWindow::Preset* GxDisplayWindow::findPreset(const std::string& name)
{
    for (const Preset& p : presets()) {
        // Compares the text exactly, and only with the name: "soft" is found, the label "soft
        // tissue" is not.
        if (name == p.name) return &p;
    }
    return nullptr;
}

GxDisplayWindow GxDisplayWindow::automatic(const GxRenderedImage& image, double firstColumn, double lastColumn,
                                           bool* measured)
{
    const unsigned int w = image.getWidth();
    std::vector<float> values;
    if (image.getData() != nullptr && std::isfinite(firstColumn) && std::isfinite(lastColumn)) {
        // Keeps the whole columns inside the range: 2.3 to 7.8 gives from = 3 and to = 8, that is
        // columns 3 to 7.
        const double from = std::max(0.0, std::ceil(firstColumn));
        const double to = std::min<double>(w, std::floor(lastColumn) + 1.0);
        // A reversed range, or one beside the image, is skipped here; in finitePixels its unsigned
        // to - from would wrap around.
        if (from < to) values = finitePixels(image, static_cast<unsigned int>(from), static_cast<unsigned int>(to));
    }
    if (values.empty() && image.getData() != nullptr) values = finitePixels(image, 0, w);
    return windowOfPercentiles(values, measured);
}

void GxDisplayWindow::findVolumeColumns(GxRendererVolumeConstrained2D& renderer, const GxRenderedImage& image,
                                        double& firstColumn, double& lastColumn)
{
    // Set first, so that a return without a volume leaves NaN, which automatic answers by
    // measuring the whole image.
    firstColumn = lastColumn = std::numeric_limits<double>::quiet_NaN();
    const GxRendererVolumeConstrained2D::Volume* volume = renderer.GetVolume();
    if (volume == nullptr) return;
    const auto d = volume->getDimensions();
    double first = std::numeric_limits<double>::infinity(), last = -first;
    // Bits 0, 1 and 2 of corner choose the far face in x, y and z, so corner 5 is far in x and z.
    // Voxel centres lie at whole indices, hence the half-voxel offsets. Any corner may be
    // leftmost, depending on the view.
    for (int corner = 0; corner < 8; ++corner) {
        const GxVector3D<double> index((corner & 1) ? d.x() - 0.5 : -0.5, (corner & 2) ? d.y() - 0.5 : -0.5,
                                       (corner & 4) ? d.z() - 0.5 : -0.5);
        const double x = renderer.getScreenPointFromVolumeIndex(index).x();
        first = std::min(first, x);
        last = std::max(last, x);
    }
    // Moves from screen positions to columns counted from the image's own left edge.
    firstColumn = first - image.screenX;
    lastColumn = last - image.screenX;
}

GxDisplayWindow GxDisplayWindow::automatic(GxRendererVolumeConstrained2D& renderer, const GxRenderedImage& image,
                                           bool* measured)
{
    double first = 0.0, last = 0.0;
    findVolumeColumns(renderer, image, first, last);
    return automatic(image, first, last, measured);
}

GxDisplayWindow GxDisplayWindow::automatic(const com::velorn::imaging::MedicalVolume<unsigned short>& volume,
                                           bool* measured)
{
    // Draws nothing itself: it only carries the volume and the default projection settings to
    // measuredPixels.
    GxRendererProjection2D maximum;
    maximum.SetVolume(&volume);
    return automatic(maximum, measured);
}

GxDisplayWindow GxDisplayWindow::automatic(GxRendererProjection2D& like, bool* measured)
{
    // Held in a named variable because the overload called next reorders its argument in place.
    std::vector<float> pixels = measuredPixels(like);
    return automatic(pixels, measured);
}

GxDisplayWindow GxDisplayWindow::automatic(std::vector<float>& pixels, bool* measured)
{
    return windowOfPercentiles(pixels, measured);
}

std::vector<float> GxDisplayWindow::measuredPixels(GxRendererProjection2D& like)
{
    const com::velorn::imaging::MedicalVolume<unsigned short>* volume = like.GetVolume();
    if (volume == nullptr) {
        throw com::velorn::RuntimeException("the automatic window needs a volume", com::velorn::kIllegalArgumentException);
    }
    // A separate renderer does the projecting, so the caller's own view and cached images are left
    // alone.
    MeasuringRenderer renderer;
    // The projections do not depend on the viewport; a small one keeps the set-up cheap.
    renderer.SetViewport(0, 0, 16, 16);
    renderer.SetVolume(volume);
    renderer.SetProjectionSettings(like.GetProjectionSettings());
    const GxVector3D<int> first = like.getCropBoxFirst(), last = like.getCropBoxLast();
    // Must come before the loop below, which only fetches the finished projections by angle and
    // skips one that is absent.
    renderer.ProjectAngles(std::vector<double>(std::begin(kMeasuredAngles), std::end(kMeasuredAngles)));

    std::vector<float> values;
    for (int angle : kMeasuredAngles) {
        const GxRenderedImage* projection = renderer.getImageFromCache(angle);
        if (projection != nullptr) {
            appendFootprintPixels(*volume, *projection, renderer.getProjectedWidth(), first, last, values);
        }
    }
    if (!values.empty()) {
        // For values from -1000 to 2000 the background is -970, and pixels at or below it go. The
        // highest value always survives, so the result stays non-empty.
        const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
        const float background = static_cast<float>(*lowest + kBackgroundShare * (double(*highest) - *lowest));
        // When all values are equal the background equals them too, and the removal would empty
        // the vector.
        if (*highest > *lowest) {
            values.erase(std::remove_if(values.begin(), values.end(), [background](float v) { return v <= background; }),
                         values.end());
        }
    }
    return values;
}

double GxDisplayWindow::saturatedShare(const std::vector<float>& pixels) const
{
    if (pixels.empty()) return 0.0;
    // The colour map's own arithmetic (GxRendererBase::ApplyColourMap): white from the table's
    // last entry on.
    const com::velorn::imaging::WindowLevelTransform transform(width, level, 1.0, 0.0);
    // The pixels are already in rescaled units, hence the slope of 1 and intercept of 0 given to
    // the transform.
    const double lastEntry = transform.tableSize - 1.0;
    // A NaN pixel compares false, so it is not counted as saturated but still counts in the total.
    const auto saturated = std::count_if(pixels.begin(), pixels.end(), [&](float v) {
        return (v - transform.shift) * transform.scale >= lastEntry;
    });
    return static_cast<double>(saturated) / static_cast<double>(pixels.size());
}
