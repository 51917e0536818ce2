#pragma once

#include <vlTransformation/GxDdfTransformation.h>

#include <vlImage/MedicalVolume.h>

#include <memory>
#include <string>

namespace vlmip {

// Reads a dense displacement field from a NIfTI file for resampling a volume.
//
// The file holds three float32 or float64 components per voxel, as NIfTI stores vector data
// (dimensions nx, ny, nz, 1, 3 with intent "displacement vector", "vector" or none; nx, ny, nz,
// 3 is taken too), each voxel's displacement in millimetres in the coordinates of the file's
// sform (else qform): RAS, as NIfTI has it. The displacement goes from an output point to the
// input point it takes its value from. The field's grid may differ from the volume's in size,
// spacing and position, but its axes must be parallel to the volume's; it is placed in the
// volume's physical frame (com::velorn::imaging::PhysicalFrame), and its vectors turned into that frame.
// Throws RuntimeException (kIOException) with a one-line message naming the file for a missing,
// truncated or unreadable file, another shape or datatype, non-finite values, or axes that are
// not parallel to the volume's.
class DisplacementFieldFile {
public:
    static constexpr unsigned long long kLargestFieldVoxels = 1ull << 27;

    static std::unique_ptr<GxDdfTransformation>
    read(const std::string& path, const com::velorn::imaging::MedicalVolume<unsigned short>& volume);
};

} // namespace vlmip
