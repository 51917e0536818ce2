#pragma once

#include <FrontToBackKernel.h>
#include <GxProjectionMode.h>
#include <LinearSampling.h>
#include <ProjectionColumns.h>

#include <vlImage/MedicalVolume.h>
#include <vlMath/GxMatrix.h>
#include <vlMath/GxVector3D.h>

#include <cstdint>
#include <vector>

// The passes of ProjectionBatch for the modes read front to back (Mida, LocalMaximum,
// DepthOfMaximum): for each view and each pass of kSlicesPerPass slices, the lines of voxels the
// rays cross (the rows where the columns change at least as fast along x as along y, else the
// lines along y; LinearSampling's lines) are folded one at a time, nearest to the viewer first,
// and along a line nearest first, into one state per ray: the view's output columns for the
// column rule, its base plane for Linear sampling, which is then warped onto the columns.
// "Nearest" is the voxel column's depth (ProjectionBatch::depthOf), the viewer lying on the
// turned world's +y side, or on its -y side for a view from behind. Not installed.
class FrontToBackPasses {
public:
    // What the passes read of one view: the runs of positions it keeps (as ProjectionBatch
    // prepares them) and the order in which the rays meet its lines.
    struct View {
        const ProjectionColumns* columns = nullptr;
        // Row y keeps positions [firstX[y], endX[y]) for y in [firstRow, endRow).
        const std::vector<std::int32_t>* firstX = nullptr;
        const std::vector<std::int32_t>* endX = nullptr;
        std::int32_t firstRow = 0;
        std::int32_t endRow = 0;
        // Linear sampling; null for the column rule.
        const LinearSampling* linear = nullptr;
        float* pixels = nullptr;
        // DepthOfMaximum: width x rows depths beside the pixels; else null.
        float* depths = nullptr;

        // Made by prepare: whether the lines are the rows; the lines in the order the rays meet
        // them, lineFirst, lineFirst + lineStep, ... up to lineEnd; the step along a line that
        // goes away from the viewer; depth (mm from the front face) of voxel column (x, y) as
        // depthX * x + depthY * y + depthBase.
        bool acrossRows = true;
        std::int32_t lineFirst = 0;
        std::int32_t lineEnd = 0;
        std::int32_t lineStep = 1;
        std::int32_t alongStep = 1;
        double depthX = 0.0;
        double depthY = 0.0;
        double depthBase = 0.0;
        // Lines along y: line x keeps positions [lineRunFirst[x], lineRunEnd[x]) (the kept voxels of
        // a line are one run: a slab's band and a crop box are convex).
        std::vector<std::int32_t> lineRunFirst;
        std::vector<std::int32_t> lineRunEnd;

        // The run of positions line i keeps, empty as first >= end.
        void runOf(std::int32_t line, std::int32_t& first, std::int32_t& end) const;
    };

    // Sets the order and depths of view from its matrix (voxel index to turned world) and
    // whether it is seen from behind.
    static void prepare(const com::velorn::imaging::MedicalVolume<unsigned short>& volume,
                        const GxMatrix<double>& indexToWorld, bool behind, View& view);

    // The depths of the volume's voxel columns at its corners, lowest and highest (turned world
    // y, millimetres): the faces of the volume at that matrix.
    static void depthRange(const com::velorn::imaging::MedicalVolume<unsigned short>& volume,
                           const GxMatrix<double>& indexToWorld, double& low, double& high);

    // One worker's accumulators and line buffers, for views of up to rays rays.
    struct Scratch {
        // View j of a group's rays from entry j * raysPerView.
        std::vector<com::velorn::imaging::kernels::RayLanes> rays;
        std::size_t raysPerView = 0;
        std::vector<com::velorn::imaging::kernels::SliceLanes> lanes;
        std::vector<std::int32_t> targets;
        // Lines along y: the lanes of a block of kBlockLines lines, line after line.
        std::vector<com::velorn::imaging::kernels::SliceLanes> block;
    };
    // Lines along y gathered together: a row's run of this many voxels is a vector or two of
    // each slice.
    static constexpr std::int32_t kBlockLines = 32;
    static constexpr std::size_t kRowsAhead = 16;

    // What the passes read of the batch (ProjectionBatch's fields of the same names).
    struct Settings {
        const com::velorn::imaging::MedicalVolume<unsigned short>* volume;
        GxProjectionMode mode;
        std::uint32_t width;
        std::uint32_t rows;
        // The crop box's first and last slice.
        std::int32_t zFirst;
        std::int32_t zLast;
        float emptyValue;
        double valueLow;
        double valueHigh;
        double midaGamma;
        double opacityLow;
        double opacityHigh;
        double lmipThreshold;
        // Null, or the volume's voxels with the axes x and y swapped, for views whose lines run
        // along y: voxel (x, y, z) at transposed[(z * dimX + x) * dimY + y], so that their lines
        // are read as rows are.
        const unsigned short* transposed;
    };

    explicit FrontToBackPasses(const Settings& settings);
    // For groups of up to views views of up to rays rays each.
    Scratch makeScratch(std::size_t rays, std::size_t views = 1) const;

    // Rows [first, end) of view: the slices in the crop box projected, the others empty.
    void project(const View& view, std::uint32_t first, std::uint32_t end, Scratch& s) const;
    // The same for a group of views that meet the lines in one order (the same acrossRows and
    // lineStep), each line read once for all of them; views whose lines run along y only alone
    // unless the volume's transposed copy is there. Results do not depend on the grouping.
    void project(const View* const* group, std::size_t views, std::uint32_t first, std::uint32_t end,
                 Scratch& s) const;

    // The voxel the view's pixel shows, as the modes pick it: for the column rule the pixel of
    // column `column` (whole) of slice `slice`; for Linear sampling the base position nearest to
    // where fractional column `column` draws. (-1, -1, -1) when the ray meets no voxel that counts.
    GxVector3D<double> pick(const View& view, double column, std::uint32_t slice) const;

private:
    void parametersOf(const std::uint32_t* slices, bool linear,
                      com::velorn::imaging::kernels::RayParameters& p) const;
    // Fills lanes[p] for the run [first, end) of line i with the pass's slices.
    void lineLanes(const View& view, std::int32_t line, std::int32_t first, std::int32_t end,
                   const std::uint32_t* slices, com::velorn::imaging::kernels::SliceLanes* lanes) const;
    // Lines along y: the lanes of lines [firstLine, endLine) into s.block, each line's positions
    // dimY apart, over the rows any of them keeps.
    void blockLanes(const View& view, std::int32_t firstLine, std::int32_t endLine, const std::uint32_t* slices,
                    Scratch& s) const;
    std::int32_t rayCount(const View& view) const;
    com::velorn::imaging::kernels::RayLanes* raysOf(Scratch& s, std::size_t j) const;
    // One line of the pass into view's rays, its lanes indexed by position along the line.
    void foldLine(const View& view, std::int32_t line, const com::velorn::imaging::kernels::SliceLanes* lanes,
                  const com::velorn::imaging::kernels::RayParameters& parameters,
                  com::velorn::imaging::kernels::RayLanes* rays, Scratch& s) const;
    void writeRows(const View& view, const std::uint32_t* slices, std::uint32_t count,
                   const com::velorn::imaging::kernels::RayLanes* rays) const;

    const Settings batch;
    com::velorn::imaging::kernels::RayMode mode;
    const com::velorn::imaging::MedicalVolume<unsigned short>::RescaleTable& rescale;
};
