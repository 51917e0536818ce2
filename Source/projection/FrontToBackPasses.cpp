/*
 * Renders the front-to-back projections of a volume, folding its slices in passes of
 * kSlicesPerPass and its voxels one line at a time, nearest line first. prepare must run on a View
 * before project or pick, since it sets the line order, the depth terms and, for lines along y,
 * the runs that these read. project then starts the ray states, gathers a line's voxels as lanes,
 * folds them into the rays of the views in the group and turns the finished states into output
 * rows. The settings and rescale pairs are only read while projecting; what changes lives in the
 * Scratch and the output images, so calls that run at the same time need a Scratch of their own
 * and separate rows. pick walks a single ray in scalar code, in the same order, to find the voxel
 * behind a pixel.
 */
#include <FrontToBackPasses.h>

#include <vlImage/OffsetTableVoxels.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kernels = com::velorn::imaging::kernels;
using com::velorn::imaging::MedicalVolume;
using com::velorn::imaging::OffsetTableVoxels;

namespace {

// Any mode other than the two tested here becomes depthOfMaximum, so a further projection mode
// needs its own test before the last return.
kernels::RayMode rayModeOf(GxProjectionMode mode)
{
    if (mode == GxProjectionMode::Mida) return kernels::RayMode::mida;
    if (mode == GxProjectionMode::LocalMaximum) return kernels::RayMode::localMaximum;
    return kernels::RayMode::depthOfMaximum;
}

// The threshold a raw value must exceed to lie above the physical threshold: for the column rule
// half below the smallest whole raw value whose physical value exceeds it, so that the float
// comparison is exact; for linear samples the threshold in raw units. A slope of 0 puts every
// value above or none; a negative slope, which turns the stored order round, none.
float rawThresholdOf(double threshold, double slope, double intercept, bool linear)
{
    // No voxel value is larger than infinity, so the kernels' test v > threshold fails for every
    // sample.
    const float none = std::numeric_limits<float>::infinity();
    // With slope 0 every raw value has the physical value intercept. A threshold of -1 lies below
    // the smallest unsigned raw value, 0, so it lets all of them through.
    if (slope == 0.0) return intercept > threshold ? -1.0f : none;
    if (slope < 0.0) return none;
    const double raw = (threshold - intercept) / slope;
    // An interpolated sample may fall between whole raw values, so the half-step below would be
    // wrong here.
    if (linear) return static_cast<float>(raw);
    // Raw values are 16-bit, so none exceeds a threshold of 65536 or more. The negated comparison
    // also sends a NaN quotient here, ahead of the floor and the loops.
    if (!(raw < 65536.0)) return none;
    // Raw 0 already exceeds the physical threshold, and -0.5 lets it pass.
    if (raw < 0.0) return -0.5f;
    // The division may round to either side of a whole number, so the two loops settle the result
    // with the rescale formula itself. With threshold 100, slope 2 and intercept -1000, raw is
    // 550; 550 maps to exactly 100, which does not exceed it, so whole becomes 551 and the result
    // is 550.5. Halves in this range are exact in float.
    double whole = std::floor(raw);
    while (whole * slope + intercept <= threshold) whole += 1.0;
    while (whole > 0.0 && (whole - 1.0) * slope + intercept > threshold) whole -= 1.0;
    return static_cast<float>(whole - 0.5);
}

// The scalar walk of one ray, front to back, as the kernels fold it lane by lane: which sample
// each mode answers with.
struct RayPick {
    // These two are set by the braces in pick; the state below starts as startRays leaves a ray
    // that has met no sample.
    kernels::RayMode mode;
    float threshold;
    // The state, and the voxel of the sample each answer would give.
    float phase = 0.0f, climb = 0.0f, largest = -1.0f;
    // The voxel (-1, -1, -1) stands for no sample, and pick returns the same value for a slice
    // outside the crop range.
    GxVector3D<double> climbVoxel{-1.0, -1.0, -1.0};
    GxVector3D<double> largestVoxel{-1.0, -1.0, -1.0};

    // Samples must arrive nearest first, since both the climb and the choice between equal values
    // depend on the order.
    void add(float v, const GxVector3D<double>& voxel)
    {
        if (mode == kernels::RayMode::localMaximum) {
            // The three flags are taken from the phase before this sample, and the phase is
            // written only after them, so one sample cannot both start and stop a climb. With
            // threshold 100 the samples 50, 120, 150, 150, 90, 300 start at 120, climb to 150 and
            // stop at 90; the later 300 changes only the largest value.
            const bool starts = phase == 0.0f && v > threshold;
            const bool climbing = phase == 1.0f;
            const bool stops = climbing && v < climb;
            // An equal value does not stop the climb, so on a plateau the voxel moves on to its
            // last sample.
            if (starts || (climbing && !stops)) {
                climb = v;
                climbVoxel = voxel;
            }
            phase = starts ? 1.0f : stops ? 2.0f : phase;
        }
        // The strict comparison keeps the nearest of several equal values. Starting from -1, even
        // a raw 0 counts as a sample.
        if (v > largest) {
            largest = v;
            largestVoxel = voxel;
        }
    }
    // A local-maximum ray that never rose above the threshold falls back to its largest sample, so
    // a pick still names a voxel where the ray met one. Mida also answers with the largest sample,
    // not with the one that added most to the blend.
    GxVector3D<double> answer() const
    {
        if (mode == kernels::RayMode::localMaximum && phase != 0.0f) return climbVoxel;
        return largestVoxel;
    }
};

} // namespace

// Gives the kept positions of a line as a half-open run, x positions for lines along x and y
// positions otherwise. Loading, target building, folding and picking all take their bounds from
// here, so they agree on which voxels take part.
void FrontToBackPasses::View::runOf(std::int32_t line, std::int32_t& first, std::int32_t& end) const
{
    first = end = 0;
    if (acrossRows) {
        // Rows outside the crop rows are empty whatever the tables hold for them.
        if (line < firstRow || line >= endRow) return;
        first = (*firstX)[static_cast<std::size_t>(line)];
        end = (*endX)[static_cast<std::size_t>(line)];
    } else {
        // These tables are filled by prepare, and only for lines along y.
        first = lineRunFirst[static_cast<std::size_t>(line)];
        end = lineRunEnd[static_cast<std::size_t>(line)];
    }
    // Reversed bounds, such as the (dimY, 0) prepare leaves for a line without voxels, become (0,
    // 0), so callers need only test first >= end.
    if (first >= end) first = end = 0;
}

// Depth changes linearly with x and y, as prepare also assumes, so its extremes over the slice lie
// at the corners and four samples are enough. Bit 0 of corner selects the last x and bit 1 the
// last y.
void FrontToBackPasses::depthRange(const MedicalVolume<unsigned short>& volume, const GxMatrix<double>& indexToWorld,
                                   double& low, double& high)
{
    const double lastX = volume.getDimensionX() - 1.0, lastY = volume.getDimensionY() - 1.0;
    // Starting from the opposite infinities, the first corner replaces both bounds.
    low = HUGE_VAL;
    high = -HUGE_VAL;
    for (int corner = 0; corner < 4; ++corner) {
        const double d = ProjectionColumns::depthOf(indexToWorld, (corner & 1) ? lastX : 0.0, (corner & 2) ? lastY : 0.0,
                                                  volume.getDimensionZ());
        low = std::min(low, d);
        high = std::max(high, d);
    }
}

// Derives what the walk needs from the turned matrix. The view's columns, linear pointer, row
// bounds and x runs must be set beforehand, as they are read here.
void FrontToBackPasses::prepare(const MedicalVolume<unsigned short>& volume, const GxMatrix<double>& indexToWorld,
                                bool behind, View& view)
{
    const LinearSampling::Lines lines(*view.columns);
    // The linear sampling's direction takes precedence because its shifts and weights are indexed
    // by its own lines.
    view.acrossRows = view.linear != nullptr ? view.linear->acrossRows : lines.acrossRows;
    // The viewer looks along -y of the turned world, or along +y from behind: a voxel column's
    // distance from the front face grows with sign * depthOf.
    const double sign = behind ? 1.0 : -1.0;
    double low, high;
    depthRange(volume, indexToWorld, low, high);
    // Depth 0 is the slice's corner nearest to the viewer. With low -100 and high 60, a front view
    // puts depthOf 60 at depth 0 and depthOf -100 at 160, the extent; from behind the two change
    // places.
    const double front = behind ? low : high;
    view.extent = high - low;
    const double* a = indexToWorld.data();
    // The depth of voxel (x, y) is depthBase + x * depthX + y * depthY, the sum foldLine splits
    // into a part per line and a step along it.
    view.depthX = sign * a[1];
    view.depthY = sign * a[5];
    view.depthBase = sign * (ProjectionColumns::depthOf(indexToWorld, 0.0, 0.0, volume.getDimensionZ()) - front);

    const auto dimX = static_cast<std::int32_t>(volume.getDimensionX());
    const auto dimY = static_cast<std::int32_t>(volume.getDimensionY());
    const double acrossDepth = view.acrossRows ? view.depthY : view.depthX;
    const double alongDepth = view.acrossRows ? view.depthX : view.depthY;
    const std::int32_t lineCount = view.acrossRows ? dimY : dimX;
    // Lines must be visited with depth growing. If it falls as the line index rises, the walk
    // starts at the last line: 512 lines then run from 511 down to the exclusive end -1.
    view.lineStep = acrossDepth >= 0.0 ? 1 : -1;
    view.lineFirst = view.lineStep > 0 ? 0 : lineCount - 1;
    view.lineEnd = view.lineStep > 0 ? lineCount : -1;
    // Under the column rule several voxels of one line can fall on the same ray, so the order
    // within the line has to follow depth as well.
    view.alongStep = alongDepth >= 0.0 ? 1 : -1;
    // Lines along x take their runs straight from firstX and endX, so only the other direction
    // needs the tables below.
    if (view.acrossRows) return;
    // The bounds start reversed, so a column no row keeps reads as empty in runOf. Assigning
    // rather than resizing clears the values of an earlier prepare.
    view.lineRunFirst.assign(static_cast<std::size_t>(dimX), dimY);
    view.lineRunEnd.assign(static_cast<std::size_t>(dimX), 0);
    // Turns the x run of each row into one y run per column. A single run reaches from the first
    // row holding x to the last, so it is exact when those rows follow one another without a gap.
    for (std::int32_t y = view.firstRow; y < view.endRow; ++y) {
        const std::int32_t first = (*view.firstX)[static_cast<std::size_t>(y)];
        const std::int32_t end = (*view.endX)[static_cast<std::size_t>(y)];
        for (std::int32_t x = first; x < end; ++x) {
            std::int32_t& runFirst = view.lineRunFirst[static_cast<std::size_t>(x)];
            runFirst = std::min(runFirst, y);
            // Rows come in rising order, so the last write leaves the exclusive end of the run.
            view.lineRunEnd[static_cast<std::size_t>(x)] = y + 1;
        }
    }
}

// mode and rescale are initialised from batch, so batch has to stay declared before them in the
// class.
FrontToBackPasses::FrontToBackPasses(const Settings& settings)
    : batch(settings), mode(rayModeOf(batch.mode)), rescale(batch.volume->getRescaleSlopeAndIntercept())
{
}

// rays must be at least the largest rayCount of the views to be projected, and views at least the
// size of the largest group, because project indexes the ray states by these without checking. The
// target columns are not sized here; project grows them when it needs them.
FrontToBackPasses::Scratch FrontToBackPasses::makeScratch(std::size_t rays, std::size_t views) const
{
    // A line may run along x or y, so the lane buffer fits the longer of the two.
    const std::size_t longest = std::max(batch.volume->getDimensionX(), batch.volume->getDimensionY());
    Scratch s;
    s.raysPerView = rays;
    s.rays.resize(rays * views);
    s.lanes.resize(longest);
    s.block.resize(std::size_t(kBlockLines) * batch.volume->getDimensionY());
    return s;
}

// Moves the rescale of each slice into the factors the kernels apply to raw values, so that no
// sample needs a separate conversion to physical units.
void FrontToBackPasses::parametersOf(const std::uint32_t* slices, bool linear, kernels::RayParameters& p) const
{
    p.mode = mode;
    // A volume of a single value would give a range of 0; 1 avoids the division by zero, and
    // writeRows must use the same range to undo the scaling.
    const double range = batch.valueHigh > batch.valueLow ? batch.valueHigh - batch.valueLow : 1.0;
    const double window = batch.opacityHigh > batch.opacityLow ? batch.opacityHigh - batch.opacityLow : 0.0;
    // A gamma of -0.25 gives a weight of 0.75, and -1 gives 0, which leaves beta at 1 so that
    // differences have no effect. A positive gamma keeps the full weight and acts later, in
    // rayResult.
    p.differenceWeight = batch.midaGamma > 0.0 ? 1.0f : static_cast<float>(1.0 + batch.midaGamma);
    for (unsigned int k = 0; k < kernels::kSlicesPerPass; ++k) {
        const double slope = rescale[slices[k]].first, intercept = rescale[slices[k]].second;
        // The grey is (v * slope + intercept - valueLow) / range, split into a factor and an
        // offset. With slope 1, intercept -1000 and values from -1000 to 1000, the factor is
        // 1/2000 and the offset 0, so raw 500 gives 0.25.
        p.greyScale[k] = static_cast<float>(slope / range);
        p.greyOffset[k] = static_cast<float>((intercept - batch.valueLow) / range);
        if (window > 0.0) {
            p.opacityScale[k] = static_cast<float>(slope / window);
            p.opacityOffset[k] = static_cast<float>((intercept - batch.opacityLow) / window);
        } else {
            // A window of no width (a volume of one value): every sample opaque.
            p.opacityScale[k] = 0.0f;
            p.opacityOffset[k] = 1.0f;
        }
        p.threshold[k] = rawThresholdOf(batch.lmipThreshold, slope, intercept, linear);
    }
    p.opacityIsGrey = true;
    for (unsigned int k = 0; k < kernels::kSlicesPerPass; ++k)
        p.opacityIsGrey =
            p.opacityIsGrey && p.opacityScale[k] == p.greyScale[k] && p.opacityOffset[k] == p.greyOffset[k];
}

// Fills lanes[first] up to lanes[end - 1] by position and leaves the other entries as they were,
// so readers must stay within the run.
void FrontToBackPasses::lineLanes(const View& view, std::int32_t line, std::int32_t first, std::int32_t end,
                                  const std::uint32_t* slices, kernels::SliceLanes* lanes) const
{
    const MedicalVolume<unsigned short>& volume = *batch.volume;
    const OffsetTableVoxels<const unsigned short> voxels(volume);
    if (view.acrossRows) {
        // Without a contiguous layout the row pointers stay null and the voxels are found through
        // rowOffsets and the offset tables.
        const unsigned short* flat = volume.hasContiguousLayout() ? volume.getContiguousData() : nullptr;
        kernels::RowTranspose t{{}, voxels, {}, first, end, lanes, 0};
        for (unsigned int k = 0; k < kernels::kSlicesPerPass; ++k) {
            t.rowOffsets[k] = voxels.zOffset(slices[k]) + voxels.yOffset(static_cast<unsigned int>(line));
            t.rows[k] = flat != nullptr ? flat + t.rowOffsets[k] : nullptr;
        }
        kernels::transposeRow(t);
        return;
    }
    if (batch.transposed != nullptr) {
        const std::size_t dimX = volume.getDimensionX(), dimY = volume.getDimensionY();
        kernels::RowTranspose t{{}, voxels, {}, first, end, lanes, 0};
        for (unsigned int k = 0; k < kernels::kSlicesPerPass; ++k)
            t.rows[k] = batch.transposed + (slices[k] * dimX + static_cast<std::size_t>(line)) * dimY;
        kernels::transposeRow(t);
        return;
    }
    // Slice and x are fixed along the line, so their offsets are added once per slice and only the
    // row's offset changes in the loop.
    std::uint32_t sliceOffsets[kernels::kSlicesPerPass];
    for (unsigned int k = 0; k < kernels::kSlicesPerPass; ++k)
        sliceOffsets[k] = voxels.zOffset(slices[k]) + voxels.xOffset(static_cast<unsigned int>(line));
    for (std::int32_t y = first; y < end; ++y) {
        const std::uint32_t row = voxels.yOffset(static_cast<unsigned int>(y));
        for (unsigned int k = 0; k < kernels::kSlicesPerPass; ++k) lanes[y].slice[k] = voxels[sliceOffsets[k] + row];
    }
}

// Reads the rows that the given view keeps on the lines [firstLine, endLine) and stores them line
// by line, dimY entries apart, so that a line along y can then be folded from consecutive memory.
// s.lanes serves as the buffer for one row, and what it held is overwritten.
void FrontToBackPasses::blockLanes(const View& view, std::int32_t firstLine, std::int32_t endLine,
                                   const std::uint32_t* slices, Scratch& s) const
{
    // If no line has a run, first stays above end and the row loop does nothing.
    std::int32_t first = std::numeric_limits<std::int32_t>::max(), end = 0;
    for (std::int32_t x = firstLine; x < endLine; ++x) {
        std::int32_t runFirst, runEnd;
        view.runOf(x, runFirst, runEnd);
        // An empty run comes back as (0, 0) and would pull first down to 0 if it were not skipped.
        if (runFirst >= runEnd) continue;
        first = std::min(first, runFirst);
        end = std::max(end, runEnd);
    }
    const MedicalVolume<unsigned short>& volume = *batch.volume;
    const OffsetTableVoxels<const unsigned short> voxels(volume);
    const unsigned short* flat = volume.hasContiguousLayout() ? volume.getContiguousData() : nullptr;
    const std::size_t dimY = volume.getDimensionY();
    // A few rows ahead: the rows of a block lie a row apart, too far for the hardware to fetch
    // them ahead by itself.
    const auto ahead = flat != nullptr ? static_cast<std::ptrdiff_t>(kRowsAhead * volume.getDimensionX()) : 0;
    kernels::RowTranspose t{{}, voxels, {}, firstLine, endLine, s.lanes.data(), ahead};
    for (std::int32_t y = first; y < end; ++y) {
        for (unsigned int k = 0; k < kernels::kSlicesPerPass; ++k) {
            t.rowOffsets[k] = voxels.zOffset(slices[k]) + voxels.yOffset(static_cast<unsigned int>(y));
            t.rows[k] = flat != nullptr ? flat + t.rowOffsets[k] : nullptr;
        }
        kernels::transposeRow(t);
        for (std::int32_t x = firstLine; x < endLine; ++x)
            s.block[std::size_t(x - firstLine) * dimY + std::size_t(y)] = s.lanes[std::size_t(x)];
    }
}

void FrontToBackPasses::project(const View& view, std::uint32_t first, std::uint32_t end, Scratch& s) const
{
    const View* group[] = {&view};
    project(group, 1, first, end, s);
}

// Renders rows [first, end) for a group of at least one view. The first view sets the line order,
// the line direction and the threshold rule for the whole group, so the others must share them;
// runs, depths and targets are taken from each view itself.
void FrontToBackPasses::project(const View* const* group, std::size_t views, std::uint32_t first, std::uint32_t end,
                                Scratch& s) const
{
    const std::uint32_t zFirst = static_cast<std::uint32_t>(batch.zFirst);
    // zLast is inclusive, so the exclusive end is one more, limited to the rows that exist.
    const std::uint32_t zEnd = std::min<std::uint32_t>(static_cast<std::uint32_t>(batch.zLast) + 1, batch.rows);
    end = std::min(end, batch.rows);
    // Rows outside the crop box show what a ray without samples shows.
    for (std::size_t j = 0; j < views; ++j) {
        const View& view = *group[j];
        for (std::uint32_t z = first; z < end; ++z) {
            if (z >= zFirst && z < zEnd) continue;
            const std::pair<double, double>& pair = rescale[z];
            // The depth mode's empty pixel is the start value of the maximum converted with that
            // slice's own rescale pair, so it can differ from row to row.
            const float empty = mode == kernels::RayMode::depthOfMaximum
                                    ? static_cast<float>(kernels::kMaximumStart * pair.first + pair.second)
                                    : batch.emptyValue;
            const std::size_t offset = static_cast<std::size_t>(z) * batch.width;
            for (float* pixels : {view.pixels, view.behindPixels})
                if (pixels != nullptr) std::fill(pixels + offset, pixels + offset + batch.width, empty);
            for (float* depths : {view.depths, view.behindDepths})
                if (depths != nullptr)
                    std::fill(depths + offset, depths + offset + batch.width, std::numeric_limits<float>::quiet_NaN());
        }
    }
    const View& lead = *group[0];
    // The slices both asked for and inside the crop box; if there are none, from is not below to
    // and the passes do not run.
    const std::uint32_t from = std::max(first, zFirst), to = std::min(end, zEnd);
    // The output columns of the column rule's voxels depend on the view alone: built once for
    // all the passes, over the runs each view keeps.
    const std::size_t planeSize = batch.volume->getDimensionX() * batch.volume->getDimensionY();
    // The buffer only grows, so a Scratch used again keeps its memory. View j owns the planeSize
    // entries from j * planeSize on.
    if (from < to && s.columns.size() < views * planeSize) s.columns.resize(views * planeSize);
    for (std::size_t j = 0; from < to && j < views; ++j)
        if (group[j]->linear == nullptr) buildTargets(*group[j], s.columns.data() + j * planeSize);
    for (std::uint32_t pass = from; pass < to; pass += kernels::kSlicesPerPass) {
        const std::uint32_t count = std::min<std::uint32_t>(kernels::kSlicesPerPass, to - pass);
        // A short pass repeats its last slice in the spare lanes, whose results are not used.
        std::uint32_t slices[kernels::kSlicesPerPass];
        // With eight lanes, a last pass over slices 10 to 12 loads 10, 11, 12, 12, 12, 12, 12, 12,
        // so the spare lanes never index past the requested slices.
        for (std::uint32_t k = 0; k < kernels::kSlicesPerPass; ++k) slices[k] = pass + std::min(k, count - 1);
        kernels::RayParameters parameters;
        parametersOf(slices, lead.linear != nullptr, parameters);
        // The ray states belong to the slices of one pass and have to be reset before the next.
        for (std::size_t j = 0; j < views; ++j) kernels::startRays(raysOf(s, j), rayCount(*group[j]), mode);
        // Lines along y in blocks of kBlockLines: each row of the block read once, a short run
        // of each slice's row, and its lanes put in line order.
        std::int32_t blockFirst = 0, blockEnd = 0;
        for (std::int32_t line = lead.lineFirst; line != lead.lineEnd; line += lead.lineStep) {
            // The line read once for the group, over the positions any of its views keeps.
            std::int32_t unionFirst = std::numeric_limits<std::int32_t>::max(), unionEnd = 0;
            for (std::size_t j = 0; j < views; ++j) {
                std::int32_t runFirst, runEnd;
                group[j]->runOf(line, runFirst, runEnd);
                // An empty run of (0, 0) would wrongly stretch the union down to position 0.
                if (runFirst >= runEnd) continue;
                unionFirst = std::min(unionFirst, runFirst);
                unionEnd = std::max(unionEnd, runEnd);
            }
            if (unionFirst >= unionEnd) continue;
            const kernels::SliceLanes* lanes = s.lanes.data();
            if (lead.acrossRows || batch.transposed != nullptr) {
                lineLanes(lead, line, unionFirst, unionEnd, slices, s.lanes.data());
            } else {
                // The block bounds start at 0 in each pass because the block holds that pass's
                // slices; the first line folded therefore always loads one.
                if (line < blockFirst || line >= blockEnd) {
                    blockFirst = line / kBlockLines * kBlockLines;
                    blockEnd = std::min(blockFirst + kBlockLines, static_cast<std::int32_t>(batch.volume->getDimensionX()));
                    blockLanes(lead, blockFirst, blockEnd, slices, s);
                }
                lanes = s.block.data() + std::size_t(line - blockFirst) * batch.volume->getDimensionY();
            }
            for (std::size_t j = 0; j < views; ++j)
                foldLine(*group[j], line, lanes, parameters, raysOf(s, j), s.columns.data() + j * planeSize);
        }
        // Only the first count lanes are written, which drops the repeated slices of a short pass.
        for (std::size_t j = 0; j < views; ++j) writeRows(*group[j], slices, count, raysOf(s, j));
    }
}

// Linear views fold into one ray per base position, and writeRows warps these onto the columns;
// otherwise there is one ray per output column.
std::int32_t FrontToBackPasses::rayCount(const View& view) const
{
    return view.linear != nullptr ? view.linear->baseEntries : static_cast<std::int32_t>(batch.width);
}

kernels::RayLanes* FrontToBackPasses::raysOf(Scratch& s, std::size_t j) const { return s.rays.data() + j * s.raysPerView; }

// Stores the output column of each kept voxel at line * length + position. Entries outside the
// runs are not written and may be left from an earlier call; foldLine reads within the same runs.
void FrontToBackPasses::buildTargets(const View& view, std::int32_t* columns) const
{
    const kernels::ColumnGeometry& g = view.columns->getGeometry();
    const std::int32_t length = view.acrossRows ? g.dimX : g.dimY;
    for (std::int32_t line = view.lineFirst; line != view.lineEnd; line += view.lineStep) {
        std::int32_t runFirst, runEnd;
        view.runOf(line, runFirst, runEnd);
        if (runFirst >= runEnd) continue;
        std::int32_t* targets = columns + std::size_t(line) * std::size_t(length);
        if (view.acrossRows) {
            kernels::buildColumnRange(g, line, runFirst, runEnd, targets);
        } else {
            // Here y changes along the line, so the row term has to be computed again for each
            // voxel.
            for (std::int32_t y = runFirst; y < runEnd; ++y)
                targets[y] = kernels::columnOf(g, kernels::rowTermOf(g, y), line);
        }
    }
}

// Folds only this view's own run, although the lanes may hold the wider union of the group.
void FrontToBackPasses::foldLine(const View& view, std::int32_t line, const kernels::SliceLanes* lanes,
                                 const kernels::RayParameters& parameters, kernels::RayLanes* rays,
                                 const std::int32_t* columns) const
{
    std::int32_t runFirst, runEnd;
    view.runOf(line, runFirst, runEnd);
    if (runFirst >= runEnd) return;
    // Summed in double and narrowed only when passed on, which keeps the rounding of the large
    // base term out of the sum.
    const double lineDepth = (view.acrossRows ? view.depthY : view.depthX) * line + view.depthBase;
    const double alongDepth = view.acrossRows ? view.depthX : view.depthY;
    if (view.linear != nullptr) {
        const std::size_t i = static_cast<std::size_t>(line);
        // The kernel indexes rays by base position, which can start below 0; baseOffset moves
        // position 0 to its place in the array.
        kernels::foldLinearLine({lanes, runFirst, runEnd, view.linear->shifts[i], view.linear->weights[i],
                                 static_cast<float>(lineDepth), static_cast<float>(alongDepth),
                                 rays + view.linear->baseOffset, &parameters});
        return;
    }
    const std::size_t length = view.acrossRows ? batch.volume->getDimensionX() : batch.volume->getDimensionY();
    const std::int32_t* targets = columns + std::size_t(line) * length;
    // A backward walk over the run [10, 20) starts at 19 and ends before 9, visiting the same
    // voxels in the opposite order.
    const bool forward = view.alongStep > 0;
    kernels::foldNearestLine({lanes, targets, forward ? runFirst : runEnd - 1, forward ? runEnd : runFirst - 1,
                              view.alongStep, static_cast<float>(lineDepth), static_cast<float>(alongDepth), rays,
                              &parameters});
}

void FrontToBackPasses::writeRows(const View& view, const std::uint32_t* slices, std::uint32_t count,
                                  const kernels::RayLanes* rays) const
{
    const auto width = static_cast<std::int32_t>(batch.width);
    const double range = batch.valueHigh > batch.valueLow ? batch.valueHigh - batch.valueLow : 1.0;
    const auto gamma = static_cast<float>(batch.midaGamma);
    const float nothing = std::numeric_limits<float>::quiet_NaN();
    for (std::uint32_t k = 0; k < count; ++k) {
        const double slope = rescale[slices[k]].first, intercept = rescale[slices[k]].second;
        float* row = view.pixels + static_cast<std::size_t>(slices[k]) * batch.width;
        const std::size_t offset = static_cast<std::size_t>(slices[k]) * batch.width;
        const auto rowOf = [offset](float* image) { return image != nullptr ? image + offset : nullptr; };
        float* depths = rowOf(view.depths);
        float* behindRow = rowOf(view.behindPixels);
        float* behindDepths = rowOf(view.behindDepths);
        // A depth measured from the opposite face: with an extent of 160, a depth of 100 becomes
        // 60.
        const auto fromBehind = [&](double depth) { return static_cast<float>(view.extent - depth); };
        // Mida's result is a grey in [0, 1] and is spread back over the volume's range; the other
        // modes give raw units and need the slice's rescale pair.
        const auto physical = [&](double value) {
            return mode == kernels::RayMode::mida ? batch.valueLow + value * range : value * slope + intercept;
        };
        if (view.linear == nullptr) {
            for (std::int32_t c = 0; c < width; ++c) {
                const kernels::RayLanes& r = rays[c];
                float value;
                const bool reached = kernels::rayResult(r, k, mode, gamma, value);
                // In the depth mode a ray without samples still has a value, the floor rayResult
                // applies, so it is converted like the rest and only its depth is not a number.
                row[c] = reached || mode == kernels::RayMode::depthOfMaximum ? static_cast<float>(physical(value))
                                                                              : batch.emptyValue;
                if (depths != nullptr) depths[c] = reached ? r.second[k] : nothing;
                if (behindRow != nullptr) {
                    behindRow[c] = row[c];
                    behindDepths[c] = reached ? fromBehind(r.third[k]) : nothing;
                }
            }
            continue;
        }
        // The base plane warped onto the columns: Mida's grey and the depth mode's value as the
        // maximum's are, over every tap; the local maximum over the taps its samples reached,
        // where those weigh at least half, and the depths over the taps that hold one.
        const LinearSampling& linear = *view.linear;
        for (std::int32_t c = 0; c < width; ++c) {
            double value = 0.0, present = 0.0, depth = 0.0, deep = 0.0, far = 0.0;
            // The taps of column c lie between two neighbouring entries of tapStart, so that table
            // needs one entry more than the image has columns.
            for (std::int32_t t = linear.tapStart[static_cast<std::size_t>(c)];
                 t < linear.tapStart[static_cast<std::size_t>(c) + 1]; ++t) {
                const kernels::RayLanes& r = rays[linear.tapIndex[static_cast<std::size_t>(t)]];
                const double weight = linear.tapWeight[static_cast<std::size_t>(t)];
                float result;
                const bool reached = kernels::rayResult(r, k, mode, gamma, result);
                if (mode != kernels::RayMode::localMaximum || reached) {
                    value += weight * result;
                    present += weight;
                }
                if (mode == kernels::RayMode::depthOfMaximum && reached) {
                    depth += weight * r.second[k];
                    far += weight * r.third[k];
                    deep += weight;
                }
            }
            if (mode == kernels::RayMode::localMaximum) {
                // Dividing by present keeps missing taps from darkening the value. If taps of
                // weight 0.75 were reached, their weighted sum is divided by 0.75; with only 0.25
                // reached the pixel takes emptyValue.
                row[c] = present >= 0.5 ? static_cast<float>(physical(value / present)) : batch.emptyValue;
            } else {
                row[c] = static_cast<float>(physical(value));
            }
            // Only taps with a depth enter both sums, so a missing one does not pull the mean
            // towards the front face; with none the depth is not a number.
            if (depths != nullptr) depths[c] = deep > 0.0 ? static_cast<float>(depth / deep) : nothing;
            if (behindRow != nullptr) {
                behindRow[c] = row[c];
                behindDepths[c] = deep > 0.0 ? fromBehind(far / deep) : nothing;
            }
        }
    }
}

// Finds the voxel that answers for a pixel by walking every line of the slice in the order project
// uses, but with RayPick in place of the kernels. It needs a prepared view and no Scratch, and
// returns (-1, -1, -1) if no sample meets the ray.
GxVector3D<double> FrontToBackPasses::pick(const View& view, double column, std::uint32_t slice) const
{
    const GxVector3D<double> none(-1.0, -1.0, -1.0);
    if (slice < static_cast<std::uint32_t>(batch.zFirst) || slice > static_cast<std::uint32_t>(batch.zLast))
        return none;
    std::uint32_t slices[kernels::kSlicesPerPass];
    // parametersOf fills all lanes, so the one slice is repeated and only lane 0 of the threshold
    // is read.
    std::fill(slices, slices + kernels::kSlicesPerPass, slice);
    kernels::RayParameters parameters;
    parametersOf(slices, view.linear != nullptr, parameters);
    RayPick ray{mode, parameters.threshold[0]};
    const OffsetTableVoxels<const unsigned short> voxels(*batch.volume);
    const auto voxelAt = [&](std::int32_t line, std::int32_t position) {
        const std::int32_t x = view.acrossRows ? position : line, y = view.acrossRows ? line : position;
        return voxels.at(static_cast<unsigned int>(x), static_cast<unsigned int>(y), slice);
    };
    const auto indexOf = [&](std::int32_t line, std::int32_t position) {
        return view.acrossRows ? GxVector3D<double>(position, line, slice) : GxVector3D<double>(line, position, slice);
    };
    const kernels::ColumnGeometry& g = view.columns->getGeometry();
    // Rounds to the nearest column, halves upward: 12.5 selects column 13.
    const auto target = static_cast<std::int32_t>(std::floor(column + 0.5));
    for (std::int32_t line = view.lineFirst; line != view.lineEnd; line += view.lineStep) {
        std::int32_t first, end;
        view.runOf(line, first, end);
        if (first >= end) continue;
        if (view.linear == nullptr) {
            // The same start, end and step as in foldLine, so that of equal values the same one is
            // met first.
            const std::int32_t from = view.alongStep > 0 ? first : end - 1, to = view.alongStep > 0 ? end : first - 1;
            for (std::int32_t p = from; p != to; p += view.alongStep) {
                const std::int32_t x = view.acrossRows ? p : line, y = view.acrossRows ? line : p;
                // The column is computed for each voxel here, since the target table belongs to a
                // Scratch and pick has none.
                if (kernels::columnOf(g, kernels::rowTermOf(g, y), x) != target) continue;
                ray.add(static_cast<float>(voxelAt(line, p)), indexOf(line, p));
            }
            continue;
        }
        // The base position nearest to where the column draws, and its sample on this line.
        const LinearSampling& linear = *view.linear;
        const auto base = static_cast<std::int32_t>(std::floor(linear.geometry.basePositionOf(column) + 0.5));
        const std::size_t i = static_cast<std::size_t>(line);
        const float w = linear.weights[i], a = 1.0f - w;
        const std::int32_t lower = base + linear.shifts[i], upper = lower + 1;
        const bool lowerIn = lower >= first && lower < end, upperIn = upper >= first && upper < end;
        // The line is skipped unless the lower neighbour is in the run, or the upper one with some
        // weight; this is the kernel's own condition, so both see the same samples.
        if (!lowerIn && !(upperIn && w > 0.0f)) continue;
        // A neighbour outside the run counts as 0, which lowers samples at the edge: 200 inside
        // with weight 0.75 gives 150.
        const float p = lowerIn ? static_cast<float>(voxelAt(line, lower)) : 0.0f;
        const float q = upperIn ? static_cast<float>(voxelAt(line, upper)) : 0.0f;
        // The sample is credited to the neighbour with the larger weight, the upper one at exactly
        // one half, and never to one outside the run. With w 0.25 and both inside, the lower voxel
        // is named.
        const bool nearerUpper = !lowerIn || (upperIn && w >= 0.5f);
        ray.add(p * a + q * w, indexOf(line, nearerUpper ? upper : lower));
    }
    return ray.answer();
}
