/*
 * Checks that the kernel entries mapPixelsPlain, mapPixels and mapPixelsSse2 give the same bytes
 * as a one-pixel-at-a-time definition. Fixture builds the pixels and kernel for a given count, and
 * its run method hands each entry a fresh guarded buffer.
 */
#include <ColourMapKernel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace kernels = com::velorn::imaging::kernels;

namespace {

// A kernel over pixels whose t = (v - shift) * scale hits the cases of the definition: below 0,
// exactly 0, inside, just below and exactly at the table size, beyond it, infinities and NaN.
struct Fixture {
    // The kernel points into this vector, so it must not grow or move after construction.
    std::vector<float> pixels;
    kernels::ColourMapKernel kernel{};

    explicit Fixture(std::size_t count)
    {
        kernel.shift = 100.0;
        kernel.scale = 0.5; // t = (v - 100) / 2
        kernel.tableSize = 256.0;
        // Entry 0 serves values below the window, 1 to 256 the table and 257 values above.
        // Neighbouring entries differ, so an index off by one shows.
        for (int i = 0; i < 258; ++i) kernel.extendedTable[i] = static_cast<unsigned char>((i * 37 + 11) % 256);
        // For example, 99.999 gives t = -0.0005, which truncation alone would turn into index 0;
        // 611.999 gives 255.9995, the last table entry, and 612 gives 256, already above.
        const float special[] = {100.0f,
                                 99.999f,
                                 611.999f,
                                 612.0f,
                                 612.5f,
                                 -1e30f,
                                 1e30f,
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 101.0f,
                                 355.5f};
        std::mt19937 random(5);
        std::uniform_real_distribution<float> value(-200.0f, 800.0f);
        // Every third pixel is special, so 36 pixels hold each of the twelve once.
        for (std::size_t i = 0; i < count; ++i) pixels.push_back(i % 3 == 0 ? special[(i / 3) % 12] : value(random));
        kernel.pixels = pixels.data();
        kernel.count = count;
    }

    // The definition, one pixel at a time.
    std::vector<unsigned char> definition() const
    {
        std::vector<unsigned char> bytes;
        for (float v : pixels) {
            const double t = (static_cast<double>(v) - kernel.shift) * kernel.scale;
            // Written as a negation so that NaN takes this branch too.
            if (!(t >= 0.0)) {
                bytes.push_back(kernel.extendedTable[0]);
            } else if (t >= kernel.tableSize) {
                bytes.push_back(kernel.extendedTable[257]);
            } else {
                bytes.push_back(kernel.extendedTable[1 + static_cast<int>(t)]);
            }
        }
        return bytes;
    }

    template <class Entry>
    std::vector<unsigned char> run(Entry entry)
    {
        // One byte more than the pixels, as a guard against overruns; it is removed before the
        // comparison.
        std::vector<unsigned char> bytes(pixels.size() + 1, 0xAB);
        kernel.bytes = bytes.data();
        entry(kernel);
        EXPECT_EQ(bytes.back(), 0xAB) << "written past the pixels";
        bytes.pop_back();
        return bytes;
    }
};

class ColourMapKernels : public testing::TestWithParam<std::size_t> {};

TEST_P(ColourMapKernels, PlainAndSse2EntriesFollowTheDefinition)
{
    Fixture f(GetParam());
    const std::vector<unsigned char> expected = f.definition();
    EXPECT_EQ(f.run(kernels::mapPixelsPlain), expected);
    EXPECT_EQ(f.run(kernels::mapPixels), expected);
    bool ran = false;
    const std::vector<unsigned char> sse2 =
        f.run([&ran](const kernels::ColourMapKernel& k) { ran = kernels::mapPixelsSse2(k); });
    // When the entry returns false its bytes are not compared; the other two entries have been
    // checked by then.
    if (!ran) GTEST_SKIP() << "built without SSE2";
    EXPECT_EQ(sse2, expected);
}

// Counts around the vector width of four, and one of many vectors.
INSTANTIATE_TEST_SUITE_P(Counts, ColourMapKernels, testing::Values(0, 1, 3, 4, 5, 36, 1027));

} // namespace
