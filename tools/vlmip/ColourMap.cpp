/*
 * Builds a palette of 256 RGB entries by name and then shows grey levels by table lookup.
 * Inversion is worked into the table while it is built, so apply needs no test for it.
 */
#include "ColourMap.h"
#include "UsageError.h"

#include <algorithm>

namespace vlmip {

namespace {

std::uint8_t ramp(double t)
{
    // Callers pass ramps that begin below 0 or run past 1, so the clamp comes first; adding 0.5
    // rounds, and 0.5 gives 128.
    return static_cast<std::uint8_t>(std::clamp(t, 0.0, 1.0) * 255.0 + 0.5);
}

} // namespace

std::string ColourMap::names() { return "grey, hot"; }

ColourMap ColourMap::named(const std::string& option, const std::string& mapName, bool invert)
{
    ColourMap map;
    map.name = mapName;
    map.inverted = invert;
    for (int level = 0; level < 256; ++level) {
        const int shownLevel = invert ? 255 - level : level;
        const double t = shownLevel / 255.0;
        std::uint8_t* entry = &map.rgb[3 * static_cast<std::size_t>(level)];
        if (mapName == "grey") {
            entry[0] = entry[1] = entry[2] = static_cast<std::uint8_t>(shownLevel);
        } else if (mapName == "hot") {
            // Hot metal: red rises over the first third, then green, then blue, to white.
            entry[0] = ramp(3.0 * t);
            // Level 128, not inverted, gives red 255, green 3 * 128 - 255 = 129 and blue 0, an
            // orange.
            entry[1] = ramp(3.0 * t - 1.0);
            entry[2] = ramp(3.0 * t - 2.0);
        } else {
            throw UsageError(option + " " + (mapName.empty() ? "''" : mapName) + ": expected one of " + names());
        }
    }
    map.grey = mapName == "grey";
    return map;
}

void ColourMap::apply(const std::uint8_t* levels, std::size_t count, std::uint8_t* shown) const
{
    if (grey) {
        // A grey entry holds three equal bytes, so the first is enough; shown needs count bytes
        // here and three times that below.
        for (std::size_t i = 0; i < count; ++i) shown[i] = rgb[3 * std::size_t(levels[i])];
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = &rgb[3 * std::size_t(levels[i])];
        shown[3 * i] = entry[0];
        shown[3 * i + 1] = entry[1];
        shown[3 * i + 2] = entry[2];
    }
}

} // namespace vlmip
