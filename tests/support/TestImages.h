#pragma once

// Rendered images built from formulas, for tests of what is done with a picture.

#include <GxRenderedImage.h>

#include <functional>

namespace testing_images {

// A width x height image whose pixel (x, y) holds value(x, y), drawn at (screenX, screenY).
inline GxRenderedImage imageOf(unsigned int width, unsigned int height,
                               const std::function<float(unsigned int, unsigned int)>& value, int screenX = 0,
                               int screenY = 0)
{
    const GxMatrix<double> identity = GxMatrix<double>::identity(4);
    GxRenderedImage image(width, height, 1.0, 1.0, GxVector3D<double>(0, 0, 0), 0.0f, GxVector3D<double>(0, 0, 1),
                          GxVector3D<double>(1, 0, 0), screenX, screenY, identity, identity);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) image.getData()[y * width + x] = value(x, y);
    return image;
}

} // namespace testing_images
