/*
 * Turns a cine's command-line options into a checked request, plans the memory it needs, and feeds
 * rendered frames to up to five outputs. An option list supplies the arguments, the request is
 * built from them and checks its target paths, and the outputs are constructed only after a memory
 * plan has fixed the batch size. Frames then arrive in series order through add(), finish()
 * completes the outputs, and report() describes them. An empty path in the request means that
 * output was not asked for, and a null writer means the same later on.
 */
#include "CineOutputs.h"
#include "BitmapFont.h"
#include "InputVolume.h"
#include "MemoryLimit.h"
#include "OptionValues.h"
#include "UsageError.h"

#include <vlVolumeIO/AtomicOutputFile.h>
#include <vlVolumeIO/PngWriter.h>

#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>

namespace vlmip {

namespace {

using com::velorn::volumeio::AtomicOutputFile;
using com::velorn::volumeio::DicomCineWriter;
using com::velorn::volumeio::GifWriter;
using com::velorn::volumeio::PngWriter;
using com::velorn::volumeio::VideoWriter;
using Clock = CineTimings::Clock;
namespace fs = std::filesystem;

// The help texts in addOptions() spell these limits and defaults out as plain text, so a changed
// number has to be changed there too.
constexpr long long kDefaultSheetCount = 12;
constexpr long long kLargestSheetCount = 100;
constexpr long long kSmallestTile = 16;
constexpr long long kLargestTile = 1024;
constexpr long long kDefaultTile = 256;
constexpr long long kLargestDelay = 1000;
constexpr double kSmallestRate = 1.0;
constexpr double kLargestRate = 120.0;

// Relies on codecForPath() throwing for an ending it does not know; the codec itself is dropped
// here and looked up again where it is needed. The library's exception becomes a UsageError that
// names the option, and an empty name is shown as '' so that the message stays readable.
void checkVideoName(const std::string& option, const std::string& name)
{
    try {
        VideoWriter::codecForPath(name);
    } catch (const com::velorn::RuntimeException&) {
        throw UsageError(option + " " + (name.empty() ? "''" : name) +
                         ": the name must end in .mp4 (H.264) or .webm (VP9)");
    }
}

// Both ends of the range are accepted. The option's check in addOptions() calls this only for its
// exception, while from() uses the number.
double parseRate(const std::string& option, const std::string& text)
{
    const double rate = parseFiniteNumber(option, text);
    if (rate < kSmallestRate || rate > kLargestRate) {
        throw UsageError(option + " " + text + ": must lie between " + formatNumber(kSmallestRate) + " and " +
                         formatNumber(kLargestRate) + " frames a second");
    }
    return rate;
}

// The path with its links followed as far as it exists, for telling whether two name one file.
fs::path canonicalPath(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::error_code error;
    // The error_code overload reports trouble instead of throwing. A path that cannot be resolved
    // falls back to its absolute form with "." and ".." removed by text alone, which still lets
    // two spellings of one name compare equal.
    const fs::path canonical = fs::weakly_canonical(path, error);
    return error ? fs::absolute(path, error).lexically_normal() : canonical;
}

// "2.8 GB", in thousands of millions of bytes, as memory is sold.
std::string gigabytes(std::uint64_t bytes)
{
    char text[32];
    // One decimal: 2,800,000,000 bytes give "2.8 GB", while 40,000,000 give "0.0 GB". Even the
    // largest 64-bit count fits the 32 characters.
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

std::string angleLabel(int angle) { return std::to_string(angle) + BitmapFont::kDegreeSign; }

std::string sizeText(unsigned int w, unsigned int h) { return std::to_string(w) + " x " + std::to_string(h); }

// Needs at least one angle, since it reads front() and back(); turn() checks for that before
// calling.
std::string angleRangeText(const std::vector<int>& angles)
{
    // A single angle reads "30 degrees" rather than "30 to 30 degrees".
    return angles.size() == 1 ? std::to_string(angles.front()) + " degrees"
                              : std::to_string(angles.front()) + " to " + std::to_string(angles.back()) + " degrees";
}

} // namespace

// The plural "s" travels with the numbers: volumes 0 to 19 at 30 degrees give "MIP 30 volumes
// 0-19", and volume 4 alone gives "MIP 30 volume 4".
std::string describeVolumes(int angle, std::uint64_t first, std::uint64_t last, const std::string& projectionName)
{
    return projectionName + " " + std::to_string(angle) + " volume" +
           (first == last ? " " + std::to_string(first) : "s " + std::to_string(first) + "-" + std::to_string(last));
}

// Leaves shortLabels empty, which makes add() use the full angle label whatever the tile's width,
// and keeps the default unit "angles". Without angles the extent stays empty too.
CineSeries CineSeries::turn(const std::vector<int>& angles, const std::string& projectionName)
{
    CineSeries s;
    s.frames = angles.size();
    for (const int a : angles) s.labels.push_back(angleLabel(a));
    if (!angles.empty()) s.extent = angleRangeText(angles);
    s.dicomDescription = describeAngles(angles, projectionName);
    return s;
}

// Both label lists are expected to hold one entry a volume, because add() indexes them by the
// frame's place in the series.
CineSeries CineSeries::overVolumes(int angle, std::uint64_t first, std::vector<std::string> labels,
                                   std::vector<std::string> shortLabels, const std::string& projectionName)
{
    CineSeries s;
    // The count has to be taken before the labels are moved away on the next line.
    s.frames = labels.size();
    s.labels = std::move(labels);
    s.shortLabels = std::move(shortLabels);
    s.unit = "volumes";
    // The last volume is inclusive: 20 labels from volume 0 end at 19. The test for no frames
    // keeps the unsigned 0 - 1 from wrapping round; such a series is described as the first volume
    // alone.
    const std::uint64_t last = first + (s.frames == 0 ? 0 : s.frames - 1);
    s.extent = (first == last ? "volume " + std::to_string(first) : "volumes " + std::to_string(first) + " to " +
                                                                        std::to_string(last)) +
               " at " + std::to_string(angle) + " degrees";
    s.dicomDescription = describeVolumes(angle, first, last, projectionName);
    return s;
}

// The step is the difference of the first two angles, so the text is right only for evenly spaced
// ones: 0, 5, ... 355 become "MIP 0-355/5". One angle has no step and gives "MIP 30"; none gives
// just the projection's name.
std::string describeAngles(const std::vector<int>& angles, const std::string& projectionName)
{
    if (angles.empty()) return projectionName;
    if (angles.size() == 1) return projectionName + " " + std::to_string(angles.front());
    return projectionName + " " + std::to_string(angles.front()) + "-" + std::to_string(angles.back()) + "/" +
           std::to_string(angles[1] - angles[0]);
}

// Each check sees one value by itself and drops what it parsed; it is there to throw early. Rules
// that tie options together, such as --delay needing --gif, are left to from(), which parses the
// values again.
void CineOutputRequest::addOptions(std::vector<OptionSpec>& o)
{
    o.push_back({"--gif", "FILE", "write the series as a looping animated GIF (.gif)",
                 [](const std::string& n, const std::string& v) { checkFileEnding(n, v, ".gif"); }});
    o.push_back({"--delay", "CS", "GIF frame time in hundredths of a second, 2 to 1000 (default 6)",
                 [](const std::string& n, const std::string& v) { parseWholeNumber(n, v, 2, kLargestDelay); }});
    o.push_back({"--video", "FILE", "write the series as a video: FILE.mp4 (H.264) or FILE.webm (VP9)", checkVideoName});
    o.push_back({"--fps", "RATE", "video and DICOM frames a second, 1 to 120 (default the GIF's: 100 / --delay)",
                 [](const std::string& n, const std::string& v) { parseRate(n, v); }});
    // The codec is not known while this value is checked alone, so the wider VP9 limit applies.
    // from() checks again against the limit of the codec that the --video name selects.
    o.push_back({"--quality", "CRF",
                 "video quality, lower is better and larger: 0 to 51 for MP4 (default 20), 0 to 63 for WebM (default 32)",
                 [](const std::string& n, const std::string& v) { parseWholeNumber(n, v, 0, VideoWriter::kLargestVp9Quality); }});
    o.push_back({"--dicom", "FILE",
                 "write the series as one multi-frame DICOM Secondary Capture object (.dcm), in the input's study",
                 [](const std::string& n, const std::string& v) { checkFileEnding(n, v, ".dcm"); }});
    o.push_back({"--sheet", "FILE", "write a contact sheet of some of the angles (.png)",
                 [](const std::string& n, const std::string& v) { checkFileEnding(n, v, ".png"); }});
    o.push_back({"--sheet-count", "N", "angles on the sheet, spread over the series, 1 to 100 (default 12)",
                 [](const std::string& n, const std::string& v) { parseWholeNumber(n, v, 1, kLargestSheetCount); }});
    o.push_back({"--sheet-tile", "PIXELS", "width of a sheet tile, 16 to 1024 (default 256, or the frame width)",
                 [](const std::string& n, const std::string& v) { parseWholeNumber(n, v, kSmallestTile, kLargestTile); }});
    o.push_back({"--frames", "DIR",
                 "write every frame as DIR/frame-000.png, ... (DIR is made when missing; earlier frame-*.png go)",
                 [](const std::string& n, const std::string& v) {
                     // An empty folder name has to be refused here, since from() would read it as
                     // "no frames wanted".
                     if (v.empty()) throw UsageError(n + " '': expected a folder name");
                 }});
    // Looks the map up only so that an unknown name throws; from() makes the one that is used,
    // with --invert taken into account.
    o.push_back({"--colour-map", "NAME", "show the windowed values in " + ColourMap::names() + " (default grey)",
                 [](const std::string& n, const std::string& v) { ColourMap::named(n, v, false); }});
    o.push_back({"--invert", "", "invert the grey levels: dark vessels on a white background", nullptr});
    o.push_back({"--no-annotations", "",
                 "leave out the orientation letters, the scale bar and the angle written on each frame", nullptr});
}

// Combinations are checked as the fields are filled, and an option that would have no effect is an
// error rather than being ignored. Fields whose option is absent keep the defaults of the struct,
// unless they are derived from another field, as the frame rate is from the delay.
CineOutputRequest CineOutputRequest::from(const ParsedArguments& arguments, unsigned int frameWidth,
                                          const ProjectionOptions& projection)
{
    CineOutputRequest r;
    r.projectionName = projection.modeName();
    r.depthColoured = projection.isDepthColoured();
    // has() is asked rather than the value, so even an explicit "--colour-map grey" is refused in
    // depth mode. The request's colour map therefore stays the plain grey one there.
    if (r.depthColoured) {
        for (const char* option : {"--colour-map", "--invert"}) {
            if (arguments.has(option)) {
                throw UsageError(std::string(option) + " does not apply with --mode depth, whose frames are coloured by depth");
            }
        }
    }
    r.gifPath = arguments.getOr("--gif", "");
    r.sheetPath = arguments.getOr("--sheet", "");
    r.framesFolder = arguments.getOr("--frames", "");
    r.videoPath = arguments.getOr("--video", "");
    r.dicomPath = arguments.getOr("--dicom", "");
    // Checked before the options that depend on an output, so a command with no output at all gets
    // this message and not one about, say, --delay.
    if (r.gifPath.empty() && r.sheetPath.empty() && r.framesFolder.empty() && r.videoPath.empty() && r.dicomPath.empty()) {
        throw UsageError("'cine' needs at least one output: --gif FILE, --video FILE, --dicom FILE, --sheet FILE or "
                         "--frames DIR");
    }

    // Without a sheet, sheetCount and tileWidth stay 0.
    if (r.sheetPath.empty()) {
        for (const char* o : {"--sheet-count", "--sheet-tile"}) {
            if (arguments.has(o)) throw UsageError(std::string(o) + " only applies with --sheet FILE");
        }
    } else {
        r.sheetCount = static_cast<unsigned int>(
            arguments.has("--sheet-count")
                ? parseWholeNumber("--sheet-count", arguments.get("--sheet-count"), 1, kLargestSheetCount)
                : kDefaultSheetCount);
        // Limits only the default tile: frames 200 pixels wide get tiles of 200 instead of 256. A
        // --sheet-tile wider than the frame is refused below, not narrowed.
        const long long widest = std::min<long long>(kLargestTile, frameWidth);
        if (arguments.has("--sheet-tile")) {
            const std::string& text = arguments.get("--sheet-tile");
            const long long tile = parseWholeNumber("--sheet-tile", text, kSmallestTile, kLargestTile);
            if (tile > frameWidth) {
                throw UsageError("--sheet-tile " + text + ": a tile is at most as wide as a frame (" +
                                 std::to_string(frameWidth) + " pixels)");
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
    if (arguments.has("--fps")) {
        if (r.videoPath.empty() && r.dicomPath.empty()) throw UsageError("--fps only applies with --video or --dicom");
        // Rates to a thousandth of a frame a second: 29.97 is 29970 / 1000.
        const long long thousandths = std::llround(parseRate("--fps", arguments.get("--fps")) * 1000.0);
        // Reduces the fraction: 29970 and 1000 share 10, which leaves 2997 / 100. With rates held
        // to 1 to 120, the thousandths run from 1000 to 120000, so they are never zero and fit an
        // int.
        const long long common = std::gcd(thousandths, 1000LL);
        r.rateNumerator = static_cast<int>(thousandths / common);
        r.rateDenominator = static_cast<int>(1000 / common);
    } else {
        // The delay is in hundredths of a second, so the rate is 100 / delay in lowest terms: a
        // delay of 6 gives 50 / 3, about 16.7 frames a second. This also runs without a GIF, when
        // the delay is still the default 6.
        const int common = std::gcd(100, static_cast<int>(r.delay));
        r.rateNumerator = 100 / common;
        r.rateDenominator = static_cast<int>(r.delay) / common;
    }
    // Left at -1 when not given, which stands for the codec's own default.
    if (arguments.has("--quality")) {
        if (r.videoPath.empty()) throw UsageError("--quality only applies with --video FILE");
        const auto codec = VideoWriter::codecForPath(r.videoPath);
        r.videoQuality = static_cast<int>(
            parseWholeNumber("--quality", arguments.get("--quality"), 0, VideoWriter::largestQuality(codec)));
    }
    r.colours = ColourMap::named("--colour-map", arguments.getOr("--colour-map", "grey"), arguments.has("--invert"));
    r.annotations = !arguments.has("--no-annotations");
    return r;
}

// Works in three steps: each file target is checked and resolved, the files are compared with one
// another, then with the frame folder. Comparing resolved paths catches two outputs that reach one
// file through a link or by different spellings.
void CineOutputRequest::checkTargets() const
{
    const std::pair<const char*, const std::string*> files[] = {
        {"--gif", &gifPath}, {"--sheet", &sheetPath}, {"--video", &videoPath}, {"--dicom", &dicomPath}};
    // Keeps the name as the user typed it for messages, beside the resolved one for comparing.
    struct Written {
        const char* option;
        const std::string* given;
        fs::path file; // with every link followed
    };
    std::vector<Written> written;
    for (const auto& [option, path] : files) {
        if (path->empty()) continue;
        AtomicOutputFile::checkTarget(*path);
        written.push_back({option, path, canonicalPath(AtomicOutputFile::resolveTarget(*path))});
    }
    if (!framesFolder.empty()) FrameFolder::checkTarget(framesFolder);

    // Outputs that name one file would replace each other, and a frame-named file in the frame
    // folder would be replaced by a frame or cleared away with an earlier series.
    for (std::size_t i = 0; i < written.size(); ++i) {
        // Looking only at earlier entries compares each pair once and never a file with itself.
        for (std::size_t j = 0; j < i; ++j) {
            if (written[i].file == written[j].file) {
                throw UsageError(std::string(written[j].option) + " " + *written[j].given + " and " +
                                 written[i].option + " " + *written[i].given + " name the same file: give each its own");
            }
        }
    }
    if (framesFolder.empty()) return;
    // canonicalPath() strips trailing slashes, so "out/" compares equal to the parent path of
    // "out/cine.gif".
    const fs::path folder = canonicalPath(framesFolder);
    for (const Written& w : written) {
        // Only the folder itself and frame names directly inside it clash: --gif DIR/cine.gif is
        // allowed, --sheet DIR/frame-000.png is not.
        if (w.file == folder || (w.file.parent_path() == folder && FrameFolder::isFrameName(w.file.filename().string()))) {
            throw UsageError(std::string(w.option) + " " + *w.given + " is where --frames " + framesFolder +
                             " puts its frames: give it another name or folder");
        }
    }
}

// The sheet is left out on purpose of this test: when it is the only output, the constructor
// renders just the frames it shows, 12 rather than 72 for a turn in steps of 5 degrees.
bool CineOutputRequest::needsWholeSeries() const
{
    return !gifPath.empty() || !framesFolder.empty() || !videoPath.empty() || !dicomPath.empty();
}

// Adds up bytes per pixel for one frame, sets aside what does not depend on the batch, and divides
// the rest. A 1000 x 1000 grey frame with annotations, an identity colour map and only a GIF takes
// 6 MB to make, 2 MB once made and 1.5 MB to encode: 6 + 2 x 2 + 1.5 = 11.5 MB. With 4 GB
// available the budget is 2 GB, which would fit 173 such frames, so the batch is cut to 64 or to
// the frame count if that is smaller.
CineMemoryPlan CineMemoryPlan::make(const CineOutputRequest& request, unsigned int width, unsigned int height,
                                   std::size_t frames, std::uint64_t sheetPixels, std::uint64_t available)
{
    // Widened before multiplying; in 32 bits a 65536 x 65536 frame would come out as 0 pixels.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    const unsigned int channels = request.channels();
    // Made: the rendered image's floats, the canvas and its own copy of the image's bytes; in
    // depth colours also the depths' floats and the grey levels the colours are scaled by.
    const std::uint64_t making = pixels * (sizeof(float) + 2) + (request.depthColoured ? pixels * (sizeof(float) + 1) : 0);
    // Follows the buffers of CineFrame. Depth frames hold RGB without annotations and, when these
    // are on, a second RGB copy with them. Grey frames hold the levels, the annotated copy, and
    // the mapped colours unless the map is the identity.
    const std::uint64_t made =
        request.depthColoured
            ? pixels * channels * (1 + (request.annotations ? 1 : 0))
            : pixels * (1 + (request.annotations ? 1 : 0) + (request.colours.isIdentity() ? 0 : channels));
    // LZW at its worst writes 12 bits a pixel; a PNG frame's deflate stream about a byte a byte;
    // an RGB frame into the GIF is split into its three planes and quantised first.
    const std::uint64_t encoded = (request.gifPath.empty() ? 0 : pixels * 3 / 2 + (request.depthColoured ? pixels * 4 : 0)) +
                                  (request.framesFolder.empty() ? 0 : pixels * channels);
    CineMemoryPlan plan;
    // Only the finished pictures count twice, because one batch waits in the encoders while the
    // next is made. The making buffers belong to the batch being made, the encoding ones to the
    // batch before it.
    plan.bytesPerFrame = making + 2 * made + encoded;
    // The DICOM object's frames, copied once more as it is written; the sheet, its colours and its PNG.
    const std::uint64_t dicom = request.dicomPath.empty() ? 0 : 2 * pixels * channels * frames;
    const std::uint64_t sheet = sheetPixels * (2 + channels);
    // Only the smallest amount the encoder can work with is reserved here; what the batches leave
    // over is added to it at the end.
    const std::uint64_t leastVideo =
        request.videoPath.empty()
            ? 0
            : VideoWriter::leastBytes(VideoWriter::codecForPath(request.videoPath), width, height, channels);
    plan.fixedBytes = dicom + sheet + leastVideo;
    plan.budget = available / 2;
    // The values are unsigned, so a plan whose fixed part exceeds the budget has to give 0 here
    // instead of wrapping to a huge number.
    const std::uint64_t room = plan.budget > plan.fixedBytes ? plan.budget - plan.fixedBytes : 0;
    // The divisor is at least 1, which avoids dividing by zero for a frame without pixels.
    const std::uint64_t fitting = room / std::max<std::uint64_t>(plan.bytesPerFrame, 1);
    // Not even one frame fits beside the fixed part. The message lists just the parts that take
    // memory, so that the user can see which output to drop.
    if (fitting == 0) {
        std::string needs = gigabytes(plan.bytesPerFrame) + " for each frame on its way to the outputs";
        for (const auto& [bytes, what] : {std::pair<std::uint64_t, const char*>{dicom, "the DICOM object's frames"},
                                          {leastVideo, "the video's encoder"}, {sheet, "the contact sheet"}}) {
            if (bytes > 0) needs += " and " + gigabytes(bytes) + " for " + what;
        }
        throw com::velorn::RuntimeException("a cine of " + std::to_string(frames) + " frames of " +
                                                sizeText(width, height) + " needs about " + needs + ": more than the " +
                                                gigabytes(plan.budget) +
                                                " it may plan with (half of what the process may still take); "
                                                "choose a smaller --size or fewer outputs",
                                            com::velorn::kOutOfMemoryError);
    }
    // At least 1, even for an empty series, since fitting is not 0 at this point and the frame
    // count is raised to 1.
    plan.framesPerBatch = static_cast<std::size_t>(
        std::min<std::uint64_t>({fitting, kLargestBatch, std::max<std::size_t>(frames, 1)}));
    // With 1.7 GB of room, 64 frames of 11.5 MB (0.736 GB) and a video minimum of 0.3 GB, the
    // video may use 1.7 - 0.736 + 0.3 = 1.264 GB. The subtraction cannot wrap because the batch is
    // never larger than what fits in the room.
    if (leastVideo > 0) plan.videoBudget = room - plan.framesPerBatch * plan.bytesPerFrame + leastVideo;
    return plan;
}

CineOutputs::CineOutputs(const CineOutputRequest& r, unsigned int w, unsigned int h, const std::vector<int>& angles,
                         const com::velorn::volumeio::LoadedVolume& source, CineTimings& times)
    : CineOutputs(r, w, h, CineSeries::turn(angles, r.projectionName), source, times)
{
}

// The order matters: the sheet's frames decide what is rendered, the sheet's size goes into the
// memory plan, and the plan has to succeed before a writer is made. The request is copied, but
// timings is kept as a reference and must outlive this object.
CineOutputs::CineOutputs(const CineOutputRequest& r, unsigned int w, unsigned int h, CineSeries frameSeries,
                         const com::velorn::volumeio::LoadedVolume& source, CineTimings& times)
    : request(r), width(w), height(h), series(std::move(frameSeries)), timings(times)
{
    const std::size_t count = series.frames;
    if (!request.sheetPath.empty()) sheetFrames = ContactSheet::spread(count, request.sheetCount);
    if (request.needsWholeSeries()) {
        toRender.resize(count);
        std::iota(toRender.begin(), toRender.end(), std::size_t(0));
    } else {
        // Only a sheet is wanted, so the frames to render are exactly its tiles, still numbered by
        // their place in the whole series.
        toRender = sheetFrames;
    }
    const unsigned int channels = request.channels();
    // In grey mode the sheet keeps one channel even with a colour map; finish() maps the whole
    // sheet at once. Depth colours cannot be rebuilt from grey levels, so that sheet is RGB from
    // the start.
    if (!sheetFrames.empty()) {
        sheet = std::make_unique<ContactSheet>(static_cast<unsigned int>(sheetFrames.size()), width, height,
                                               request.tileWidth, request.depthColoured ? 3u : 1u);
    }
    // Before any output exists: a run whose frames cannot fit stops here, with nothing made.
    memory = CineMemoryPlan::make(request, width, height, toRender.size(),
                                  sheet ? std::uint64_t(sheet->getWidth()) * sheet->getHeight() : 0,
                                  MemoryLimit::available());
    if (!request.gifPath.empty()) {
        // The colour map serves as the GIF's palette, which is why grey frames go to it as
        // unmapped levels.
        gif = std::make_unique<GifWriter>(request.gifPath, width, height, request.delay, request.colours.getRgb().data());
    }
    if (!request.framesFolder.empty()) frames = std::make_unique<FrameFolder>(request.framesFolder, count);
    if (!request.videoPath.empty()) {
        VideoWriter::Settings settings;
        settings.rateNumerator = request.rateNumerator;
        settings.rateDenominator = request.rateDenominator;
        settings.quality = request.videoQuality;
        settings.memoryBudget = memory.videoBudget;
        video = std::make_unique<VideoWriter>(request.videoPath, width, height, channels, settings);
    }
    if (!request.dicomPath.empty()) {
        DicomCineWriter::Description about;
        about.identity = source.info.dicomIdentity;
        // (0020,000D) is the Study Instance UID. Whether the input has one decides if report()
        // speaks of the input's study or of a new one.
        dicomStudyCopied = !about.identity.find(0x0020, 0x000d).empty();
        // A source without a volume leaves the modality empty.
        about.modality = source.volume ? source.volume->getModality().getCode() : "";
        about.seriesDescription = series.dicomDescription;
        about.framesPerSecond = request.framesPerSecond();
        about.burnedInAnnotation = request.annotations;
        dicom = std::make_unique<DicomCineWriter>(request.dicomPath, width, height, channels, about, count);
    }
}

// Frames must come in the order of framesToRender(), across batches as well: the GIF, video and
// DICOM writers are given them without an index, and the sheet's tiles are matched in sequence.
// The outputs take the batch one after another, each timed separately.
void CineOutputs::add(const std::vector<CineFrame>& batch)
{
    if (batch.empty()) return;
    // These point into the frames of the batch without copying, so the batch must stay alive and
    // unchanged during the call.
    std::vector<const std::uint8_t*> indices, pixels;
    std::vector<std::size_t> seriesIndices;
    for (const CineFrame& f : batch) {
        indices.push_back(f.indices());
        pixels.push_back(f.pixels());
        seriesIndices.push_back(f.index);
    }
    Clock::time_point t = Clock::now();
    if (gif) {
        // In depth mode the RGB pixels are used, since indices() would give grey levels.
        if (request.depthColoured) {
            // Each RGB frame gets a palette of its own.
            for (const std::uint8_t* p : pixels) gif->addRgbFrame(p);
        } else {
            gif->addIndexedFrames(indices);
        }
        timings.gif += CineTimings::since(t);
    }
    if (frames) {
        t = Clock::now();
        frames->writeAll(seriesIndices, pixels, width, height, request.channels());
        timings.png += CineTimings::since(t);
    }
    if (video) {
        t = Clock::now();
        video->addFrames(pixels);
        timings.video += CineTimings::since(t);
    }
    if (dicom) {
        t = Clock::now();
        dicom->addFrames(pixels);
        timings.dicom += CineTimings::since(t);
    }
    if (sheet) {
        t = Clock::now();
        // The tiles of this batch, each on its own worker: they cover disjoint parts of the sheet.
        std::vector<std::pair<unsigned int, const CineFrame*>> tiles;
        // nextTile remembers across batches which tile is due. If sheetFrames holds 0, 6, 12,
        // frame 6 takes tile 1 and the frames between are passed over. The matching is done here,
        // before the parallel part, so the workers only read the list and share no counter.
        for (const CineFrame& f : batch) {
            if (nextTile < sheetFrames.size() && sheetFrames[nextTile] == f.index) {
                tiles.emplace_back(static_cast<unsigned int>(nextTile++), &f);
            }
        }
        com::velorn::parallelRows(tiles.size(), [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                const CineFrame& f = *tiles[i].second;
                const std::string* label = &series.labels[f.index];
                // The short form is used only where the full label is wider than the tile at the
                // sheet's text size, so one sheet may show both.
                if (!series.shortLabels.empty() &&
                    BitmapFont::textWidth(*label, sheet->getLabelScale()) > sheet->getTileWidth()) {
                    label = &series.shortLabels[f.index];
                }
                // The tile gets the picture without annotations and the marks separately, or a
                // null pointer when annotations are off.
                sheet->place(tiles[i].first, request.depthColoured ? f.depthColours.data() : f.levels.data(), *label,
                             request.annotations ? &f.marks : nullptr);
            }
        });
        timings.sheet += CineTimings::since(t);
    }
}

// Call once, after the last add(). The sheet is encoded and written first but committed only after
// the other writers have finished, so an exception from one of them leaves the sheet uncommitted.
// The frame folder is committed last.
std::vector<std::string> CineOutputs::finish()
{
    // Every output is complete before any appears under its name.
    std::unique_ptr<AtomicOutputFile> sheetFile;
    Clock::time_point t = Clock::now();
    if (sheet) {
        std::vector<std::uint8_t> shown;
        const std::vector<std::uint8_t>* bytes = &sheet->getPixels();
        // Applies the map that add() left out. Depth sheets already hold RGB, and an identity map
        // changes nothing, so both are encoded straight from the sheet's own pixels.
        if (!request.depthColoured && !request.colours.isIdentity()) {
            shown.resize(sheet->getPixels().size() * request.colours.getChannels());
            request.colours.apply(sheet->getPixels().data(), sheet->getPixels().size(), shown.data());
            bytes = &shown;
        }
        const std::vector<std::uint8_t> png =
            PngWriter::encode(bytes->data(), sheet->getWidth(), sheet->getHeight(), request.channels());
        sheetFile = std::make_unique<AtomicOutputFile>(request.sheetPath);
        sheetFile->write(png.data(), png.size());
        timings.sheet += CineTimings::since(t);
    }
    if (gif) {
        t = Clock::now();
        gif->finish();
        timings.gif += CineTimings::since(t);
    }
    if (video) {
        t = Clock::now();
        video->finish();
        timings.video += CineTimings::since(t);
    }
    if (dicom) {
        t = Clock::now();
        dicom->finish();
        timings.dicom += CineTimings::since(t);
    }
    if (sheetFile) sheetFile->commit();
    // Without a frame folder there are no earlier frames to report, hence the empty list.
    return frames ? frames->commit() : std::vector<std::string>();
}

// Meant for after finish(), as the lines say "wrote" and take sizes, quality and identifiers from
// the writers themselves. The counts are those of the whole series, except for the sheet, which
// gives its number of tiles.
void CineOutputs::report(std::ostream& out) const
{
    const std::size_t count = series.frames;
    const std::string& angleText = series.extent;
    const std::string colours = request.colours.getName() + (request.colours.isInverted() ? ", inverted" : "");
    if (gif) {
        out << "wrote " << request.gifPath << ": " << count << " frames of " << sizeText(width, height) << ", "
            << angleText << ", " << request.delay << " hundredths of a second each, looping\n";
    }
    if (video) {
        out << "wrote " << request.videoPath << ": " << count << " frames of " << sizeText(width, height) << ", "
            << angleText << ", " << VideoWriter::codecName(video->getCodec()) << " at quality " << video->getQuality()
            << ", " << formatNumber(request.framesPerSecond()) << " frames a second";
        // The encoder's picture can be larger than the frame, and the padding is mentioned only
        // when either side differs.
        if (video->getEncodedWidth() != width || video->getEncodedHeight() != height) {
            out << " (padded to " << sizeText(video->getEncodedWidth(), video->getEncodedHeight()) << ")";
        }
        out << "\n";
    }
    if (dicom) {
        out << "wrote " << request.dicomPath << ": multi-frame secondary capture of " << count << " frames of "
            << sizeText(width, height) << " (" << (request.channels() == 1 ? "grey" : "RGB") << "), series "
            << dicom->getSeriesInstanceUid() << (dicomStudyCopied ? " in the input's study " : " in a new study ")
            << dicom->getStudyInstanceUid() << "\n";
    }
    if (sheet) {
        out << "wrote " << request.sheetPath << ": contact sheet of " << sheetFrames.size() << " " << series.unit << ", tiles of "
            << sizeText(sheet->getTileWidth(), sheet->getTileHeight()) << " ("
            << sizeText(sheet->getWidth(), sheet->getHeight()) << ")\n";
    }
    if (frames) {
        out << "wrote " << count << " PNG frames of " << sizeText(width, height) << " into " << frames->getFolder() << " ("
            << frames->frameName(0) << " to " << frames->frameName(count - 1) << ", " << angleText << ")\n";
    }
    // Depth mode is tested first because its colours do not come from the colour map. A map that
    // changes nothing gets no line.
    if (request.depthColoured) {
        out << "colours: by depth, from red at the volume's front face through yellow and green to blue at its back\n";
    } else if (!request.colours.isIdentity()) {
        out << "colours: " << colours << "\n";
    }
}

} // namespace vlmip
