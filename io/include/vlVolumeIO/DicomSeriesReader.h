#pragma once

#include <vlVolumeIO/DicomSeriesSummary.h>
#include <vlVolumeIO/LoadedVolume.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <string>
#include <vector>

namespace com::velorn::volumeio {

// Reads DICOM series through DCMTK: from a folder (its files, not subfolders), or from one file.
//
// A series is the images of one Series Instance UID: slice files, and the frames of multi-frame
// files (enhanced CT and MR objects placed by their functional groups; others, such as the
// Secondary Capture cines vlmip writes, as their frames stacked, with a note about the geometry
// taken). Files that are not DICOM images (a DICOMDIR, text files) are skipped and named in a
// note. The images are stacked along the slice normal (row direction x column direction) by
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
// file, a folder without DICOM images, no series of the one asked for, a damaged or truncated
// file (named), pixel data that cannot fill their frames (checked before anything of their size
// is allocated), images that disagree in size, orientation or pixel spacing, two images at one
// position, missing geometry, colour images, unsupported pixel data, and a series of more voxels
// than 32-bit offsets address. DCMTK's log settings are process-wide: read one series at a time.
class VLVOLUMEIO_API DicomSeriesReader {
public:
    // The series of folder that series names: empty for the one with the most images (with a
    // note when there are several); its Series Instance UID; or its number, from 1, in the
    // order of listSeries.
    static LoadedVolume read(const std::string& folder, const std::string& series = "");

    // One DICOM file: a multi-frame image is read as its volume; a slice brings in the other
    // slices of its series (its Series Instance UID) from the folder that holds it, with a note,
    // as viewers do.
    static LoadedVolume readFile(const std::string& file);

    // The series of folder, in the order Series Number (as a number; series without one last),
    // then Series Instance UID, from what the files say of themselves (no pixel data are read).
    // Throws as read does for a folder it cannot read.
    static std::vector<DicomSeriesSummary> listSeries(const std::string& folder);
};

} // namespace com::velorn::volumeio
