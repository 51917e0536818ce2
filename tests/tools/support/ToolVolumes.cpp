/*
 * Turns a recipe into a volume by asking its formula for each voxel, and saves such a volume as a
 * file for commands that take a path.
 */
#include "ToolVolumes.h"

#include <vlVolumeIO/NiftiWriter.h>

namespace tool_fixtures {

std::unique_ptr<com::velorn::imaging::GxMedicalVolumeEx<unsigned short>> makeVolume(const VolumeRecipe& r)
{
    auto volume = std::make_unique<com::velorn::imaging::GxMedicalVolumeEx<unsigned short>>();
    volume->setDimension(r.nx, r.ny, r.nz);
    volume->InitializePatientSpaceTransform({1, 0, 0}, {0, 1, 0}, {0, 0, r.sliceAxisTowardsFeet ? -1.0 : 1.0},
                                            {0, 0, 0}, {r.firstVoxel[0], r.firstVoxel[1], r.firstVoxel[2]},
                                            {r.spacing[0], r.spacing[1], r.spacing[2]});
    // Air at -1000 HU is stored as 24, and the rescale set below turns that back into 24 - 1024 =
    // -1000; a value under -1024 would wrap round to a bright one.
    for (unsigned int z = 0; z < r.nz; ++z)
        for (unsigned int y = 0; y < r.ny; ++y)
            for (unsigned int x = 0; x < r.nx; ++x)
                volume->setVoxel(x, y, z, static_cast<unsigned short>(r.hounsfield(x, y, z) + 1024));
    volume->setUniformRescale(1.0, -1024.0);
    volume->setModality(com::velorn::imaging::Modality("CT"));
    return volume;
}

void writeVolume(const std::string& path, const VolumeRecipe& recipe)
{
    com::velorn::volumeio::NiftiWriter::write(*makeVolume(recipe), path);
}

} // namespace tool_fixtures
