#include <vlImage/Slice.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using com::velorn::imaging::Slice;

namespace {

using Vec = GxVector3D<double>;

std::unique_ptr<Slice> makeSlice(unsigned int w, unsigned int h)
{
    return std::make_unique<Slice>(w, h, 1.0, 1.0, Vec(), 0.0f, Vec(0, 0, 1), Vec(1, 0, 0));
}

// The pixels come zeroed from the allocator; memory it hands out again after a slice of the
// same size is freed must be zero too.
TEST(Slice, NewPixelsAreZeroEvenWhereMemoryIsReused)
{
    for (unsigned int side : {3u, 700u, 1100u}) { // small, and beyond the allocator's mapping threshold
        SCOPED_TRACE(side);
        auto used = makeSlice(side, side);
        std::fill(used->getData(), used->getData() + std::size_t(side) * side, 7.0f);
        used.reset();
        const auto fresh = makeSlice(side, side);
        const float* p = fresh->getData();
        EXPECT_TRUE(std::all_of(p, p + std::size_t(side) * side, [](float v) { return v == 0.0f; }));
    }
}

TEST(Slice, CopiesAndAssignmentsAreDeepAndResize)
{
    auto source = makeSlice(4, 3);
    source->pixel(3, 2) = 5.0f;
    Slice copy(*source);
    source->pixel(3, 2) = 6.0f;
    EXPECT_EQ(copy.pixel(3, 2), 5.0f);

    Slice target = *makeSlice(1, 1);
    target = *source;
    EXPECT_EQ(target.getWidth(), 4u);
    EXPECT_EQ(target.getHeight(), 3u);
    EXPECT_EQ(target.pixel(3, 2), 6.0f);
    EXPECT_NE(target.getData(), source->getData());
    target = target;
    EXPECT_EQ(target.pixel(3, 2), 6.0f);

    const auto empty = makeSlice(0, 5);
    EXPECT_EQ(empty->getData(), nullptr);
    Slice emptyCopy(*empty);
    EXPECT_EQ(emptyCopy.getData(), nullptr);
    target = *empty;
    EXPECT_EQ(target.getData(), nullptr);
    EXPECT_EQ(target.getHeight(), 5u);
}

} // namespace
