#pragma once

#include <vlMath/GxVector3D.h>

#include <string>

namespace vlmip {

// Pieces of JSON text, for the tool's --json output and the server's answers.

// The shortest decimal text that reads back as the same double; "-0" as "0". Not finite: null.
std::string jsonNumber(double value);
// A quoted string: quotes, backslashes and control characters escaped, other bytes as they are.
std::string jsonString(const std::string& text);
// "[x, y, z]", each through jsonNumber.
std::string jsonArray(const GxVector3D<double>& v);

} // namespace vlmip
