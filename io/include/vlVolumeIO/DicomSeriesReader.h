#pragma once

#include <vlVolumeIO/LoadedVolume.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <string>

namespace com::velorn::volumeio {

// Reads a DICOM series from a folder (its files, not subfolders) through DCMTK.
//
// Files that are not DICOM images (a DICOMDIR, text files) are skipped and named in a note;
// when the folder holds several series, the one with the most slices is read and the note says
// so. Slices are sorted along the slice normal (row direction x column direction) by Image
// Position (Patient). The slice spacing is the mean distance between neighbours; when the
// distances are whole multiples of the smallest (a slice file missing, or one without pixel
// data), the missing places are kept, at the volume's lowest value, with a note; other uneven
// distances (beyond 1%), and slices that do not follow their normal (a tilted gantry), are
// noted. Each slice keeps its own Rescale Slope and Intercept; the stored values are the pixel
// values, offset when they do not fit 0..65535 (StoredValueConverter). Pixel data of 8 to 32
// bits, signed or unsigned, and Float and Double Float Pixel Data are read, uncompressed or as
// RLE, JPEG (baseline, extended, lossless), JPEG-LS or JPEG 2000. Axes: x along the rows (Image
// Orientation's first vector), y along the columns, z along the normal; coordinates are DICOM's
// (LPS, mm).
// Throws RuntimeException with kIOException and a one-line message for a missing folder, a
// folder without DICOM images, a damaged or truncated slice (named), pixel data that cannot fill
// the slice (checked before anything of the slice's size is allocated), slices that disagree in
// size, orientation or pixel spacing, two slices at one position, missing geometry, multi-frame
// or colour images, unsupported pixel data, and a series of more voxels than 32-bit offsets
// address. DCMTK's log settings are process-wide: read one series at a time.
class VLVOLUMEIO_API DicomSeriesReader {
public:
    static LoadedVolume read(const std::string& folder);
};

} // namespace com::velorn::volumeio
