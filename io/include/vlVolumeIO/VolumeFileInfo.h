#pragma once

#include <vlVolumeIO/DicomIdentity.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <cstdint>
#include <string>
#include <vector>

namespace com::velorn::volumeio {

// What a reader learnt about the file beside the volume itself.
struct VLVOLUMEIO_API VolumeFileInfo {
    std::string format;          // "NIfTI-1", "NIfTI-2" or "DICOM"
    std::string sourceDatatype;  // the file's voxel type: "uint8", "int16", "float32", ...
    std::uint64_t volumesInFile = 1;   // a 4-D file holds several volumes; the first is read
    std::uint64_t nonFiniteVoxels = 0; // NaN or infinite voxels, given the volume's lowest value
    // True when every physical value of the file is kept exactly; false when float (or very
    // wide integer) data were mapped linearly onto 0..65535 per slice.
    bool valuesExact = true;
    unsigned int slicesInSeries = 0;   // DICOM: the number of slice files read
    // Messages for the person running the tool, one line each, without a trailing full stop:
    // the first of several volumes used, non-finite voxels, skipped files, irregular slices.
    std::vector<std::string> notes;
    DicomIdentity dicomIdentity; // DICOM: the patient and study of the series
};

} // namespace com::velorn::volumeio
