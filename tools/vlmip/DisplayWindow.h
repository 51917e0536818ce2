#pragma once

#include <GxRenderedImage.h>

#include <string>
#include <vector>

namespace vlmip {

// The window (width) and level (centre) through which rendered values become grey levels,
// in the volume's rescaled units, as GxRendererBase::ApplyColourMap takes them.
struct DisplayWindow {
    double width = 1.0;
    double level = 0.0;
    std::string description; // "angio preset (W 600, L 250 HU)", "auto (...)"

    struct Preset {
        const char* name;
        const char* label;
        double width;
        double level;
    };
    // The CT presets in Hounsfield units: angio, bone, soft (soft tissue), lung.
    static const std::vector<Preset>& presets();
    // The names --preset takes: the presets' and "auto".
    static std::string presetNames();
    // Throws UsageError for an unknown name; "auto" is not a preset of fixed values.
    static DisplayWindow preset(const std::string& option, const std::string& name);

    // The automatic window, from the distribution of a rendered MIP's values: pixels of the
    // columns first .. last (image columns, clipped to the image), the ones that show the volume.
    // The window runs from the 25th to the 99.5th percentile: the lowest quarter is mostly rays
    // that meet only air or the background around the body, which go black, and the brightest
    // half percent (dense bone, metal) may saturate, so that vessels and enhancing tissue get
    // the grey levels. Falls back on the whole image when the columns hold no pixel, and widens
    // a window of no width to 1.
    static DisplayWindow automatic(const GxRenderedImage& image, double firstColumn, double lastColumn);

    static constexpr double kLowerPercentile = 25.0;
    static constexpr double kUpperPercentile = 99.5;
};

} // namespace vlmip
