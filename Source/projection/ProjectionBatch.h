#pragma once

#include <GxProjectionMode.h>
#include <GxProjectionSampling.h>
#include <GxRenderedImage.h>

#include <vlImage/MedicalVolume.h>
#include <vlMath/GxMatrix.h>

#include <cstdint>
#include <memory>
#include <vector>

// Projections of one volume at one or several angles about its slice axis, made together on
// getNumberOfProcessors() workers: each pass reads a run of slices once for a group of angles
// (as many as keep their accumulators in a core's cache) and, with a slab or a crop box, only
// the part of each row that some angle of the group keeps. Not installed: the renderers that
// fill it are the interface.
//
// Every view follows one definition, whatever the worker count, instruction set, voxel layout
// or grouping:
// - voxel column (x, y) lands in the output column that ProjectionColumns gives it for the
//   view's indexToWorld, as in the maximum-intensity projection;
// - it counts when it lies in the crop box and, with a slab, when slabLow <= depthOf(x, y) <=
//   slabHigh;
// - pixel (k, z) of a slice z in the crop box holds, over the counted voxels of slice z in
//   column k, the largest raw value or 10 when that is larger (maximum, exactly as the
//   maximum-intensity projection), the smallest raw value (minimum), or their exact sum divided
//   by their number (average), rescaled with slice z's pair in double precision and stored as
//   float; a minimum or average pixel with no voxel shows emptyValue;
// - the rows of slices outside the crop box show what a pixel with no voxel shows.
// With Linear sampling the voxels that count are the same, and pixel (k, z) is instead the
// maximum, minimum or mean of slice z's linearly interpolated samples along the ray of column k
// (LinearSampling: the shear-warp base plane, warped onto the columns), 10 where the maximum's
// ray meets none; a view whose grid stands edge-on to it keeps the rule above.
struct ProjectionBatch {
    struct View {
        // Voxel index to the turned world, in millimetres; the output's columns run along its x
        // axis and the depth along its y axis.
        GxMatrix<double> indexToWorld;
        // With a slab, the depths (turned world y, millimetres) of the voxels that count.
        double slabLow;
        double slabHigh;
        // width x rows floats, row-major; row z is slice z.
        float* pixels;
        // The modes read front to back: whether the view is seen from behind (the viewer on the
        // turned world's -y side instead of its +y side), and for DepthOfMaximum width x rows
        // floats for the depths beside the pixels.
        bool behind = false;
        float* depths = nullptr;
    };

    const com::velorn::imaging::MedicalVolume<unsigned short>* volume = nullptr;
    GxProjectionMode mode = GxProjectionMode::maximum;
    GxProjectionSampling sampling = GxProjectionSampling::NearestColumn;
    // The renderer's unrounded projection width, from which the columns are centred.
    double projectedWidth = 0.0;
    std::uint32_t width = 0;
    // At most the volume's slices, with a rescale pair each.
    std::uint32_t rows = 0;
    bool hasSlab = false;
    // Voxel indices, inclusive, within the volume.
    std::int32_t cropFirst[3] = {0, 0, 0};
    std::int32_t cropLast[3] = {0, 0, 0};
    float emptyValue = 0.0f;
    std::vector<View> views;
    // The modes read front to back (FrontToBackPasses): the volume's range of physical values,
    // over which Mida normalises its grey; Mida's gamma and the window its opacity ramps over
    // (physical units); LocalMaximum's threshold (physical units).
    double valueLow = 0.0;
    double valueHigh = 1.0;
    double midaGamma = 0.0;
    double opacityLow = 0.0;
    double opacityHigh = 1.0;
    double lmipThreshold = 0.0;
    // The accumulator bytes a worker keeps in use for one group of views: about what a core's
    // second-level cache holds beside the row being folded. Tests lower it to make many groups.
    std::size_t groupBytes = 384 * 1024;

    // Fills every view's pixels on getNumberOfProcessors() workers. Throws what allocating or
    // starting the workers throws.
    void run() const;

    // The batch made ready for workers that the caller runs itself: the views prepared and
    // grouped once, then each worker projects a run of slices, the runs disjoint and together
    // covering the batch's rows. run() is this on getNumberOfProcessors() workers. The batch
    // must outlive it and stay unchanged.
    class Runner {
    public:
        explicit Runner(const ProjectionBatch& batch);
        Runner(const Runner&) = delete;
        Runner& operator=(const Runner&) = delete;
        ~Runner();

        // The column table of a one-view batch (entry y * dimX + x is voxel column (x, y)'s
        // output column), which the workers build together as their first part of the work and
        // fold through; null for a batch of several views.
        const std::int32_t* columnTable() const;
        // Every view's rows of slices [first, end), those outside the crop box included. Any
        // number of threads may call it at once for disjoint runs; each call allocates its own
        // accumulators.
        void projectSlices(std::uint32_t first, std::uint32_t end) const;

    private:
        friend struct ProjectionBatch;
        struct State;
        std::unique_ptr<State> state;
    };

    // The modes read front to back: the voxel that fractional column `column` of slice `slice`
    // of the batch's only view shows (FrontToBackPasses::pick), in the volume's indices;
    // (-1, -1, -1) when none.
    GxVector3D<double> pickFrontToBack(double column, std::uint32_t slice) const;
    static bool readsFrontToBack(GxProjectionMode mode)
    {
        return mode == GxProjectionMode::Mida || mode == GxProjectionMode::LocalMaximum ||
               mode == GxProjectionMode::DepthOfMaximum;
    }

    // What the renderers' ProjectAngles refuse: throws RuntimeException without a volume or for
    // an angle that is not finite.
    static void checkAngles(const com::velorn::imaging::MedicalVolume<unsigned short>* volume,
                            const std::vector<double>& angles);

    // A new projection image of size.x() columns by size.y() rows, with the geometry of every
    // projection (unit spacing, origin 0) and the two matrices it was made with; the caller owns
    // it.
    static GxRenderedImage* newImage(const GxVector3D<unsigned int>& size, const GxMatrix<double>& worldToIndexMatrix,
                                     const GxMatrix<double>& indexToWorldMatrix);

    // The depth that the slab test reads for voxel column (x, y): the turned world y of the
    // column's voxel on the middle slice, so that a volume whose slice axis is tilted is cut
    // as its projection treats it, by whole columns. The same arithmetic as transformAsPoint.
    static double depthOf(const GxMatrix<double>& indexToWorld, double x, double y, std::uint32_t slices);

private:
    void runFrontToBack(Runner::State& s, unsigned int workers) const;
};
