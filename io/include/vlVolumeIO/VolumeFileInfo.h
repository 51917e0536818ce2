#pragma once

#include <vlVolumeIO/DicomIdentity.h>
#include <vlVolumeIO/DicomSeriesSummary.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace com::velorn::volumeio {

// What a reader learnt about the file beside the volume itself.
struct VLVOLUMEIO_API VolumeFileInfo {
    std::string format;          // "NIfTI-1", "NIfTI-2" or "DICOM"
    std::string sourceDatatype;  // the file's voxel type: "uint8", "int16", "float32", ...
    std::uint64_t volumesInFile = 1;   // a 4-D file holds several volumes; the first is read unless asked
    std::uint64_t volumeRead = 0;      // which of them was read, 0-based
    // One entry per volume of the file where the file says when or what each is ("t = 2.5 s",
    // "trigger time 120 ms", "temporal position 3"); empty where it says nothing.
    std::vector<std::string> volumeLabels;
    std::uint64_t nonFiniteVoxels = 0; // NaN or infinite voxels, given the volume's lowest value
    // The range of the voxel values as the file stores them, before any rescaling (its own
    // integers or floats, the finite ones), beside the volume's 16-bit codes: false when the
    // reader does not say it or the file holds no finite value.
    bool hasFileValueRange = false;
    double fileValueMinimum = 0.0;
    double fileValueMaximum = 0.0;
    // True when every physical value of the file is kept exactly; false when float (or very
    // wide integer) data were mapped linearly onto 0..65535 per slice.
    bool valuesExact = true;
    unsigned int slicesInSeries = 0;   // DICOM: the number of images read (slice files, frames)
    // Messages for the person running the tool, one line each, without a trailing full stop:
    // the first of several volumes used, non-finite voxels, skipped files, irregular slices.
    std::vector<std::string> notes;
    DicomIdentity dicomIdentity; // DICOM: the patient and study of the series
    // DICOM: the series read, and every series of its folder in the order Series Number, then
    // Series Instance UID (the order a series is chosen by number in; see DicomSeriesReader);
    // seriesInFolder is empty for a multi-frame file read alone.
    std::string seriesInstanceUid;
    std::string seriesDescription;
    std::vector<DicomSeriesSummary> seriesInFolder;
    std::size_t seriesReadInFolder = 0; // the series read, its index in seriesInFolder
    // DICOM: the display window the series gives (Window Center and Width of its first image,
    // the first pair when it has several), in the volume's physical units; a width of 0 when it
    // gives none.
    double windowCenter = 0.0;
    double windowWidth = 0.0;

    bool hasWindow() const { return windowWidth > 0.0; }
};

} // namespace com::velorn::volumeio
