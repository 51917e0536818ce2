#include "CineCommand.h"
#include "BitmapFont.h"
#include "CineTimings.h"
#include "ContactSheet.h"
#include "DisplayWindow.h"
#include "FrameCanvas.h"
#include "FrameFolder.h"
#include "FrameRenderer.h"
#include "InputVolume.h"
#include "OptionValues.h"
#include "ProgressBar.h"
#include "UsageError.h"
#include "ViewOptions.h"

#include <vlVolumeIO/AtomicOutputFile.h>
#include <vlVolumeIO/GifWriter.h>
#include <vlVolumeIO/PngWriter.h>

#include <vlCore/Processors.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace vlmip {

namespace {

using com::velorn::volumeio::AtomicOutputFile;
using com::velorn::volumeio::GifWriter;
using com::velorn::volumeio::PngWriter;
using Clock = CineTimings::Clock;

constexpr long long kDefaultSheetCount = 12;
constexpr long long kLargestSheetCount = 100;
constexpr long long kSmallestTile = 16;
constexpr long long kLargestTile = 1024;
constexpr long long kDefaultTile = 256;
constexpr long long kDefaultDelay = 6; // hundredths of a second: a 72-frame turn in 4.3 s
constexpr long long kLargestDelay = 1000;

// What the options ask for, checked before any work.
struct CineRequest {
    std::string input; // empty: the phantom
    std::string modality;
    ViewOptions view;
    std::vector<int> angles;
    std::string gifPath;
    std::string sheetPath;
    std::string framesFolder;
    unsigned int sheetCount = 0;
    unsigned int tileWidth = 0;
    unsigned int delay = kDefaultDelay;
    std::optional<DisplayWindow> fixedWindow; // none: auto
    bool timings = false;
};

CineRequest readRequest(const ParsedArguments& arguments)
{
    CineRequest r;
    if (!arguments.getPositionals().empty()) r.input = arguments.getPositionals()[0];
    r.modality = modalityOf(arguments);
    r.view = ViewOptions::from(arguments);
    AngleRange range;
    if (arguments.has("--angles")) range = AngleRange::parse("--angles", arguments.get("--angles"));
    r.angles = range.angles();
    r.gifPath = arguments.getOr("--gif", "");
    r.sheetPath = arguments.getOr("--sheet", "");
    r.framesFolder = arguments.getOr("--frames", "");
    if (r.gifPath.empty() && r.sheetPath.empty() && r.framesFolder.empty()) {
        throw UsageError("'cine' needs at least one output: --gif FILE, --sheet FILE or --frames DIR");
    }

    if (r.sheetPath.empty()) {
        for (const char* o : {"--sheet-count", "--sheet-tile"}) {
            if (arguments.has(o)) throw UsageError(std::string(o) + " only applies with --sheet FILE");
        }
    } else {
        r.sheetCount = static_cast<unsigned int>(
            arguments.has("--sheet-count")
                ? parseWholeNumber("--sheet-count", arguments.get("--sheet-count"), 1, kLargestSheetCount)
                : kDefaultSheetCount);
        const long long widest = std::min<long long>(kLargestTile, r.view.viewport.width);
        if (arguments.has("--sheet-tile")) {
            const std::string& text = arguments.get("--sheet-tile");
            const long long tile = parseWholeNumber("--sheet-tile", text, kSmallestTile, kLargestTile);
            if (tile > r.view.viewport.width) {
                throw UsageError("--sheet-tile " + text + ": a tile is at most as wide as a frame (" +
                                 std::to_string(r.view.viewport.width) + " pixels)");
            }
            r.tileWidth = static_cast<unsigned int>(tile);
        } else {
            r.tileWidth = static_cast<unsigned int>(std::min(kDefaultTile, widest));
        }
    }
    if (arguments.has("--delay")) {
        if (r.gifPath.empty()) throw UsageError("--delay only applies with --gif FILE");
        r.delay = static_cast<unsigned int>(parseWholeNumber("--delay", arguments.get("--delay"), 2, kLargestDelay));
    }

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

std::string angleLabel(int angle) { return std::to_string(angle) + BitmapFont::kDegreeSign; }

std::string sizeText(unsigned int w, unsigned int h) { return std::to_string(w) + " x " + std::to_string(h); }

int runCine(const ParsedArguments& arguments, CommandContext& context)
{
    const Clock::time_point start = Clock::now();
    const CineRequest request = readRequest(arguments);
    if (!request.gifPath.empty()) AtomicOutputFile::checkTarget(request.gifPath);
    if (!request.sheetPath.empty()) AtomicOutputFile::checkTarget(request.sheetPath);
    if (!request.framesFolder.empty()) FrameFolder::checkTarget(request.framesFolder);

    CineTimings timings;
    std::unique_ptr<com::velorn::imaging::GxMedicalVolumeEx<unsigned short>> volume;
    Clock::time_point t = Clock::now();
    volume = readInputOrPhantom(request.input, request.modality, context).volume;
    const std::string source = request.input.empty() ? "the built-in phantom" : request.input;
    timings.input = CineTimings::since(t);
    const bool ct = volume->getModality().getCode() == "CT";
    if (request.fixedWindow && arguments.has("--preset") && !ct) {
        context.err << context.program << ": note: the presets are in Hounsfield units, but " << source
                    << " is not CT (modality " << volume->getModality().getCode()
                    << "); --window and --level set a window in its own units\n";
    }

    const unsigned int width = request.view.viewport.width, height = request.view.viewport.height;
    const std::size_t angleCount = request.angles.size();
    const bool wholeSeries = !request.gifPath.empty() || !request.framesFolder.empty();
    std::vector<std::size_t> sheetFrames;
    if (!request.sheetPath.empty()) sheetFrames = ContactSheet::spread(angleCount, request.sheetCount);
    const std::vector<std::size_t> toRender = [&] {
        if (!wholeSeries) return sheetFrames;
        std::vector<std::size_t> all(angleCount);
        for (std::size_t i = 0; i < angleCount; ++i) all[i] = i;
        return all;
    }();

    FrameRenderer renderer(*volume, request.view);
    FrameCanvas canvas(width, height);
    std::unique_ptr<GifWriter> gif;
    if (!request.gifPath.empty()) gif = std::make_unique<GifWriter>(request.gifPath, width, height, request.delay);
    std::unique_ptr<FrameFolder> frames;
    if (!request.framesFolder.empty()) frames = std::make_unique<FrameFolder>(request.framesFolder, angleCount);
    std::unique_ptr<ContactSheet> sheet;
    if (!sheetFrames.empty()) {
        sheet = std::make_unique<ContactSheet>(static_cast<unsigned int>(sheetFrames.size()), width, height,
                                               request.tileWidth);
    }

    DisplayWindow window;
    if (request.fixedWindow) window = *request.fixedWindow;
    ProgressBar progress(context.err, ProgressBar::isTerminal(context.err), context.program, "cine", toRender.size());
    std::size_t nextTile = 0;
    for (std::size_t step = 0; step < toRender.size(); ++step) {
        const std::size_t index = toRender[step];
        const int angle = request.angles[index];
        t = Clock::now();
        bool projected = false;
        std::unique_ptr<GxRenderedImage> image = renderer.render(angle, &projected);
        (projected ? timings.projection : timings.fit) += CineTimings::since(t);
        ++(projected ? timings.projections : timings.fits);

        t = Clock::now();
        if (step == 0 && !request.fixedWindow) {
            double first = 0.0, last = 0.0;
            renderer.volumeColumns(first, last);
            window = DisplayWindow::automatic(*image, first - image->screenX, last - image->screenX);
        }
        canvas.draw(*image, window);
        timings.colour += CineTimings::since(t);
        ++timings.frames;

        if (gif) {
            t = Clock::now();
            gif->addGreyFrame(canvas.getPixels().data());
            timings.gif += CineTimings::since(t);
        }
        if (frames) {
            t = Clock::now();
            frames->write(index, canvas.getPixels().data(), width, height);
            timings.png += CineTimings::since(t);
        }
        if (sheet && nextTile < sheetFrames.size() && sheetFrames[nextTile] == index) {
            t = Clock::now();
            sheet->place(static_cast<unsigned int>(nextTile), canvas.getPixels().data(), angleLabel(angle));
            ++nextTile;
            timings.sheet += CineTimings::since(t);
        }
        progress.step(step + 1, "angle " + std::to_string(angle));
    }
    progress.finish();

    // Every output is complete before any appears under its name.
    std::unique_ptr<AtomicOutputFile> sheetFile;
    if (sheet) {
        t = Clock::now();
        const std::vector<std::uint8_t> png =
            PngWriter::encode(sheet->getPixels().data(), sheet->getWidth(), sheet->getHeight(), 1);
        sheetFile = std::make_unique<AtomicOutputFile>(request.sheetPath);
        sheetFile->write(png.data(), png.size());
        timings.sheet += CineTimings::since(t);
    }
    if (gif) {
        t = Clock::now();
        gif->finish();
        timings.gif += CineTimings::since(t);
    }
    if (sheetFile) sheetFile->commit();
    if (frames) frames->commit();

    const std::string angleText = angleCount == 1 ? std::to_string(request.angles.front()) + " degrees"
                                                  : std::to_string(request.angles.front()) + " to " +
                                                        std::to_string(request.angles.back()) + " degrees";
    std::ostream& out = context.out;
    if (gif) {
        out << "wrote " << request.gifPath << ": " << angleCount << " frames of " << sizeText(width, height) << ", "
            << angleText << ", " << request.delay << " hundredths of a second each, looping\n";
    }
    if (sheet) {
        out << "wrote " << request.sheetPath << ": contact sheet of " << sheetFrames.size() << " angles, tiles of "
            << sizeText(sheet->getTileWidth(), sheet->getTileHeight()) << " (" << sizeText(sheet->getWidth(), sheet->getHeight())
            << ")\n";
    }
    if (frames) {
        out << "wrote " << angleCount << " PNG frames of " << sizeText(width, height) << " into " << frames->getFolder()
            << " (" << frames->frameName(0) << " to " << frames->frameName(angleCount - 1) << ", " << angleText << ")\n";
    }
    out << "window: " << window.description << "\n";

    timings.total = CineTimings::since(start);
    if (request.timings) {
        const auto d = volume->getDimensions();
        timings.print(out, std::to_string(timings.frames) + " frames of " + sizeText(width, height) + " from " +
                               std::to_string(d.x()) + " x " + std::to_string(d.y()) + " x " + std::to_string(d.z()) +
                               " voxels on " + std::to_string(com::velorn::getNumberOfProcessors()) +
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
    command.summary = "render a rotating MIP series: animated GIF, contact sheet, PNG frames";
    command.description =
        "Renders maximum-intensity projections of INPUT (a NIfTI file or a DICOM folder; without\n"
        "INPUT the built-in CT angiography phantom) as the volume turns about its slice axis, one\n"
        "frame per angle, and writes them as a looping animated GIF, a contact sheet of some of the\n"
        "angles with each angle written under its tile, and PNG frames. At least one output is\n"
        "needed. Angles are whole degrees; 180 to 359 show the mirror images of 0 to 179, made from\n"
        "the same projections. Values are shown through a window: one of the CT presets, one given\n"
        "with --window and --level, or (the default) one measured from the first frame. Progress\n"
        "goes to standard error.";
    command.maximumPositionals = 1;
    auto& o = command.options;
    o.push_back({"--angles", "FROM:TO:STEP", "whole degrees from FROM up to, not including, TO (default 0:360:5)",
                 [](const std::string& n, const std::string& v) { AngleRange::parse(n, v); }});
    ViewOptions::addOptions(o);
    o.push_back({"--preset", "NAME",
                 "window preset: " + DisplayWindow::presetNames() + " (default auto: measured from the first frame)",
                 [](const std::string& n, const std::string& v) {
                     if (v != "auto") DisplayWindow::preset(n, v);
                 }});
    o.push_back({"--window", "W", "window width in the volume's units (with --level)",
                 [](const std::string& n, const std::string& v) { parseFiniteNumber(n, v); }});
    o.push_back({"--level", "L", "window centre in the volume's units (with --window)",
                 [](const std::string& n, const std::string& v) { parseFiniteNumber(n, v); }});
    o.push_back({"--gif", "FILE", "write the series as a looping animated GIF (.gif)",
                 [](const std::string& n, const std::string& v) { checkFileEnding(n, v, ".gif"); }});
    o.push_back({"--delay", "CS", "GIF frame time in hundredths of a second, 2 to 1000 (default 6)",
                 [](const std::string& n, const std::string& v) { parseWholeNumber(n, v, 2, kLargestDelay); }});
    o.push_back({"--sheet", "FILE", "write a contact sheet of some of the angles (.png)",
                 [](const std::string& n, const std::string& v) { checkFileEnding(n, v, ".png"); }});
    o.push_back({"--sheet-count", "N", "angles on the sheet, spread over the series, 1 to 100 (default 12)",
                 [](const std::string& n, const std::string& v) { parseWholeNumber(n, v, 1, kLargestSheetCount); }});
    o.push_back({"--sheet-tile", "PIXELS", "width of a sheet tile, 16 to 1024 (default 256, or the frame width)",
                 [](const std::string& n, const std::string& v) { parseWholeNumber(n, v, kSmallestTile, kLargestTile); }});
    o.push_back({"--frames", "DIR", "write every frame as DIR/frame-000.png, ... (DIR is made when missing)",
                 [](const std::string& n, const std::string& v) {
                     if (v.empty()) throw UsageError(n + " '': expected a folder name");
                 }});
    o.push_back(modalityOption());
    o.push_back({"--timings", "", "print where the time went: input, projection, fit, colour mapping, encoding",
                 nullptr});
    command.run = runCine;
    return command;
}

} // namespace vlmip
