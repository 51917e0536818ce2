#pragma once

// Small CT volumes from formulas, for driving the rendering commands with a known truth.

#include <vlImage/GxMedicalVolumeEx.h>

#include <functional>
#include <memory>
#include <string>

namespace tool_fixtures {

struct VolumeRecipe {
    unsigned int nx = 24, ny = 20, nz = 16;
    double spacing[3] = {1.0, 1.0, 1.0};
    // The patient position of voxel (0, 0, 0), LPS millimetres.
    double firstVoxel[3] = {0.0, 0.0, 0.0};
    // Slice axis along +z (towards the head) or -z (towards the feet); x and y along +x and +y.
    bool sliceAxisTowardsFeet = false;
    // Hounsfield units of voxel (x, y, z), -1024 .. 64511.
    std::function<int(unsigned int, unsigned int, unsigned int)> hounsfield = [](unsigned int, unsigned int,
                                                                                 unsigned int) { return -1000; };
};

// Stored value = HU + 1024, one rescale pair (1, -1024) per slice, modality CT.
std::unique_ptr<com::velorn::imaging::GxMedicalVolumeEx<unsigned short>> makeVolume(const VolumeRecipe& recipe);
// The same volume as a NIfTI file at path (NiftiWriter).
void writeVolume(const std::string& path, const VolumeRecipe& recipe);

} // namespace tool_fixtures
