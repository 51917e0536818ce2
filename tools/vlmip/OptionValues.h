#pragma once

#include <GxStudyView.h>

#include <string>
#include <vector>

namespace vlmip {

// Parsers for option values shared by the commands. Each takes the option's name (for the
// message) and its text, and throws UsageError with a one-line message that names the option,
// the value and what is wrong with it. Numbers are plain decimal: no "nan", "inf", hex or
// trailing characters.

// "--angles FROM:TO:STEP" in whole degrees: FROM, FROM + STEP, ... up to but not including
// TO, so "0:360:5" is one seamless turn of 72 frames. STEP may be negative (counting down) but
// not 0, and must lead from FROM towards TO. At most kMaximumAngles angles.
struct AngleRange {
    static constexpr int kMaximumAngles = 3600;
    static constexpr int kLargestMagnitude = 100000;

    int from = 0;
    int to = 360;
    int step = 5;

    std::vector<int> angles() const;
    static AngleRange parse(const std::string& option, const std::string& text);
};

// "--size WxH": a viewport of W by H pixels, each 1 to kLargestSide.
struct ViewportSize {
    static constexpr unsigned int kLargestSide = GxStudyView::kLargestViewportSide;

    unsigned int width = 512;
    unsigned int height = 512;

    static ViewportSize parse(const std::string& option, const std::string& text);
};

// "--pan X,Y": a screen offset in pixels, two finite numbers.
struct PanOffset {
    double x = 0.0;
    double y = 0.0;

    static PanOffset parse(const std::string& option, const std::string& text);
};

// "--modality CODE": a DICOM modality code (letters and digits, at most 16), returned in
// capitals: "mr" gives "MR".
std::string parseModalityCode(const std::string& option, const std::string& text);

// An output file name that must end in ending (".gif") and be more than that.
void checkFileEnding(const std::string& option, const std::string& text, const std::string& ending);
// A NIfTI output name: ".nii.gz" or ".nii".
void checkNiftiFileName(const std::string& option, const std::string& text);

// The parts of text between separators ("1,2,,3" gives "1", "2", "", "3").
std::vector<std::string> splitText(const std::string& text, char separator);

// A finite decimal number.
double parseFiniteNumber(const std::string& option, const std::string& text);
// A whole number in [lowest, highest].
long long parseWholeNumber(const std::string& option, const std::string& text, long long lowest, long long highest);

} // namespace vlmip
