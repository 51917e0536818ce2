/*
 * Answers which voxel a given pixel of a rendered frame comes from, as text or as one JSON object.
 * The command runs in a fixed order: the request is parsed and checked, the volume is loaded, a
 * FrameRenderer sets up the view, and the printer renders the frame and asks the same view for the
 * pick. The rendered pixel and the picked voxel are looked up separately and reported side by
 * side. Results go to the output stream and notes to the error stream, so JSON output stays
 * parseable.
 */
#include "PickCommand.h"
#include "FrameRenderer.h"
#include "InputVolume.h"
#include "JsonText.h"
#include "OptionValues.h"
#include "ProjectionOptions.h"
#include "UsageError.h"
#include "ViewOptions.h"

#include <GxStudyView.h>

#include <cmath>
#include <limits>

namespace vlmip {

namespace {

// Which voxel of the ray the library picks in each mode (GxRendererProjection2D).
std::string pickedVoxelText(const ProjectionOptions& projection)
{
    // The plain maximum leaves the switch for the shared return at the end, which also gives a
    // value outside the listed modes a text.
    switch (projection.settings.mode) {
    case GxProjectionMode::minimum:
        return "the darkest along the ray";
    case GxProjectionMode::average:
        return projection.settings.hasSlab() ? "where the ray crosses the slab's centre plane"
                                              : "where the ray crosses the plane through the spin axis";
    case GxProjectionMode::LocalMaximum:
        return "the first local maximum above the threshold, front to back";
    case GxProjectionMode::Mida:
    case GxProjectionMode::DepthOfMaximum:
        return "the brightest along the ray, the nearest of equal values";
    case GxProjectionMode::maximum:
        break;
    }
    return "the brightest along the ray";
}

// Average mode has its own wording because its pick is a position on a plane, not a search along
// the ray. The index (-1, -1, -1) in both texts matches what the JSON form prints for a miss.
std::string missText(const ProjectionOptions& projection)
{
    if (projection.settings.mode == GxProjectionMode::average) {
        return "none: the ray through this point crosses the centre plane at no voxel that counts (index -1, -1, -1)";
    }
    return "none: the ray through this point meets no voxel of the volume" +
           std::string(projection.isPlainMip() ? "" : " that counts") + " (index -1, -1, -1)";
}

// Parsing comes before loading, so a bad option costs no read of a large volume. An error in the
// later steps leaves as an exception; the return value is 0 on the one path that ends normally.
int runPick(const ParsedArguments& arguments, CommandContext& context)
{
    const PickRequest request = PickRequest::from(arguments);
    const auto loaded =
        readInputOrPhantom(request.input, modalityOf(arguments), context, seriesOf(arguments), volumeOf(arguments));
    FrameRenderer renderer(*loaded.volume, request.view, request.projection);
    for (const std::string& note : renderer.getNotes()) context.err << context.program << ": note: " << note << "\n";
    printPick(request, renderer.getView(), arguments.has("--json"), context.out);
    return 0;
}

} // namespace

// The view options have to be read before the point is checked, because the bounds come from the
// viewport they hold. An absent input becomes an empty string, which stands for the phantom from
// here on.
PickRequest PickRequest::from(const ParsedArguments& arguments)
{
    PickRequest r;
    r.input = arguments.getPositionals().empty() ? std::string() : arguments.getPositionals()[0];
    r.view = ViewOptions::from(arguments);
    r.projection = ProjectionOptions::from(arguments);
    r.angle = static_cast<int>(parseWholeNumber("--angle", arguments.get("--angle"), -AngleRange::kLargestMagnitude,
                                                AngleRange::kLargestMagnitude));
    const std::string& atText = arguments.get("--at");
    r.at = PanOffset::parse("--at", atText);
    const ViewportSize& v = r.view.viewport;
    // Valid points run from the centre of the first pixel to the centre of the last. In a 512
    // pixel wide viewport x = 510.7 passes and is later rounded to column 511, while 511.2 is
    // refused. Subtracting 1.0 makes the comparison one of doubles.
    if (r.at.x < 0.0 || r.at.y < 0.0 || r.at.x > v.width - 1.0 || r.at.y > v.height - 1.0) {
        throw UsageError("--at " + atText + ": the point lies outside the " + std::to_string(v.width) + " x " +
                         std::to_string(v.height) + " viewport (x 0 to " + std::to_string(v.width - 1) + ", y 0 to " +
                         std::to_string(v.height - 1) + ")");
    }
    return r;
}

// The study must already carry the request's view and projection options, since only the angle and
// the point are passed to it here. All values are gathered first, then written in one of the two
// forms, so both report the same numbers.
void printPick(const PickRequest& request, GxStudyView& study, bool json, std::ostream& out)
{
    const ViewOptions& view = request.view;
    const ProjectionOptions& projection = request.projection;
    const int angle = request.angle;
    const PanOffset& at = request.at;
    const std::string& input = request.input;
    const auto& volume = study.GetSource();
    // The angle is reduced to one turn for the library, while both reports print it as the user
    // gave it.
    const std::unique_ptr<GxRenderedImage> image = study.Render(ViewOptions::withinOneTurn(angle));
    // Pixel centres lie at whole screen coordinates.
    const long long column = static_cast<long long>(std::floor(at.x + 0.5)) - image->screenX;
    // The rendered image has its own place on the screen, so its offset is taken off after
    // rounding. With y = 100.5 the rounding gives 101, and an image that starts at screenY 40 is
    // read at row 61.
    const long long row = static_cast<long long>(std::floor(at.y + 0.5)) - image->screenY;
    // A point within the viewport can still lie beside the rendered image. The signed type keeps
    // positions left of or above it negative, so this test catches them before the data is
    // indexed.
    const bool pixelShown = column >= 0 && row >= 0 && column < image->getWidth() && row < image->getHeight();
    // The 0.0 is only a filler: both output forms test pixelShown before they print the value.
    const double pixelValue = pixelShown ? image->getData()[row * image->getWidth() + column] : 0.0;
    // In the depth mode, the depth of the pixel's maximum, placed as the picture, and the depth
    // it is coloured over; not a number where the ray meets nothing that counts.
    double depth = std::numeric_limits<double>::quiet_NaN(), extent = depth;
    if (projection.isDepthColoured()) {
        const std::unique_ptr<GxRenderedImage> depths = study.RenderDepth(ViewOptions::withinOneTurn(angle));
        if (pixelShown) depth = depths->getData()[row * depths->getWidth() + column];
        // Fetched even when the pixel is outside the image, because both forms print the extent
        // whenever the mode is depth coloured.
        extent = study.DepthExtent(ViewOptions::withinOneTurn(angle));
    }
    // The voxel of the input that the frame shows there, as the mode picks it: the brightest,
    // the darkest, or the voxel on the centre plane.
    const GxVoxelPick pick = study.Pick(ViewOptions::withinOneTurn(angle), at.x, at.y);

    // The suffix serves the text form only; the JSON form gives bare numbers and names the
    // modality instead.
    const std::string unit = volume.getModality().getCode() == "CT" ? " HU" : "";
    if (json) {
        out << "{\"input\": " << (input.empty() ? std::string("null") : jsonString(input)) << ", \"angle\": " << angle << ", \"at\": [" << jsonNumber(at.x)
            << ", " << jsonNumber(at.y) << "], \"viewport\": [" << view.viewport.width << ", " << view.viewport.height
            << "], \"mode\": " << jsonString(ProjectionOptions::optionName(projection.settings.mode))
            << ", \"hit\": " << (pick.hit ? "true" : "false");
        // A miss still has an index, but the stored, value and patient keys are left out, so a
        // reader of the JSON has to look at "hit" before using them.
        if (pick.hit) {
            out << ", \"index\": [" << pick.index.x() << ", " << pick.index.y() << ", " << pick.index.z()
                << "], \"stored\": " << pick.storedValue << ", \"value\": " << jsonNumber(pick.value)
                << ", \"patient\": " << jsonArray(pick.patientPosition);
        } else {
            out << ", \"index\": [-1, -1, -1]";
        }
        // This depends on the rounded pixel and not on the hit, as the pick above took the
        // unrounded point.
        out << ", \"pixel\": " << (pixelShown ? jsonNumber(pixelValue) : "null");
        if (projection.isDepthColoured()) {
            // JSON has no way to write a number that is not finite, so a missing depth becomes
            // null.
            out << ", \"depth\": " << (std::isfinite(depth) ? jsonNumber(depth) : "null")
                << ", \"depth_extent\": " << jsonNumber(extent);
        }
        out
            << ", \"modality\": " << jsonString(volume.getModality().getCode()) << "}\n";
        return;
    }
    out << "screen point: (" << formatNumber(at.x) << ", " << formatNumber(at.y) << ") of a "
        << view.viewport.width << " x " << view.viewport.height << " frame at " << angle << " degrees\n";
    if (!pick.hit) {
        out << "voxel:        " << missText(projection) << "\n";
    } else {
        out << "voxel:        (" << pick.index.x() << ", " << pick.index.y() << ", " << pick.index.z()
            << "), " << pickedVoxelText(projection) << "\n";
        out << "stored value: " << pick.storedValue << "\n";
        out << "value:        " << formatNumber(pick.value) << unit << "\n";
        out << "patient:      " << formatVector(pick.patientPosition) << " mm (LPS)\n";
    }
    out << "pixel:        ";
    if (pixelShown) {
        out << formatNumber(pixelValue) << unit << " (the rendered " << projection.modeName() << " there)\n";
    } else {
        out << "outside the rendered image\n";
    }
    if (projection.isDepthColoured()) {
        out << "depth:        ";
        // Depth stays not a number when the pixel is outside the image, so this test covers that
        // case as well as a ray that meets nothing.
        if (std::isfinite(depth)) {
            out << formatNumber(depth) << " mm from the front face, of " << formatNumber(extent) << " mm\n";
        } else {
            out << "none, of " << formatNumber(extent) << " mm\n";
        }
    }
}

// The checks given with the options parse the text and drop the result; PickRequest::from parses
// it again to keep the value. The bounds for the angle are written in both places and have to stay
// the same.
CommandSpec makePickCommand()
{
    CommandSpec command;
    command.name = "pick";
    command.arguments = "[INPUT]";
    command.summary = "the voxel a pixel of a cine frame shows: index, values, patient position";
    command.description =
        "Renders INPUT (without it, the built-in phantom) at --angle as 'cine' would with the same\n"
        "--axis, --size, --zoom, --pan, --flip, --mode, --mida-gamma, --lmip-threshold, --slab,\n"
        "--slab-offset, --sampling and --crop\n"
        "or --crop-mm, and finds the voxel that the frame's pixel --at X,Y shows, as the library picks\n"
        "it for the mode: the brightest voxel along its ray that counts (mip), the darkest (minip),\n"
        "the one where the ray crosses the slab's centre plane (aip; without a slab the plane through\n"
        "the spin axis), the first local maximum above the threshold front to back (lmip), or the\n"
        "brightest, the nearest of equal values (mida, depth; depth also prints its depth in\n"
        "millimetres from the volume's front face). Prints its index in INPUT as the file stores it, its stored and rescaled value and its\n"
        "position in patient coordinates (DICOM LPS, through the volume's index-to-patient matrix),\n"
        "and the rendered value at the pixel; when there is no such voxel it says so. X runs right and\n"
        "Y down from the frame's top left pixel (0,0).";
    command.maximumPositionals = 1;
    auto& o = command.options;
    // PickRequest::from reads this option and the next without asking has() first, so it relies on
    // both being marked with the final true.
    o.push_back({"--angle", "A", "the angle in whole degrees",
                 [](const std::string& n, const std::string& v) {
                     parseWholeNumber(n, v, -AngleRange::kLargestMagnitude, AngleRange::kLargestMagnitude);
                 },
                 true});
    o.push_back({"--at", "X,Y", "the frame pixel, from the top left (0,0)",
                 [](const std::string& n, const std::string& v) { PanOffset::parse(n, v); }, true});
    ViewOptions::addOptions(o);
    ProjectionOptions::addOptions(o);
    o.push_back({"--json", "", "print one JSON object instead of text", nullptr});
    o.push_back(modalityOption());
    o.push_back(seriesOption());
    o.push_back(volumeOption());
    command.run = runPick;
    command.printsResult = true;
    return command;
}

} // namespace vlmip
