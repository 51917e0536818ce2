#pragma once

#include "ColourMap.h"
#include "CommandLine.h"
#include "ContactSheet.h"
#include "CineTimings.h"
#include "FrameAnnotation.h"
#include "FrameFolder.h"
#include "ProjectionOptions.h"

#include <vlVolumeIO/DicomCineWriter.h>
#include <vlVolumeIO/GifWriter.h>
#include <vlVolumeIO/LoadedVolume.h>
#include <vlVolumeIO/VideoWriter.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vlmip {

// One frame of a cine on its way to the outputs.
struct CineFrame {
    std::size_t index = 0; // in the series
    int angle = 0;
    FrameMarks marks;
    std::vector<std::uint8_t> levels;    // the windowed picture, grey levels, no annotations
    std::vector<std::uint8_t> annotated; // levels with the annotations; empty when they are off
    std::vector<std::uint8_t> shown;     // through the colour map, or the depth colours with the
                                         // annotations; empty when that is levels or annotated
    std::vector<std::uint8_t> depthColours; // depth mode: the RGB frame without annotations
    double depthExtent = 0.0;               // depth mode: the millimetres its colours span

    // Palette indices for the GIF (grey frames), and the bytes every other output writes.
    const std::uint8_t* indices() const { return annotated.empty() ? levels.data() : annotated.data(); }
    const std::uint8_t* pixels() const
    {
        if (!shown.empty()) return shown.data();
        return depthColours.empty() ? indices() : depthColours.data();
    }
};

// What the output options of "vlmip cine" ask for, checked before any work.
struct CineOutputRequest {
    std::string gifPath;
    std::string sheetPath;
    std::string framesFolder;
    std::string videoPath;
    std::string dicomPath;
    unsigned int delay = 6; // GIF frame time, hundredths of a second
    unsigned int sheetCount = 0;
    unsigned int tileWidth = 0;
    int rateNumerator = 50; // video and DICOM frames a second, as a fraction: the GIF's rate
    int rateDenominator = 3;
    int videoQuality = -1; // the codec's default
    ColourMap colours = ColourMap::named("--colour-map", "grey", false);
    bool annotations = true;
    std::string projectionName = "MIP"; // what the frames are, for the DICOM series description
    // --mode depth: RGB frames coloured by depth (GxStudyView::DrawDepthFrame) with a colour bar
    // among the annotations, instead of grey levels through the colour map.
    bool depthColoured = false;

    static void addOptions(std::vector<OptionSpec>& options);
    // frameWidth: the viewport's, which limits the sheet's tiles; projection: what the frames
    // show (their name, and depth colours in the depth mode, which take no colour map). Throws
    // UsageError.
    static CineOutputRequest from(const ParsedArguments& arguments, unsigned int frameWidth,
                                  const ProjectionOptions& projection = ProjectionOptions());
    // Throws as the writers would for an output that cannot be written, creating nothing.
    void checkTargets() const;
    // Outputs that need every frame of the series, not only the sheet's.
    bool needsWholeSeries() const;
    double framesPerSecond() const { return static_cast<double>(rateNumerator) / rateDenominator; }
    // Bytes a pixel of the frames the outputs write: 1 for grey, 3 for RGB.
    unsigned int channels() const { return depthColoured ? 3 : colours.getChannels(); }
};

// What the frames of a cine are, as the outputs describe them: the angles of a turn, or the
// volumes of a 4-D study at one angle.
struct CineSeries {
    std::size_t frames = 0;
    std::vector<std::string> labels;      // under each frame's tile on the sheet: "175°", "volume 3  t = 5 s"
    std::vector<std::string> shortLabels; // where a label is wider than its tile: "3"; empty, the labels
    std::string unit = "angles";          // what the sheet's tiles are: "angles", "volumes"
    std::string extent;                   // in the report: "0 to 355 degrees", "volumes 0 to 19 at 30 degrees"
    std::string dicomDescription;         // the DICOM series description: "MIP 0-355/5"

    // A turn of these angles (whole degrees, in order); projectionName as for describeAngles.
    static CineSeries turn(const std::vector<int>& angles, const std::string& projectionName);
    // Volumes first .. first + labels.size() - 1 of a 4-D study at angle, labelled as they are
    // (labels and short labels one a volume).
    static CineSeries overVolumes(int angle, std::uint64_t first, std::vector<std::string> labels,
                                  std::vector<std::string> shortLabels, const std::string& projectionName);
};

// What the frames and outputs of a cine hold in memory, planned before any output is made or
// frame rendered, so that a run either fits in what the process may take or is refused at once.
// Two batches of frames exist at once (one being made, one being encoded): each frame holds the
// rendered image's floats and the canvas while it is made, its levels, annotated copy and colours
// once made, and what the GIF and the PNG frames make of it; the video's encoders, the DICOM
// object's frames and the sheet are held whatever the batch.
struct CineMemoryPlan {
    static constexpr std::size_t kLargestBatch = 64;

    std::uint64_t bytesPerFrame = 0; // for each frame of a batch, counted twice for the two batches
    std::uint64_t fixedBytes = 0;    // the DICOM object, the sheet and the least the video needs
    std::uint64_t budget = 0;        // what the run plans with: half of what the process may take
    std::size_t framesPerBatch = 0;  // 1 to kLargestBatch, at most the frame count
    std::uint64_t videoBudget = 0;   // for the video writer's encoders and pictures

    // available: what the process may still take (MemoryLimit). Throws RuntimeException
    // (kOutOfMemoryError) saying what the frames need when not even batches of one frame fit.
    static CineMemoryPlan make(const CineOutputRequest& request, unsigned int width, unsigned int height,
                               std::size_t frames, std::uint64_t sheetPixels, std::uint64_t available);
};

// The outputs of one cine: they receive the frames in series order, a batch at a time, each
// output encoding its part of a batch on every processor, and appear together in finish().
class CineOutputs {
public:
    // angles: the whole turn; source: the volume read (its modality and DICOM identity).
    CineOutputs(const CineOutputRequest& request, unsigned int width, unsigned int height, const std::vector<int>& angles,
                const com::velorn::volumeio::LoadedVolume& source, CineTimings& timings);
    // series: what the frames are.
    CineOutputs(const CineOutputRequest& request, unsigned int width, unsigned int height, CineSeries series,
                const com::velorn::volumeio::LoadedVolume& source, CineTimings& timings);

    // The series indices to render, in order: all of them, or only the sheet's.
    const std::vector<std::size_t>& framesToRender() const { return toRender; }
    // The most frames a batch may hold in the memory the process may take.
    std::size_t framesPerBatch() const { return memory.framesPerBatch; }
    void add(const std::vector<CineFrame>& batch);
    // Completes every output, then puts them in place. Names of earlier frames that the frame
    // folder no longer holds are returned for a note.
    std::vector<std::string> finish();
    // One "wrote ..." line per output.
    void report(std::ostream& out) const;

private:
    CineOutputRequest request;
    unsigned int width;
    unsigned int height;
    CineSeries series;
    CineTimings& timings;
    std::vector<std::size_t> sheetFrames;
    std::vector<std::size_t> toRender;
    CineMemoryPlan memory;
    std::size_t nextTile = 0;
    std::unique_ptr<com::velorn::volumeio::GifWriter> gif;
    std::unique_ptr<FrameFolder> frames;
    std::unique_ptr<ContactSheet> sheet;
    std::unique_ptr<com::velorn::volumeio::VideoWriter> video;
    std::unique_ptr<com::velorn::volumeio::DicomCineWriter> dicom;
    bool dicomStudyCopied = false;
};

// "MIP 0-355/5": what a series of these angles is, for the DICOM series description;
// projectionName says what the frames are ("MIP", "MinIP", "AIP").
std::string describeAngles(const std::vector<int>& angles, const std::string& projectionName = "MIP");
// "MIP 30 volumes 0-19": the same for volumes first .. last at angle.
std::string describeVolumes(int angle, std::uint64_t first, std::uint64_t last, const std::string& projectionName = "MIP");

} // namespace vlmip
