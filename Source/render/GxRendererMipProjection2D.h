#pragma once

#include <vlMipExport.h>

#include <GxRendererVolumeConstrained2D.h>

#include <vector>

// The maximum-intensity-projection renderer that callers construct:
//
//   GxRendererMipProjection2D renderer;
//   renderer.SetViewport(0, 0, 512, 512);   // before the volume: the camera fit uses it
//   renderer.SetVolume(&volume);
//   renderer.SetAngularPosition(30);
//   GxRenderedImage* image = renderer.Render();   // the caller's; draw at screenX, screenY
//
// Each folded angle is projected once, on one worker thread per processor, and kept. Only
// user transformations without rotation are accepted: a rotated volume must be resampled
// before it is rendered.
class VLMIP_API GxRendererMipProjection2D : public GxRendererVolumeConstrained2D {
public:
    GxRendererMipProjection2D();
    ~GxRendererMipProjection2D() override;

    // Makes and caches the projections that Render would make at each of these angular
    // positions (degrees): the same keys, sizes, matrices and pixels, as if Render had been
    // called at each. Angles already cached, and angles that share a projection, are projected
    // once or not at all. The projections are made together, on getNumberOfProcessors() threads,
    // in passes that each read a run of slices once for a group of angles, so that a whole turn
    // (the folded angles 0 to 179) costs a few reads of the volume rather than 180. Returns how
    // many projections it made. Throws RuntimeException, changing nothing, without a volume or
    // for an angle that is not finite.
    int ProjectAngles(const std::vector<double>& angles);

protected:
    // Stores t's matrix, then refuses it with Throwable ("java/lang/Throwable") when its
    // rotation exceeds the rotation limit (kRotationLimitDegrees), after
    // setUseArbitraryRotationAlgorithm(true); the refused matrix stays stored. Throws
    // RuntimeException for a null t.
    void SetUserTransformation(const GxAffineTransformation* t) override;
    GxRenderedImage* GenerateImage() override;

    // The maximum-intensity projection of the volume turned by indexToWorldMatrix about its
    // slice axis: sizeVector.x columns (one per unit of the larger in-plane spacing) by
    // sizeVector.y rows (row r is slice r), in rescaled units; a column no voxel reaches holds
    // 10 rescaled. The projection engine's, on getNumberOfProcessors() threads, each running a
    // worker record for its run of rows. The new image is the caller's.
    // Throws RuntimeException without a volume, for a width of 0, more rows than slices, fewer
    // rescale pairs than rows, or a width or height beyond 2^31 - 1.
    virtual GxRenderedImage* ProjectPoints(const GxVector3D<unsigned int>& sizeVector,
                                           const GxMatrix<double>& worldToIndexMatrix,
                                           const GxMatrix<double>& indexToWorldMatrix);
    virtual void setUseArbitraryRotationAlgorithm(bool use);

    bool useArbitraryRotationAlgorithm;
};
