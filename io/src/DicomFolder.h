#pragma once

#include "DicomImageFile.h"

#include <vlVolumeIO/DicomSeriesSummary.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace com::velorn::volumeio {

// The files of a DICOM folder (not its subfolders) as a series is chosen among them: every
// regular file looked through once (DicomImageFile), before any pixel data are read.
//
// The grey images make series by their Series Instance UID, and each series one stack or more:
// images that agree in size, orientation and pixel spacing stack together, a localizer (Image
// Type LOCALIZER) or images of another size, orientation or spacing make stacks of their own, so
// that they are never mixed into the volume. Stacks are listed in the order Series Number (as a
// number; series without one last), then Series Instance UID, the stacks of one series with the
// most images first and localizers last. Everything else is skipped with a note: files that are
// not DICOM, DICOM objects that are not grey images (colour images, structured reports,
// presentation states, key objects, DICOMDIRs, encapsulated documents, raw data, objects without
// pixel data, files nested too deep), and files that cannot be read unless they may belong to
// the series read.
class DicomFolder {
public:
    struct Stack {
        DicomSeriesSummary summary;
        std::vector<DicomImageFile*> files;
    };

    // looked hears, after each file, how many of the folder's files have been looked through;
    // it may be empty. Throws RuntimeException (kIOException) for a missing path, a path that is
    // not a folder, a folder that cannot be listed.
    explicit DicomFolder(std::string folder,
                         const std::function<void(std::size_t looked, std::size_t files)>& looked = {});

    const std::string& getPath() const { return path; }
    const std::vector<Stack>& getStacks() const { return stacks; }

    // Throws, when the folder holds no images, a refusal naming what it held.
    void requireImages() const;
    // Throws the problem of a file that cannot be read and may be of stack's series: it says so
    // by its Series Instance UID, or DCMTK stopped before its UID and its SOP class (if any) is
    // that of the stack's images.
    void refuseUnreadableOf(const Stack& stack) const;
    // The slices without pixel data of a series, which notes about its gaps name.
    std::vector<const DicomImageFile*> slicesWithoutPixels(const std::string& seriesUid) const;
    // Notes on the files skipped beside stack, one line each: those that are not DICOM, and the
    // DICOM files that are not images of any series read here, each named once with its kind.
    std::vector<std::string> notesBeside(const Stack& stack) const;
    // Lets go of what DCMTK holds of every file but those given.
    void releaseAllBut(const std::vector<const DicomImageFile*>& kept);

private:
    void groupIntoStacks();

    std::string path;
    std::vector<std::unique_ptr<DicomImageFile>> files;
    std::size_t subfolders = 0;
    std::vector<Stack> stacks;
};

} // namespace com::velorn::volumeio
