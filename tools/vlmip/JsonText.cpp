/*
 * Turns numbers, strings and vectors into JSON text; a vector with a coordinate that is not finite
 * keeps its three places, with null in that one.
 */
#include "JsonText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vlmip {

std::string jsonNumber(double value)
{
    if (!std::isfinite(value)) return "null";
    if (value == 0.0) value = 0.0; // no "-0"
    char text[32];
    // to_chars ignores the locale and writes no terminating zero, hence the string built up to
    // result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string jsonString(const std::string& text)
{
    std::string quoted = "\"";
    // As unsigned char, UTF-8 bytes from 0x80 up do not turn negative and pass for control
    // characters.
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

std::string jsonArray(const GxVector3D<double>& v)
{
    return "[" + jsonNumber(v.x()) + ", " + jsonNumber(v.y()) + ", " + jsonNumber(v.z()) + "]";
}

} // namespace vlmip
