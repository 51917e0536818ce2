#include "CineCommand.h"
#include "BatchPipeline.h"
#include "BitmapFont.h"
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
#include "VolumesWindow.h"

#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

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
    bool overVolumes = false; // one frame per volume of a 4-D study at `angle`, instead of a turn
    int angle = 0;
    CineOutputRequest outputs;
    std::optional<DisplayWindow> fixedWindow; // none: auto
    DisplayWindow::Source windowFrom = DisplayWindow::Source::SeriesWhereItSuits;
    bool timings = false;
};

int parseAngle(const std::string& text)
{
    return static_cast<int>(parseWholeNumber("--angle", text, -AngleRange::kLargestMagnitude, AngleRange::kLargestMagnitude));
}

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
    r.overVolumes = arguments.has("--over-volumes");
    if (arguments.has("--angle") && !r.overVolumes) {
        throw UsageError("--angle only applies with --over-volumes; a turn takes --angles FROM:TO:STEP");
    }
    if (r.overVolumes) {
        if (arguments.has("--angles")) {
            throw UsageError("--over-volumes makes one frame per volume at --angle A, --angles a turn: give one of them");
        }
        if (r.volume) throw UsageError("--over-volumes shows every volume and --volume chooses one: give one of them");
        if (r.input.empty()) {
            throw UsageError("--over-volumes makes a frame of each volume of a 4-D study given as INPUT; the built-in "
                             "phantom has one volume");
        }
        if (arguments.has("--angle")) r.angle = parseAngle(arguments.get("--angle"));
    }
    r.outputs = CineOutputRequest::from(arguments, r.view.viewport.width, r.projection);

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
// Limits the memory held, whatever the number of processors: 4 processors give batches of 8
// frames, 32 or more give 64. As two batches exist at once, up to 128 finished frames are held.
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

std::size_t framesPerBatch(const CineOutputs& outputs)
{
    return std::min<std::size_t>({kLargestBatch,
                                  kFramesPerBatchPerProcessor * std::max(1u, com::velorn::getNumberOfProcessors()),
                                  outputs.framesPerBatch()});
}

// The pictures of a batch's frames, and in the depth mode their depths (GxStudyView::RenderDepth).
struct BatchPictures {
    std::vector<std::unique_ptr<GxRenderedImage>> pictures;
    std::vector<std::unique_ptr<GxRenderedImage>> depths;
};

// In the depth mode, the depths of the picture view drew at angle for frame, the depth its colours
// span and its colour bar among the marks.
void addDepth(const CineOutputRequest& request, GxStudyView& view, double angle, CineFrame& frame,
              BatchPictures& pictures)
{
    if (!request.depthColoured) return;
    pictures.depths.push_back(view.RenderDepth(angle));
    frame.depthExtent = view.DepthExtent(angle);
    if (request.annotations) frame.marks.depthExtent = frame.depthExtent;
}

// A frame of the depth mode: the picture coloured by its depths, then the annotations.
void finishDepthFrame(const CineOutputRequest& request, const DisplayWindow& window, const GxRenderedImage& picture,
                      const GxRenderedImage& depth, unsigned int width, unsigned int height, CineFrame& frame)
{
    frame.levels.clear();
    frame.annotated.clear();
    frame.shown.clear();
    frame.depthColours.resize(3 * std::size_t(width) * height);
    GxStudyView::DrawDepthFrame(picture, depth, GxDisplayWindow{window.width, window.level}, frame.depthExtent,
                                static_cast<int>(width), static_cast<int>(height), frame.depthColours.data());
    if (!request.annotations) return;
    frame.shown = frame.depthColours;
    FrameAnnotation::drawRgb(frame.shown.data(), width, height, frame.marks);
}

// Takes the pictures of a batch (their marks measured) through the window, the annotations and
// the palette (or in the depth mode the depth colours) together, one frame a worker, into its
// frames; the pictures go once drawn.
void finishFrames(const CineOutputRequest& request, const DisplayWindow& window, BatchPictures& batchPictures,
                  std::vector<FrameCanvas>& canvases, std::vector<CineFrame>& batch, CineTimings& timings)
{
    const Clock::time_point t = Clock::now();
    const ColourMap& colours = request.colours;
    std::vector<std::unique_ptr<GxRenderedImage>>& pictures = batchPictures.pictures;
    com::velorn::parallelFor(static_cast<unsigned int>(batch.size()), [&](unsigned int i) {
        CineFrame& frame = batch[i];
        FrameCanvas& canvas = canvases[i];
        if (request.depthColoured) {
            finishDepthFrame(request, window, *pictures[i], *batchPictures.depths[i], canvas.getWidth(),
                             canvas.getHeight(), frame);
            pictures[i].reset();
            batchPictures.depths[i].reset();
            return;
        }
        const std::size_t pixelCount = std::size_t(canvas.getWidth()) * canvas.getHeight();
        canvas.draw(*pictures[i], window);
        frame.levels = canvas.getPixels();
        frame.annotated.clear();
        frame.shown.clear();
        if (request.annotations) {
            frame.annotated = frame.levels;
            FrameAnnotation::draw(frame.annotated.data(), canvas.getWidth(), canvas.getHeight(), frame.marks);
        }
        if (!colours.isIdentity()) {
            frame.shown.resize(pixelCount * colours.getChannels());
            colours.apply(frame.indices(), pixelCount, frame.shown.data());
        }
        pictures[i].reset();
    });
    timings.colour += CineTimings::since(t);
    timings.frames += batch.size();
}

// Runs the batches of a cine beside the encoders, which take each batch in turn: render fills a
// batch's frames (first .. first + count - 1 of those to render) and their pictures, which are
// then finished; progress names each frame made by what (its series index).
void runBatches(const CineOutputRequest& request, const DisplayWindow& window, unsigned int width, unsigned int height,
                CineOutputs& outputs,
                const std::function<void(std::size_t first, std::vector<CineFrame>& batch, BatchPictures& pictures)>& render,
                const std::function<std::string(std::size_t index)>& what, CineTimings& timings, CommandContext& context)
{
    const std::vector<std::size_t>& toRender = outputs.framesToRender();
    const std::size_t batchSize = framesPerBatch(outputs);
    std::vector<FrameCanvas> canvases(std::min(batchSize, toRender.size()), FrameCanvas(width, height));
    std::vector<std::vector<CineFrame>> batches(BatchPipeline::kSlots);

    ProgressBar progress(context.err, ProgressBar::isTerminal(context.err), context.program, "cine", toRender.size());
    const auto make = [&](unsigned int slot, std::size_t b) {
        const std::size_t first = b * batchSize;
        std::vector<CineFrame>& batch = batches[slot];
        batch.resize(std::min(batchSize, toRender.size() - first));
        for (std::size_t i = 0; i < batch.size(); ++i) batch[i].index = toRender[first + i];
        BatchPictures pictures;
        render(first, batch, pictures);
        finishFrames(request, window, pictures, canvases, batch, timings);
    };
    const auto take = [&](unsigned int slot, std::size_t) { outputs.add(batches[slot]); };
    const auto made = [&](unsigned int slot, std::size_t b) {
        for (std::size_t i = 0; i < batches[slot].size(); ++i) progress.step(b * batchSize + i + 1, what(batches[slot][i].index));
    };
    const Clock::time_point t = Clock::now();
    BatchPipeline::run((toRender.size() + batchSize - 1) / batchSize, make, take, made);
    timings.sideBySide = CineTimings::since(t);
    progress.finish();
}

// Makes the frames of a turn batch by batch beside the encoders: the view's pictures at the
// batch's angles, fitted together.
void makeFrames(const CineOutputRequest& request, const std::vector<int>& seriesAngles,
                const std::vector<double>& angles, GxStudyView& view, const DisplayWindow& window,
                CineOutputs& outputs, CineTimings& timings, CommandContext& context)
{
    const auto render = [&](std::size_t first, std::vector<CineFrame>& batch, BatchPictures& pictures) {
        const Clock::time_point t = Clock::now();
        const std::vector<double> batchAngles(angles.begin() + static_cast<std::ptrdiff_t>(first),
                                              angles.begin() + static_cast<std::ptrdiff_t>(first + batch.size()));
        pictures.pictures = view.Render(batchAngles);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            CineFrame& frame = batch[i];
            frame.angle = seriesAngles[frame.index];
            if (request.annotations) frame.marks = FrameMarks::measure(view, *pictures.pictures[i], frame.angle);
            addDepth(request, view, batchAngles[i], frame, pictures);
        }
        timings.fit += CineTimings::since(t);
        timings.fits += batch.size();
    };
    runBatches(request, window, static_cast<unsigned int>(view.GetViewportWidth()),
               static_cast<unsigned int>(view.GetViewportHeight()), outputs, render,
               [&](std::size_t index) { return "angle " + std::to_string(seriesAngles[index]); }, timings, context);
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

// "64 x 64 x 36 voxels"
std::string voxelsText(const GxVector3D<unsigned int>& d)
{
    return std::to_string(d.x()) + " x " + std::to_string(d.y()) + " x " + std::to_string(d.z()) + " voxels";
}

// source: what the frames were made from ("64 x 64 x 36 voxels").
void report(const CineRequest& request, const DisplayWindow& window, const std::string& source, CineTimings& timings,
            const Clock::time_point start, CommandContext& context)
{
    if (!request.projection.isPlainMip()) context.out << "projection: " << request.projection.describe() << "\n";
    context.out << "window: " << window.description << "\n";
    timings.total = CineTimings::since(start);
    if (!request.timings) return;
    const unsigned int processors = com::velorn::getNumberOfProcessors();
    timings.print(context.out, std::to_string(timings.frames) + " frames of " +
                                   sizeText(request.view.viewport.width, request.view.viewport.height) + " from " +
                                   source + " on " + std::to_string(processors) +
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
    report(request, window, voxelsText(loaded.volume->getDimensions()), timings, start, context);
    return 0;
}

// The volumes of a 4-D study that a cine over its volumes reads one at a time, so that only the
// one in hand is held (a NIfTI file stays open between the reads: VolumeSequenceReader); the
// first read says what a read says (its progress line and notes), later ones only the notes not
// said before.
class StudyVolumeReader {
public:
    StudyVolumeReader(const CineRequest& request, CineTimings& timings, CommandContext& context)
        : study(request.input, studyOptions(request)), timings(timings), context(context)
    {
    }

    com::velorn::volumeio::LoadedVolume read(std::uint64_t volume)
    {
        const Clock::time_point t = Clock::now();
        com::velorn::volumeio::LoadedVolume loaded = readInputVolume(study, volume, context, InputReadSettings{first, &said});
        first = false;
        timings.input += CineTimings::since(t);
        return loaded;
    }
    // Prints the notes of a view set up for a volume, those not said before.
    void sayNotes(const std::vector<std::string>& notes)
    {
        for (const std::string& note : notes) {
            if (said.insert(note).second) context.err << context.program << ": note: " << note << "\n";
        }
    }

private:
    static com::velorn::volumeio::VolumeReadOptions studyOptions(const CineRequest& request)
    {
        com::velorn::volumeio::VolumeReadOptions options;
        options.modality = request.modality;
        options.series = request.series;
        return options;
    }

    com::velorn::volumeio::VolumeSequenceReader study;
    CineTimings& timings;
    CommandContext& context;
    std::set<std::string> said;
    bool first = true;
};

// What tells the frames of a cine over the volumes apart: the volume's number and what its file
// says of it ("t = 5 s", "trigger time 250 ms").
std::string volumeLabel(const com::velorn::volumeio::VolumeFileInfo& info, std::size_t volume)
{
    const bool labelled = volume < info.volumeLabels.size() && !info.volumeLabels[volume].empty();
    return std::to_string(volume) + (labelled ? "  " + info.volumeLabels[volume] : "");
}

// The first volume of a cine over the volumes, checked to be one of several.
com::velorn::volumeio::LoadedVolume readFirstVolume(const CineRequest& request, StudyVolumeReader& volumes)
{
    com::velorn::volumeio::LoadedVolume first = volumes.read(0);
    const std::uint64_t count = first.info.volumesInFile;
    if (count < 2) {
        throw com::velorn::RuntimeException(
            "--over-volumes: " + request.input +
                " holds one volume; it makes a frame of each volume of a 4-D study (a 4-D NIfTI file, a DICOM series "
                "taken at several times)",
            com::velorn::kIllegalArgumentException);
    }
    if (count > static_cast<std::uint64_t>(AngleRange::kMaximumAngles)) {
        throw com::velorn::RuntimeException("--over-volumes: " + request.input + " holds " + std::to_string(count) +
                                                " volumes; a cine has at most " +
                                                std::to_string(AngleRange::kMaximumAngles) + " frames",
                                            com::velorn::kIllegalArgumentException);
    }
    return first;
}

// The window of every frame of a cine over the volumes when none is fixed: measured over the
// volumes to render, read one after another (the series' own where it suits them, by the view's
// rule, unless --window-from auto or --preset auto).
DisplayWindow measureOverVolumes(const CineRequest& request, const std::vector<std::size_t>& toRender,
                                 const std::optional<DisplayWindow>& series, StudyVolumeReader& volumes,
                                 CineTimings& timings, CommandContext& context)
{
    VolumesWindow measured;
    ProgressBar progress(context.err, ProgressBar::isTerminal(context.err), context.program, "window", toRender.size());
    for (std::size_t i = 0; i < toRender.size(); ++i) {
        const com::velorn::volumeio::LoadedVolume loaded = volumes.read(toRender[i]);
        const Clock::time_point t = Clock::now();
        FrameRenderer renderer(*loaded.volume, request.view, request.projection);
        measured.add(renderer.getView());
        timings.window += CineTimings::since(t);
        progress.step(i + 1, "volume " + std::to_string(toRender[i]));
    }
    progress.finish();
    std::string note;
    const DisplayWindow window =
        measured.choose(request.windowFrom == DisplayWindow::Source::SeriesWhereItSuits ? series : std::nullopt, &note);
    if (!note.empty()) context.err << context.program << ": note: " << note << "\n";
    return window;
}

// Makes the frames of a cine over the volumes batch by batch beside the encoders: each volume
// read, set up in a view of its own and drawn at the angle, one after another. held, when it holds
// a volume, is the first one, read already.
void makeVolumeFrames(const CineRequest& request, const com::velorn::volumeio::VolumeFileInfo& info,
                      com::velorn::volumeio::LoadedVolume held, const DisplayWindow& window, CineOutputs& outputs,
                      StudyVolumeReader& volumes, CineTimings& timings, CommandContext& context)
{
    const int angle = request.angle;
    const auto render = [&](std::size_t, std::vector<CineFrame>& batch, BatchPictures& batchPictures) {
        std::vector<std::unique_ptr<GxRenderedImage>>& pictures = batchPictures.pictures;
        for (CineFrame& frame : batch) {
            com::velorn::volumeio::LoadedVolume loaded =
                frame.index == 0 && held.volume ? std::move(held) : volumes.read(frame.index);
            Clock::time_point t = Clock::now();
            FrameRenderer renderer(*loaded.volume, request.view, request.projection);
            volumes.sayNotes(renderer.getNotes());
            bool projected = false;
            pictures.push_back(renderer.render(angle, &projected));
            timings.projections += projected ? 1 : 0;
            timings.projection += CineTimings::since(t);
            frame.angle = angle;
            if (request.outputs.annotations) {
                frame.marks = FrameMarks::measure(renderer, *pictures.back(), angle);
                frame.marks.caption = std::to_string(angle) + BitmapFont::kDegreeSign + "  volume " +
                                      volumeLabel(info, frame.index);
            }
            addDepth(request.outputs, renderer.getView(), ViewOptions::withinOneTurn(angle), frame, batchPictures);
        }
    };
    runBatches(request.outputs, window, request.view.viewport.width, request.view.viewport.height, outputs, render,
               [](std::size_t index) { return "volume " + std::to_string(index); }, timings, context);
}

// The cine over the volumes of a 4-D study as request asks, from the first read to the report.
int makeVolumeCine(const CineRequest& request, CineTimings& timings, Clock::time_point start, CommandContext& context)
{
    StudyVolumeReader volumes(request, timings, context);
    com::velorn::volumeio::LoadedVolume first = readFirstVolume(request, volumes);
    const com::velorn::volumeio::VolumeFileInfo info = first.info;
    const std::string source = std::to_string(info.volumesInFile) + " volumes of " +
                               voxelsText(first.volume->getDimensions());
    std::optional<DisplayWindow> fixed;
    {
        // Set up before any output exists: a crop box that holds no voxel stops the run here.
        FrameRenderer renderer(*first.volume, request.view, request.projection);
        volumes.sayNotes(renderer.getNotes());
        fixed = DisplayWindow::prepare(request.fixedWindow, request.windowFrom, info, request.input, renderer.getView());
    }
    std::vector<std::string> labels, shortLabels;
    for (std::uint64_t v = 0; v < info.volumesInFile; ++v) {
        labels.push_back(volumeLabel(info, static_cast<std::size_t>(v)));
        shortLabels.push_back(std::to_string(v));
    }
    CineOutputs outputs(request.outputs, request.view.viewport.width, request.view.viewport.height,
                        CineSeries::overVolumes(request.angle, 0, labels, shortLabels, request.outputs.projectionName),
                        first, timings);
    DisplayWindow window;
    if (fixed) {
        window = *fixed;
    } else {
        // Only one volume is held at a time: the first is read again for its frame.
        first = com::velorn::volumeio::LoadedVolume();
        window = measureOverVolumes(request, outputs.framesToRender(), DisplayWindow::ofFile(info), volumes, timings,
                                    context);
    }
    makeVolumeFrames(request, info, std::move(first), window, outputs, volumes, timings, context);
    finishOutputs(request.outputs, outputs, timings, context);
    outputs.report(context.out);
    report(request, window, source, timings, start, context);
    return 0;
}

int runCine(const ParsedArguments& arguments, CommandContext& context)
{
    const Clock::time_point start = Clock::now();
    const CineRequest request = readRequest(arguments);
    request.outputs.checkTargets();
    CineTimings timings;
    if (request.overVolumes) return makeVolumeCine(request, timings, start, context);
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
        "in the file's voxel indices, --crop-mm in patient millimetres); or, read front to back from\n"
        "the viewer, maximum intensity difference accumulation (mida, with --mida-gamma from -1,\n"
        "compositing, through 0 to 1, the MIP), the first local maximum above --lmip-threshold (lmip),\n"
        "or the MIP coloured by the depth of its voxel (depth: near red, through yellow and green, to\n"
        "far blue, over the volume's depth at that angle; RGB frames with a colour bar labelled in\n"
        "millimetres). Each frame carries the patient-orientation letters at its edges, a scale bar\n"
        "and its angle, unless --no-annotations. Angles are whole degrees; 180 to 359 show the mirror\n"
        "images of 0 to 179, made from the same projections (with a slab off the axis, --slab-offset,\n"
        "and in the modes read front to back, they get projections of their own). The\n"
        "projections of every angle are made together before the first frame, and the encoders work\n"
        "while the frames are made. Values are shown through a window: one of the CT presets, one given\n"
        "with --window and --level, the one a DICOM series gives (its Window Width and Center, the\n"
        "default where it suits the picture), or one measured over the turn (--preset auto), on\n"
        "projections in the chosen mode, slab, crop box and sampling (--sampling linear, the default,\n"
        "interpolates each slice's rows between neighbouring voxels; nearest puts each voxel column\n"
        "into its nearest column, which shows fine stripes at oblique angles). Where the series' own\n"
        "window would draw more than half of what shows the volume white (a lung window on a full-depth\n"
        "MIP), the measured one is used, with a note; --window-from series or auto decides. With\n"
        "--over-volumes the frames are the volumes of a 4-D study in order, each at --angle and\n"
        "written with its number and time, read one at a time; a measured window is measured over all\n"
        "of them (each read twice). Progress goes to standard error.";
    command.maximumPositionals = 1;
    auto& o = command.options;
    o.push_back({"--angles", "FROM:TO:STEP", "whole degrees from FROM up to, not including, TO (default 0:360:5)",
                 [](const std::string& n, const std::string& v) { AngleRange::parse(n, v); }});
    o.push_back({"--over-volumes", "",
                 "one frame per volume of a 4-D study (a 4-D NIfTI file, a DICOM series taken at several times), "
                 "all at --angle, instead of a turn",
                 nullptr});
    o.push_back({"--angle", "A", "with --over-volumes: the angle of every frame in whole degrees (default 0)",
                 [](const std::string&, const std::string& v) { parseAngle(v); }});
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
