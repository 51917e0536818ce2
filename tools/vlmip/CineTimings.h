#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace vlmip {

// Where the time of a "cine" run goes, for --timings. The projections of every angle to render
// are made together before the first frame (projection); the frames are then fits of cached
// projections to the viewport (fit; a projection still missing counts under projection) and
// colour mapping, while the encoders take the frames made before them: those stages run side by
// side, and sideBySide is their wall time. Each output's figure also holds its finish, and
// finishing is the wall time of all of them.
struct CineTimings {
    using Clock = std::chrono::steady_clock;

    double input = 0.0;  // seconds: reading the file or generating the phantom
    double window = 0.0; // measuring the automatic window
    double projection = 0.0;
    double fit = 0.0;
    double colour = 0.0; // window/level, drawing into the viewport-sized frame, annotations, palette
    double gif = 0.0;    // encoding and writing, each output
    double png = 0.0;
    double sheet = 0.0;
    double video = 0.0;
    double dicom = 0.0;
    double sideBySide = 0.0;
    double finishing = 0.0;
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
