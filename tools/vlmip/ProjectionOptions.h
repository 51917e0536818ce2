#pragma once

#include "CommandLine.h"

#include <GxProjectionSettings.h>

#include <string>
#include <vector>

class GxStudyView;

namespace vlmip {

// What each frame shows along its rays, shared by "cine" and "pick" so that a pick answers for
// the frame the cine drew: --mode mip|minip|aip (the brightest voxel, the darkest, or the mean in
// the volume's units) or, read front to back from the viewer, mida [--mida-gamma G]
// [--mida-window CENTRE,WIDTH] (maximum intensity difference accumulation and its opacity ramp), lmip [--lmip-threshold T] (the first local maximum above T)
// and depth (the MIP with the depth of its voxel, which the frames show as colour), --slab MM [--slab-offset MM] (only the voxel columns within a slab that
// thick along the viewing direction, centred on the plane through the spin axis moved by the
// offset away from the viewer), --sampling linear|nearest (how slices are gathered into the
// projection's columns), and a crop box outside which voxels do not count: --crop in the voxel
// indices of the input as its file stores them, or --crop-mm in patient coordinates (DICOM LPS
// millimetres, as pick prints them). Parsed once into the library's GxProjectionSettings, which
// the study view (GxStudyView) draws with.
struct ProjectionOptions {
    enum class Crop { none, voxelIndices, patientMillimetres };

    // Mode, slab, sampling (Linear unless --sampling nearest), and for --crop the box as given,
    // in the input's voxel indices (inclusive; not yet clipped to the volume).
    GxProjectionSettings settings = linearByDefault();
    Crop crop = Crop::none;
    // xmin, xmax, ymin, ymax, zmin, zmax in millimetres, for --crop-mm.
    double cropMillimetres[6] = {0, 0, 0, 0, 0, 0};
    std::string cropText; // the option and its value, for messages: "--crop 0:99,0:99,10:20"

    static void addOptions(std::vector<OptionSpec>& options);
    // Throws UsageError for a malformed or meaningless value (a slab that is not positive, a box
    // whose first index lies past its last, --slab-offset without --slab, both crop options, a
    // gamma outside [-1, 1], a mode's parameter without its mode).
    static ProjectionOptions from(const ParsedArguments& arguments);

    bool isPlainMip() const
    {
        return settings.mode == GxProjectionMode::maximum && !settings.hasSlab() && crop == Crop::none;
    }
    // "MIP", "MinIP", "AIP", "MIDA", "LMIP", "Depth MIP": what a frame is, for reports and the
    // DICOM series description.
    const char* modeName() const;
    // Frames of depth colours (RGB) rather than grey levels.
    bool isDepthColoured() const { return settings.mode == GxProjectionMode::DepthOfMaximum; }
    // "mip", "minip", "aip", "mida", "lmip", "depth": what --mode takes.
    static const char* optionName(GxProjectionMode mode);
    // One line of what the frames show: "MinIP, slab 20 mm, 5 mm beyond the axis, crop box ...".
    std::string describe() const;

    // Sets the settings on view, which draws the input: a box in the input's indices is checked
    // and clipped there, one in patient coordinates goes to the view as it is. Throws UsageError,
    // naming the option, for a box that holds no voxel of the volume. Returns notes for a person:
    // a box clipped to the volume.
    std::vector<std::string> applyTo(GxStudyView& view) const;

private:
    static GxProjectionSettings linearByDefault()
    {
        GxProjectionSettings s;
        s.sampling = GxProjectionSampling::Linear;
        return s;
    }
};

} // namespace vlmip
