/*
 * Loads one volume from DICOM images, given a folder or a single file. A folder is sorted into
 * stacks, one stack is chosen by file, number, UID or size, and its frames are split into volumes,
 * of which one is built by DicomSliceStack. A multi-frame file goes to that last stage directly,
 * while a single-frame file turns into a search of its parent folder for the stack that holds it.
 * Choices made for the caller end up as notes in the returned info. Images are passed on as
 * pointers, so the folder or file object must outlive the build.
 */
#include "DicomAttributes.h"
#include "DicomFolder.h"
#include "DicomImageFile.h"
#include "DicomSliceStack.h"
#include "DicomTemporalPhases.h"
#include "ReadProgress.h"

#include <vlVolumeIO/DicomSeriesReader.h>
#include <vlVolumeIO/IOErrors.h>

#include <vlCore/Throwable.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

namespace com::velorn::volumeio {

namespace {

using dicom::fail;
using dicom::fileName;
using Stack = DicomFolder::Stack;
namespace fs = std::filesystem;

// The numbers count from 1, as chooseStack expects them back from the caller. Only four stacks are
// spelled out: with five, the text ends in ", ..." after the fourth.
std::string seriesNames(const std::vector<Stack>& list)
{
    std::string names;
    for (std::size_t i = 0; i < list.size() && i < 4; ++i) {
        names += (i ? ", " : "") + std::to_string(i + 1) + ": " + list[i].summary.seriesInstanceUid + " (" +
                 std::to_string(list[i].summary.images) + " images)";
    }
    return list.size() > 4 ? names + ", ..." : names;
}

std::string describe(const DicomSeriesSummary& s)
{
    return s.seriesInstanceUid + (s.description.empty() ? "" : " '" + s.description + "'");
}

// How the series to read is named: by the argument of DicomSeriesReader::read, or by one of its
// files.
struct SeriesWanted {
    // Looked at only when file is empty: chooseStack tries the file first.
    std::string series; // empty, a number from 1, or a Series Instance UID
    std::string file;   // a path of the folder: the stack that holds it
};

// Which stack of the folder is asked for: the one that holds the file; by number; the first of a
// UID; or, by default, the one with the most images (localizers only when there is nothing else).
std::size_t chooseStack(const DicomFolder& folder, const SeriesWanted& wanted)
{
    const std::vector<Stack>& list = folder.getStacks();
    if (!wanted.file.empty()) {
        // Paths are compared as plain text, so the wanted path must be spelled as the folder
        // spells its own; "a.dcm" would not match "./a.dcm". readFile joins folder and name for
        // this reason.
        for (std::size_t i = 0; i < list.size(); ++i) {
            for (const DicomImageFile* file : list[i].files) {
                if (file->getPath() == wanted.file) return i;
            }
        }
        fail(folder.getPath(), "the folder holds no image of the file " + fileName(wanted.file));
    }
    const std::string& series = wanted.series;
    if (series.empty()) {
        // Pairs compare by their first member first, so a stack of 3 ordinary images outranks a
        // localizer stack of 20. The comparison below is strict, which leaves the earliest stack
        // chosen when two rank the same.
        std::size_t chosen = 0;
        const auto rank = [&](std::size_t i) {
            return std::make_pair(!list[i].files.front()->isLocalizer(), list[i].summary.images);
        };
        for (std::size_t i = 1; i < list.size(); ++i) {
            if (rank(i) > rank(chosen)) chosen = i;
        }
        return chosen;
    }
    // A text of digits alone is taken as a number, never as a UID; the dots in a usual UID send it
    // on to the comparison further down.
    if (series.find_first_not_of("0123456789") == std::string::npos) {
        const unsigned long number = std::strtoul(series.c_str(), nullptr, 10);
        // Nine digits at most (999999999) fit even a 32-bit unsigned long, so an overlong text is
        // refused whatever strtoul made of it. Zero is refused as well, which keeps the
        // subtraction below from wrapping round.
        if (series.size() > 9 || number < 1 || number > list.size()) {
            fail(folder.getPath(), "there is no series " + dicom::printable(series) + " in the folder; it holds " +
                                       std::to_string(list.size()) + " (" + seriesNames(list) + ")");
        }
        return number - 1;
    }
    // A series may be split over several stacks with the same UID. The first is returned here, and
    // stacksNote later tells the caller about the others, which can be reached by their numbers.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].files.front()->getSeriesUid() == series) return i;
    }
    fail(folder.getPath(), "the folder holds no series with the Series Instance UID " + dicom::printable(series) +
                               " (it holds " + seriesNames(list) + ")");
}

// The note for a series whose images make several stacks, of which one is read.
std::string stacksNote(const DicomFolder& folder, std::size_t chosen)
{
    const std::vector<Stack>& list = folder.getStacks();
    // The UID is compared as the files hold it, and the chosen stack counts itself, so a count of
    // 1 means that the series was not split.
    const std::string& uid = list[chosen].files.front()->getSeriesUid();
    std::string others;
    std::size_t count = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].files.front()->getSeriesUid() != uid) continue;
        ++count;
        if (i == chosen) continue;
        const DicomSeriesSummary& s = list[i].summary;
        others += (others.empty() ? "" : ", ") + std::to_string(i + 1) + " (" +
                  (s.stackDescription.empty() ? std::string("the first stack") : s.stackDescription) + ", " +
                  std::to_string(s.images) + (s.images == 1 ? " image)" : " images)");
    }
    // An empty text tells readFolder that there is nothing to add.
    if (count < 2) return "";
    return folder.getPath() + ": the images of the series " + list[chosen].summary.seriesInstanceUid + " make " +
           std::to_string(count) +
           " stacks that do not stack into one volume (a localizer, or another size, orientation or pixel spacing); the " +
           std::to_string(list[chosen].summary.images) + " images of series " + std::to_string(chosen + 1) +
           " are read, and the others are listed as series " + others;
}

// Names six labels at most, so that a series of many time points does not flood a note or an error
// text.
std::string labelsText(const std::vector<std::string>& labels)
{
    std::string text;
    for (std::size_t i = 0; i < labels.size() && i < 6; ++i) text += (i ? ", " : "") + labels[i];
    return labels.size() > 6 ? text + ", ..." : text;
}

// Which volume of phases to read: volume, or the first with a note when there are more.
std::size_t chooseVolume(const std::string& source, const DicomTemporalPhases& phases, const std::optional<std::uint64_t>& volume,
                         const std::vector<DicomStackImage>& images, std::vector<std::string>& notes)
{
    const std::size_t count = phases.volumes.size();
    // Volumes count from 0, unlike series numbers: of 3 volumes, 0 to 2 are accepted and 3 is
    // refused. An explicit choice adds no note.
    if (volume) {
        if (*volume >= count) {
            fail(source, "there is no volume " + std::to_string(*volume) + ": the series holds " +
                             (count == 1 ? std::string("one volume (0)")
                                         : std::to_string(count) + " volumes (0 to " + std::to_string(count - 1) +
                                               (phases.labels.empty() ? "" : ": " + labelsText(phases.labels)) + ")"));
        }
        return static_cast<std::size_t>(*volume);
    }
    if (count < 2) return 0;
    // Volumes told apart only by their order in the file are described by position count alone;
    // the other branch quotes labels and needs at least one.
    if (phases.basis == DicomTemporalPhases::Basis::OrderInFile) {
        notes.push_back(images.front().file->getPath() + ": the file holds " + std::to_string(count) + " frames at each of its " +
                        std::to_string(phases.positions) +
                        " positions (time points, echoes or another dimension); the first at each position is read");
    } else {
        notes.push_back(source + ": the series holds " + std::to_string(count) + " volumes at its " +
                        std::to_string(phases.positions) + " positions, told apart by their " + phases.basisName() + " (" +
                        labelsText(phases.labels) + "); volume 0 (" + phases.labels.front() + ") is read");
    }
    return 0;
}

// The share of a folder's read that looking through its files takes, before the series' images
// are decoded: about as long as decoding where the files are small.
constexpr double kLookingShare = 0.5;

// The volume asked for of images, one stack of a series: its temporal phase stacked into a
// volume, with what the files say of it. Decoding its images takes progress from `from` to the end.
LoadedVolume readImages(const std::string& source, const std::vector<DicomStackImage>& images,
                        const std::vector<const DicomImageFile*>& withoutPixels, const std::optional<std::uint64_t>& volume,
                        const std::function<void(const std::vector<const DicomImageFile*>&)>& release,
                        ReadProgress& progress, double from)
{
    // Each entry of phases.volumes is a list of indices into images, so images must keep its order
    // until the stack has been filled.
    const DicomTemporalPhases phases = DicomTemporalPhases::split(images);
    std::vector<std::string> notes;
    const std::size_t chosen = chooseVolume(source, phases, volume, images, notes);
    DicomSliceStack stack(source);
    std::vector<const DicomImageFile*> read;
    // A multi-frame file turns up here once for each of its frames, but must appear once in read,
    // or its notes would be repeated below.
    for (std::size_t i : phases.volumes[chosen]) {
        stack.add(*images[i].file, images[i].geometry);
        if (std::find(read.begin(), read.end(), images[i].file) == read.end()) read.push_back(images[i].file);
    }
    // These add no slices; they let the stack say which file explains a gap that it fills by
    // interpolation.
    for (const DicomImageFile* file : withoutPixels) stack.addWithoutPixels(*file);
    // The other series' files, and the files of the other volumes, are not needed any more.
    release(read);
    // Notes are gathered from the files of the chosen volume only, so remarks on files of other
    // volumes do not reach the caller.
    std::vector<std::string> fileNotes;
    for (const DicomImageFile* file : read) fileNotes.insert(fileNotes.end(), file->getNotes().begin(), file->getNotes().end());

    const std::string decoding = "decoding " + std::to_string(phases.volumes[chosen].size()) + " images";
    // Maps the decoded share onto what is left of the progress range: with from at 0.5, 10 of 20
    // images report 0.75.
    LoadedVolume loaded = stack.build([&](std::size_t decoded, std::size_t count) {
        progress.report(from + (1.0 - from) * static_cast<double>(decoded) / static_cast<double>(count), decoding);
    });
    progress.finish(decoding);
    VolumeFileInfo& about = loaded.info;
    about.volumesInFile = phases.volumes.size();
    about.volumeRead = chosen;
    about.volumeLabels = phases.labels;
    // Both inserts go to the front, which gives the order: what the files say, then the choice of
    // volume, then what the stack noted while building.
    notes.insert(notes.begin(), fileNotes.begin(), fileNotes.end());
    about.notes.insert(about.notes.begin(), notes.begin(), notes.end());
    return loaded;
}

// Scans the folder, picks a stack and reads it, then adds what only the folder knows: the list of
// series, which one was read and why. The folder object owns the files and stays alive until the
// end.
LoadedVolume readFolder(const std::string& path, const SeriesWanted& wanted, const std::optional<std::uint64_t>& volume,
                        const VolumeReadProgressCallback& listener)
{
    // Made once the folder's files are counted, which tells whether the read is large.
    std::optional<ReadProgress> progress;
    // Scanning fills the first part of the progress range, up to kLookingShare: 30 of 60 files
    // report 0.25. The reporter is created on the first call, when the file count is first known.
    DicomFolder folder(path, [&](std::size_t looked, std::size_t files) {
        if (!progress) progress.emplace(listener, files >= VolumeReadProgress::kManyFiles);
        progress->report(kLookingShare * static_cast<double>(looked) / static_cast<double>(files),
                         "looking through " + std::to_string(files) + (files == 1 ? " file" : " files"));
    });
    // Covers a scan that never called back; the reporter is dereferenced below and must exist by
    // then.
    if (!progress) progress.emplace(listener, false);
    // Must come before chooseStack, whose default choice starts from stack 0 and looks at the
    // first file of a stack.
    folder.requireImages();
    const std::size_t chosen = chooseStack(folder, wanted);
    const Stack& stack = folder.getStacks()[chosen];
    folder.refuseUnreadableOf(stack);
    std::vector<DicomStackImage> images;
    // One entry for each frame, so a multi-frame file in the folder contributes several images
    // that share one file pointer.
    for (DicomImageFile* file : stack.files) {
        for (const DicomFrameGeometry& frame : file->getFrames()) images.push_back({file, frame});
    }
    const std::string& uid = stack.files.front()->getSeriesUid();
    LoadedVolume loaded = readImages(
        path, images, folder.slicesWithoutPixels(uid), volume,
        [&](const std::vector<const DicomImageFile*>& kept) { folder.releaseAllBut(kept); }, *progress, kLookingShare);
    VolumeFileInfo& about = loaded.info;
    const std::vector<Stack>& list = folder.getStacks();
    // The list keeps the folder's order, and seriesReadInFolder is an index into it from 0; the
    // texts of the notes show the same place counted from 1.
    for (const Stack& s : list) about.seriesInFolder.push_back(s.summary);
    about.seriesReadInFolder = chosen;
    // Said only when the caller named neither a series nor a file, since otherwise the choice was
    // not made here.
    if (list.size() > 1 && wanted.series.empty() && wanted.file.empty()) {
        about.notes.push_back(path + ": the folder holds " + std::to_string(list.size()) +
                              " series; the one with the most slices (" + std::to_string(stack.summary.images) +
                              ", series " + std::to_string(chosen + 1) + ": " + describe(stack.summary) + ") is read");
    }
    // Asks the files of all stacks for their UID after the build has released most of them, so a
    // released file must still answer that.
    const std::string stacks = stacksNote(folder, chosen);
    if (!stacks.empty()) about.notes.push_back(stacks);
    for (const std::string& note : folder.notesBeside(stack)) about.notes.push_back(note);
    return loaded;
}

} // namespace

LoadedVolume DicomSeriesReader::read(const std::string& folder, const std::string& series,
                                     const std::optional<std::uint64_t>& volume, const VolumeReadProgressCallback& progress)
{
    return readFolder(folder, SeriesWanted{series, ""}, volume, progress);
}

// A multi-frame file is read by itself. A single-frame file is one slice, so its whole stack is
// read from the folder around it.
LoadedVolume DicomSeriesReader::readFile(const std::string& path, const std::optional<std::uint64_t>& volume,
                                         const VolumeReadProgressCallback& listener)
{
    std::error_code error;
    // The error_code overload reports trouble as false instead of throwing, so a missing path and
    // a directory end in the same message.
    if (!fs::is_regular_file(path, error)) fail(path, "cannot open: no such file");
    DicomImageFile file(path);
    file.refuseUnlessImage();
    if (file.isMultiFrame()) {
        std::vector<DicomStackImage> images;
        for (const DicomFrameGeometry& frame : file.getFrames()) images.push_back({&file, frame});
        // Frames take the place of files in the test for a large read. Progress starts at 0
        // because no folder is scanned, and the release callback does nothing because the one file
        // is in use.
        ReadProgress progress(listener, images.size() >= VolumeReadProgress::kManyFiles);
        return readImages(path, images, {}, volume, [](const std::vector<const DicomImageFile*>&) {}, progress, 0.0);
    }
    // The UID is kept for the note at the end, and the file's data is let go before the folder
    // read begins.
    const std::string uid = file.getSeriesUid();
    file.release();
    std::string folder = fs::path(path).parent_path().string();
    // A bare name such as "a.dcm" has no parent path; it is searched for in the current directory.
    if (folder.empty()) folder = ".";
    // The folder lists its files by their names in it.
    LoadedVolume loaded =
        readFolder(folder, SeriesWanted{"", (fs::path(folder) / fs::path(path).filename()).string()}, volume, listener);
    // slicesInSeries counts the images that were stacked. With one image the caller got just what
    // was asked for, and no note is needed.
    if (loaded.info.slicesInSeries > 1) {
        loaded.info.notes.insert(loaded.info.notes.begin(),
                                 path + ": one slice of a series; the " + std::to_string(loaded.info.slicesInSeries) +
                                     " images of its series (" + dicom::printable(uid) + ") in " + folder + " are read");
    }
    return loaded;
}

// Scans the folder without decoding pixels here. The entry at index i is the series that read
// takes as number i + 1.
std::vector<DicomSeriesSummary> DicomSeriesReader::listSeries(const std::string& folder)
{
    DicomFolder contents(folder);
    contents.requireImages();
    std::vector<DicomSeriesSummary> summaries;
    for (const Stack& s : contents.getStacks()) summaries.push_back(s.summary);
    return summaries;
}

} // namespace com::velorn::volumeio
