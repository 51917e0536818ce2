#pragma once

#include <vlVolumeIO/LoadedVolume.h>
#include <vlVolumeIO/VolumeReadProgress.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <cstdint>
#include <optional>
#include <string>

namespace com::velorn::volumeio {

// What to read of a path beside the path itself.
struct VolumeReadOptions {
    std::string modality; // handed to NiftiReader; DICOM brings its own
    std::string series;   // among the series of a DICOM folder; empty, the one with the most images
    // Which volume of a 4-D NIfTI file, or of a DICOM series with several temporal positions, to
    // read: 0-based, as nibabel counts. None: the first, with a note when there are more.
    std::optional<std::uint64_t> volume;
    // Hears how far the read has come (VolumeReadProgress), from the reader's own thread or
    // workers, one call at a time; empty, nothing is reported.
    VolumeReadProgressCallback progress;
};

// Reads a volume from whatever the path names: a folder holds DICOM series
// (DicomSeriesReader::read), a file ending in .nii, .nii.gz, .hdr, .img (or those with .gz) is
// NIfTI (NiftiReader), a file with the DICOM preamble is a DICOM file
// (DicomSeriesReader::readFile: a multi-frame image, or a slice with the rest of its series).
// The options go to the reader: a series only to a folder's.
// Throws RuntimeException with kIOException for a missing path, a path that is neither a regular
// file nor a folder (a FIFO, socket or device, refused before anything waits on it), any other
// kind of file, a series asked of a file, and whatever the readers throw (a volume beyond those
// the study holds among them).
class VLVOLUMEIO_API VolumeReader {
public:
    static LoadedVolume read(const std::string& path, const VolumeReadOptions& options);
    static LoadedVolume read(const std::string& path, const std::string& modality = "", const std::string& series = "");
};

} // namespace com::velorn::volumeio
