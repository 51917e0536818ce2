/*
 * Turns the projection options of a command line into library settings, describes them in words
 * and applies them to a view. Each value has one parser, used both by the option's own check and
 * by ProjectionOptions::from, so the two accept the same texts; rules that join several options
 * are checked in from alone. A crop box is only recorded there, because whether it meets the
 * volume can be judged once a view exists, which is what applyTo does. Errors the user can correct
 * are thrown as UsageError with the option and its text in the message.
 */
#include "ProjectionOptions.h"
#include "InputVolume.h"
#include "OptionValues.h"
#include "UsageError.h"

#include <GxStudyView.h>

#include <vlCore/Throwable.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vlmip {

namespace {

// One row joins the three forms of a mode, so parsing and both ways of naming it read the same
// table.
struct ModeName {
    const char* option; // what --mode takes
    const char* shown;  // what reports call it
    GxProjectionMode mode;
};

// A new mode needs a row here: without one --mode cannot select it, and modeName and optionName
// would report it as the MIP. The message in parseMode and the help text list the names by hand
// and need the same change.
constexpr ModeName kModes[] = {
    {"mip", "MIP", GxProjectionMode::maximum},
    {"minip", "MinIP", GxProjectionMode::minimum},
    {"aip", "AIP", GxProjectionMode::average},
    {"mida", "MIDA", GxProjectionMode::Mida},
    {"lmip", "LMIP", GxProjectionMode::LocalMaximum},
    {"depth", "Depth MIP", GxProjectionMode::DepthOfMaximum},
};

struct SamplingName {
    const char* option;
    GxProjectionSampling sampling;
};

constexpr SamplingName kSamplings[] = {
    {"linear", GxProjectionSampling::Linear},
    {"nearest", GxProjectionSampling::NearestColumn},
};

// The match is exact, including case, so "Linear" is refused. An empty text is shown as '' to keep
// the message readable.
GxProjectionSampling parseSampling(const std::string& option, const std::string& text)
{
    for (const SamplingName& s : kSamplings) {
        if (text == s.option) return s.sampling;
    }
    throw UsageError(option + " " + (text.empty() ? "''" : text) + ": expected linear or nearest");
}

// Compares with the option column of kModes, not the shown name: "mip" is accepted and "MIP" is
// refused.
GxProjectionMode parseMode(const std::string& option, const std::string& text)
{
    for (const ModeName& m : kModes) {
        if (text == m.option) return m.mode;
    }
    throw UsageError(option + " " + (text.empty() ? "''" : text) + ": expected mip, minip, aip, mida, lmip or depth");
}

// Both ends of the range are allowed, so -1 and 1 themselves pass.
double parseGamma(const std::string& option, const std::string& text)
{
    const double gamma = parseFiniteNumber(option, text);
    if (gamma < -1.0 || gamma > 1.0) {
        throw UsageError(option + " " + text + ": gamma lies from -1 (compositing) through 0 (MIDA) to 1 (MIP)");
    }
    return gamma;
}

// "CENTRE,WIDTH" in physical units, the width greater than 0.
std::pair<double, double> parseMidaWindow(const std::string& option, const std::string& text)
{
    // Empty parts are kept by splitText, so "40,,400" has three parts and fails the count, while
    // "40,400" gives centre 40 and width 400.
    const std::vector<std::string> parts = splitText(text, ',');
    if (parts.size() != 2) throw UsageError(option + " " + (text.empty() ? "''" : text) + ": expected CENTRE,WIDTH");
    const double centre = parseFiniteNumber(option, parts[0]), width = parseFiniteNumber(option, parts[1]);
    if (!(width > 0.0)) throw UsageError(option + " " + text + ": the width must be greater than 0");
    return {centre, width};
}

double parseThickness(const std::string& option, const std::string& text)
{
    const double thickness = parseFiniteNumber(option, text);
    // Zero is refused along with negative values, since the slab would have no depth; leaving the
    // option out is how the whole depth is asked for.
    if (!(thickness > 0.0)) throw UsageError(option + " " + text + ": the slab thickness must be greater than 0 mm");
    return thickness;
}

// "A:B,C:D,E:F": three ranges, first <= last on each axis; whole numbers from 0 for voxel
// indices, finite numbers for millimetres.
void parseBox(const std::string& option, const std::string& text, bool wholeIndices, double* bounds)
{
    // The result is laid out as first and last for x, then y, then z: "2:5,0:9,1:1" fills bounds
    // with 2, 5, 0, 9, 1, 1. The caller supplies room for six doubles, and they may be partly
    // written when a later range throws.
    const std::string expected = wholeIndices ? "expected FIRST:LAST,FIRST:LAST,FIRST:LAST voxel indices along x, y and z"
                                              : "expected XMIN:XMAX,YMIN:YMAX,ZMIN:ZMAX in millimetres";
    const std::vector<std::string> ranges = splitText(text, ',');
    if (ranges.size() != 3) throw UsageError(option + " " + (text.empty() ? "''" : text) + ": " + expected);
    for (int axis = 0; axis < 3; ++axis) {
        const std::vector<std::string> ends = splitText(ranges[axis], ':');
        if (ends.size() != 2) throw UsageError(option + " " + text + ": " + expected);
        for (int end = 0; end < 2; ++end) {
            // The upper limit for indices is the largest int, so from can cast them back to int
            // without overflow, and a double holds each of them exactly.
            bounds[2 * axis + end] =
                wholeIndices ? static_cast<double>(parseWholeNumber(option, ends[end], 0, std::numeric_limits<int>::max()))
                             : parseFiniteNumber(option, ends[end]);
        }
        // Equal ends are allowed because both are inclusive: 1:1 is a box one voxel thick.
        if (bounds[2 * axis] > bounds[2 * axis + 1]) {
            throw UsageError(option + " " + text + ": the box is empty along " + "xyz"[axis] + " (" + ends[0] +
                             " lies past " + ends[1] + ")");
        }
    }
}

// Takes the same first and last order that parseBox writes, so 2, 5, 0, 9, 1, 1 with an empty unit
// reads "x 2 to 5, y 0 to 9, z 1 to 1". The unit is appended as it is and must bring its own
// leading space.
std::string boxText(const double* b, const char* unit)
{
    std::string text;
    for (int axis = 0; axis < 3; ++axis) {
        // The sum has to start with a std::string: adding the axis letter to a bare literal would
        // move a pointer instead of appending a character.
        text += std::string(axis == 0 ? "" : ", ") + "xyz"[axis] + " " + formatNumber(b[2 * axis]) + " to " +
                formatNumber(b[2 * axis + 1]) + unit;
    }
    return text;
}

} // namespace

// Each check sees only its own option's text, so it can refuse a malformed value but not a wrong
// combination, such as a gamma without its mode. Those are left to from.
void ProjectionOptions::addOptions(std::vector<OptionSpec>& o)
{
    o.push_back({"--mode", "MODE",
                 "what each pixel shows along its ray: mip (the brightest voxel, default), minip (the darkest), aip "
                 "(the mean, in the volume's units), mida (maximum intensity difference accumulation, front to back), "
                 "lmip (the first local maximum above a threshold, front to back) or depth (the MIP coloured by the "
                 "depth of its voxel: near warm, far cool)",
                 [](const std::string& n, const std::string& v) { parseMode(n, v); }});
    o.push_back({"--mida-gamma", "G",
                 "with --mode mida: from -1 (front-to-back compositing) through 0 (MIDA, default) to 1 (the MIP)",
                 [](const std::string& n, const std::string& v) { parseGamma(n, v); }});
    o.push_back({"--mida-window", "CENTRE,WIDTH",
                 "with --mode mida: the window of the opacity ramp in the volume's units (0 below it, 1 above; "
                 "default the volume's whole range)",
                 [](const std::string& n, const std::string& v) { parseMidaWindow(n, v); }});
    o.push_back({"--lmip-threshold", "T",
                 "with --mode lmip: the value, in the volume's units, above which the first local maximum along a "
                 "ray counts (default 0); rays that never exceed it show their maximum",
                 [](const std::string& n, const std::string& v) { parseFiniteNumber(n, v); }});
    o.push_back({"--slab", "MM",
                 "only the voxels within a slab MM millimetres thick along the viewing direction, centred on the spin "
                 "axis (default: the whole depth)",
                 [](const std::string& n, const std::string& v) { parseThickness(n, v); }});
    o.push_back({"--slab-offset", "MM",
                 "move the slab's centre MM millimetres away from the viewer (negative: towards), with --slab",
                 [](const std::string& n, const std::string& v) { parseFiniteNumber(n, v); }});
    o.push_back({"--sampling", "SAMPLING",
                 "how each slice's voxels are gathered into the picture's columns: linear (interpolated between "
                 "neighbouring voxels, default) or nearest (each voxel column into its nearest column, which shows "
                 "fine stripes at oblique angles)",
                 [](const std::string& n, const std::string& v) { parseSampling(n, v); }});
    o.push_back({"--crop", "I0:I1,J0:J1,K0:K1",
                 "only the voxels of this box of voxel indices of INPUT as its file stores them (x, y, z, inclusive, "
                 "clipped to the volume)",
                 [](const std::string& n, const std::string& v) {
                     // A scratch array that parseBox needs to write to; only the exception it may
                     // throw matters here.
                     double bounds[6];
                     parseBox(n, v, true, bounds);
                 }});
    o.push_back({"--crop-mm", "X0:X1,Y0:Y1,Z0:Z1",
                 "only the voxels within this box of patient coordinates (DICOM LPS millimetres, as 'pick' prints "
                 "them; on a grid along the patient axes, the voxels whose centres lie in it)",
                 [](const std::string& n, const std::string& v) {
                     double bounds[6];
                     parseBox(n, v, false, bounds);
                 }});
}

// The mode is read first because the gamma, window and threshold checks compare with it. Options
// that would have no effect are refused rather than ignored, so a user does not take a default
// picture for the one asked for. Options not given leave the defaults of the settings in place.
ProjectionOptions ProjectionOptions::from(const ParsedArguments& arguments)
{
    ProjectionOptions p;
    GxProjectionSettings& s = p.settings;
    if (arguments.has("--mode")) s.mode = parseMode("--mode", arguments.get("--mode"));
    if (arguments.has("--mida-gamma")) {
        if (s.mode != GxProjectionMode::Mida) throw UsageError("--mida-gamma only applies with --mode mida");
        s.midaGamma = parseGamma("--mida-gamma", arguments.get("--mida-gamma"));
    }
    if (arguments.has("--mida-window")) {
        if (s.mode != GxProjectionMode::Mida) throw UsageError("--mida-window only applies with --mode mida");
        const auto [centre, width] = parseMidaWindow("--mida-window", arguments.get("--mida-window"));
        s.midaWindowCentre = centre;
        s.midaWindowWidth = width;
    }
    if (arguments.has("--lmip-threshold")) {
        if (s.mode != GxProjectionMode::LocalMaximum) throw UsageError("--lmip-threshold only applies with --mode lmip");
        s.lmipThreshold = parseFiniteNumber("--lmip-threshold", arguments.get("--lmip-threshold"));
    }
    if (arguments.has("--sampling")) s.sampling = parseSampling("--sampling", arguments.get("--sampling"));
    if (arguments.has("--slab")) s.slabThickness = parseThickness("--slab", arguments.get("--slab"));
    if (arguments.has("--slab-offset")) {
        // Tests for the presence of the option itself, as an offset has nothing to move without a
        // slab.
        if (!arguments.has("--slab")) throw UsageError("--slab-offset only applies with --slab MM");
        s.slabOffset = parseFiniteNumber("--slab-offset", arguments.get("--slab-offset"));
    }
    // Only one kind of box can be recorded in crop and cropText, so a second would replace the
    // first in part and leave the description at odds with the settings.
    if (arguments.has("--crop") && arguments.has("--crop-mm")) {
        throw UsageError("give either --crop (voxel indices) or --crop-mm (millimetres), not both");
    }
    if (arguments.has("--crop")) {
        double bounds[6];
        parseBox("--crop", arguments.get("--crop"), true, bounds);
        s.cropped = true;
        // Even entries of bounds are the first indices and odd ones the last: "2:5,0:9,1:1" gives
        // (2, 0, 1) here and (5, 9, 1) below.
        s.cropFirst = GxVector3D<int>(int(bounds[0]), int(bounds[2]), int(bounds[4]));
        s.cropLast = GxVector3D<int>(int(bounds[1]), int(bounds[3]), int(bounds[5]));
        p.crop = Crop::voxelIndices;
        p.cropText = "--crop " + arguments.get("--crop");
    }
    if (arguments.has("--crop-mm")) {
        // Millimetres stay in the options and not in the settings, because turning them into
        // voxels takes the volume's matrix, which is not known until applyTo. The cropped flag is
        // therefore not set for this kind.
        parseBox("--crop-mm", arguments.get("--crop-mm"), false, p.cropMillimetres);
        p.crop = Crop::patientMillimetres;
        p.cropText = "--crop-mm " + arguments.get("--crop-mm");
    }
    return p;
}

// Gives the name for reports, found by searching the table; the fallback covers a mode without a
// row.
const char* ProjectionOptions::modeName() const
{
    for (const ModeName& m : kModes) {
        if (m.mode == settings.mode) return m.shown;
    }
    return "MIP";
}

// Gives the spelling that --mode takes, so that JSON output can be fed back as an option. It is
// static because it names the mode it is passed and not the one in these settings.
const char* ProjectionOptions::optionName(GxProjectionMode m)
{
    for (const ModeName& name : kModes) {
        if (name.mode == m) return name.option;
    }
    return "mip";
}

// Starts with the mode and adds only the parts that apply, so a projection without extras is
// described by its mode name alone.
std::string ProjectionOptions::describe() const
{
    std::string text = modeName();
    if (settings.mode == GxProjectionMode::Mida) {
        text += ", gamma " + formatNumber(settings.midaGamma);
        if (settings.hasMidaWindow()) {
            text += ", opacity window C " + formatNumber(settings.midaWindowCentre) + " W " +
                    formatNumber(settings.midaWindowWidth);
        }
    }
    if (settings.mode == GxProjectionMode::LocalMaximum) text += ", threshold " + formatNumber(settings.lmipThreshold);
    if (settings.hasSlab()) {
        text += ", slab " + formatNumber(settings.slabThickness) + " mm";
        if (settings.slabOffset != 0.0) {
            // The sign is turned into a word: an offset of -5 reads "its centre 5 mm before the
            // axis", and 5 reads "beyond the axis".
            text += ", its centre " + formatNumber(std::fabs(settings.slabOffset)) + " mm " +
                    (settings.slabOffset > 0.0 ? "beyond" : "before") + " the axis";
        }
    }
    if (crop == Crop::voxelIndices) {
        // Interleaves the two corners again into the first and last order that boxText expects.
        const double box[6] = {double(settings.cropFirst.x()), double(settings.cropLast.x()),
                               double(settings.cropFirst.y()), double(settings.cropLast.y()),
                               double(settings.cropFirst.z()), double(settings.cropLast.z())};
        text += ", crop box of voxels " + boxText(box, "");
    }
    if (crop == Crop::patientMillimetres) text += ", crop box of " + boxText(cropMillimetres, " mm");
    if (settings.sampling == GxProjectionSampling::NearestColumn) text += ", nearest-column sampling";
    return text;
}

// Returns notes for the user on adjustments that are not errors. The other settings go to the view
// first with cropping off, and the box is added once it has been checked. If an index box is
// refused, the exception leaves the view with the new settings but uncropped.
std::vector<std::string> ProjectionOptions::applyTo(GxStudyView& view) const
{
    GxProjectionSettings wanted = settings;
    wanted.cropped = false;
    view.SetProjectionSettings(wanted);
    std::vector<std::string> notes;
    if (crop == Crop::voxelIndices) {
        // Checked in the input's own indices, which the user gave; the view clips the box.
        const auto d = view.GetSource().getDimensions();
        bool clipped = false;
        double within[6];
        for (int axis = 0; axis < 3; ++axis) {
            // Only the first index decides whether the box misses the volume, as it cannot be
            // negative and the last is not below it. With 512 voxels, a first index of 511 still
            // meets the last voxel and 512 does not. Widening to long long avoids comparing int
            // with an unsigned size.
            if (settings.cropFirst[axis] >= static_cast<long long>(d[axis])) {
                throw UsageError(cropText + ": the box lies outside the volume of " + std::to_string(d.x()) + " x " +
                                 std::to_string(d.y()) + " x " + std::to_string(d.z()) + " voxels (indices from 0 to " +
                                 std::to_string(d.x() - 1) + ", " + std::to_string(d.y() - 1) + " and " +
                                 std::to_string(d.z() - 1) + ")");
            }
            clipped = clipped || settings.cropLast[axis] >= static_cast<long long>(d[axis]);
            within[2 * axis] = settings.cropFirst[axis];
            // These bounds serve the note alone: a last index of 600 among 512 voxels is reported
            // as 511, while the view is handed the box as the user gave it.
            within[2 * axis + 1] = std::min<double>(settings.cropLast[axis], d[axis] - 1.0);
        }
        if (clipped) notes.push_back(cropText + " reaches past the volume; the box is " + boxText(within, ""));
        wanted.cropped = true;
        view.SetProjectionSettings(wanted);
        return notes;
    }
    if (crop == Crop::patientMillimetres) {
        try {
            // An exception from this call is taken to mean that the box holds no voxel centre, and
            // is replaced by a UsageError that tells the user which range would work.
            view.SetCropBoxInPatientCoordinates(cropMillimetres);
        } catch (const com::velorn::RuntimeException&) {
            // The volume's extent in patient coordinates, from its outermost voxel centres.
            const auto& source = view.GetSource();
            const auto d = source.getDimensions();
            // Each pair starts inverted, so the first corner sets both its lower and its upper
            // bound.
            double extent[6] = {HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
            // Each bit of corner picks the first or last voxel on one axis: 5 has bits 1 and 4, so
            // it takes the last x, the first y and the last z. All eight are needed because the
            // matrix may turn or flip the axes, so the extremes can fall on different corners.
            for (int corner = 0; corner < 8; ++corner) {
                const GxVector3D<double> p = transformAsPoint(
                    source.getIndexToPatientMatrix(),
                    GxVector3D<double>((corner & 1) ? d.x() - 1.0 : 0.0, (corner & 2) ? d.y() - 1.0 : 0.0,
                                       (corner & 4) ? d.z() - 1.0 : 0.0));
                for (int axis = 0; axis < 3; ++axis) {
                    extent[2 * axis] = std::min(extent[2 * axis], p[axis]);
                    extent[2 * axis + 1] = std::max(extent[2 * axis + 1], p[axis]);
                }
            }
            throw UsageError(cropText + ": the box holds no voxel centre of the volume, whose voxel centres span " +
                             boxText(extent, " mm"));
        }
    }
    return notes;
}

} // namespace vlmip
