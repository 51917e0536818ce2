/*
 * Checks that a rendered image owns its pixels and matrices: after construction, copy or
 * assignment, nothing may depend on the objects it was made from. The tests change or destroy the
 * source first and read the result afterwards, so a shared buffer would show. Images with a zero
 * side hold no pixel buffer.
 */
#include <GxRenderedImage.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Vec = GxVector3D<double>;

// Passes the world-to-index matrix first and the index-to-world matrix second; the two
// translations are inverses, so swapping them would flip the sign of shift.
std::unique_ptr<GxRenderedImage> makeImage(unsigned int w, unsigned int h, int sx, int sy, double shift)
{
    return std::make_unique<GxRenderedImage>(w, h, 1.0, 1.0, Vec(0, 0, 0), 0.0f, Vec(0, 0, 1), Vec(1, 0, 0), sx, sy,
                                             GxMatrix<double>::translation(-shift, 0, 0),
                                             GxMatrix<double>::translation(shift, 0, 0));
}

TEST(GxRenderedImage, ConstructionStoresPlacementAndDeepCopiesMatrices)
{
    GxMatrix<double> toWorld = GxMatrix<double>::rotateZ(10);
    GxMatrix<double> toIndex;
    toWorld.getInverse(toIndex);
    GxRenderedImage image(4, 3, 2.0, -1.0, Vec(1, 2, 3), 0.0f, Vec(0, 0, 1), Vec(1, 0, 0), -5, 7, toIndex, toWorld);
    toWorld(0, 3) = 99;
    EXPECT_EQ(image.indexToWorldMatrix, GxMatrix<double>::rotateZ(10));
    EXPECT_EQ(image.screenX, -5);
    EXPECT_EQ(image.screenY, 7);
    EXPECT_EQ(image.getWidth(), 4u);
    EXPECT_EQ(image.getHeight(), 3u);
    EXPECT_EQ(image.getSpacingY(), -1.0);
    EXPECT_EQ(image.getOrigin(), Vec(1, 2, 3));
    ASSERT_NE(image.getData(), nullptr);
    // 4 x 3 pixels make index 11 the last one.
    EXPECT_EQ(image.getData()[11], 0.0f);
}

TEST(GxRenderedImage, CopySurvivesTheSourceBeingDestroyed)
{
    auto source = makeImage(5, 2, 11, 12, 3.0);
    source->pixel(4, 1) = 8.0f;
    GxRenderedImage copy(*source);
    source.reset();
    EXPECT_EQ(copy.screenX, 11);
    EXPECT_EQ(copy.screenY, 12);
    EXPECT_EQ(copy.indexToWorldMatrix, GxMatrix<double>::translation(3.0, 0, 0));
    EXPECT_EQ(copy.worldToIndexMatrix, GxMatrix<double>::translation(-3.0, 0, 0));
    EXPECT_EQ(copy.pixel(4, 1), 8.0f);
}

TEST(GxRenderedImage, AssignmentTakesOverEverythingWhateverTheSizes)
{
    auto big = makeImage(40, 30, 1, 2, 1.0);
    // The target starts with one pixel, so assignment has to replace its buffer with one for 40 x
    // 30 = 1200 pixels.
    GxRenderedImage small(1, 1, 1.0, 1.0, Vec(), 0.0f, Vec(0, 0, 1), Vec(1, 0, 0), 0, 0, GxMatrix<double>(),
                          GxMatrix<double>());
    big->pixel(39, 29) = 2.5f;
    small = *big;
    big.reset();
    EXPECT_EQ(small.getWidth(), 40u);
    EXPECT_EQ(small.getHeight(), 30u);
    EXPECT_EQ(small.pixel(39, 29), 2.5f);
    EXPECT_EQ(small.screenY, 2);
    EXPECT_EQ(small.indexToWorldMatrix.getNumberOfRows(), 4u);

    auto empty = makeImage(0, 0, 3, 4, 0.0);
    // Going from 1200 pixels to none must leave a null pointer, not the former buffer.
    small = *empty;
    EXPECT_EQ(small.getData(), nullptr);
    EXPECT_EQ(small.screenX, 3);
}

TEST(GxRenderedImage, ZeroSizedImagesConstructCopyAndDestroy)
{
    auto empty = makeImage(0, 0, 0, 0, 0.0);
    EXPECT_EQ(empty->getData(), nullptr);
    GxRenderedImage copy(*empty);
    // One zero side is enough: 100 x 0 gives no pixels, though the width stays 100.
    auto wide = makeImage(100, 0, 0, 0, 0.0);
    EXPECT_EQ(wide->getData(), nullptr);
    copy = *wide;
    EXPECT_EQ(copy.getWidth(), 100u);
}

} // namespace
