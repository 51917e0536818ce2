#pragma once

#include <vlVolumeIO/vlVolumeIOExport.h>

#include <vlImage/GxMedicalVolumeEx.h>

#include <memory>

namespace com::velorn::volumeio {

// The built-in test volume: a synthetic CT angiography of an adult abdomen and pelvis in
// Hounsfield units, from the lung bases to the femoral heads.
//
// A body of soft tissue with a rim of subcutaneous fat in air; lung bases, liver, spleen,
// kidneys with an enhancing cortex, bladder; the spine from T10 to the sacrum (cortical shell,
// cancellous core, discs, posterior arches), ribs, iliac wings and femoral heads; and the
// contrast-filled arterial tree: the aorta tapering to its bifurcation, the coeliac trunk with
// hepatic, splenic and left gastric arteries, the superior mesenteric artery with jejunal and
// ileocolic branches, renal arteries branching in the kidneys, lumbar and intercostal arteries,
// the inferior mesenteric artery, common, internal and external iliac arteries with the
// inferior epigastric arteries; the unenhanced inferior vena cava beside it. Edges are
// anti-aliased over about one voxel, so thin vessels fade as they would in a scan.
//
// Built from analytic shapes (ellipsoids, elliptic cylinders, tapered tubes along polylines)
// placed in millimetres, so any grid over the same field of view shows the same anatomy; the
// result is fully determined by the dimensions. Stored value = HU + 1024, one rescale pair
// (1, -1024) per slice, modality CT. The patient axes are LPS: x to the patient's left, y to
// the back, z to the head (slice 0 is the lowest); the field of view, 320 x 320 x 384 mm, is
// centred on the patient-space origin.
class VLVOLUMEIO_API CtAngiographyPhantom {
public:
    static constexpr unsigned int kDefaultWidth = 256;
    static constexpr unsigned int kDefaultHeight = 256;
    static constexpr unsigned int kDefaultSlices = 192;
    static constexpr double kFieldOfViewX = 320.0; // mm
    static constexpr double kFieldOfViewY = 320.0;
    static constexpr double kFieldOfViewZ = 384.0;

    // Hounsfield units of the main tissues.
    static constexpr int kAir = -1000;
    static constexpr int kLung = -850;
    static constexpr int kFat = -100;
    static constexpr int kSoftTissue = 40;
    static constexpr int kCancellousBone = 250;
    static constexpr int kCorticalBone = 700;
    static constexpr int kAorta = 430;
    static constexpr int kRescaleIntercept = -1024;

    // 256 x 256 x 192 voxels of 1.25 x 1.25 x 2 mm.
    static std::unique_ptr<imaging::GxMedicalVolumeEx<unsigned short>> generate();
    // The same anatomy on an nx x ny x nz grid over the same field of view. Throws
    // RuntimeException (kIllegalArgumentException) for a side of 0 or more than 2048.
    static std::unique_ptr<imaging::GxMedicalVolumeEx<unsigned short>> generate(unsigned int nx, unsigned int ny,
                                                                                 unsigned int nz);
};

} // namespace com::velorn::volumeio
