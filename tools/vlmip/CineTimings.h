#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace vlmip {

// Where the time of a "cine" run goes, for --timings. A render that had to make its projection
// (the first of each folded angle) counts as projection, the rest (fitting a cached projection
// to the viewport) as fit; the projection figure includes its own fit.
struct CineTimings {
    using Clock = std::chrono::steady_clock;

    double input = 0.0; // seconds: reading the file or generating the phantom
    double projection = 0.0;
    double fit = 0.0;
    double colour = 0.0; // window/level, drawing into the viewport-sized frame, annotations, palette
    double gif = 0.0;    // encoding and writing, each output
    double png = 0.0;
    double sheet = 0.0;
    double video = 0.0;
    double dicom = 0.0;
    double total = 0.0;
    std::size_t projections = 0;
    std::size_t fits = 0;
    std::size_t frames = 0;

    static double since(Clock::time_point start)
    {
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // A table in milliseconds; heading names the run ("72 frames of 512 x 512 ...").
    void print(std::ostream& out, const std::string& heading) const;
};

} // namespace vlmip
