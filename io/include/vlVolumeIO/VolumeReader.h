#pragma once

#include <vlVolumeIO/LoadedVolume.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <string>

namespace com::velorn::volumeio {

// Reads a volume from whatever the path names: a folder holds DICOM series
// (DicomSeriesReader::read), a file ending in .nii, .nii.gz, .hdr, .img (or those with .gz) is
// NIfTI (NiftiReader), a file with the DICOM preamble is a DICOM file
// (DicomSeriesReader::readFile: a multi-frame image, or a slice with the rest of its series).
// modality is handed to NiftiReader; DICOM brings its own. series chooses among the series of a
// folder (DicomSeriesReader::read); empty, the one with the most images.
// Throws RuntimeException with kIOException for a missing path, any other kind of file, a
// series asked of a file, and whatever the readers throw.
class VLVOLUMEIO_API VolumeReader {
public:
    static LoadedVolume read(const std::string& path, const std::string& modality = "", const std::string& series = "");
};

} // namespace com::velorn::volumeio
