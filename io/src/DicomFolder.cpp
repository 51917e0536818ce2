/*
 * Sorts the files of one folder into stacks of DICOM images that fit together, and words what is
 * to be said about the rest. The constructor lists the folder, makes a DicomImageFile for each
 * regular file in path order, and groupIntoStacks divides the images by series UID and then by
 * format and geometry. The other methods work on that result: they refuse a folder without images
 * or with an unreadable file that may belong to the chosen stack, find slices without pixels, and
 * write notes on skipped files. Stacks hold plain pointers into files, which owns the objects, so
 * both must live together.
 */
#include "DicomFolder.h"

#include "DicomAttributes.h"

#include <vlCore/Throwable.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace com::velorn::volumeio {

namespace {

using dicom::fail;
using dicom::fileName;
namespace fs = std::filesystem;

bool nearlyEqual(const GxVector3D<double>& a, const GxVector3D<double>& b, double tolerance)
{
    return std::fabs(a.x() - b.x()) <= tolerance && std::fabs(a.y() - b.y()) <= tolerance &&
           std::fabs(a.z() - b.z()) <= tolerance;
}

// Relative to a, for spacings: 0.5 and 0.50004 count as equal (0.00004 is within 0.00005), 0.5 and
// 0.50006 do not.
bool nearlyEqual(double a, double b) { return std::fabs(a - b) <= 1e-4 * std::fabs(a); }

// What sets image apart from first, the first image of its series' first stack, as the list
// says it ("localizer", "512 x 256 pixels, another orientation"); empty when they stack together
// (the tolerances of DicomSliceStack).
std::string differenceFrom(const DicomImageFile& first, const DicomImageFile& image)
{
    // Decided before all else: a localizer never stacks with other images, even when size and
    // orientation agree, and no further difference is listed.
    if (image.isLocalizer() != first.isLocalizer()) return image.isLocalizer() ? "localizer" : "not a localizer";
    std::vector<std::string> parts;
    const DicomPixelFormat& a = first.getFormat();
    const DicomPixelFormat& b = image.getFormat();
    if (a.columns != b.columns || a.rows != b.rows) parts.push_back(b.sizeText());
    // Only the first frame of each file is compared, so both files need at least one frame.
    const DicomFrameGeometry& g = first.getFrames().front();
    const DicomFrameGeometry& h = image.getFrames().front();
    if (!nearlyEqual(g.rowDirection, h.rowDirection, 1e-4) || !nearlyEqual(g.columnDirection, h.columnDirection, 1e-4)) {
        parts.push_back("another orientation");
    }
    if (!nearlyEqual(g.rowSpacing, h.rowSpacing) || !nearlyEqual(g.columnSpacing, h.columnSpacing)) {
        parts.push_back("another pixel spacing");
    }
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// Series Number as a number, series without one (or with another text) after those with one.
bool comesBefore(const DicomSeriesSummary& a, const DicomSeriesSummary& b)
{
    const auto number = [](const std::string& text) {
        char* end = nullptr;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        // The whole text must be a number: "12" gives 12, while "" and "12a" give 2^62, which
        // sorts after any realistic series number.
        return (!text.empty() && end != nullptr && *end == '\0') ? value : (1LL << 62);
    };
    const long long na = number(a.seriesNumber), nb = number(b.seriesNumber);
    if (na != nb) return na < nb;
    // Equal or missing numbers fall back to the UID, so the order does not depend on how the files
    // are named.
    return a.seriesInstanceUid < b.seriesInstanceUid;
}

// Fills in what the stack's first file tells; the image and file counts are added up by
// groupIntoStacks, and stackDescription is set there after sorting.
DicomSeriesSummary summaryOf(const DicomImageFile& first)
{
    DicomSeriesSummary s;
    s.seriesInstanceUid = dicom::printable(first.getSeriesUid());
    s.description = first.getSeriesDescription();
    s.seriesNumber = first.getSeriesNumber();
    s.modality = first.getModality();
    s.columns = first.getFormat().columns;
    s.rows = first.getFormat().rows;
    return s;
}

// "structured report: a.dcm, b.dcm; colour image (RGB): c.dcm; d.dcm: PROBLEM": each file once,
// by kind in the order the kinds first come (at most 20 names a kind), and the files that cannot
// be read each with its problem.
std::string namesByKind(const std::vector<const DicomImageFile*>& list)
{
    // A vector searched in order, not a map, because the kinds are to appear as they first come
    // and not alphabetically.
    std::vector<std::pair<std::string, std::vector<std::string>>> kinds;
    std::string unreadable;
    for (const DicomImageFile* file : list) {
        if (file->getKind() == DicomImageFile::Kind::Unreadable) {
            unreadable += "; " + fileName(file->getPath()) + ": " + file->getProblem();
            continue;
        }
        const std::string kind = file->getKind() == DicomImageFile::Kind::NotDicom ? "not DICOM" : file->getKindName();
        auto at = std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind; });
        if (at == kinds.end()) at = kinds.insert(kinds.end(), {kind, {}});
        at->second.push_back(fileName(file->getPath()));
    }
    std::string text;
    for (const auto& [kind, names] : kinds) {
        text += (text.empty() ? "" : "; ") + kind + ": ";
        for (std::size_t i = 0; i < names.size() && i < 20; ++i) text += (i ? ", " : "") + names[i];
        if (names.size() > 20) text += " and " + std::to_string(names.size() - 20) + " more";
    }
    // Each unreadable file was added with "; " in front, which joins it to the kinds; when there
    // are none, those two characters are dropped.
    return text.empty() ? unreadable.substr(2) : text + unreadable;
}

} // namespace

DicomFolder::DicomFolder(std::string folder, const std::function<void(std::size_t, std::size_t)>& looked)
    : path(std::move(folder))
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) fail(path, "cannot open: no such file or folder");
    if (!fs::is_directory(status)) fail(path, "not a folder; a DICOM series is read from its folder");
    std::vector<std::string> paths;
    // The error_code forms do not throw; a failure ends the loop and is reported after it, so a
    // half-read listing is not taken for the whole folder.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        // A separate code for the type, so that one entry that cannot be examined is passed over
        // without ending the listing.
        std::error_code typeError;
        if (it->is_regular_file(typeError)) paths.push_back(it->path().string());
        else if (it->is_directory(typeError)) ++subfolders;
    }
    if (error) fail(path, "cannot list the folder: " + error.message());
    // The system lists entries in no set order. Sorting makes the result repeatable, since the
    // first file of a stack is the one later files are compared with.
    std::sort(paths.begin(), paths.end());
    for (const std::string& file : paths) {
        files.push_back(std::make_unique<DicomImageFile>(file));
        // Called after each file with the number done and the total: 1 of 3, 2 of 3, 3 of 3.
        if (looked) looked(files.size(), paths.size());
    }
    groupIntoStacks();
}

// Puts each image into the first stack of its series whose first file it matches, or opens a new
// stack with it. Comparing with the first file, not the latest, keeps small differences from
// adding up along a stack.
void DicomFolder::groupIntoStacks()
{
    std::map<std::string, std::vector<Stack>> byUid;
    for (const std::unique_ptr<DicomImageFile>& file : files) {
        if (file->getKind() != DicomImageFile::Kind::Image) continue;
        std::vector<Stack>& series = byUid[file->getSeriesUid()];
        auto stack = std::find_if(series.begin(), series.end(), [&](const Stack& s) {
            return differenceFrom(*s.files.front(), *file).empty();
        });
        if (stack == series.end()) stack = series.insert(series.end(), Stack{summaryOf(*file), {}});
        // A borrowed pointer; files keeps the ownership.
        stack->files.push_back(file.get());
        stack->summary.images += static_cast<unsigned int>(file->getFrames().size());
        ++stack->summary.files;
    }
    std::vector<std::vector<Stack>> list;
    for (auto& [uid, series] : byUid) {
        std::stable_sort(series.begin(), series.end(), [](const Stack& a, const Stack& b) {
            const bool aScout = a.files.front()->isLocalizer(), bScout = b.files.front()->isLocalizer();
            // Localizers go last, however many images they have; otherwise the stack with more
            // images comes first. With 3 localizer images and stacks of 40 and 120, the order is
            // 120, 40, 3.
            return aScout != bScout ? bScout : a.summary.images > b.summary.images;
        });
        // Has to follow the sorting, since each stack is described by how it differs from the
        // series' first one. That one is skipped here and gets no description.
        for (std::size_t i = 1; i < series.size(); ++i) {
            series[i].summary.stackDescription = differenceFrom(*series.front().files.front(), *series[i].files.front());
        }
        list.push_back(std::move(series));
    }
    // Whole series are sorted, not single stacks, so the stacks of a series stay next to each
    // other in the final list.
    std::stable_sort(list.begin(), list.end(), [](const std::vector<Stack>& a, const std::vector<Stack>& b) {
        return comesBefore(a.front().summary, b.front().summary);
    });
    for (std::vector<Stack>& series : list) {
        for (Stack& stack : series) stacks.push_back(std::move(stack));
    }
}

void DicomFolder::requireImages() const
{
    if (!stacks.empty()) return;
    std::vector<const DicomImageFile*> dicom;
    std::size_t withoutPixels = 0;
    bool unreadable = false;
    for (const std::unique_ptr<DicomImageFile>& file : files) {
        if (file->getKind() == DicomImageFile::Kind::ImageWithoutPixels) ++withoutPixels;
        else if (file->getKind() != DicomImageFile::Kind::NotDicom) dicom.push_back(file.get());
        unreadable = unreadable || file->getKind() == DicomImageFile::Kind::Unreadable;
    }
    // The parts are added only where they apply, for example "no DICOM images in the folder (3
    // files looked at; 2 of them DICOM slices without pixel data)".
    fail(path, std::string(unreadable ? "no DICOM image of the folder can be read (" : "no DICOM images in the folder (") +
                   std::to_string(files.size()) +
                   (files.size() == 1 ? " file" : " files") + " looked at" +
                   (dicom.empty() ? "" : "; " + namesByKind(dicom)) +
                   (withoutPixels == 0 ? "" : "; " + std::to_string(withoutPixels) + " of them DICOM slices without pixel data") +
                   (subfolders > 0 ? "; its " + std::to_string(subfolders) +
                                         " subfolders are not searched, give the one that holds the series"
                                   : "") +
                   ")");
}

void DicomFolder::refuseUnreadableOf(const Stack& stack) const
{
    const DicomImageFile& image = *stack.files.front();
    for (const std::unique_ptr<DicomImageFile>& file : files) {
        if (file->getKind() != DicomImageFile::Kind::Unreadable) continue;
        // The same series UID is enough. A file that was read only in part and gave no series UID
        // is suspected as well, unless its SOP class is known and differs from the stack's;
        // otherwise a slice could go missing from the stack unnoticed.
        const bool mayBeOfTheSeries = file->getSeriesUid() == image.getSeriesUid() ||
                                      (file->isPartiallyRead() && file->getSeriesUid().empty() &&
                                       (file->getSopClassUid().empty() || file->getSopClassUid() == image.getSopClassUid()));
        if (mayBeOfTheSeries) file->refuseUnlessImage();
    }
}

std::vector<const DicomImageFile*> DicomFolder::slicesWithoutPixels(const std::string& seriesUid) const
{
    std::vector<const DicomImageFile*> slices;
    for (const std::unique_ptr<DicomImageFile>& file : files) {
        if (file->getKind() == DicomImageFile::Kind::ImageWithoutPixels && file->getSeriesUid() == seriesUid) {
            slices.push_back(file.get());
        }
    }
    return slices;
}

std::vector<std::string> DicomFolder::notesBeside(const Stack& stack) const
{
    std::vector<std::string> notDicom;
    std::vector<const DicomImageFile*> others;
    const std::string& uid = stack.files.front()->getSeriesUid();
    for (const std::unique_ptr<DicomImageFile>& file : files) {
        switch (file->getKind()) {
        // Images are not mentioned, even those of other stacks: these notes are about skipped
        // files that belong to no stack.
        case DicomImageFile::Kind::Image: break;
        case DicomImageFile::Kind::NotDicom: notDicom.push_back(fileName(file->getPath())); break;
        case DicomImageFile::Kind::ImageWithoutPixels:
            // Slices without pixels in the stack's own series are left out of the notes;
            // slicesWithoutPixels returns them by series UID.
            if (file->getSeriesUid() != uid) others.push_back(file.get());
            break;
        default: others.push_back(file.get()); break;
        }
    }
    std::vector<std::string> notes;
    if (!notDicom.empty()) {
        std::string names;
        // Three names at most: with five such files the note gives the count 5 and "a, b, c, ...".
        for (std::size_t i = 0; i < std::min<std::size_t>(notDicom.size(), 3); ++i) names += (i ? ", " : "") + notDicom[i];
        if (notDicom.size() > 3) names += ", ...";
        notes.push_back(path + ": " + std::to_string(notDicom.size()) +
                        (notDicom.size() == 1 ? " file that is not a DICOM image was" : " files that are not DICOM images were") +
                        " skipped (" + names + ")");
    }
    if (!others.empty()) {
        notes.push_back(path + ": " + std::to_string(others.size()) +
                        (others.size() == 1 ? " DICOM file that is not a grey image of a series was"
                                            : " DICOM files that are not grey images of a series were") +
                        " skipped: " + namesByKind(others));
    }
    return notes;
}

void DicomFolder::releaseAllBut(const std::vector<const DicomImageFile*>& kept)
{
    for (const std::unique_ptr<DicomImageFile>& file : files) {
        // Files are matched by address, so kept must hold pointers obtained from this folder, such
        // as those in a stack; an equal path in another object would not count.
        if (std::find(kept.begin(), kept.end(), file.get()) == kept.end()) file->release();
    }
}

} // namespace com::velorn::volumeio
