#pragma once

#include <vlVolumeIO/DicomSeriesSummary.h>
#include <vlVolumeIO/LoadedVolume.h>
#include <vlVolumeIO/VolumeReadProgress.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace com::velorn::volumeio {

// Reads DICOM series through DCMTK: from a folder (its files, not subfolders), or from one file.
//
// A series is the images of one Series Instance UID: slice files, and the frames of multi-frame
// files (enhanced CT and MR objects placed by their functional groups; others, such as the
// Secondary Capture cines vlmip writes, as their frames stacked, with a note about the geometry
// taken). Images of one UID that do not stack together (a localizer, another size, orientation
// or pixel spacing) are listed as series of their own (DicomFolder). Files that are not DICOM,
// and DICOM objects that are not grey images (colour images, structured reports, presentation
// states, key objects, DICOMDIRs, encapsulated documents, raw data, objects without pixel data,
// files whose sequences nest deeper than DicomNestingScan::kDeepestReadable), are skipped and
// named once in a note with their kind; so are files of other series that cannot be read. A
// series whose images were taken at several times at the same positions holds several volumes
// (DicomTemporalPhases: Temporal Position Index, Temporal Position Identifier, Trigger Time, or
// an enhanced file's frames in order): one is read, the first unless asked, and the info says
// how many there are (volumesInFile), which was read (volumeRead) and when each was taken
// (volumeLabels). The images are stacked along the slice normal (row direction x column direction) by
// DicomSliceStack's rules, each keeping the place it was taken at: missing slices, uneven
// distances and a tilted gantry keep their true geometry, interpolated or sheared, with notes.
// Each image keeps its own Rescale Slope and Intercept; the stored values are the pixel values,
// offset when they do not fit 0..65535 (StoredValueConverter). Pixel data of 8 to 32 bits,
// signed or unsigned, and Float and Double Float Pixel Data are read, uncompressed or as RLE,
// JPEG (baseline, extended, lossless), JPEG-LS or JPEG 2000. Axes: x along the rows (Image
// Orientation's first vector), y along the columns, z along the slices; coordinates are DICOM's
// (LPS, mm). The info carries the series' display window, its UID and description, and every
// series of the folder.
// Throws RuntimeException with kIOException and a one-line message for a missing folder or
// file, a folder without DICOM images (naming what it held), no series or volume of the one
// asked for, a damaged or truncated file (named) that may belong to the series read, pixel data
// that cannot fill their frames (checked before anything of their size is allocated), frames of
// one file that disagree in size, orientation or pixel spacing, two images at one position that
// nothing tells apart, missing geometry, a pixel spacing or slice distance beyond what scans
// have, a file named alone that is not a grey image (colour, a report, nested too deep, ...),
// unsupported pixel data, and a series of more voxels than 32-bit offsets address. DCMTK's log
// settings are process-wide: read one series at a time.
class VLVOLUMEIO_API DicomSeriesReader {
public:
    // The series of folder that series names: empty for the one with the most images (with a
    // note when there are several); its Series Instance UID (its first stack); or its number,
    // from 1, in the order of listSeries. volume: which of the series' volumes, from 0; none,
    // the first (with a note when there are more). progress hears how far the read has come:
    // the first half as the folder's files are looked through, the rest as the volume's images
    // are decoded (VolumeReadProgress); it may be empty.
    static LoadedVolume read(const std::string& folder, const std::string& series = "",
                             const std::optional<std::uint64_t>& volume = std::nullopt,
                             const VolumeReadProgressCallback& progress = {});

    // One DICOM file: a multi-frame image is read as its volume (progress as its frames are
    // decoded); a slice brings in the other slices of its series (the stack that holds it) from
    // the folder that holds it, with a note, as viewers do. volume and progress as for read.
    static LoadedVolume readFile(const std::string& file, const std::optional<std::uint64_t>& volume = std::nullopt,
                                 const VolumeReadProgressCallback& progress = {});

    // The series of folder, in the order Series Number (as a number; series without one last),
    // then Series Instance UID, from what the files say of themselves (no pixel data are read).
    // Throws as read does for a folder it cannot read.
    static std::vector<DicomSeriesSummary> listSeries(const std::string& folder);
};

} // namespace com::velorn::volumeio
