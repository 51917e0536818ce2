#include "CineCommand.h"
#include "BatchPipeline.h"
#include "CineOutputs.h"
#include "CineTimings.h"
#include "DisplayWindow.h"
#include "FrameAnnotation.h"
#include "FrameCanvas.h"
#include "FrameRenderer.h"
#include "InputVolume.h"
#include "OptionValues.h"
#include "ProgressBar.h"
#include "ProjectionOptions.h"
#include "UsageError.h"
#include "ViewOptions.h"

#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace vlmip {

namespace {

using Clock = CineTimings::Clock;

// What the options ask for, checked before any work.
struct CineRequest {
    std::string input; // empty: the phantom
    std::string modality;
    std::string series;
    ViewOptions view;
    ProjectionOptions projection;
    std::vector<int> angles;
    CineOutputRequest outputs;
    std::optional<DisplayWindow> fixedWindow; // none: auto
    bool timings = false;
};

CineRequest readRequest(const ParsedArguments& arguments)
{
    CineRequest r;
    if (!arguments.getPositionals().empty()) r.input = arguments.getPositionals()[0];
    r.modality = modalityOf(arguments);
    r.series = seriesOf(arguments);
    r.view = ViewOptions::from(arguments);
    r.projection = ProjectionOptions::from(arguments);
    AngleRange range;
    if (arguments.has("--angles")) range = AngleRange::parse("--angles", arguments.get("--angles"));
    r.angles = range.angles();
    r.outputs = CineOutputRequest::from(arguments, r.view.viewport.width);
    r.outputs.projectionName = r.projection.modeName();

    const bool window = arguments.has("--window"), level = arguments.has("--level");
    if (window != level) throw UsageError(window ? "--window needs --level L" : "--level needs --window W");
    if (window && arguments.has("--preset")) throw UsageError("give either --preset or --window and --level, not both");
    if (window) {
        DisplayWindow w;
        const std::string& widthText = arguments.get("--window");
        w.width = parseFiniteNumber("--window", widthText);
        if (!(w.width > 0.0)) throw UsageError("--window " + widthText + ": the window width must be greater than 0");
        w.level = parseFiniteNumber("--level", arguments.get("--level"));
        w.description = "W " + formatNumber(w.width) + ", L " + formatNumber(w.level);
        r.fixedWindow = w;
    } else if (arguments.has("--preset") && arguments.get("--preset") != "auto") {
        r.fixedWindow = DisplayWindow::preset("--preset", arguments.get("--preset"));
    }
    r.timings = arguments.has("--timings");
    return r;
}

std::string sizeText(unsigned int w, unsigned int h) { return std::to_string(w) + " x " + std::to_string(h); }

// Frames are fitted one after another (each fit already uses every processor) and then taken
// through the window, the annotations and the palette together, one frame per worker, a batch at
// a time. While one batch is made the encoders take the one before it (BatchPipeline).
constexpr std::size_t kFramesPerBatchPerProcessor = 2;
constexpr std::size_t kLargestBatch = 64;

int runCine(const ParsedArguments& arguments, CommandContext& context)
{
    const Clock::time_point start = Clock::now();
    const CineRequest request = readRequest(arguments);
    request.outputs.checkTargets();

    CineTimings timings;
    Clock::time_point t = Clock::now();
    const com::velorn::volumeio::LoadedVolume loaded = readInputOrPhantom(request.input, request.modality, context, request.series);
    const auto& volume = *loaded.volume;
    const std::string source = request.input.empty() ? "the built-in phantom" : request.input;
    timings.input = CineTimings::since(t);
    const bool ct = volume.getModality().getCode() == "CT";
    if (request.fixedWindow && arguments.has("--preset") && !ct) {
        context.err << context.program << ": note: the presets are in Hounsfield units, but " << source
                    << " is not CT (modality " << volume.getModality().getCode()
                    << "); --window and --level set a window in its own units\n";
    }

    // Set up before any output exists: a crop box that holds no voxel stops the run here.
    FrameRenderer renderer(volume, request.view, request.projection);
    for (const std::string& note : renderer.getNotes()) context.err << context.program << ": note: " << note << "\n";
    const unsigned int width = request.view.viewport.width, height = request.view.viewport.height;
    const std::size_t pixelCount = std::size_t(width) * height;
    CineOutputs outputs(request.outputs, width, height, request.angles, loaded, timings);
    const std::vector<std::size_t>& toRender = outputs.framesToRender();
    const ColourMap& colours = request.outputs.colours;

    // Without a window asked for (--preset auto asks to measure), the series' own, when it has one.
    const std::optional<DisplayWindow> fixedWindow =
        request.fixedWindow || arguments.has("--preset") ? request.fixedWindow : DisplayWindow::ofFile(loaded.info);
    t = Clock::now();
    const DisplayWindow window = fixedWindow ? *fixedWindow : DisplayWindow::automatic(renderer.getRenderer());
    if (!fixedWindow) timings.window = CineTimings::since(t);

    t = Clock::now();
    std::vector<int> angles;
    for (const std::size_t step : toRender) angles.push_back(request.angles[step]);
    timings.projections += static_cast<std::size_t>(renderer.projectAll(angles));
    timings.projection += CineTimings::since(t);

    const std::size_t batchSize = std::min<std::size_t>(
        {kLargestBatch, kFramesPerBatchPerProcessor * std::max(1u, com::velorn::getNumberOfProcessors()),
         outputs.framesPerBatch()});
    std::vector<FrameCanvas> canvases(std::min(batchSize, toRender.size()), FrameCanvas(width, height));
    std::vector<std::unique_ptr<GxRenderedImage>> images(canvases.size());
    std::vector<std::vector<CineFrame>> batches(BatchPipeline::kSlots);

    ProgressBar progress(context.err, ProgressBar::isTerminal(context.err), context.program, "cine", toRender.size());
    const auto make = [&](unsigned int slot, std::size_t b) {
        const std::size_t first = b * batchSize;
        const std::size_t count = std::min(batchSize, toRender.size() - first);
        std::vector<CineFrame>& batch = batches[slot];
        batch.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t step = first + i;
            CineFrame& frame = batch[i];
            frame.index = toRender[step];
            frame.angle = request.angles[frame.index];
            Clock::time_point r = Clock::now();
            bool projected = false;
            images[i] = renderer.render(frame.angle, &projected);
            (projected ? timings.projection : timings.fit) += CineTimings::since(r);
            ++(projected ? timings.projections : timings.fits);
            if (request.outputs.annotations) frame.marks = FrameMarks::measure(renderer, *images[i], frame.angle);
        }

        const Clock::time_point c = Clock::now();
        com::velorn::parallelFor(static_cast<unsigned int>(count), [&](unsigned int i) {
            CineFrame& frame = batch[i];
            canvases[i].draw(*images[i], window);
            frame.levels = canvases[i].getPixels();
            frame.annotated.clear();
            frame.shown.clear();
            if (request.outputs.annotations) {
                frame.annotated = frame.levels;
                FrameAnnotation::draw(frame.annotated.data(), width, height, frame.marks);
            }
            if (!colours.isIdentity()) {
                frame.shown.resize(pixelCount * colours.getChannels());
                colours.apply(frame.indices(), pixelCount, frame.shown.data());
            }
            images[i].reset();
        });
        timings.colour += CineTimings::since(c);
        timings.frames += count;
    };
    const auto take = [&](unsigned int slot, std::size_t) { outputs.add(batches[slot]); };
    const auto made = [&](unsigned int slot, std::size_t b) {
        for (std::size_t i = 0; i < batches[slot].size(); ++i) {
            progress.step(b * batchSize + i + 1, "angle " + std::to_string(batches[slot][i].angle));
        }
    };
    t = Clock::now();
    BatchPipeline::run((toRender.size() + batchSize - 1) / batchSize, make, take, made);
    timings.sideBySide = CineTimings::since(t);
    progress.finish();

    t = Clock::now();
    const std::vector<std::string> removed = outputs.finish();
    timings.finishing = CineTimings::since(t);
    if (!removed.empty()) {
        context.err << context.program << ": note: removed " << removed.size() << " frame"
                    << (removed.size() == 1 ? "" : "s") << " of an earlier series from " << request.outputs.framesFolder
                    << " (" << removed.front() << (removed.size() > 1 ? " to " + removed.back() : "")
                    << "), which the new series does not overwrite\n";
    }
    outputs.report(context.out);
    if (!request.projection.isPlainMip()) context.out << "projection: " << request.projection.describe() << "\n";
    context.out << "window: " << window.description << "\n";

    timings.total = CineTimings::since(start);
    if (request.timings) {
        const auto d = volume.getDimensions();
        timings.print(context.out, std::to_string(timings.frames) + " frames of " + sizeText(width, height) + " from " +
                                       std::to_string(d.x()) + " x " + std::to_string(d.y()) + " x " +
                                       std::to_string(d.z()) + " voxels on " +
                                       std::to_string(com::velorn::getNumberOfProcessors()) +
                                       (com::velorn::getNumberOfProcessors() == 1 ? " processor" : " processors"));
    }
    return 0;
}

} // namespace

CommandSpec makeCineCommand()
{
    CommandSpec command;
    command.name = "cine";
    command.arguments = "[INPUT]";
    command.summary = "render a rotating MIP series: animated GIF, video, DICOM, contact sheet, PNG frames";
    command.description =
        "Renders projections of INPUT (a NIfTI file, DICOM file or folder; without INPUT the built-in\n"
        "CT angiography phantom) as the volume turns about the patient's head-foot axis (or the --axis\n"
        "given), whatever order its file stores the slices in, one frame per angle, fitted so that the\n"
        "whole turn stays in the frame, and writes them as a looping animated GIF, an MP4 or WebM\n"
        "video, one multi-frame DICOM object (in the input's study when that is DICOM), a contact sheet\n"
        "of some of the angles with each angle written under its tile, and PNG frames. At least one\n"
        "output is needed. Each pixel shows the brightest voxel along its ray (--mode mip, the default),\n"
        "the darkest (minip) or their mean (aip), of the voxels within --slab and the crop box (--crop\n"
        "in the file's voxel indices, --crop-mm in patient millimetres). Each frame carries the\n"
        "patient-orientation letters at its edges, a scale bar and its angle, unless --no-annotations.\n"
        "Angles are whole degrees; 180 to 359 show the mirror images of 0 to 179, made from the same\n"
        "projections (with a slab off the axis, --slab-offset, they get projections of their own). The\n"
        "projections of every angle are made together before the first frame, and the encoders work\n"
        "while the frames are made. Values are shown through a window: one of the CT presets, one given\n"
        "with --window and --level, the one a DICOM series gives (its Window Width and Center, the\n"
        "default when it has one), or one measured over the turn (--preset auto), on projections in the\n"
        "chosen mode, slab and crop box. Progress goes to standard error.";
    command.maximumPositionals = 1;
    auto& o = command.options;
    o.push_back({"--angles", "FROM:TO:STEP", "whole degrees from FROM up to, not including, TO (default 0:360:5)",
                 [](const std::string& n, const std::string& v) { AngleRange::parse(n, v); }});
    ViewOptions::addOptions(o);
    ProjectionOptions::addOptions(o);
    o.push_back({"--preset", "NAME",
                 "window preset: " + DisplayWindow::presetNames() +
                     " (default: a DICOM series' own window, else auto: measured over projections of the turn, "
                     "where they show the volume)",
                 [](const std::string& n, const std::string& v) {
                     if (v != "auto") DisplayWindow::preset(n, v);
                 }});
    o.push_back({"--window", "W", "window width in the volume's units (with --level)",
                 [](const std::string& n, const std::string& v) { parseFiniteNumber(n, v); }});
    o.push_back({"--level", "L", "window centre in the volume's units (with --window)",
                 [](const std::string& n, const std::string& v) { parseFiniteNumber(n, v); }});
    CineOutputRequest::addOptions(o);
    o.push_back(modalityOption());
    o.push_back(seriesOption());
    o.push_back({"--timings", "", "print where the time went: input, window, projection, fit, colour mapping, encoding",
                 nullptr});
    command.run = runCine;
    return command;
}

} // namespace vlmip
