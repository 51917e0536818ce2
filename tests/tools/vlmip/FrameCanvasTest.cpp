#include "FrameCanvas.h"

#include <TestImages.h>

#include <gtest/gtest.h>

using namespace vlmip;

namespace {

// An image whose pixel (x, y) holds x + 10 y, seen through a window that maps value v to byte v.
GxRenderedImage numberedImage(unsigned int width, unsigned int height, int screenX, int screenY)
{
    return testing_images::imageOf(
        width, height, [](unsigned int x, unsigned int y) { return static_cast<float>(x + 10 * y) + 0.5f; }, screenX,
        screenY);
}

const DisplayWindow kIdentity{256.0, 128.0, "bytes"};

TEST(FrameCanvas, DrawsTheImageAtItsScreenPositionClippedOnBlack)
{
    struct Case {
        int screenX, screenY;
    };
    // Inside, off the top left, off the bottom right, and wholly outside.
    for (const Case c : {Case{2, 1}, Case{-3, -2}, Case{5, 4}, Case{-20, 0}, Case{0, 9}}) {
        GxRenderedImage image = numberedImage(6, 5, c.screenX, c.screenY);
        FrameCanvas canvas(8, 7);
        canvas.draw(image, kIdentity);
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 8; ++x) {
                const int ix = x - c.screenX, iy = y - c.screenY;
                const int expected = ix >= 0 && ix < 6 && iy >= 0 && iy < 5 ? ix + 10 * iy : 0;
                ASSERT_EQ(canvas.getPixels()[y * 8 + x], expected)
                    << "pixel " << x << ", " << y << " with the image at " << c.screenX << ", " << c.screenY;
            }
        }
    }
}

TEST(FrameCanvas, ANewFrameReplacesTheLastOne)
{
    FrameCanvas canvas(4, 4);
    GxRenderedImage large = numberedImage(4, 4, 0, 0);
    canvas.draw(large, kIdentity);
    GxRenderedImage small = numberedImage(1, 1, 3, 3);
    canvas.draw(small, kIdentity);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(canvas.getPixels()[i], 0) << i;
    EXPECT_EQ(canvas.getPixels()[15], 0) << "value 0.5 of the small image's only pixel";
}

} // namespace
