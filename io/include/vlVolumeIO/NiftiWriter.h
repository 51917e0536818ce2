#pragma once

#include <vlVolumeIO/vlVolumeIOExport.h>

#include <vlImage/MedicalVolume.h>

#include <string>

namespace com::velorn::volumeio {

// Writes a volume as a single-file NIfTI-1 image that keeps its physical values and geometry:
// gzip-compressed for a name ending in ".nii.gz", plain for ".nii".
//
// Voxels are the physical values (stored * slope + intercept of each slice's rescale pair):
// as int16 with scl_slope and scl_inter when the volume has one rescale pair whose values
// float32 holds exactly (CT in Hounsfield units, for one), otherwise as float32. The
// index-to-patient matrix (LPS) goes, turned into NIfTI's RAS, into both the sform (exactly, in
// float32) and the qform (its rotation part), with codes "scanner anatomical"; spacing into
// pixdim in millimetres; the modality into descrip ("modality=CT"), which NiftiReader reads
// back. The file is written atomically (AtomicOutputFile).
// Throws RuntimeException: kIllegalArgumentException for an empty volume, a side longer than
// NIfTI-1's 32767, a rescale table with fewer pairs than slices or a non-finite or singular
// matrix; kIOException when writing fails.
class VLVOLUMEIO_API NiftiWriter {
public:
    enum class Encoding { Int16Scaled, Float32 };

    static Encoding write(const imaging::MedicalVolume<unsigned short>& volume, const std::string& path);
};

} // namespace com::velorn::volumeio
