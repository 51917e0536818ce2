#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vlmip {

// The palette through which a frame's grey levels (what the window made of the values, 0 to
// 255) are shown: grey or the hot-metal scale, optionally inverted (--invert: level v shows as
// level 255 - v would, black vessels on white). Grey palettes give one byte per pixel, the
// others RGB.
class ColourMap {
public:
    // "grey, hot": the names --colour-map takes.
    static std::string names();
    // Throws UsageError for an unknown name.
    static ColourMap named(const std::string& option, const std::string& name, bool inverted);

    bool isGrey() const { return grey; }
    // Grey and not inverted: the levels are the bytes shown.
    bool isIdentity() const { return grey && !inverted; }
    unsigned int getChannels() const { return grey ? 1 : 3; }
    const std::string& getName() const { return name; }
    bool isInverted() const { return inverted; }
    // 256 RGB triples, level 0 first: the GIF's palette.
    const std::array<std::uint8_t, 768>& getRgb() const { return rgb; }

    // Writes count levels as getChannels() bytes each.
    void apply(const std::uint8_t* levels, std::size_t count, std::uint8_t* shown) const;

private:
    std::string name;
    bool grey = true;
    bool inverted = false;
    std::array<std::uint8_t, 768> rgb{};
};

} // namespace vlmip
