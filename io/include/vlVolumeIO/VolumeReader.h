#pragma once

#include <vlVolumeIO/LoadedVolume.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <string>

namespace com::velorn::volumeio {

// Reads a volume from whatever the path names: a folder is a DICOM series
// (DicomSeriesReader), a file ending in .nii, .nii.gz, .hdr, .img (or those with .gz) is NIfTI
// (NiftiReader). modality is handed to NiftiReader; DICOM brings its own.
// Throws RuntimeException with kIOException for a missing path, a single DICOM file (its
// folder is what to give), any other kind of file, and whatever the readers throw.
class VLVOLUMEIO_API VolumeReader {
public:
    static LoadedVolume read(const std::string& path, const std::string& modality = "");
};

} // namespace com::velorn::volumeio
