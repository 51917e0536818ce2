#include <ProjectionBatch.h>

#include <FrontToBackPasses.h>
#include <LinearProjectionKernel.h>
#include <LinearSampling.h>
#include <ProjectionColumns.h>
#include <RowProjectionKernel.h>

#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>
#include <vlImage/FlatVoxels.h>
#include <vlImage/OffsetTableVoxels.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <string>

namespace kernels = com::velorn::imaging::kernels;
using com::velorn::imaging::FlatVoxels;
using com::velorn::imaging::MedicalVolume;
using com::velorn::imaging::OffsetTableVoxels;

namespace {

// What the passes read of a view: its column geometry, and for each row y the positions
// [firstX[y], endX[y]) it keeps, every such row lying in [firstRow, endRow).
struct PreparedView {
    // Where its voxel columns land; made by prepare.
    std::optional<ProjectionColumns> columns;
    const kernels::ColumnGeometry& geometry() const { return columns->getGeometry(); }
    std::vector<std::int32_t> firstX;
    std::vector<std::int32_t> endX;
    std::int32_t firstRow;
    std::int32_t endRow;
    // How far apart a row's positions are folded (kernels::RowsFold::stride).
    std::int32_t stride;
    // Whether every row in [firstRow, endRow) keeps all its positions.
    bool wholeRows;
    float* pixels;
    // Linear sampling: where the view's samples lie; none for the column table's rule.
    std::optional<LinearSampling> linear;
};

kernels::SampleFold sampleFoldOf(GxProjectionMode mode)
{
    switch (mode) {
    case GxProjectionMode::minimum:
        return kernels::SampleFold::minimum;
    case GxProjectionMode::average:
        return kernels::SampleFold::sum;
    case GxProjectionMode::Mida:
    case GxProjectionMode::LocalMaximum:
    case GxProjectionMode::DepthOfMaximum:
    case GxProjectionMode::maximum:
        break;
    }
    return kernels::SampleFold::maximum;
}

// The column table of a view that has the passes to itself, built by the workers together: each
// claims bands of rows until none are left, then waits until every claimed band is written. A
// band is always finished by the worker that claimed it, so the wait ends as long as one worker
// runs.
struct SharedColumnTable {
    // Only the positions the view keeps get entries, and those that pad its runs (foldFirst,
    // foldEnd) the discard column.
    const PreparedView* view = nullptr;
    const kernels::ColumnGeometry* geometry = nullptr;
    // Left uninitialised where the view keeps nothing, which no fold reads.
    std::unique_ptr<std::int32_t[]> table;
    // Where the view does not keep whole rows: the positions [foldFirst[y], foldEnd[y]) of row y
    // that the passes fold, the run it keeps widened to whole vectors of the plane folds within
    // the row; those it does not keep land in the column after the last, which no row shows.
    std::vector<std::int32_t> foldFirst;
    std::vector<std::int32_t> foldEnd;
    std::atomic<std::int32_t> nextRow{0};
    std::atomic<std::int32_t> rowsBuilt{0};

    static constexpr std::int32_t kRowsPerBand = 16;
    // The widest vector of the plane folds, in positions.
    static constexpr std::int32_t kFoldVector = 16;

    // The padded runs of a view that keeps parts of rows: each run starts at a whole vector of
    // the plane (position y * dimX + x a multiple of kFoldVector) where the row allows, so that
    // the folds' loads stay within cache lines as on whole rows, and ends a whole number of
    // vectors later, within the row.
    void padRuns()
    {
        if (view->wholeRows) return;
        const std::int32_t dimX = geometry->dimX;
        foldFirst.assign(view->firstX.size(), 0);
        foldEnd.assign(view->endX.size(), 0);
        for (std::size_t row = 0; row < foldFirst.size(); ++row) {
            const std::int32_t first = view->firstX[row], end = view->endX[row];
            if (first >= end) continue;
            const auto offset = static_cast<std::int32_t>((row * static_cast<std::size_t>(dimX) +
                                                           static_cast<std::size_t>(first)) % kFoldVector);
            const std::int32_t start = std::max(0, first - offset);
            const std::int32_t length = (end - start + kFoldVector - 1) / kFoldVector * kFoldVector;
            foldFirst[row] = start;
            foldEnd[row] = std::min(dimX, start + length);
        }
    }

    void takePartAndWait()
    {
        const std::int32_t rows = geometry->dimY;
        const auto dimX = static_cast<std::size_t>(geometry->dimX);
        for (;;) {
            const std::int32_t first = nextRow.fetch_add(kRowsPerBand, std::memory_order_relaxed);
            if (first >= rows) break;
            const std::int32_t end = std::min(first + kRowsPerBand, rows);
            for (std::int32_t y = first; y < end; ++y) {
                const auto row = static_cast<std::size_t>(y);
                std::int32_t* columns = table.get() + row * dimX;
                kernels::buildColumnRange(*geometry, y, view->firstX[row], view->endX[row], columns);
                if (foldFirst.empty() || view->firstX[row] >= view->endX[row]) continue;
                std::fill(columns + foldFirst[row], columns + view->firstX[row], geometry->lastColumn + 1);
                std::fill(columns + view->endX[row], columns + foldEnd[row], geometry->lastColumn + 1);
            }
            rowsBuilt.fetch_add(end - first, std::memory_order_release);
        }
        while (rowsBuilt.load(std::memory_order_acquire) < rows) std::this_thread::yield();
    }
};

// The first x in [first, end) for which holds(x), holds being false and then true along x.
template <class Predicate>
std::int32_t firstWhere(std::int32_t first, std::int32_t end, Predicate holds)
{
    while (first < end) {
        const std::int32_t middle = first + (end - first) / 2;
        if (holds(middle)) {
            end = middle;
        } else {
            first = middle + 1;
        }
    }
    return first;
}

void prepare(const ProjectionBatch& batch, const ProjectionBatch::View& view, PreparedView& p)
{
    const MedicalVolume<unsigned short>& volume = *batch.volume;
    const auto dimX = static_cast<std::int32_t>(volume.getDimensionX());
    const auto dimY = static_cast<std::int32_t>(volume.getDimensionY());
    // The maximum-intensity projection's columns.
    p.columns.emplace(volume, view.indexToWorld, batch.projectedWidth, batch.width);
    // Columns a whole position apart or more never meet; beyond eight the rows interleaved in
    // a fold keep neighbours apart anyway.
    const double step = std::fabs(p.columns->getColumnStepX());
    p.stride = step >= 1.0 ? 1 : step > 0.125 ? static_cast<std::int32_t>(std::ceil(1.0 / step)) : 8;

    p.firstX.assign(static_cast<std::size_t>(dimY), 0);
    p.endX.assign(static_cast<std::size_t>(dimY), 0);
    p.firstRow = dimY;
    p.endRow = 0;
    p.wholeRows = true;
    p.pixels = view.pixels;
    // Along a row the depth changes monotonically with x, so the positions a slab keeps are one
    // run, found by bisection on the same test the picking applies to single voxels.
    const bool deeperAlongX = view.indexToWorld.data()[1] >= 0.0;
    for (std::int32_t y = batch.cropFirst[1]; y <= batch.cropLast[1]; ++y) {
        std::int32_t first = batch.cropFirst[0], end = batch.cropLast[0] + 1;
        if (batch.hasSlab) {
            const auto depth = [&](std::int32_t x) {
                return ProjectionBatch::depthOf(view.indexToWorld, x, y, volume.getDimensionZ());
            };
            if (deeperAlongX) {
                first = firstWhere(first, end, [&](std::int32_t x) { return depth(x) >= view.slabLow; });
                end = firstWhere(first, end, [&](std::int32_t x) { return depth(x) > view.slabHigh; });
            } else {
                first = firstWhere(first, end, [&](std::int32_t x) { return depth(x) <= view.slabHigh; });
                end = firstWhere(first, end, [&](std::int32_t x) { return depth(x) < view.slabLow; });
            }
        }
        if (first >= end) continue;
        p.wholeRows = p.wholeRows && first == 0 && end == dimX;
        p.firstX[static_cast<std::size_t>(y)] = first;
        p.endX[static_cast<std::size_t>(y)] = end;
        p.firstRow = std::min(p.firstRow, y);
        p.endRow = y + 1;
    }
    if (batch.sampling == GxProjectionSampling::Linear && LinearSampling::samples(*p.columns)) {
        p.linear.emplace(*p.columns, p.firstX, p.endX, p.firstRow, p.endRow, sampleFoldOf(batch.mode),
                         static_cast<std::int32_t>(batch.width));
    }
}

// One worker's accumulators for a group of views (entries j * width .. (j + 1) * width - 1 are
// view j's), and the row it works on.
struct Scratch {
    std::vector<kernels::SliceLanes> lanes;
    std::vector<std::int32_t> columns;
    std::vector<kernels::SliceLanes> values;
    std::vector<kernels::SliceSums> sums;
    std::vector<kernels::SliceTotals> totals;
    // Linear sampling: view j's base plane at entries j * linearEntries onwards.
    std::vector<kernels::SliceSamples> samples;
    std::vector<std::uint32_t> counts;
    // Average: the positions view j has folded into its sums since they were last flushed.
    std::vector<std::uint32_t> sinceFlush;
};

class Passes {
public:
    // With a column table, the views have the passes one at a time, and fold straight from the slices.
    // linearEntries: the most base entries of a view sampled linearly.
    Passes(const ProjectionBatch& batch, const std::vector<PreparedView>& views, std::size_t groupSize,
           const std::int32_t* columnTable, std::size_t linearEntries, const SharedColumnTable* padded)
        : batch(batch), views(views), groupSize(groupSize), columnTable(columnTable), linearEntries(linearEntries),
          padded(padded),
          width(static_cast<std::int32_t>(batch.width)), voxels(*batch.volume),
          flat(batch.volume->hasContiguousLayout() ? batch.volume->getContiguousData() : nullptr),
          zOffsets(batch.volume->getZOffsets()), yOffsets(batch.volume->getYOffsets()),
          rescale(batch.volume->getRescaleSlopeAndIntercept())
    {
    }

    Scratch makeScratch() const
    {
        // One more column than the views have: where the padding of runs is folded.
        const std::size_t entries = groupSize * batch.width + 1;
        Scratch s;
        // Linear sampling keeps the row before a set beside it.
        s.lanes.resize(std::size_t(kernels::kRowsPerFold + 1) * batch.volume->getDimensionX());
        s.samples.resize(groupSize * linearEntries);
        s.columns.resize(std::size_t(kernels::kRowsPerFold) * batch.volume->getDimensionX());
        if (batch.mode == GxProjectionMode::average) {
            s.sums.resize(entries);
            s.totals.resize(entries);
        } else {
            s.values.resize(entries);
        }
        if (batch.mode != GxProjectionMode::maximum) s.counts.resize(entries);
        s.sinceFlush.resize(groupSize);
        return s;
    }

    // Slices [firstSlice, endSlice) of views [firstView, endView), in passes of kSlicesPerPass.
    void project(std::uint32_t firstSlice, std::uint32_t endSlice, std::size_t firstView, std::size_t endView,
                 Scratch& s) const
    {
        using kernels::kSlicesPerPass;
        // Every pass of the run counts the same positions into the same columns: the first counts.
        bool counting = true;
        for (std::uint32_t first = firstSlice; first < endSlice; first += kSlicesPerPass) {
            const std::uint32_t count = std::min<std::uint32_t>(kSlicesPerPass, endSlice - first);
            // A short pass repeats its last slice in the spare lanes, whose results are not used.
            std::uint32_t slices[kSlicesPerPass];
            for (std::uint32_t k = 0; k < kSlicesPerPass; ++k) slices[k] = first + std::min(k, count - 1);
            start(endView - firstView, counting, s);
            if (columnTable != nullptr) {
                foldPlane(slices, views[firstView], counting, s);
            } else if (batch.sampling == GxProjectionSampling::Linear) {
                foldRowsLinear(slices, firstView, endView, counting, s);
            } else {
                foldRows(slices, firstView, endView, counting, s);
            }
            finish(slices, count, firstView, endView, s);
            counting = false;
        }
    }

    // The rows of slices [first, end) of view j that lie outside the crop box.
    void writeCroppedRows(const PreparedView& view, std::uint32_t first, std::uint32_t end) const
    {
        const std::uint32_t zFirst = static_cast<std::uint32_t>(batch.cropFirst[2]);
        const std::uint32_t zEnd =
            std::min<std::uint32_t>(static_cast<std::uint32_t>(batch.cropLast[2]) + 1, batch.rows);
        for (std::uint32_t z = first; z < std::min(end, batch.rows); ++z) {
            if (z >= zFirst && z < zEnd) continue;
            float* row = view.pixels + static_cast<std::size_t>(z) * batch.width;
            std::fill(row, row + batch.width, emptyPixel(z));
        }
    }

private:
    float emptyPixel(std::uint32_t z) const
    {
        if (batch.mode != GxProjectionMode::maximum) return batch.emptyValue;
        const std::pair<double, double>& pair = rescale[z];
        return static_cast<float>(static_cast<double>(kernels::kMaximumStart) * pair.first + pair.second);
    }

    void start(std::size_t groupViews, bool counting, Scratch& s) const
    {
        const std::size_t entries = groupViews * batch.width;
        kernels::SliceLanes lanes;
        switch (batch.mode) {
        case GxProjectionMode::Mida:
        case GxProjectionMode::LocalMaximum:
        case GxProjectionMode::DepthOfMaximum:
        case GxProjectionMode::maximum:
            std::fill(lanes.slice, lanes.slice + kernels::kSlicesPerPass, kernels::kMaximumStart);
            std::fill(s.values.begin(), s.values.begin() + static_cast<std::ptrdiff_t>(entries), lanes);
            break;
        case GxProjectionMode::minimum:
            std::fill(lanes.slice, lanes.slice + kernels::kSlicesPerPass, kernels::kMinimumStart);
            std::fill(s.values.begin(), s.values.begin() + static_cast<std::ptrdiff_t>(entries), lanes);
            break;
        case GxProjectionMode::average:
            std::fill(s.sums.begin(), s.sums.begin() + static_cast<std::ptrdiff_t>(entries), kernels::SliceSums{});
            std::fill(s.totals.begin(), s.totals.begin() + static_cast<std::ptrdiff_t>(entries),
                      kernels::SliceTotals{});
            std::fill(s.sinceFlush.begin(), s.sinceFlush.end(), 0u);
            break;
        }
        if (counting && !s.counts.empty())
            std::fill(s.counts.begin(), s.counts.begin() + static_cast<std::ptrdiff_t>(entries), 0u);
        if (linearEntries != 0) {
            kernels::SliceSamples begin;
            const float value = batch.mode == GxProjectionMode::maximum   ? kernels::kSampleMaximumStart
                                : batch.mode == GxProjectionMode::minimum ? kernels::kSampleMinimumStart
                                                                          : 0.0f;
            std::fill(begin.slice, begin.slice + kernels::kSlicesPerPass, value);
            std::fill(s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(groupViews * linearEntries),
                      begin);
        }
    }

    // A view alone: its positions straight from the slices, whole rows together, and the sums
    // flushed as in foldSums.
    void foldPlane(const std::uint32_t* slices, const PreparedView& view, bool counting, Scratch& s) const
    {
        kernels::PlaneFold f{{},
                             voxels,
                             {},
                             view.geometry().dimX,
                             columnTable,
                             0,
                             0,
                             s.values.data(),
                             s.sums.data(),
                             counting && !s.counts.empty() ? s.counts.data() : nullptr};
        for (unsigned int k = 0; k < kernels::kSlicesPerPass; ++k) {
            f.sliceOffsets[k] = zOffsets[slices[k]];
            f.flatSlices[k] = flat != nullptr ? flat + f.sliceOffsets[k] : nullptr;
        }
        const auto dimX = static_cast<std::size_t>(view.geometry().dimX);
        const auto foldPositions = [&](std::size_t first, std::size_t end) {
            for (; first < end;) {
                f.first = first;
                f.end = std::min(end, first + kernels::kPositionsPerSum);
                switch (batch.mode) {
                case GxProjectionMode::Mida:
                case GxProjectionMode::LocalMaximum:
                case GxProjectionMode::DepthOfMaximum:
                case GxProjectionMode::maximum:
                    kernels::foldPlaneMaxima(f);
                    break;
                case GxProjectionMode::minimum:
                    kernels::foldPlaneMinima(f);
                    break;
                case GxProjectionMode::average: {
                    const auto positions = static_cast<std::uint32_t>(f.end - f.first);
                    if (s.sinceFlush[0] + positions > kernels::kPositionsPerSum) {
                        kernels::flushSums(s.sums.data(), s.totals.data(), width);
                        s.sinceFlush[0] = 0;
                    }
                    kernels::foldPlaneSums(f);
                    s.sinceFlush[0] += positions;
                    break;
                }
                }
                first = f.end;
            }
        };
        if (view.wholeRows) {
            foldPositions(std::size_t(view.firstRow) * dimX, std::size_t(view.endRow) * dimX);
            return;
        }
        // The rows' runs, each folded whole vectors at a time over its padded positions.
        for (std::int32_t y = view.firstRow; y < view.endRow; ++y) {
            const auto row = static_cast<std::size_t>(y);
            if (padded->foldFirst[row] < padded->foldEnd[row])
                foldPositions(row * dimX + std::size_t(padded->foldFirst[row]),
                              row * dimX + std::size_t(padded->foldEnd[row]));
        }
    }

    // The rows in sets of kRowsPerFold: each row transposed once for the views of the group, then
    // each view folds the set.
    void foldRows(const std::uint32_t* slices, std::size_t firstView, std::size_t endView, bool counting,
                  Scratch& s) const
    {
        std::int32_t firstRow = std::numeric_limits<std::int32_t>::max(), endRow = 0;
        for (std::size_t j = firstView; j < endView; ++j) {
            firstRow = std::min(firstRow, views[j].firstRow);
            endRow = std::max(endRow, views[j].endRow);
        }
        const std::size_t dimX = batch.volume->getDimensionX();
        const kernels::SliceLanes* rows[kernels::kRowsPerFold];
        for (unsigned int r = 0; r < kernels::kRowsPerFold; ++r) rows[r] = s.lanes.data() + r * dimX;
        for (std::int32_t setFirst = firstRow; setFirst < endRow; setFirst += std::int32_t(kernels::kRowsPerFold)) {
            const std::int32_t setEnd = std::min(setFirst + std::int32_t(kernels::kRowsPerFold), endRow);
            for (std::int32_t y = setFirst; y < setEnd; ++y)
                transpose(slices, y, firstView, endView, s.lanes.data() + std::size_t(y - setFirst) * dimX);
            for (std::size_t j = firstView; j < endView; ++j)
                foldView(views[j], setFirst, setEnd, rows, j - firstView, counting, s);
        }
    }

    // Row y of the pass's slices into lanes, over the positions some view of the group keeps;
    // false when none keeps any.
    bool transpose(const std::uint32_t* slices, std::int32_t y, std::size_t firstView, std::size_t endView,
                   kernels::SliceLanes* lanes) const
    {
        if (y < 0 || y >= static_cast<std::int32_t>(batch.volume->getDimensionY())) return false;
        const auto row = static_cast<std::size_t>(y);
        std::int32_t first = std::numeric_limits<std::int32_t>::max(), end = 0;
        for (std::size_t j = firstView; j < endView; ++j) {
            if (views[j].firstX[row] >= views[j].endX[row]) continue;
            first = std::min(first, views[j].firstX[row]);
            end = std::max(end, views[j].endX[row]);
        }
        if (first >= end) return false;
        // Two sets of rows ahead: what the folds of the next set leave time to fetch.
        const auto ahead = static_cast<std::ptrdiff_t>(2 * kernels::kRowsPerFold * batch.volume->getDimensionX());
        kernels::RowTranspose t{{}, voxels, {}, first, end, lanes, flat != nullptr ? ahead : 0};
        for (unsigned int k = 0; k < kernels::kSlicesPerPass; ++k) {
            t.rowOffsets[k] = zOffsets[slices[k]] + yOffsets[y];
            t.rows[k] = flat != nullptr ? flat + t.rowOffsets[k] : nullptr;
        }
        kernels::transposeRow(t);
        return true;
    }

    // Linear sampling: the rows in sets of kRowsPerFold, each transposed once, beside the last row
    // of the set before (the lower row of the first pair that crosses into the set). Sets start
    // at rows that are multiples of kRowsPerFold, whatever rows the group keeps, so that a view's
    // samples are folded in the same order in any group: sums come out the same to the bit.
    void foldRowsLinear(const std::uint32_t* slices, std::size_t firstView, std::size_t endView, bool counting,
                        Scratch& s) const
    {
        constexpr auto kSet = static_cast<std::int32_t>(kernels::kRowsPerFold);
        std::int32_t firstRow = std::numeric_limits<std::int32_t>::max(), endRow = 0;
        for (std::size_t j = firstView; j < endView; ++j) {
            firstRow = std::min(firstRow, views[j].firstRow);
            endRow = std::max(endRow, views[j].endRow);
        }
        if (firstRow >= endRow) return;
        const std::size_t dimX = batch.volume->getDimensionX();
        // slot[r] holds row setFirst + r.
        kernels::SliceLanes* slot[kernels::kRowsPerFold + 1];
        for (unsigned int r = 0; r <= kernels::kRowsPerFold; ++r) slot[r] = s.lanes.data() + r * dimX;
        for (std::int32_t setFirst = firstRow / kSet * kSet - 1; setFirst < endRow; setFirst += kSet) {
            for (std::int32_t r = 1; r <= kSet; ++r) {
                if (setFirst + r < endRow) transpose(slices, setFirst + r, firstView, endView, slot[r]);
            }
            for (std::size_t j = firstView; j < endView; ++j) {
                const PreparedView& view = views[j];
                if (!view.linear) {
                    const std::int32_t setEnd = std::min(setFirst + 1 + kSet, endRow);
                    if (setFirst + 1 < setEnd)
                        foldView(view, setFirst + 1, setEnd, slot + 1, j - firstView, counting, s);
                } else if (view.linear->acrossRows) {
                    foldAcrossRows(view, setFirst, slot, j - firstView, s);
                } else {
                    foldAlongRows(view, setFirst, slot, j - firstView, s);
                }
            }
            std::swap(slot[0], slot[kSet]);
        }
    }

    kernels::SliceSamples* basePlaneOf(const PreparedView& view, std::size_t local, Scratch& s) const
    {
        return s.samples.data() + local * linearEntries + view.linear->baseOffset;
    }

    // Positions [first, end) that row y of the view keeps; empty beyond its rows.
    static void runOf(const PreparedView& view, std::int32_t y, std::int32_t& first, std::int32_t& end)
    {
        first = end = 0;
        if (y < view.firstRow || y >= view.endRow) return;
        first = view.firstX[static_cast<std::size_t>(y)];
        end = view.endX[static_cast<std::size_t>(y)];
        if (first >= end) first = end = 0;
    }

    // Rays that cross the rows: rows setFirst + 1 .. setFirst + kRowsPerFold, each shifted along
    // itself; a row's first and last samples, which have one neighbour in the row, by themselves.
    void foldAcrossRows(const PreparedView& view, std::int32_t setFirst, kernels::SliceLanes* const* slot,
                        std::size_t local, Scratch& s) const
    {
        const LinearSampling& linear = *view.linear;
        kernels::SliceSamples* base = basePlaneOf(view, local, s);
        const kernels::SampleFold fold = sampleFoldOf(batch.mode);
        // Beside a run's end the maximum and the average weigh the end voxel by its interpolation
        // weight (an absent neighbour counting as 0, and for the average as no sample); the
        // minimum takes it whole within half a voxel.
        const bool weighed = fold != kernels::SampleFold::minimum;
        for (std::int32_t r = 1; r <= static_cast<std::int32_t>(kernels::kRowsPerFold); ++r) {
            std::int32_t first, end;
            runOf(view, setFirst + r, first, end);
            if (first >= end) continue;
            const kernels::SliceLanes* lanes = slot[r];
            const std::int32_t shift = linear.shifts[static_cast<std::size_t>(setFirst + r)];
            const float w = linear.weights[static_cast<std::size_t>(setFirst + r)];
            kernels::foldShiftedRow({lanes, base, shift, w, first - shift, end - 1 - shift, fold});
            if (weighed ? w > 0.0f : w >= 0.5f)
                kernels::foldSample(base[first - 1 - shift], lanes[first], weighed ? w : 1.0f, fold);
            if (weighed || w < 0.5f)
                kernels::foldSample(base[end - 1 - shift], lanes[end - 1], weighed ? 1.0f - w : 1.0f, fold);
        }
    }

    // Rays that run along the rows: the pairs of rows (setFirst + r, setFirst + r + 1), blended
    // across, the positions that both rows keep four pairs at a time, then the rest pair by pair;
    // a position that only one row of a pair keeps by itself.
    void foldAlongRows(const PreparedView& view, std::int32_t setFirst, kernels::SliceLanes* const* slot,
                       std::size_t local, Scratch& s) const
    {
        const LinearSampling& linear = *view.linear;
        kernels::SliceSamples* base = basePlaneOf(view, local, s);
        const kernels::SampleFold fold = sampleFoldOf(batch.mode);
        // Beside a run's end the maximum and the average weigh the end voxel by its interpolation
        // weight (an absent neighbour counting as 0, and for the average as no sample); the
        // minimum takes it whole within half a voxel.
        const bool weighed = fold != kernels::SampleFold::minimum;
        constexpr unsigned int kPairs = kernels::kRowsPerFold;
        std::int32_t runFirst[kPairs + 1], runEnd[kPairs + 1];
        for (unsigned int r = 0; r <= kPairs; ++r)
            runOf(view, setFirst + static_cast<std::int32_t>(r), runFirst[r], runEnd[r]);
        std::int32_t bothFirst[kPairs], bothEnd[kPairs];
        for (unsigned int r = 0; r < kPairs; ++r) {
            bothFirst[r] = std::max(runFirst[r], runFirst[r + 1]);
            bothEnd[r] = std::min(runEnd[r], runEnd[r + 1]);
        }
        kernels::RowPairsFold f{{}, {}, linear.shifts.data(), linear.weights.data(), 0, 0, 0, fold};
        // The leading pairs that both keep positions, together over the positions all of them keep.
        unsigned int together = 0;
        std::int32_t commonFirst = 0, commonEnd = std::numeric_limits<std::int32_t>::max();
        while (together < kPairs && bothFirst[together] < bothEnd[together]) {
            commonFirst = std::max(commonFirst, bothFirst[together]);
            commonEnd = std::min(commonEnd, bothEnd[together]);
            ++together;
        }
        if (commonFirst >= commonEnd) together = 0;
        if (together > 0) {
            for (unsigned int r = 0; r <= together; ++r) f.rows[r] = slot[r];
            for (unsigned int r = 0; r < together; ++r) f.samples[r] = base + setFirst + static_cast<std::int32_t>(r);
            f.first = commonFirst;
            f.end = commonEnd;
            f.pairs = together;
            kernels::foldRowPairs(f);
        }
        for (unsigned int r = 0; r < kPairs; ++r) {
            const std::int32_t lower = setFirst + static_cast<std::int32_t>(r);
            f.rows[0] = slot[r];
            f.rows[1] = slot[r + 1];
            f.samples[0] = base + lower;
            f.pairs = 1;
            const auto pairsOver = [&](std::int32_t from, std::int32_t to) {
                f.first = from;
                f.end = to;
                kernels::foldRowPairs(f);
            };
            if (r < together) {
                LinearSampling::eachOutside(bothFirst[r], bothEnd[r], commonFirst, commonEnd, pairsOver);
            } else if (bothFirst[r] < bothEnd[r]) {
                pairsOver(bothFirst[r], bothEnd[r]);
            }
            // Positions that only the lower row keeps, then those that only the upper row keeps.
            const auto lowerOnly = [&](std::int32_t from, std::int32_t to) {
                for (std::int32_t x = from; x < to; ++x) {
                    const float w = linear.weights[static_cast<std::size_t>(x)];
                    if (weighed || w < 0.5f)
                        kernels::foldSample(base[lower - linear.shifts[static_cast<std::size_t>(x)]], slot[r][x],
                                            weighed ? 1.0f - w : 1.0f, fold);
                }
            };
            const auto upperOnly = [&](std::int32_t from, std::int32_t to) {
                for (std::int32_t x = from; x < to; ++x) {
                    const float w = linear.weights[static_cast<std::size_t>(x)];
                    if (weighed ? w > 0.0f : w >= 0.5f)
                        kernels::foldSample(base[lower - linear.shifts[static_cast<std::size_t>(x)]], slot[r + 1][x],
                                            weighed ? w : 1.0f, fold);
                }
            };
            LinearSampling::eachOutside(runFirst[r], runEnd[r], runFirst[r + 1], runEnd[r + 1], lowerOnly);
            LinearSampling::eachOutside(runFirst[r + 1], runEnd[r + 1], runFirst[r], runEnd[r], upperOnly);
        }
    }

    // Rows [setFirst, setEnd) of the view, row setFirst + r transposed into rows[r].
    void foldView(const PreparedView& view, std::int32_t setFirst, std::int32_t setEnd,
                  const kernels::SliceLanes* const* rows, std::size_t local, bool counting, Scratch& s) const
    {
        const std::size_t dimX = batch.volume->getDimensionX();
        const std::size_t offset = local * batch.width;
        kernels::RowsFold f{{}, {}, {}, {}, view.stride, nullptr, nullptr, nullptr};
        std::uint32_t positions = 0;
        for (std::int32_t y = setFirst; y < setEnd; ++y) {
            const auto r = static_cast<std::size_t>(y - setFirst);
            const std::int32_t first = view.firstX[static_cast<std::size_t>(y)];
            const std::int32_t end = view.endX[static_cast<std::size_t>(y)];
            if (first >= end) continue;
            std::int32_t* columns = s.columns.data() + r * dimX;
            kernels::buildColumnRange(view.geometry(), y, first, end, columns);
            f.lanes[r] = rows[r];
            f.columns[r] = columns;
            f.first[r] = first;
            f.end[r] = end;
            positions += static_cast<std::uint32_t>(end - first);
        }
        if (positions == 0) return;
        f.counts = counting && !s.counts.empty() ? s.counts.data() + offset : nullptr;
        switch (batch.mode) {
        case GxProjectionMode::Mida:
        case GxProjectionMode::LocalMaximum:
        case GxProjectionMode::DepthOfMaximum:
        case GxProjectionMode::maximum:
            f.values = s.values.data() + offset;
            kernels::foldMaxima(f);
            break;
        case GxProjectionMode::minimum:
            f.values = s.values.data() + offset;
            kernels::foldMinima(f);
            break;
        case GxProjectionMode::average:
            f.sums = s.sums.data() + offset;
            foldSums(f, positions, s.totals.data() + offset, s.sinceFlush[local]);
            break;
        }
    }

    // No column receives more positions than the set holds, so the sums are flushed before the
    // positions since the last flush could pass kPositionsPerSum: for scans, every hundred rows or
    // so. Sets of longer rows are folded a row, or a part of a row, at a time.
    void foldSums(const kernels::RowsFold& f, std::uint32_t positions, kernels::SliceTotals* totals,
                  std::uint32_t& sinceFlush) const
    {
        const auto fold = [&](const kernels::RowsFold& part, std::uint32_t partPositions) {
            if (sinceFlush + partPositions > kernels::kPositionsPerSum) {
                kernels::flushSums(f.sums, totals, width);
                sinceFlush = 0;
            }
            kernels::foldSums(part);
            sinceFlush += partPositions;
        };
        if (positions <= kernels::kPositionsPerSum) {
            fold(f, positions);
            return;
        }
        constexpr auto limit = static_cast<std::int32_t>(kernels::kPositionsPerSum);
        for (unsigned int r = 0; r < kernels::kRowsPerFold; ++r) {
            for (std::int32_t first = f.first[r]; first < f.end[r]; first += limit) {
                const kernels::RowsFold part{{f.lanes[r]}, {f.columns[r]}, {first}, {std::min(f.end[r], first + limit)},
                                             f.stride,     nullptr,        f.sums,  f.counts};
                fold(part, static_cast<std::uint32_t>(part.end[0] - first));
            }
        }
    }

    void finish(const std::uint32_t* slices, std::uint32_t count, std::size_t firstView, std::size_t endView,
                Scratch& s) const
    {
        for (std::size_t j = firstView; j < endView; ++j) {
            if (views[j].linear) {
                const kernels::WarpedRow warped =
                    views[j].linear->warp(s.samples.data() + (j - firstView) * linearEntries, width,
                                          sampleFoldOf(batch.mode), batch.emptyValue);
                for (unsigned int k = 0; k < count; ++k) {
                    const std::pair<double, double>& pair = rescale[slices[k]];
                    kernels::writeWarpedRow(warped, k, pair.first, pair.second,
                                            views[j].pixels + static_cast<std::size_t>(slices[k]) * batch.width);
                }
                continue;
            }
            const std::size_t offset = (j - firstView) * batch.width;
            const std::uint32_t* counts = s.counts.empty() ? nullptr : s.counts.data() + offset;
            if (batch.mode == GxProjectionMode::average)
                kernels::flushSums(s.sums.data() + offset, s.totals.data() + offset, width);
            for (unsigned int k = 0; k < count; ++k) {
                const std::pair<double, double>& pair = rescale[slices[k]];
                float* row = views[j].pixels + static_cast<std::size_t>(slices[k]) * batch.width;
                switch (batch.mode) {
                case GxProjectionMode::Mida:
                case GxProjectionMode::LocalMaximum:
                case GxProjectionMode::DepthOfMaximum:
                case GxProjectionMode::maximum:
                    kernels::writeRescaledRow(s.values.data() + offset, k, width, pair.first, pair.second, row);
                    break;
                case GxProjectionMode::minimum:
                    kernels::writeMinimaRow(s.values.data() + offset, counts, k, width, pair.first, pair.second,
                                            batch.emptyValue, row);
                    break;
                case GxProjectionMode::average:
                    kernels::writeMeansRow(s.totals.data() + offset, counts, k, width, pair.first, pair.second,
                                           batch.emptyValue, row);
                    break;
                }
            }
        }
    }

    const ProjectionBatch& batch;
    const std::vector<PreparedView>& views;
    const std::size_t groupSize;
    const std::int32_t* const columnTable;
    const std::size_t linearEntries;
    // A view alone that keeps parts of rows: its padded runs.
    const SharedColumnTable* const padded;
    const std::int32_t width;
    const OffsetTableVoxels<const unsigned short> voxels;
    const unsigned short* const flat;
    const std::uint32_t* const zOffsets;
    const std::uint32_t* const yOffsets;
    const MedicalVolume<unsigned short>::RescaleTable& rescale;
};

} // namespace

void ProjectionBatch::checkAngles(const MedicalVolume<unsigned short>* volume, const std::vector<double>& angles)
{
    using com::velorn::RuntimeException;
    if (volume == nullptr)
        throw RuntimeException("ProjectAngles needs a volume", com::velorn::kIllegalArgumentException);
    for (const double angle : angles) {
        if (!std::isfinite(angle)) {
            throw RuntimeException("cannot project at angle " + std::to_string(angle) +
                                       ": angular positions must be finite numbers of degrees",
                                   com::velorn::kIllegalArgumentException);
        }
    }
}

GxRenderedImage* ProjectionBatch::newImage(const GxVector3D<unsigned int>& size,
                                           const GxMatrix<double>& worldToIndexMatrix,
                                           const GxMatrix<double>& indexToWorldMatrix)
{
    return new GxRenderedImage(size.x(), size.y(), 1.0, 1.0, GxVector3D<double>(0.0, 0.0, 0.0), 0.0f,
                               GxVector3D<double>(0.0, 0.0, 1.0), GxVector3D<double>(1.0, 0.0, 0.0), 0, 0,
                               worldToIndexMatrix, indexToWorldMatrix);
}

double ProjectionBatch::depthOf(const GxMatrix<double>& indexToWorld, double x, double y, std::uint32_t slices)
{
    return ProjectionColumns::depthOf(indexToWorld, x, y, slices);
}

// What the workers share: the prepared views, their grouping, the slices they split and, for a
// single view, its column table.
struct ProjectionBatch::Runner::State {
    explicit State(const ProjectionBatch& batch) : batch(batch), prepared(batch.views.size()) {}

    const ProjectionBatch& batch;
    std::vector<PreparedView> prepared;
    std::size_t groupSize = 1;
    std::size_t groups = 0;
    // The slices in the crop box, and how many of them one item of run() projects.
    std::uint32_t zFirst = 0;
    std::uint32_t zEnd = 0;
    std::uint32_t chunk = 1;
    SharedColumnTable sharedTable;
    std::optional<Passes> passes;
    // The modes read front to back: their passes and views, and the most rays a view has.
    std::optional<FrontToBackPasses> frontToBack;
    std::vector<FrontToBackPasses::View> frontToBackViews;
    std::size_t rays = 0;
    // The volume with x and y swapped (FrontToBackPasses::Settings::transposed), when made.
    std::vector<unsigned short> transposed;
    // The views' groups, each projected together.
    std::vector<std::vector<const FrontToBackPasses::View*>> frontToBackGroups;
};

namespace {

// How many views whose lines run along y repay the volume's transposed copy.
constexpr std::size_t kViewsForTransposedCopy = 8;
// The most views read front to back that share the reads of their lines.
constexpr std::size_t kFrontToBackGroup = 4;

void transposeVolume(const MedicalVolume<unsigned short>& volume, unsigned int workers,
                     std::vector<unsigned short>& transposed)
{
    const std::size_t dimX = volume.getDimensionX(), dimY = volume.getDimensionY(), dimZ = volume.getDimensionZ();
    transposed.resize(dimX * dimY * dimZ);
    const OffsetTableVoxels<const unsigned short> voxels(volume);
    std::atomic<std::size_t> nextSlice{0};
    com::velorn::parallelFor(workers, [&](unsigned int) {
        // Tiles of 32 x 32 voxels, read along the rows and written along the columns.
        constexpr std::size_t kTile = 32;
        for (std::size_t z = nextSlice.fetch_add(1); z < dimZ; z = nextSlice.fetch_add(1)) {
            unsigned short* plane = transposed.data() + z * dimX * dimY;
            for (std::size_t y0 = 0; y0 < dimY; y0 += kTile)
                for (std::size_t x0 = 0; x0 < dimX; x0 += kTile)
                    for (std::size_t y = y0; y < std::min(dimY, y0 + kTile); ++y) {
                        const std::uint32_t row = voxels.zOffset(unsigned(z)) + voxels.yOffset(unsigned(y));
                        for (std::size_t x = x0; x < std::min(dimX, x0 + kTile); ++x)
                            plane[x * dimY + y] = voxels[row + voxels.xOffset(unsigned(x))];
                    }
        }
    });
}

void prepareFrontToBack(const ProjectionBatch& batch, std::size_t j, const PreparedView& p,
                        FrontToBackPasses::View& view)
{
    view.columns = &*p.columns;
    view.firstX = &p.firstX;
    view.endX = &p.endX;
    view.firstRow = p.firstRow;
    view.endRow = p.endRow;
    view.linear = p.linear ? &*p.linear : nullptr;
    view.pixels = batch.views[j].pixels;
    view.depths = batch.views[j].depths;
    FrontToBackPasses::prepare(*batch.volume, batch.views[j].indexToWorld, batch.views[j].behind, view);
}

} // namespace

ProjectionBatch::Runner::Runner(const ProjectionBatch& batch) : state(std::make_unique<State>(batch))
{
    State& s = *state;
    const std::size_t viewCount = batch.views.size();
    if (viewCount == 0 || batch.rows == 0) return;
    const unsigned int workers = com::velorn::getNumberOfProcessors();

    const auto preparing = static_cast<unsigned int>(std::min<std::size_t>(workers, viewCount));
    const bool frontToBack = readsFrontToBack(batch.mode);
    if (frontToBack) s.frontToBackViews.resize(viewCount);
    com::velorn::parallelFor(preparing, [&](unsigned int worker) {
        for (std::size_t j = worker; j < viewCount; j += preparing) {
            prepare(batch, batch.views[j], s.prepared[j]);
            if (frontToBack) prepareFrontToBack(batch, j, s.prepared[j], s.frontToBackViews[j]);
        }
    });
    if (frontToBack) {
        for (const PreparedView& view : s.prepared) {
            s.rays = std::max(s.rays, view.linear ? static_cast<std::size_t>(view.linear->baseEntries)
                                                  : static_cast<std::size_t>(batch.width));
        }
        // Many views whose lines run along y read a copy with x and y swapped, row by row, instead
        // of gathering their lines: the copy costs about two reads of the volume.
        std::size_t alongY = 0;
        for (const FrontToBackPasses::View& view : s.frontToBackViews) alongY += view.acrossRows ? 0 : 1;
        if (alongY >= kViewsForTransposedCopy) transposeVolume(*batch.volume, workers, s.transposed);
        // Views that meet the lines in the same order share each read of a line, in groups whose
        // rays stay in a core's cache; views that gather lines along y go alone.
        const std::size_t fitting =
            std::max<std::size_t>(1, batch.groupBytes / (s.rays * sizeof(kernels::RayLanes)));
        const std::size_t largest = std::min(kFrontToBackGroup, fitting);
        for (const bool across : {false, true}) {
            for (const int step : {1, -1}) {
                // Each order's views in groups of up to largest, one after another.
                bool open = false;
                for (const FrontToBackPasses::View& view : s.frontToBackViews) {
                    if (view.acrossRows != across || view.lineStep != step) continue;
                    const bool alone = !view.acrossRows && s.transposed.empty();
                    if (!open || s.frontToBackGroups.back().size() >= largest) s.frontToBackGroups.emplace_back();
                    s.frontToBackGroups.back().push_back(&view);
                    open = !alone;
                }
            }
        }
        s.groupSize = largest;
        s.groups = s.frontToBackGroups.size();
        // Runs of whole passes, enough items for every worker to have two.
        s.zFirst = static_cast<std::uint32_t>(batch.cropFirst[2]);
        s.zEnd = std::min<std::uint32_t>(static_cast<std::uint32_t>(batch.cropLast[2]) + 1, batch.rows);
        const std::uint32_t slices = s.zEnd > s.zFirst ? s.zEnd - s.zFirst : 0;
        const std::size_t perGroup = (2 * std::size_t(workers) + s.groups - 1) / std::max<std::size_t>(1, s.groups);
        const std::uint32_t passes = (slices + kernels::kSlicesPerPass - 1) / kernels::kSlicesPerPass;
        s.chunk = static_cast<std::uint32_t>(std::max<std::size_t>(1, (passes + perGroup - 1) / perGroup)) *
                  kernels::kSlicesPerPass;
        s.frontToBack.emplace(FrontToBackPasses::Settings{
            batch.volume, batch.mode, batch.width, batch.rows, batch.cropFirst[2], batch.cropLast[2], batch.emptyValue,
            batch.valueLow, batch.valueHigh, batch.midaGamma, batch.opacityLow, batch.opacityHigh, batch.lmipThreshold,
            s.transposed.empty() ? nullptr : s.transposed.data()});
        return;
    }

    // Views in groups whose accumulators fit groupBytes, so that a group costs one read of the voxels; slices in one
    // run per worker when one group holds every view, else in single passes, so that workers share out the groups.
    std::size_t columnBytes = sizeof(kernels::SliceLanes);
    if (batch.mode == GxProjectionMode::minimum) columnBytes += sizeof(std::uint32_t);
    if (batch.mode == GxProjectionMode::average) columnBytes = sizeof(kernels::SliceSums) + sizeof(std::uint32_t);
    std::size_t linearEntries = 0;
    for (const PreparedView& view : s.prepared) {
        if (view.linear) linearEntries = std::max(linearEntries, static_cast<std::size_t>(view.linear->baseEntries));
    }
    const std::size_t viewBytes = columnBytes * batch.width + sizeof(kernels::SliceSamples) * linearEntries;
    const std::size_t fitting = std::max<std::size_t>(1, batch.groupBytes / viewBytes);
    std::size_t groups = (viewCount + fitting - 1) / fitting;
    s.zFirst = static_cast<std::uint32_t>(batch.cropFirst[2]);
    s.zEnd = std::min<std::uint32_t>(static_cast<std::uint32_t>(batch.cropLast[2]) + 1, batch.rows);
    const std::uint32_t slices = s.zEnd > s.zFirst ? s.zEnd - s.zFirst : 0;
    s.chunk = slices / workers + 1;
    if (groups > 1) {
        s.chunk = kernels::kSlicesPerPass;
        const std::size_t chunks = (slices + s.chunk - 1) / s.chunk;
        if (chunks > 0 && chunks * groups < 2 * std::size_t(workers)) {
            groups = std::min(viewCount, (2 * std::size_t(workers) + chunks - 1) / chunks);
        }
    }
    s.groupSize = (viewCount + groups - 1) / groups;
    s.groups = (viewCount + s.groupSize - 1) / s.groupSize;

    // A view alone shares no transposed rows: it folds straight from the slices, through a column
    // table that the workers build together first (linear sampling folds rows).
    if (viewCount == 1 && !s.prepared[0].linear) {
        s.sharedTable.view = &s.prepared[0];
        s.sharedTable.geometry = &s.prepared[0].geometry();
        s.sharedTable.table.reset(
            new std::int32_t[std::size_t(batch.volume->getDimensionX()) * batch.volume->getDimensionY()]);
        s.sharedTable.padRuns();
    }
    s.passes.emplace(batch, s.prepared, s.groupSize, s.sharedTable.table.get(), linearEntries,
                     s.sharedTable.foldFirst.empty() ? nullptr : &s.sharedTable);
}

ProjectionBatch::Runner::~Runner() = default;

const std::int32_t* ProjectionBatch::Runner::columnTable() const { return state->sharedTable.table.get(); }

void ProjectionBatch::Runner::projectSlices(std::uint32_t first, std::uint32_t end) const
{
    // The state is the workers' shared column table's, built through this const entry.
    State& s = *state;
    if (s.frontToBack) {
        FrontToBackPasses::Scratch scratch = s.frontToBack->makeScratch(s.rays, s.groupSize);
        for (const auto& group : s.frontToBackGroups) s.frontToBack->project(group.data(), group.size(), first, end, scratch);
        return;
    }
    if (!s.passes || first >= end) return;
    for (const PreparedView& view : s.prepared) s.passes->writeCroppedRows(view, first, end);
    const std::uint32_t from = std::max(first, s.zFirst), to = std::min(end, s.zEnd);
    if (from >= to) return;
    if (s.sharedTable.table) s.sharedTable.takePartAndWait();
    Scratch scratch = s.passes->makeScratch();
    const std::size_t viewCount = s.prepared.size();
    for (std::size_t group = 0; group < s.groups; ++group)
        s.passes->project(from, to, group * s.groupSize, std::min(viewCount, (group + 1) * s.groupSize), scratch);
}

void ProjectionBatch::run() const
{
    const Runner runner(*this);
    Runner::State& s = *runner.state;
    const unsigned int workers = com::velorn::getNumberOfProcessors();
    if (s.frontToBack) {
        runFrontToBack(s, workers);
        return;
    }
    if (!s.passes) return;
    const std::size_t viewCount = views.size();
    const std::size_t chunks = s.zEnd > s.zFirst ? (s.zEnd - s.zFirst + s.chunk - 1) / s.chunk : 0;
    const std::size_t items = chunks * s.groups;
    // Items in chunk order, so that the workers that start at the same time read the same slices.
    std::atomic<std::size_t> nextItem{0};
    com::velorn::parallelFor(workers, [&](unsigned int worker) {
        for (std::size_t j = worker; j < viewCount; j += workers) s.passes->writeCroppedRows(s.prepared[j], 0, rows);
        if (items == 0) return;
        if (s.sharedTable.table) s.sharedTable.takePartAndWait();
        Scratch scratch = s.passes->makeScratch();
        for (;;) {
            const std::size_t item = nextItem.fetch_add(1, std::memory_order_relaxed);
            if (item >= items) break;
            const std::size_t group = item % s.groups;
            const auto first = static_cast<std::uint32_t>(s.zFirst + item / s.groups * s.chunk);
            s.passes->project(first, std::min(first + s.chunk, s.zEnd), group * s.groupSize,
                              std::min(viewCount, (group + 1) * s.groupSize), scratch);
        }
    });
}

void ProjectionBatch::runFrontToBack(Runner::State& s, unsigned int workers) const
{
    // Items group by group, a chunk of slices each; the rows outside the crop box go with the
    // chunks that hold them, the first and the last chunk reaching to the ends.
    const std::uint32_t slices = s.zEnd > s.zFirst ? s.zEnd - s.zFirst : 0;
    const std::size_t chunks = std::max<std::size_t>(1, (slices + s.chunk - 1) / s.chunk);
    const std::size_t items = chunks * s.groups;
    std::atomic<std::size_t> nextItem{0};
    com::velorn::parallelFor(workers, [&](unsigned int) {
        FrontToBackPasses::Scratch scratch = s.frontToBack->makeScratch(s.rays, s.groupSize);
        for (;;) {
            const std::size_t item = nextItem.fetch_add(1, std::memory_order_relaxed);
            if (item >= items) break;
            const std::size_t j = item / chunks, chunk = item % chunks;
            const std::uint32_t first = chunk == 0 ? 0 : s.zFirst + static_cast<std::uint32_t>(chunk * s.chunk);
            const std::uint32_t end =
                chunk + 1 == chunks ? rows : s.zFirst + static_cast<std::uint32_t>((chunk + 1) * s.chunk);
            const auto& group = s.frontToBackGroups[j];
            s.frontToBack->project(group.data(), group.size(), first, end, scratch);
        }
    });
}

GxVector3D<double> ProjectionBatch::pickFrontToBack(double column, std::uint32_t slice) const
{
    const Runner runner(*this);
    const Runner::State& s = *runner.state;
    if (!s.frontToBack || s.frontToBackViews.empty() || slice >= rows) return GxVector3D<double>(-1.0, -1.0, -1.0);
    return s.frontToBack->pick(s.frontToBackViews.front(), column, slice);
}
