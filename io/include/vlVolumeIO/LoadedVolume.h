#pragma once

#include <vlVolumeIO/VolumeFileInfo.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <vlImage/GxMedicalVolumeEx.h>

#include <memory>

namespace com::velorn::volumeio {

// A volume read from a file, owned by the holder, and what the reader learnt about the file.
// The volume has the contiguous voxel layout, one rescale pair per slice, an index-to-patient
// matrix in DICOM patient coordinates (LPS, millimetres) and the matching spacing, origin and
// bounding box (GxMedicalVolumeEx::InitializePatientSpaceTransform).
struct VLVOLUMEIO_API LoadedVolume {
    std::unique_ptr<imaging::GxMedicalVolumeEx<unsigned short>> volume;
    VolumeFileInfo info;
};

} // namespace com::velorn::volumeio
