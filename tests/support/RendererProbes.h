/*
 * Gives tests a view into the renderers and strict comparisons of what they produce. The probe
 * classes republish inherited members with using-declarations, and two of them override a virtual
 * step to count its calls, so a test can tell a fresh computation from a reused result. The
 * comparison helpers build on each other: the one for batched angles compares cached images, which
 * compares geometry and then pixels. They use exact equality, and a fatal assertion leaves only
 * the helper it stands in, so the calling test runs on.
 */
#pragma once

// Test subclasses that expose the renderers' protected state and steps, and a volume that
// counts its destructions.

#include <GxRendererMipProjection2D.h>
#include <GxRendererProjection2D.h>
#include <GxRendererVolume.h>

#include <GxPrinters.h>

#include <vlImage/MedicalVolume.h>

#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// A volume renderer whose image generation only counts its calls.
class CountingVolumeRenderer : public GxRendererVolume {
public:
    using GxRendererVolume::cameraFocus;
    using GxRendererVolume::cameraUp;
    using GxRendererVolume::deleteVolumeOnDestruction;
    using GxRendererVolume::parallelScale;
    using GxRendererVolume::userTransformMatrix;
    using GxRendererVolume::volumeBounds;
    using GxRendererVolume::volumeToWorldMatrix;

    int generated = 0;

protected:
    // Base code that calls this virtual step lands here. The result is null, so a test can check
    // when generation is requested but has no pixels to look at.
    GxRenderedImage* GenerateImage() override
    {
        ++generated;
        return nullptr;
    }
};

// The using-declarations change access only, and only through this type: a test must hold a
// MipProbe, not a reference to its base, to reach these names.
class MipProbe : public GxRendererMipProjection2D {
public:
    using GxRendererMipProjection2D::angularPosition;
    using GxRendererMipProjection2D::baseParallelScale;
    using GxRendererMipProjection2D::cameraPosition;
    using GxRendererMipProjection2D::cameraUp;
    using GxRendererMipProjection2D::ComputeMatrices;
    using GxRendererMipProjection2D::ComputeRayIncrements;
    using GxRendererMipProjection2D::currentAngle;
    using GxRendererMipProjection2D::foldedAngle;
    using GxRendererMipProjection2D::GenerateImage;
    using GxRendererMipProjection2D::initialCameraPosition;
    using GxRendererMipProjection2D::inverseModelMatrix;
    using GxRendererMipProjection2D::inverseViewProjectionMatrix;
    using GxRendererMipProjection2D::modelMatrix;
    using GxRendererMipProjection2D::panOffset;
    using GxRendererMipProjection2D::parallelScale;
    using GxRendererMipProjection2D::pickingRayAt;
    using GxRendererMipProjection2D::projectedBounds;
    using GxRendererMipProjection2D::projectedCorners;
    using GxRendererMipProjection2D::projectedHeight;
    using GxRendererMipProjection2D::projectedRect;
    using GxRendererMipProjection2D::projectedWidth;
    using GxRendererMipProjection2D::ProjectBounds;
    using GxRendererMipProjection2D::projectionMatrix;
    using GxRendererMipProjection2D::rayCountDivisors;
    using GxRendererMipProjection2D::rotationBounds;
    using GxRendererMipProjection2D::rotationViewMatrix;
    using GxRendererMipProjection2D::SetUserTransformation;
    using GxRendererMipProjection2D::useArbitraryRotationAlgorithm;
    using GxRendererMipProjection2D::userShift;
    using GxRendererMipProjection2D::userTransformMatrix;
    using GxRendererMipProjection2D::verticalFlipping;
    using GxRendererMipProjection2D::viewMatrix;
    using GxRendererMipProjection2D::volumeBounds;
    using GxRendererMipProjection2D::volumeToWorldMatrix;
    using GxRendererMipProjection2D::voxelSampler;
    using GxRendererMipProjection2D::height;
    using GxRendererMipProjection2D::width;

    // Counts calls made by the base class too, since ProjectPoints is virtual.
    int projections = 0;

    GxRenderedImage* ProjectPoints(const GxVector3D<unsigned int>& size, const GxMatrix<double>& worldToIndex,
                                   const GxMatrix<double>& indexToWorld) override
    {
        // Counted before the work, so a projection that yields null is included. The qualified
        // call below is needed: an unqualified one would dispatch back here and recurse without
        // end.
        ++projections;
        return GxRendererMipProjection2D::ProjectPoints(size, worldToIndex, indexToWorld);
    }
};

// Overrides nothing, so it projects exactly as its base does.
class ProjectionProbe : public GxRendererProjection2D {
public:
    using GxRendererProjection2D::currentAngle;
    using GxRendererProjection2D::projectedWidth;
    using GxRendererProjection2D::SetUserTransformation;
    using GxRendererProjection2D::userTransformMatrix;
    using GxRendererProjection2D::volumeToWorldMatrix;
};

// Counts destructions, so that tests can tell a volume was deleted exactly once.
class CountedVolume : public com::velorn::imaging::MedicalVolume<unsigned short> {
public:
    // The counter must be non-null and outlive the volume, because the destructor writes through
    // it.
    explicit CountedVolume(int* destroyed) : destroyed(destroyed) {}
    // Adds instead of setting a flag, so several volumes can share one counter. It also runs on
    // deletion through a base pointer, as the base destructor is virtual.
    ~CountedVolume() override { ++*destroyed; }

private:
    // Borrowed, never freed here; it lives outside the object so that the count can be read once
    // the volume is gone.
    int* destroyed;
};

// Column and row of the brightest pixel (the first of equal maxima in row order).
inline std::pair<unsigned int, unsigned int> brightestPixel(const GxRenderedImage& image)
{
    // Pixel (0, 0) is the first candidate, so an image without pixels gives {0, 0} and none is
    // read.
    unsigned int bestColumn = 0, bestRow = 0;
    // The strict comparison keeps the earlier of two equals: rows {3, 7} and {7, 2} give column 1,
    // row 0.
    for (unsigned int r = 0; r < image.getHeight(); ++r)
        for (unsigned int c = 0; c < image.getWidth(); ++c)
            if (image.pixel(c, r) > image.pixel(bestColumn, bestRow)) {
                bestColumn = c;
                bestRow = r;
            }
    return {bestColumn, bestRow};
}

// Every pixel of an image against the expected values, at zero tolerance.
inline void expectSamePixels(const GxRenderedImage& actual, const std::vector<float>& expected)
{
    // Guards the indexing below. Widening before the multiplication keeps the product from
    // wrapping in 32 bits.
    ASSERT_EQ(std::size_t(actual.getWidth()) * actual.getHeight(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Stops at the first difference instead of reporting each one. NaN fails even against NaN.
        // With width 5, pixel 13 is reported as column 3, row 2.
        ASSERT_EQ(actual.getData()[i], expected[i])
            << "pixel " << i << " (column " << i % actual.getWidth() << ", row " << i / actual.getWidth() << ")";
    }
}

// Two images alike in size, place, matrices and every pixel.
inline void expectSameImage(const GxRenderedImage& actual, const GxRenderedImage& expected)
{
    // Both sides are checked because 4 x 6 and 6 x 4 images hold the same 24 pixels and would pass
    // the count check alone.
    ASSERT_EQ(actual.getWidth(), expected.getWidth());
    ASSERT_EQ(actual.getHeight(), expected.getHeight());
    EXPECT_EQ(actual.indexToWorldMatrix, expected.indexToWorldMatrix);
    EXPECT_EQ(actual.worldToIndexMatrix, expected.worldToIndexMatrix);
    EXPECT_EQ(actual.getOrigin(), expected.getOrigin());
    EXPECT_EQ(actual.getSpacingX(), expected.getSpacingX());
    EXPECT_EQ(actual.getSpacingY(), expected.getSpacingY());
    EXPECT_EQ(actual.screenX, expected.screenX);
    EXPECT_EQ(actual.screenY, expected.screenY);
    expectSamePixels(actual,
                     std::vector<float>(expected.getData(),
                                        expected.getData() + std::size_t(expected.getWidth()) * expected.getHeight()));
}

// ProjectAngles on batched against one Render per angle on single, two renderers set up alike:
// as many projections, under the same keys, with the same sizes, matrices and pixels; asked
// again, ProjectAngles makes none.
template <class Renderer>
void expectProjectAnglesAsRenders(Renderer& batched, Renderer& single, const std::vector<double>& angles)
{
    // Both renderers must start with empty caches, or the number made would not match the cache
    // size compared below.
    const int made = batched.ProjectAngles(angles);
    for (double angle : angles) {
        single.SetAngularPosition(angle);
        // The caller owns the rendered image; the comparison later reads the cache's own.
        delete single.Render();
    }
    // Compared with the cache size, not the number of angles, since angles that round to the same
    // key share one entry.
    EXPECT_EQ(made, single.getNumberOfImagesInCache());
    ASSERT_EQ(batched.getNumberOfImagesInCache(), single.getNumberOfImagesInCache());
    for (double angle : angles) {
        SCOPED_TRACE(angle);
        // Cache keys are whole degrees with halves rounded up: 10.5 gives 11, and 359.6 gives 360,
        // not 0.
        const double whole = std::floor(angle + 0.5);
        // Must hold before the cached images are dereferenced.
        ASSERT_TRUE(batched.isImageInCache(whole));
        expectSameImage(*batched.getImageFromCache(whole), *single.getImageFromCache(whole));
    }
    EXPECT_EQ(batched.ProjectAngles(angles), 0);
}
