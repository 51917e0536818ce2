#pragma once

#include <vlImage/vlImageExport.h>

namespace com::velorn::imaging {

// A linear window/level (VOI) mapping from image values to 256 grey levels, black to white.
//
// Arguments: the window width and centre (level), in rescaled units, and the rescale slope and
// intercept that turn a pixel value v into those units first: u = v * slope + intercept. The
// window covers [centre - width / 2, centre + width / 2): u below it maps to black (belowValue
// 0), at or above its upper end to white (aboveValue 255), and in between linearly onto the 256
// entries of table.
//
// Users read the members directly: for a pixel v, t = (v - shift) * scale; t < 0 gives
// belowValue, t >= tableSize gives aboveValue, otherwise table[int(t)].
//
// Every positive finite width is honoured, also below 1 (float data whose physical values span
// less than one unit). A width of zero, below zero or not finite, and a positive one so small
// that scale would overflow, is replaced by smallestWidth(rescaleSlope), the smallest width that
// keeps scale finite: the window then becomes a threshold at its centre (below black, from the
// centre on white). A slope of zero or one that is not finite cannot be inverted into a shift and
// is refused with RuntimeException.
class VLIMAGE_API WindowLevelTransform {
public:
    WindowLevelTransform(double width, double centre, double rescaleSlope, double rescaleIntercept);
    WindowLevelTransform(const WindowLevelTransform& other);
    WindowLevelTransform& operator=(const WindowLevelTransform& other);
    ~WindowLevelTransform();

    // The smallest width for which scale (rescaleSlope * 256 / width) is finite; not a number
    // for a slope that is not finite.
    static double smallestWidth(double rescaleSlope);

    double scale;
    double shift;
    const unsigned char* table;
    unsigned int tableSize;
    unsigned char belowValue;
    unsigned char aboveValue;

private:
    unsigned char levels[256];
};

} // namespace com::velorn::imaging
