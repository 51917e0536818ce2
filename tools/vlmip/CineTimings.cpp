/*
 * Prints the stage times of a cine run as a table, turning seconds into milliseconds. Stages that
 * may not have run get a row only when their time is above zero.
 */
#include "CineTimings.h"

#include <cstdio>

namespace vlmip {

namespace {

void line(std::ostream& out, const char* name, double seconds, const std::string& detail)
{
    char text[160];
    // Only the name and the figure pass through the fixed buffer; detail goes straight to the
    // stream, so its length is not cut.
    std::snprintf(text, sizeof text, "  %-12s %9.1f ms", name, seconds * 1000.0);
    out << text << (detail.empty() ? "" : "  " + detail) << "\n";
}

std::string each(std::size_t count, const char* what, double seconds)
{
    // A zero count would divide by zero below. Otherwise 72 frames in 0.36 s read "72 frames, 5.00
    // ms each".
    if (count == 0) return std::string("no ") + what;
    char text[160];
    std::snprintf(text, sizeof text, "%zu %s, %.2f ms each", count, what, seconds * 1000.0 / static_cast<double>(count));
    return text;
}

} // namespace

void CineTimings::print(std::ostream& out, const std::string& heading) const
{
    out << "timings: " << heading << "\n";
    line(out, "input", input, "");
    if (window > 0.0) line(out, "window", window, "measured over projections of the turn");
    line(out, "projection", projection, each(projections, "projections made together", projection));
    line(out, "fit", fit, each(fits, "renders of a cached projection", fit));
    line(out, "colour map", colour, each(frames, "frames", colour));
    if (gif > 0.0) line(out, "GIF", gif, "encoding and writing");
    if (png > 0.0) line(out, "PNG frames", png, "encoding and writing");
    if (sheet > 0.0) line(out, "sheet", sheet, "tiles, labels, encoding and writing");
    if (video > 0.0) line(out, "video", video, "colour conversion, encoding and writing");
    if (dicom > 0.0) line(out, "DICOM", dicom, "frames, encoding and writing");
    line(out, "side by side", sideBySide, "wall time of fitting and colour mapping beside the encoders");
    line(out, "finishing", finishing, "wall time of completing the outputs");
    // Fit, colour and output times overlap inside sideBySide and finishing, so subtracting them as
    // well would count them twice. Clock differences can leave a tiny negative rest, which is
    // printed as 0.
    const double other = total - (input + window + projection + sideBySide + finishing);
    line(out, "other", other > 0.0 ? other : 0.0, "");
    line(out, "wall", total, "");
}

} // namespace vlmip
