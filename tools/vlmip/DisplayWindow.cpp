#include "DisplayWindow.h"
#include "InputVolume.h"
#include "UsageError.h"

#include <algorithm>
#include <cmath>

namespace vlmip {

const std::vector<DisplayWindow::Preset>& DisplayWindow::presets()
{
    static const std::vector<Preset> table = {
        {"angio", "angio", 600.0, 250.0},
        {"bone", "bone", 2000.0, 500.0},
        {"soft", "soft tissue", 400.0, 40.0},
        {"lung", "lung", 1500.0, -600.0},
    };
    return table;
}

std::string DisplayWindow::presetNames()
{
    std::string names;
    for (const Preset& p : presets()) names += std::string(p.name) + ", ";
    return names + "auto";
}

DisplayWindow DisplayWindow::preset(const std::string& option, const std::string& name)
{
    for (const Preset& p : presets()) {
        if (name == p.name) {
            return {p.width, p.level,
                    std::string(p.label) + " preset (W " + formatNumber(p.width) + ", L " + formatNumber(p.level) + " HU)"};
        }
    }
    throw UsageError(option + " " + (name.empty() ? "''" : name) + ": expected one of " + presetNames());
}

namespace {

// The value below which p percent of the values lie, interpolated linearly between the two
// neighbouring order statistics. Reorders values.
double percentile(std::vector<float>& values, double p)
{
    const double position = p / 100.0 * static_cast<double>(values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(position);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(below), values.end());
    const double lower = values[below];
    if (below + 1 >= values.size()) return lower;
    // The next order statistic is the smallest of the values above the one just placed.
    const double upper = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(below) + 1, values.end());
    return lower + (upper - lower) * (position - static_cast<double>(below));
}

} // namespace

DisplayWindow DisplayWindow::automatic(const GxRenderedImage& image, double firstColumn, double lastColumn)
{
    const unsigned int w = image.getWidth(), h = image.getHeight();
    const float* pixels = image.getData();
    auto gather = [&](unsigned int from, unsigned int to) {
        std::vector<float> values;
        values.reserve(static_cast<std::size_t>(to - from) * h);
        for (unsigned int y = 0; y < h; ++y) {
            for (unsigned int x = from; x < to; ++x) {
                const float v = pixels[static_cast<std::size_t>(y) * w + x];
                if (std::isfinite(v)) values.push_back(v);
            }
        }
        return values;
    };
    std::vector<float> values;
    if (pixels != nullptr && std::isfinite(firstColumn) && std::isfinite(lastColumn)) {
        const double from = std::max(0.0, std::ceil(firstColumn)), to = std::min<double>(w, std::floor(lastColumn) + 1.0);
        if (from < to) values = gather(static_cast<unsigned int>(from), static_cast<unsigned int>(to));
    }
    if (values.empty() && pixels != nullptr) values = gather(0, w);
    if (values.empty()) return {1.0, 0.0, "auto (no values to measure: W 1, L 0)"};

    const double low = percentile(values, kLowerPercentile);
    const double high = percentile(values, kUpperPercentile);
    DisplayWindow window;
    window.width = std::max(1.0, high - low);
    window.level = (low + high) / 2.0;
    window.description = "auto (W " + formatNumber(window.width) + ", L " + formatNumber(window.level) +
                         ": 25th to 99.5th percentile of the first frame)";
    return window;
}

} // namespace vlmip
