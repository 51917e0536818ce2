/*
 * Loads a DICOM series from a folder, or from one of its files, into a volume. The files are first
 * opened for their descriptions alone, grouped by Series Instance UID and sorted into a list; one
 * series is chosen and its frames go to a DicomSliceStack, which reads the pixels and builds the
 * volume. A multi-frame file fills a stack by itself, while a single slice leads to a read of its
 * folder limited to its own UID. The lists and the stack only borrow the opened files, so
 * FolderContents has to outlive them.
 */
#include "DicomAttributes.h"
#include "DicomImageFile.h"
#include "DicomSliceStack.h"

#include <vlVolumeIO/DicomSeriesReader.h>
#include <vlVolumeIO/IOErrors.h>

#include <vlCore/Throwable.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

namespace com::velorn::volumeio {

namespace {

using dicom::fail;
using dicom::fileName;
namespace fs = std::filesystem;

// What a folder holds, file by file, before any pixel data are read.
struct FolderContents {
    // In path order; lookThrough fails rather than return with this empty.
    std::vector<std::unique_ptr<DicomImageFile>> images;
    // Kept apart from skipped because a slice of the chosen series can still explain a gap in the
    // stack.
    std::vector<std::unique_ptr<DicomImageFile>> withoutPixels;
    std::vector<std::string> skipped; // names of files that are not DICOM images
    std::size_t files = 0;
    // Counted only for the error message, since the search does not descend into them.
    std::size_t subfolders = 0;
};

// Opens each regular file directly in the folder and sorts it by kind. An exception from a
// DicomImageFile constructor is not caught, so one DICOM file that cannot be read ends the whole
// look, whichever series it belongs to.
FolderContents lookThrough(const std::string& folder)
{
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (error || !fs::exists(status)) fail(folder, "cannot open: no such file or folder");
    if (!fs::is_directory(status)) fail(folder, "not a folder; a DICOM series is read from its folder");

    FolderContents contents;
    std::vector<std::string> paths;
    // A failed increment sets error and ends the loop; the check after it keeps a partial listing
    // from passing for the whole folder.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        // Separate from error, so that an entry whose type cannot be found out is passed over
        // without ending the listing.
        std::error_code typeError;
        if (it->is_regular_file(typeError)) paths.push_back(it->path().string());
        else if (it->is_directory(typeError)) ++contents.subfolders;
    }
    if (error) fail(folder, "cannot list the folder: " + error.message());
    // A directory is listed in no particular order. Sorting fixes which file comes first in its
    // series, and so which one describes it.
    std::sort(paths.begin(), paths.end());
    contents.files = paths.size();
    for (const std::string& path : paths) {
        auto file = std::make_unique<DicomImageFile>(path);
        switch (file->getKind()) {
        case DicomImageFile::Kind::Image: contents.images.push_back(std::move(file)); break;
        case DicomImageFile::Kind::ImageWithoutPixels: contents.withoutPixels.push_back(std::move(file)); break;
        default: contents.skipped.push_back(fileName(path)); break;
        }
    }
    if (contents.images.empty()) {
        fail(folder, "no DICOM images in the folder (" + std::to_string(paths.size()) + " files looked at" +
                         (contents.withoutPixels.empty()
                              ? ""
                              : ", " + std::to_string(contents.withoutPixels.size()) + " of them DICOM slices without pixel data") +
                         (contents.subfolders > 0 ? "; its " + std::to_string(contents.subfolders) +
                                                        " subfolders are not searched, give the one that holds the series"
                                                  : "") +
                         ")");
    }
    return contents;
}

// One series and its files, borrowed from FolderContents. files has at least one entry, which the
// calls of front() below rely on.
struct Series {
    DicomSeriesSummary summary;
    std::vector<DicomImageFile*> files;
};

// Series Number as a number, series without one (or with another text) after those with one.
bool comesBefore(const DicomSeriesSummary& a, const DicomSeriesSummary& b)
{
    // The whole text must be a number: "12" gives 12, while "" and "3a" give 2^62 and so sort
    // last.
    const auto number = [](const std::string& text) {
        char* end = nullptr;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        return (!text.empty() && end != nullptr && *end == '\0') ? value : (1LL << 62);
    };
    const long long na = number(a.seriesNumber), nb = number(b.seriesNumber);
    if (na != nb) return na < nb;
    // Equal or absent numbers fall back to the UID, so the list has the same order on each run and
    // a position in it keeps its meaning.
    return a.seriesInstanceUid < b.seriesInstanceUid;
}

std::vector<Series> seriesOf(const FolderContents& contents)
{
    // Keyed by the UID as the file has it; the summary holds the text from dicom::printable, so
    // comparisons of UIDs go back to the files.
    std::map<std::string, Series> byUid;
    for (const std::unique_ptr<DicomImageFile>& file : contents.images) {
        Series& series = byUid[file->getSeriesUid()];
        DicomSeriesSummary& s = series.summary;
        // The first file in path order speaks for the series, its image size included; whether the
        // others agree is checked only when a stack is built.
        if (series.files.empty()) {
            s.seriesInstanceUid = dicom::printable(file->getSeriesUid());
            s.description = file->getSeriesDescription();
            s.seriesNumber = file->getSeriesNumber();
            s.modality = file->getModality();
            s.columns = file->getFormat().columns;
            s.rows = file->getFormat().rows;
        }
        series.files.push_back(file.get());
        // Counts frames, not files: a multi-frame file with 120 frames to read adds 120 here and 1
        // to files.
        s.images += static_cast<unsigned int>(file->getFrames().size());
        ++s.files;
    }
    std::vector<Series> list;
    for (auto& [uid, series] : byUid) list.push_back(std::move(series));
    std::stable_sort(list.begin(), list.end(), [](const Series& a, const Series& b) { return comesBefore(a.summary, b.summary); });
    return list;
}

std::string seriesNames(const std::vector<Series>& list)
{
    std::string names;
    // At most four series are named, numbered from 1 as chooseSeries takes them.
    for (std::size_t i = 0; i < list.size() && i < 4; ++i) {
        names += (i ? ", " : "") + std::to_string(i + 1) + ": " + list[i].summary.seriesInstanceUid + " (" +
                 std::to_string(list[i].summary.images) + " images)";
    }
    return list.size() > 4 ? names + ", ..." : names;
}

// Which series of the list series asks for (see DicomSeriesReader::read).
std::size_t chooseSeries(const std::string& folder, const std::vector<Series>& list, const std::string& series,
                         const std::string& exactUid, bool byUidOnly)
{
    // The way of readFile: no default and no reading as a number, only the UID just as the file
    // gave it.
    if (byUidOnly) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].files.front()->getSeriesUid() == exactUid) return i;
        }
        fail(folder, "the folder holds no image of the series " + dicom::printable(exactUid));
    }
    if (series.empty()) {
        std::size_t chosen = 0;
        for (std::size_t i = 1; i < list.size(); ++i) {
            // Strictly more images are needed to replace the choice, so the earlier series wins a
            // tie: counts of 40, 120 and 120 choose index 1.
            if (list[i].summary.images > list[chosen].summary.images) chosen = i;
        }
        return chosen;
    }
    // Digits alone are a position in the sorted list, not a Series Number; a UID with dots goes on
    // to the comparison below.
    if (series.find_first_not_of("0123456789") == std::string::npos) {
        const unsigned long number = std::strtoul(series.c_str(), nullptr, 10);
        // Ten digits or more are refused by length, as strtoul may not hold them. "0" fails too,
        // and "2" gives index 1.
        if (series.size() > 9 || number < 1 || number > list.size()) {
            fail(folder, "there is no series " + dicom::printable(series) + " in the folder; it holds " +
                             std::to_string(list.size()) + " (" + seriesNames(list) + ")");
        }
        return number - 1;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].files.front()->getSeriesUid() == series) return i;
    }
    fail(folder, "the folder holds no series with the Series Instance UID " + dicom::printable(series) + " (it holds " +
                     seriesNames(list) + ")");
}

std::string describe(const DicomSeriesSummary& s)
{
    return s.seriesInstanceUid + (s.description.empty() ? "" : " '" + s.description + "'");
}

// exactUid counts only with byUidOnly, and series only without it. contents stays alive to the end
// because the list, uid and the stack all refer to its files.
LoadedVolume readFolder(const std::string& folder, const std::string& series, const std::string& exactUid, bool byUidOnly)
{
    FolderContents contents = lookThrough(folder);
    const std::vector<Series> list = seriesOf(contents);
    const std::size_t chosen = chooseSeries(folder, list, series, exactUid, byUidOnly);
    const Series& read = list[chosen];
    const std::string& uid = read.files.front()->getSeriesUid();

    DicomSliceStack stack(folder);
    std::vector<std::string> fileNotes;
    unsigned int volumesInFile = 1;
    for (DicomImageFile* file : read.files) {
        for (const DicomFrameGeometry& frame : file->getFrames()) stack.add(*file, frame);
        fileNotes.insert(fileNotes.end(), file->getNotes().begin(), file->getNotes().end());
        volumesInFile = std::max(volumesInFile, file->getVolumesInFile());
    }
    std::vector<std::string> skipped = contents.skipped;
    for (const std::unique_ptr<DicomImageFile>& file : contents.withoutPixels) {
        // Slices without pixels from other series have no gap to explain here and are reported
        // with the skipped files.
        if (file->getSeriesUid() == uid) stack.addWithoutPixels(*file);
        else skipped.push_back(fileName(file->getPath()));
    }
    // The other series' files are not needed any more.
    for (const std::unique_ptr<DicomImageFile>& file : contents.images) {
        // Releasing them before build frees what DCMTK holds ahead of the pixel reads. Their
        // summaries are already copied into list.
        if (file->getSeriesUid() != uid) file->release();
    }

    LoadedVolume loaded = stack.build();
    VolumeFileInfo& about = loaded.info;
    about.volumesInFile = volumesInFile;
    for (const Series& s : list) about.seriesInFolder.push_back(s.summary);
    // What the files say comes before the stack's own notes; the notes on the choice and on
    // skipped files follow at the end.
    about.notes.insert(about.notes.begin(), fileNotes.begin(), fileNotes.end());
    // Said only when the choice was left to the reader, not when the caller named a series or a
    // file.
    if (list.size() > 1 && series.empty() && !byUidOnly) {
        about.notes.push_back(folder + ": the folder holds " + std::to_string(list.size()) +
                              " series; the one with the most slices (" + std::to_string(read.summary.images) +
                              ", series " + std::to_string(chosen + 1) + ": " + describe(read.summary) + ") is read");
    }
    if (!skipped.empty()) {
        std::string names;
        for (std::size_t i = 0; i < std::min<std::size_t>(skipped.size(), 3); ++i) names += (i ? ", " : "") + skipped[i];
        if (skipped.size() > 3) names += ", ...";
        about.notes.push_back(folder + ": " + std::to_string(skipped.size()) +
                              (skipped.size() == 1 ? " file that is not a DICOM image was" : " files that are not DICOM images were") +
                              " skipped (" + names + ")");
    }
    return loaded;
}

} // namespace

LoadedVolume DicomSeriesReader::read(const std::string& folder, const std::string& series)
{
    return readFolder(folder, series, "", false);
}

LoadedVolume DicomSeriesReader::readFile(const std::string& path)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error)) fail(path, "cannot open: no such file");
    DicomImageFile file(path);
    if (file.getKind() == DicomImageFile::Kind::NotAnImage) fail(path, "not a DICOM image");
    if (file.getKind() == DicomImageFile::Kind::ImageWithoutPixels) fail(path, "the DICOM slice has no pixel data");
    // Such a file holds its own stack of frames, so its neighbours in the folder are not looked
    // at.
    if (file.isMultiFrame()) {
        DicomSliceStack stack(path);
        for (const DicomFrameGeometry& frame : file.getFrames()) stack.add(file, frame);
        LoadedVolume loaded = stack.build();
        loaded.info.volumesInFile = file.getVolumesInFile();
        loaded.info.notes.insert(loaded.info.notes.begin(), file.getNotes().begin(), file.getNotes().end());
        return loaded;
    }
    const std::string uid = file.getSeriesUid();
    // The folder read opens this file again, so what DCMTK holds of it is let go first.
    file.release();
    std::string folder = fs::path(path).parent_path().string();
    // A bare name such as "slice.dcm" has an empty parent path, which means the current folder.
    if (folder.empty()) folder = ".";
    LoadedVolume loaded = readFolder(folder, "", uid, true);
    if (loaded.info.slicesInSeries > 1) {
        loaded.info.notes.insert(loaded.info.notes.begin(),
                                 path + ": one slice of a series; the " + std::to_string(loaded.info.slicesInSeries) +
                                     " images of its series (" + dicom::printable(uid) + ") in " + folder + " are read");
    }
    return loaded;
}

// Gives the series in the order whose positions, from 1, read accepts as a number. No pixels are
// decoded.
std::vector<DicomSeriesSummary> DicomSeriesReader::listSeries(const std::string& folder)
{
    const FolderContents contents = lookThrough(folder);
    std::vector<DicomSeriesSummary> summaries;
    for (const Series& s : seriesOf(contents)) summaries.push_back(s.summary);
    return summaries;
}

} // namespace com::velorn::volumeio
