/*
 * Binds the cine writer to Python by going through the command-line tool's own option parser. The
 * path picks the output kind, the keyword arguments become option strings, and the parsed request
 * is handed to writeCine together with the view, the angles and a stand-alone record of the
 * study's identity. Path, angles and options are all checked before writeCine starts. What the
 * tool prints to its output stream comes back as a list of lines.
 */
#include "py_cine.h"
#include "py_study_view.h"

#include <CineCommand.h>
#include <OptionValues.h>

#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace vlmip_python {

namespace py = pybind11;

namespace {

// The output option of vlmip cine a path names by its ending, in the "--option=value" form, so
// that a path starting with dashes stays a path.
std::string outputOption(const std::string& path)
{
    // The ending is compared in lower case, so Turn.GIF becomes --gif=Turn.GIF with the path
    // itself unchanged. The lambda takes unsigned char because tolower is undefined for negative
    // char values, which bytes beyond ASCII can be.
    std::string suffix = std::filesystem::path(path).extension().string();
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return std::tolower(c); });
    if (suffix == ".gif") return "--gif=" + path;
    if (suffix == ".mp4" || suffix == ".webm") return "--video=" + path;
    if (suffix == ".dcm") return "--dicom=" + path;
    if (suffix == ".png") return "--sheet=" + path;
    // The error_code overload answers false where the other would throw, so a path that cannot be
    // examined falls through to the ValueError below. A name without an ending counts as a frames
    // folder even before it exists; one like run.01 does so only if it is already a directory.
    std::error_code error;
    if (suffix.empty() || std::filesystem::is_directory(path, error)) return "--frames=" + path;
    throw py::value_error("cine: " + path +
                          ": expected a .gif, .mp4, .webm, .dcm or .png (contact sheet) file, or a folder for frames");
}

// Reads the angles in the order given, repeats included, and fails on the first one that is not a
// whole number in range. A float such as 45.0 passes, while 45.5 does not.
std::vector<int> anglesOf(const py::iterable& angles)
{
    std::vector<int> whole;
    for (const py::handle& a : angles) {
        double angle = 0.0;
        try {
            angle = a.cast<double>();
        } catch (const py::cast_error&) {
            throw py::value_error("angles: expected whole numbers of degrees, got " + std::string(py::repr(a)));
        }
        // Written as a negated <= so that NaN, which fails every comparison, is refused as well.
        // The range test also comes before the cast to int below, which is undefined for a double
        // that int cannot hold.
        if (!(std::fabs(angle) <= vlmip::AngleRange::kLargestMagnitude) || angle != std::floor(angle)) {
            throw py::value_error("angles: expected whole numbers of degrees within +-" +
                                  std::to_string(vlmip::AngleRange::kLargestMagnitude) + ", got " +
                                  std::string(py::repr(a)));
        }
        whole.push_back(static_cast<int>(angle));
    }
    if (whole.empty()) throw py::value_error("angles: a cine needs at least one angle");
    return whole;
}

// The output request as vlmip cine reads it from its options, so that every default and limit is
// the tool's.
vlmip::CineOutputRequest requestOf(const std::string& path, bool annotations, const std::string& colourMap,
                                   bool invert, const py::object& delay, const py::object& fps,
                                   const py::object& quality, const py::object& sheetCount,
                                   const py::object& sheetTile, unsigned int frameWidth,
                                   const GxProjectionSettings& settings)
{
    // Options equal to the function's defaults are left out of the list, so a plain call parses as
    // if only the output option had been typed.
    std::vector<std::string> options{outputOption(path)};
    if (colourMap != "grey") options.push_back("--colour-map=" + colourMap);
    if (!annotations) options.push_back("--no-annotations");
    if (invert) options.push_back("--invert");
    // None adds no option, which leaves the choice to the parser; other values go in as Python
    // prints them, so fps=12.5 becomes --fps=12.5 and is judged by the same rules as typed text.
    const auto add = [&](const char* option, const py::object& value) {
        if (!value.is_none()) options.push_back(std::string(option) + "=" + std::string(py::str(value)));
    };
    add("--delay", delay);
    add("--fps", fps);
    add("--quality", quality);
    add("--sheet-count", sheetCount);
    add("--sheet-tile", sheetTile);
    const vlmip::CommandSpec cine = vlmip::makeCineCommand();
    const vlmip::ParsedArguments parsed = vlmip::CommandLine("vlmip", "", "").parse(cine, options);
    // The projection settings come from the view rather than from options, since the parsed list
    // holds output options only.
    vlmip::ProjectionOptions projection;
    projection.settings = settings;
    vlmip::CineOutputRequest request = vlmip::CineOutputRequest::from(parsed, frameWidth, projection);
    request.checkTargets();
    return request;
}

// Splits the tool's output at newlines and drops empty lines, so a trailing newline or a blank
// separator gives no empty string in the Python list.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Gathers everything that needs Python objects first (path, angles, options), then lets writeCine
// draw through the view's GxStudyView. The view is entered twice: once to copy its projection
// settings for the request, once for the writing itself.
std::vector<std::string> cine(View& view, const py::object& path, const py::iterable& angles, bool annotations,
                              const std::string& colourMap, bool invert, const py::object& delay,
                              const py::object& fps, const py::object& quality, const py::object& sheetCount,
                              const py::object& sheetTile)
{
    // os.fspath accepts str, bytes and path objects and raises TypeError for anything else;
    // os.fsdecode then turns bytes into str, so that the cast to std::string gets text.
    const std::string target =
        py::module_::import("os").attr("fsdecode")(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
    const std::vector<int> series = anglesOf(angles);
    const GxProjectionSettings settings =
        withView(view, [](GxStudyView& studyView) { return studyView.GetProjectionSettings(); });
    const vlmip::CineOutputRequest request = requestOf(target, annotations, colourMap, invert, delay, fps, quality,
                                                       sheetCount, sheetTile, static_cast<unsigned int>(view.width),
                                                       settings);

    // The outputs read the study's modality and DICOM identity, not its voxels.
    com::velorn::volumeio::LoadedVolume source;
    source.info = view.study.info;
    // A new volume object carries the modality alone, so the study's own volume is neither copied
    // nor handed over to the LoadedVolume.
    source.volume = std::make_unique<com::velorn::imaging::GxMedicalVolumeEx<unsigned short>>();
    source.volume->setModality(view.study.volume->getModality());

    // Two streams keep progress messages apart from the result: only out is returned, and the text
    // in progress is dropped with the stream.
    std::ostringstream out, progress;
    withView(view, [&](GxStudyView& studyView) {
        // Left empty for an automatic window, which tells writeCine that no window is fixed;
        // otherwise the view's current width and level are passed on, with an empty third field.
        std::optional<vlmip::DisplayWindow> fixed;
        if (!studyView.IsWindowAutomatic()) {
            const GxDisplayWindow w = studyView.GetWindow();
            fixed = vlmip::DisplayWindow{w.width, w.level, ""};
        }
        vlmip::CineTimings timings;
        vlmip::CommandContext context{out, progress, "vlmip"};
        vlmip::writeCine(studyView, series, request, fixed, source, timings, context);
        return 0;
    });
    return linesOf(out.str());
}

} // namespace

void registerCine(py::module_& module)
{
    // The default is a range object built once at import: 72 angles, 0 to 355. A range can be
    // iterated afresh by each call, which a generator could not.
    module.def("cine", &cine, py::arg("view"), py::arg("path"), py::kw_only(),
               py::arg("angles") = py::module_::import("builtins").attr("range")(0, 360, 5),
               py::arg("annotations") = true, py::arg("colour_map") = "grey", py::arg("invert") = false,
               py::arg("delay") = py::none(), py::arg("fps") = py::none(), py::arg("quality") = py::none(),
               py::arg("sheet_count") = py::none(), py::arg("sheet_tile") = py::none(),
               R"(cine(view, path, *, angles=range(0, 360, 5), annotations=True, colour_map="grey", invert=False, delay=None, fps=None, quality=None, sheet_count=None, sheet_tile=None) -> list[str]

Writes the frames of view at angles (whole degrees, in order) as vlmip cine writes them, the
output chosen by the path: .gif (looping animation, delay hundredths of a second a frame, default
6), .mp4 (H.264) or .webm (VP9) video at fps frames a second (default the GIF's rate) and quality
(constant quality, lower is better), .dcm (one multi-frame Secondary Capture object, in the
study's patient and study when it was read from DICOM), .png (a contact sheet of sheet_count
angles spread over the series, tiles sheet_tile pixels wide), or a folder of frame-000.png, ...
(made when missing). The projections of every angle are made together first and the encoders
work while the frames are made. annotations: the orientation letters, scale bar and angle;
colour_map: "grey" or "hot"; invert: dark on light (neither for a view in mode="depth", whose
frames are RGB coloured by depth with a colour bar among the annotations). The frames are drawn through the view's window
(measured over the turn when it is automatic, as the tool measures it). Returns the tool's "wrote
..." lines.

Raises ValueError for an output name or option the tool refuses, or angles that are not whole
numbers; OSError when an output cannot be written.)");
}

} // namespace vlmip_python
