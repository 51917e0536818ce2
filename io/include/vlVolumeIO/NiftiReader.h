#pragma once

#include <vlVolumeIO/LoadedVolume.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <string>

namespace com::velorn::volumeio {

// Reads NIfTI-1 and NIfTI-2 files through nifti-clib: single files (.nii, .nii.gz) and
// header/image pairs named by either file (.hdr/.img, optionally gzip-compressed).
//
// The first 3-D volume is read (a 4-D file says how many it holds in info.volumesInFile and a
// note); a compressed file is decompressed to its end, so that its gzip checksum is checked.
// Geometry: the sform when its code is set, else the qform, else the pixdim spacing on RAS
// axes; a transform holding a non-finite number gives way to the other with a note, and is
// refused when there is no other. NIfTI's RAS coordinates become DICOM's LPS. Voxels of any integer or float type
// become 16-bit stored values with rescale pairs that keep the physical values, scl_slope and
// scl_inter included (StoredValueConverter). The modality is the one given, else the one a
// "modality=XX" in descrip names (as NiftiWriter writes it), else "OT".
// Throws RuntimeException with kIOException and a one-line message naming the file for a
// missing file, a header that is not NIfTI, zero, negative or overflowing dimensions, an
// unsupported datatype (complex, RGB, 128-bit, 1-bit), a zero or non-finite spacing, a voxel
// offset that is negative, not a number or (in a single file) inside the header, voxel data
// shorter than the header says, or a damaged compressed stream. Sets nifti-clib's process-wide debug level to 0, so that it
// prints nothing: read one file at a time.
class VLVOLUMEIO_API NiftiReader {
public:
    static LoadedVolume read(const std::string& path, const std::string& modality = "");
};

} // namespace com::velorn::volumeio
