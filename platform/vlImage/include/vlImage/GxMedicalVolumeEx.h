#pragma once

#include <vlImage/MedicalVolume.h>
#include <vlMath/GxBoundingBox.h>

namespace com::velorn::imaging {

// A medical volume that carries its own oriented bounding box, as volumes made by resampling do.
// The box is set by InitializePatientSpaceTransform or setBoundingBox; later dimension changes
// do not move it.
template <class T>
class VLIMAGE_API GxMedicalVolumeEx : public MedicalVolume<T> {
public:
    GxMedicalVolumeEx();
    GxMedicalVolumeEx(const GxMedicalVolumeEx& other);
    GxMedicalVolumeEx& operator=(const GxMedicalVolumeEx& other);
    ~GxMedicalVolumeEx() override;

    // One rescale pair (1, 0) per slice: stored values are the physical values.
    virtual void setRescaleDefaults();

    // Places the grid in patient space. The axes are normalised; voxel (i, j, k) lies at
    //   position + (i - index.x) sx xAxis + (j - index.y) sy yAxis + (k - index.z) sz zAxis
    // with (sx, sy, sz) = spacing. Sets the spacing, the index-to-patient matrix, the origin (so
    // that index * spacing - origin is the voxel's coordinate along each of the three axes) and
    // the bounding box (centred on the middle of the grid, d voxels long on an axis of d voxels,
    // its origin at voxel (0, 0, 0)).
    virtual void InitializePatientSpaceTransform(const GxVector3D<double>& xAxis, const GxVector3D<double>& yAxis,
                                                 const GxVector3D<double>& zAxis, const GxVector3D<double>& index,
                                                 const GxVector3D<double>& position,
                                                 const GxVector3D<double>& spacing);

    const GxBoundingBox& getBoundingBox() const { return boundingBox; }
    void setBoundingBox(const GxBoundingBox& box);

private:
    GxBoundingBox boundingBox;
};

extern template class GxMedicalVolumeEx<unsigned short>;

} // namespace com::velorn::imaging
