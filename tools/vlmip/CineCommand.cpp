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
    std::optional<std::uint64_t> volume;
    ViewOptions view;
    ProjectionOptions projection;
    std::vector<int> angles;
    CineOutputRequest outputs;
    std::optional<DisplayWindow> fixedWindow; // none: auto
    DisplayWindow::Source windowFrom = DisplayWindow::Source::SeriesWhereItSuits;
    bool timings = false;
};

CineRequest readRequest(const ParsedArguments& arguments)
{
    CineRequest r;
    if (!arguments.getPositionals().empty()) r.input = arguments.getPositionals()[0];
    r.modality = modalityOf(arguments);
    r.series = seriesOf(arguments);
    r.volume = volumeOf(arguments);
    r.view = ViewOptions::from(arguments);
    r.projection = ProjectionOptions::from(arguments);
    AngleRange range;
    if (arguments.has("--angles")) range = AngleRange::parse("--angles", arguments.get("--angles"));
    r.angles = range.angles();
    r.outputs = CineOutputRequest::from(arguments, r.view.viewport.width);
    r.outputs.projectionName = r.projection.modeName();

    r.fixedWindow = DisplayWindow::fromOptions(arguments);
    r.windowFrom = DisplayWindow::sourceFromOptions(arguments);
    r.timings = arguments.has("--timings");
    return r;
}

std::string sizeText(unsigned int w, unsigned int h) { return std::to_string(w) + " x " + std::to_string(h); }

// Frames are fitted together, one frame a worker (GxStudyView::Render of many angles), and then
// taken through the window, the annotations and the palette together, one frame a worker, a
// batch at a time. While one batch is made the encoders take the one before it (BatchPipeline).
constexpr std::size_t kFramesPerBatchPerProcessor = 2;
constexpr std::size_t kLargestBatch = 64;

com::velorn::volumeio::LoadedVolume readInput(const CineRequest& request, const ParsedArguments& arguments,
                                              CommandContext& context, CineTimings& timings)
{
    const Clock::time_point t = Clock::now();
    com::velorn::volumeio::LoadedVolume loaded =
        readInputOrPhantom(request.input, request.modality, context, request.series, request.volume);
    timings.input = CineTimings::since(t);
    const auto& volume = *loaded.volume;
    if (request.fixedWindow && arguments.has("--preset") && volume.getModality().getCode() != "CT") {
        context.err << context.program << ": note: the presets are in Hounsfield units, but "
                    << (request.input.empty() ? "the built-in phantom" : request.input) << " is not CT (modality "
                    << volume.getModality().getCode() << "); --window and --level set a window in its own units\n";
    }
    return loaded;
}

// The projections of every frame's angle, made together before the first frame.
void projectFrames(GxStudyView& view, const std::vector<double>& angles, CineTimings& timings)
{
    const Clock::time_point t = Clock::now();
    timings.projections += static_cast<std::size_t>(view.ProjectAngles(angles));
    timings.projection += CineTimings::since(t);
}

// Makes the frames batch by batch beside the encoders, which take each batch in turn.
void makeFrames(const CineOutputRequest& request, const std::vector<int>& seriesAngles,
                const std::vector<double>& angles, GxStudyView& view, const DisplayWindow& window,
                CineOutputs& outputs, CineTimings& timings, CommandContext& context)
{
    const std::vector<std::size_t>& toRender = outputs.framesToRender();
    const auto width = static_cast<unsigned int>(view.GetViewportWidth());
    const auto height = static_cast<unsigned int>(view.GetViewportHeight());
    const std::size_t pixelCount = std::size_t(width) * height;
    const ColourMap& colours = request.colours;
    const std::size_t batchSize = std::min<std::size_t>(
        {kLargestBatch, kFramesPerBatchPerProcessor * std::max(1u, com::velorn::getNumberOfProcessors()),
         outputs.framesPerBatch()});
    std::vector<FrameCanvas> canvases(std::min(batchSize, toRender.size()), FrameCanvas(width, height));
    std::vector<std::vector<CineFrame>> batches(BatchPipeline::kSlots);

    ProgressBar progress(context.err, ProgressBar::isTerminal(context.err), context.program, "cine", toRender.size());
    const auto make = [&](unsigned int slot, std::size_t b) {
        const std::size_t first = b * batchSize;
        const std::size_t count = std::min(batchSize, toRender.size() - first);
        std::vector<CineFrame>& batch = batches[slot];
        batch.resize(count);
        Clock::time_point t = Clock::now();
        const std::vector<double> batchAngles(angles.begin() + static_cast<std::ptrdiff_t>(first),
                                              angles.begin() + static_cast<std::ptrdiff_t>(first + count));
        std::vector<std::unique_ptr<GxRenderedImage>> pictures = view.Render(batchAngles);
        timings.fit += CineTimings::since(t);
        timings.fits += count;
        for (std::size_t i = 0; i < count; ++i) {
            CineFrame& frame = batch[i];
            frame.index = toRender[first + i];
            frame.angle = seriesAngles[frame.index];
            if (request.annotations) frame.marks = FrameMarks::measure(view, *pictures[i], frame.angle);
        }

        t = Clock::now();
        com::velorn::parallelFor(static_cast<unsigned int>(count), [&](unsigned int i) {
            CineFrame& frame = batch[i];
            canvases[i].draw(*pictures[i], window);
            frame.levels = canvases[i].getPixels();
            frame.annotated.clear();
            frame.shown.clear();
            if (request.annotations) {
                frame.annotated = frame.levels;
                FrameAnnotation::draw(frame.annotated.data(), width, height, frame.marks);
            }
            if (!colours.isIdentity()) {
                frame.shown.resize(pixelCount * colours.getChannels());
                colours.apply(frame.indices(), pixelCount, frame.shown.data());
            }
            pictures[i].reset();
        });
        timings.colour += CineTimings::since(t);
        timings.frames += count;
    };
    const auto take = [&](unsigned int slot, std::size_t) { outputs.add(batches[slot]); };
    const auto made = [&](unsigned int slot, std::size_t b) {
        for (std::size_t i = 0; i < batches[slot].size(); ++i) {
            progress.step(b * batchSize + i + 1, "angle " + std::to_string(batches[slot][i].angle));
        }
    };
    const Clock::time_point t = Clock::now();
    BatchPipeline::run((toRender.size() + batchSize - 1) / batchSize, make, take, made);
    timings.sideBySide = CineTimings::since(t);
    progress.finish();
}

void finishOutputs(const CineOutputRequest& request, CineOutputs& outputs, CineTimings& timings, CommandContext& context)
{
    const Clock::time_point t = Clock::now();
    const std::vector<std::string> removed = outputs.finish();
    timings.finishing = CineTimings::since(t);
    if (!removed.empty()) {
        context.err << context.program << ": note: removed " << removed.size() << " frame"
                    << (removed.size() == 1 ? "" : "s") << " of an earlier series from " << request.framesFolder
                    << " (" << removed.front() << (removed.size() > 1 ? " to " + removed.back() : "")
                    << "), which the new series does not overwrite\n";
    }
}

void report(const CineRequest& request, const DisplayWindow& window,
            const com::velorn::imaging::MedicalVolume<unsigned short>& volume, CineTimings& timings,
            const Clock::time_point start, CommandContext& context)
{
    if (!request.projection.isPlainMip()) context.out << "projection: " << request.projection.describe() << "\n";
    context.out << "window: " << window.description << "\n";
    timings.total = CineTimings::since(start);
    if (!request.timings) return;
    const auto d = volume.getDimensions();
    const unsigned int processors = com::velorn::getNumberOfProcessors();
    timings.print(context.out, std::to_string(timings.frames) + " frames of " +
                                   sizeText(request.view.viewport.width, request.view.viewport.height) + " from " +
                                   std::to_string(d.x()) + " x " + std::to_string(d.y()) + " x " +
                                   std::to_string(d.z()) + " voxels on " + std::to_string(processors) +
                                   (processors == 1 ? " processor" : " processors"));
}

// The cine of loaded as request asks, from the set-up of the view to the report.
int makeCine(const CineRequest& request, const com::velorn::volumeio::LoadedVolume& loaded, CineTimings& timings,
             Clock::time_point start, CommandContext& context)
{
    // Set up before any output exists: a crop box that holds no voxel stops the run here.
    FrameRenderer renderer(*loaded.volume, request.view, request.projection);
    for (const std::string& note : renderer.getNotes()) context.err << context.program << ": note: " << note << "\n";
    const std::optional<DisplayWindow> fixedWindow =
        DisplayWindow::prepare(request.fixedWindow, request.windowFrom, loaded.info,
                               request.input.empty() ? "the built-in phantom" : request.input, renderer.getView());
    const DisplayWindow window =
        writeCine(renderer.getView(), request.angles, request.outputs, fixedWindow, loaded, timings, context);
    report(request, window, *loaded.volume, timings, start, context);
    return 0;
}

int runCine(const ParsedArguments& arguments, CommandContext& context)
{
    const Clock::time_point start = Clock::now();
    const CineRequest request = readRequest(arguments);
    request.outputs.checkTargets();
    CineTimings timings;
    const com::velorn::volumeio::LoadedVolume loaded = readInput(request, arguments, context, timings);
    return makeCine(request, loaded, timings, start, context);
}

} // namespace

int runCineOf(const com::velorn::volumeio::LoadedVolume& loaded, const ParsedArguments& arguments,
              CommandContext& context)
{
    const Clock::time_point start = Clock::now();
    const CineRequest request = readRequest(arguments);
    request.outputs.checkTargets();
    CineTimings timings;
    return makeCine(request, loaded, timings, start, context);
}

DisplayWindow writeCine(GxStudyView& view, const std::vector<int>& angles, const CineOutputRequest& request,
                        const std::optional<DisplayWindow>& fixedWindow,
                        const com::velorn::volumeio::LoadedVolume& source, CineTimings& timings,
                        CommandContext& context)
{
    CineOutputs outputs(request, static_cast<unsigned int>(view.GetViewportWidth()),
                        static_cast<unsigned int>(view.GetViewportHeight()), angles, source, timings);
    DisplayWindow window;
    if (fixedWindow) {
        window = *fixedWindow;
    } else {
        const Clock::time_point t = Clock::now();
        std::string note;
        window = DisplayWindow::automatic(view, &note);
        timings.window = CineTimings::since(t);
        if (!note.empty()) context.err << context.program << ": note: " << note << "\n";
    }
    view.SetWindow(GxDisplayWindow{window.width, window.level});

    std::vector<double> shown;
    for (const std::size_t step : outputs.framesToRender()) shown.push_back(ViewOptions::withinOneTurn(angles[step]));
    projectFrames(view, shown, timings);
    makeFrames(request, angles, shown, view, window, outputs, timings, context);
    finishOutputs(request, outputs, timings, context);
    outputs.report(context.out);
    return window;
}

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
        "default where it suits the picture), or one measured over the turn (--preset auto), on\n"
        "projections in the chosen mode, slab, crop box and sampling (--sampling linear, the default,\n"
        "interpolates each slice's rows between neighbouring voxels; nearest puts each voxel column\n"
        "into its nearest column, which shows fine stripes at oblique angles). Where the series' own\n"
        "window would draw more than half of what shows the volume white (a lung window on a full-depth\n"
        "MIP), the measured one is used, with a note; --window-from series or auto decides. Progress\n"
        "goes to standard error.";
    command.maximumPositionals = 1;
    auto& o = command.options;
    o.push_back({"--angles", "FROM:TO:STEP", "whole degrees from FROM up to, not including, TO (default 0:360:5)",
                 [](const std::string& n, const std::string& v) { AngleRange::parse(n, v); }});
    ViewOptions::addOptions(o);
    ProjectionOptions::addOptions(o);
    DisplayWindow::addOptions(o);
    CineOutputRequest::addOptions(o);
    o.push_back(modalityOption());
    o.push_back(seriesOption());
    o.push_back(volumeOption());
    o.push_back({"--timings", "", "print where the time went: input, window, projection, fit, colour mapping, encoding",
                 nullptr});
    command.run = runCine;
    return command;
}

} // namespace vlmip
