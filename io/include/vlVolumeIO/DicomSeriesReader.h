#pragma once

#include <vlVolumeIO/LoadedVolume.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <string>

namespace com::velorn::volumeio {

// Reads a DICOM series from a folder (its files, not subfolders) through GDCM.
//
// Files that are not DICOM images (a DICOMDIR, text files) are skipped and counted in a note;
// when the folder holds several series, the one with the most slices is read and the note says
// so. Slices are sorted along the slice normal (row direction x column direction) by Image
// Position (Patient); the slice spacing is the mean distance between neighbours (a note tells
// when the distances vary by more than 1%). Each slice keeps its own Rescale Slope and
// Intercept; the stored values are the pixel values, offset when they do not fit 0..65535
// (StoredValueConverter). Pixel data of 8 to 32 bits, signed or unsigned, and float are read,
// in any transfer syntax GDCM decodes. Axes: x along the rows (Image Orientation's first
// vector), y along the columns, z along the normal; coordinates are DICOM's (LPS, mm).
// Throws RuntimeException with kIOException and a one-line message for a missing folder, a
// folder without DICOM images, a damaged slice (named), slices that disagree in size,
// orientation or pixel spacing, two slices at one position, missing geometry, multi-frame or
// colour images, and unsupported pixel data (a slice cut short is caught through GDCM's
// warnings). GDCM's message settings are process-wide: read one series at a time.
class VLVOLUMEIO_API DicomSeriesReader {
public:
    static LoadedVolume read(const std::string& folder);
};

} // namespace com::velorn::volumeio
