#pragma once

#include <GxResampleTransformation.h>

#include <vlMath/GxVector3D.h>

#include <string>
#include <vector>

namespace vlmip {

// Pairs of corresponding points from a CSV file, for a thin-plate spline.
//
// One pair a line, six numbers separated by commas: an output point x,y,z and the input point
// x,y,z it takes its value from, in millimetres in DICOM patient coordinates (LPS, as "vlmip
// pick" prints them). Blank lines, lines starting with '#' and a first line of column names are
// skipped. Throws RuntimeException (kIOException) naming the file and the line for a missing
// file or a malformed line.
struct LandmarkFile {
    std::vector<GxVector3D<double>> outputPoints;
    std::vector<GxVector3D<double>> inputPoints;

    static LandmarkFile read(const std::string& path);

    // The thin-plate spline through these pairs as transformation's second component. Throws
    // what GxResampleTransformation::SetLandmarks throws, its message starting with path.
    void applyTo(GxResampleTransformation& transformation, const std::string& path) const;
};

} // namespace vlmip
