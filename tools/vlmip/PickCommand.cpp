#include "PickCommand.h"
#include "FrameRenderer.h"
#include "InputVolume.h"
#include "OptionValues.h"
#include "ProjectionOptions.h"
#include "UsageError.h"
#include "ViewOptions.h"

#include <GxStudyView.h>

#include <charconv>
#include <cmath>

namespace vlmip {

namespace {

// The shortest decimal text that reads back as the same double, for --json.
std::string jsonNumber(double value)
{
    if (value == 0.0) value = 0.0; // no "-0"
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string jsonString(const std::string& text)
{
    std::string quoted = "\"";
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

// Which voxel of the ray the library picks in each mode (GxRendererProjection2D).
std::string pickedVoxelText(const ProjectionOptions& projection)
{
    switch (projection.settings.mode) {
    case GxProjectionMode::minimum:
        return "the darkest along the ray";
    case GxProjectionMode::average:
        return projection.settings.hasSlab() ? "where the ray crosses the slab's centre plane"
                                              : "where the ray crosses the plane through the spin axis";
    case GxProjectionMode::maximum:
        break;
    }
    return "the brightest along the ray";
}

std::string missText(const ProjectionOptions& projection)
{
    if (projection.settings.mode == GxProjectionMode::average) {
        return "none: the ray through this point crosses the centre plane at no voxel that counts (index -1, -1, -1)";
    }
    return "none: the ray through this point meets no voxel of the volume" +
           std::string(projection.isPlainMip() ? "" : " that counts") + " (index -1, -1, -1)";
}

int runPick(const ParsedArguments& arguments, CommandContext& context)
{
    const std::string input = arguments.getPositionals().empty() ? std::string() : arguments.getPositionals()[0];
    const std::string modality = modalityOf(arguments);
    const ViewOptions view = ViewOptions::from(arguments);
    const ProjectionOptions projection = ProjectionOptions::from(arguments);
    const int angle = static_cast<int>(parseWholeNumber("--angle", arguments.get("--angle"), -AngleRange::kLargestMagnitude,
                                                        AngleRange::kLargestMagnitude));
    const std::string& atText = arguments.get("--at");
    const PanOffset at = PanOffset::parse("--at", atText);
    if (at.x < 0.0 || at.y < 0.0 || at.x > view.viewport.width - 1.0 || at.y > view.viewport.height - 1.0) {
        throw UsageError("--at " + atText + ": the point lies outside the " + std::to_string(view.viewport.width) +
                         " x " + std::to_string(view.viewport.height) + " viewport (x 0 to " +
                         std::to_string(view.viewport.width - 1) + ", y 0 to " +
                         std::to_string(view.viewport.height - 1) + ")");
    }

    const auto loaded = readInputOrPhantom(input, modality, context, seriesOf(arguments), volumeOf(arguments));
    const auto& volume = *loaded.volume;
    FrameRenderer renderer(volume, view, projection);
    for (const std::string& note : renderer.getNotes()) context.err << context.program << ": note: " << note << "\n";
    const std::unique_ptr<GxRenderedImage> image = renderer.render(angle);

    // Pixel centres lie at whole screen coordinates.
    const long long column = static_cast<long long>(std::floor(at.x + 0.5)) - image->screenX;
    const long long row = static_cast<long long>(std::floor(at.y + 0.5)) - image->screenY;
    const bool pixelShown = column >= 0 && row >= 0 && column < image->getWidth() && row < image->getHeight();
    const double pixelValue = pixelShown ? image->getData()[row * image->getWidth() + column] : 0.0;
    // The voxel of the input that the frame shows there, as the mode picks it: the brightest,
    // the darkest, or the voxel on the centre plane.
    const GxVoxelPick pick = renderer.getView().Pick(ViewOptions::withinOneTurn(angle), at.x, at.y);

    const std::string unit = volume.getModality().getCode() == "CT" ? " HU" : "";
    std::ostream& out = context.out;
    if (arguments.has("--json")) {
        out << "{\"input\": " << (input.empty() ? std::string("null") : jsonString(input)) << ", \"angle\": " << angle << ", \"at\": [" << jsonNumber(at.x)
            << ", " << jsonNumber(at.y) << "], \"viewport\": [" << view.viewport.width << ", " << view.viewport.height
            << "], \"mode\": " << jsonString(ProjectionOptions::optionName(projection.settings.mode))
            << ", \"hit\": " << (pick.hit ? "true" : "false");
        if (pick.hit) {
            out << ", \"index\": [" << pick.index.x() << ", " << pick.index.y() << ", " << pick.index.z()
                << "], \"stored\": " << pick.storedValue << ", \"value\": " << jsonNumber(pick.value)
                << ", \"patient\": " << jsonArray(pick.patientPosition);
        } else {
            out << ", \"index\": [-1, -1, -1]";
        }
        out << ", \"pixel\": " << (pixelShown ? jsonNumber(pixelValue) : "null")
            << ", \"modality\": " << jsonString(volume.getModality().getCode()) << "}\n";
        return 0;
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
    return 0;
}

} // namespace

CommandSpec makePickCommand()
{
    CommandSpec command;
    command.name = "pick";
    command.arguments = "[INPUT]";
    command.summary = "the voxel a pixel of a cine frame shows: index, values, patient position";
    command.description =
        "Renders INPUT (without it, the built-in phantom) at --angle as 'cine' would with the same\n"
        "--axis, --size, --zoom, --pan, --flip, --mode, --slab, --slab-offset, --sampling and --crop\n"
        "or --crop-mm, and finds the voxel that the frame's pixel --at X,Y shows, as the library picks\n"
        "it for the mode: the brightest voxel along its ray that counts (mip), the darkest (minip), or\n"
        "the one where the ray crosses the slab's centre plane (aip; without a slab the plane through\n"
        "the spin axis). Prints its index in INPUT as the file stores it, its stored and rescaled value and its\n"
        "position in patient coordinates (DICOM LPS, through the volume's index-to-patient matrix),\n"
        "and the rendered value at the pixel; when there is no such voxel it says so. X runs right and\n"
        "Y down from the frame's top left pixel (0,0).";
    command.maximumPositionals = 1;
    auto& o = command.options;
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
    return command;
}

} // namespace vlmip
