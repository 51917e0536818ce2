#pragma once

#include <vlMipExport.h>

#include <GxRenderedImage.h>
#include <vlMath/GxMatrix.h>

// Base of every renderer: a camera (position, focal point, view-up), the viewport, the parallel
// (orthographic) view extent, the clipping range, the matrices derived from them and a vertical
// flipping flag, with the camera interactions zoom, pan, azimuth and view synchronisation.
//
// Projections are orthographic; the view angle only decides how far from a box ResetCamera puts
// the eye. The matrices change only in ComputeMatrices (which Render calls), never in the
// setters. Every step calls the others through the virtual table, so subclass overrides are
// used throughout. The order of the virtual operations below is part of the binary interface
// and must not change.
//
// The destructor is deliberately not virtual: renderers are deleted through GxRendererVolume,
// which adds the first virtual destructor. Angles are in degrees. Not thread-safe: one thread
// at a time.
class VLMIP_API GxRendererBase {
public:
    GxRendererBase();
    GxRendererBase(const GxRendererBase& other);
    GxRendererBase& operator=(const GxRendererBase& other);
    ~GxRendererBase();

    // The base makes no image and returns null; the caller owns what a renderer returns.
    virtual GxRenderedImage* Render();
    // The camera setters copy the vector as given: nothing is normalised or validated.
    virtual void SetCameraPosition(const GxVector3D<double>& position);
    virtual GxVector3D<double> GetCameraPosition() const;
    virtual void SetCameraFocus(const GxVector3D<double>& focus);
    virtual GxVector3D<double> GetCameraFocus() const;
    virtual void SetCameraUp(const GxVector3D<double>& up);
    virtual GxVector3D<double> GetCameraUp() const;
    // Kept within [1e-8, 179] degrees.
    virtual void SetViewAngle(double angle);
    // Half the visible extent along the shorter viewport side, in world units.
    virtual void SetParallelScale(double scale);
    // Fits the camera to bounds (xmin, xmax, ymin, ymax, zmin, zmax), keeping its direction.
    virtual void ResetCamera(double* const bounds);
    // Chooses near and far distances that hold the box of bounds.
    virtual void ResetCameraClippingRange(double* const bounds);
    // Stored as given; sizes are only used when the matrices are computed.
    virtual void SetViewport(int x, int y, int width, int height);
    // range[0] is the near, range[1] the far distance.
    virtual void SetCameraClippingRange(double* const range);
    // Copies the parallel scale, position, up vector and focal point of other.
    virtual void SynchronizeView(const GxRendererBase* other);
    virtual void setVerticalFlipping(bool flip);
    // Turns the eye about the world z axis through the focal point.
    virtual void Azimuth(double angle);
    // Slides the eye along the line through the focal point by factor times their distance:
    // 1 doubles it, -0.5 halves it, -1 puts the eye on the focal point.
    virtual void Zoom(double factor);
    // Moves eye and focal point by direction * amount.
    virtual void Pan(const GxVector3D<double>& direction, double amount);

    int getWidth() const { return width; }
    int getHeight() const { return height; }

    // Maps the image's values to bytes through the window of windowWidth centred on
    // windowCentre (the level), both in the image's units (see WindowLevelTransform): every
    // positive finite width is honoured; a zero, negative or non-finite one becomes the smallest
    // width with a finite scale, a threshold at the centre, never an all-black image. bytes
    // receives width * height bytes, row-major; the caller sizes it. A pixel that is not a number
    // gets the below-window byte. Throws AssertionError for a null image, writing nothing.
    static void ApplyColourMap(GxRenderedImage* image, unsigned char* bytes, double windowWidth, double windowCentre);

protected:
    virtual void ComputeMatrices();
    virtual void ComputeViewPlaneNormal();
    virtual GxMatrix<double> ComputeModelMatrix();
    // The look-at matrix (world to camera): the camera looks along -n, n pointing from the focal
    // point to the eye; points in front of it have negative camera z.
    virtual GxMatrix<double> ComputeCameraTransformMatrix(const GxVector3D<double>& position,
                                                          const GxVector3D<double>& focus,
                                                          const GxVector3D<double>& up);
    virtual GxMatrix<double> ComputeProjectionMatrix(double nearDistance, double farDistance);
    // Camera space to normalised device coordinates: depth -1 at the near distance, +1 at far.
    virtual GxMatrix<double> OrthoMatrix(double left, double right, double bottom, double top, double nearDistance,
                                         double farDistance);

    int viewportX;
    int viewportY;
    int width;
    int height;
    double viewAngle;
    double parallelScale;
    double clippingRange[2];
    // World to camera.
    GxMatrix<double> viewMatrix;
    // Camera to normalised device coordinates.
    GxMatrix<double> projectionMatrix;
    GxMatrix<double> inverseViewProjectionMatrix;
    // projectionMatrix * viewMatrix; empty (0 x 0) until the first ComputeMatrices.
    GxMatrix<double> viewProjectionMatrix;
    GxMatrix<double> modelMatrix;
    GxMatrix<double> inverseModelMatrix;
    bool verticalFlipping;
    GxVector3D<double> cameraPosition;
    GxVector3D<double> cameraUp;
    GxVector3D<double> cameraFocus;
    // Unit vector from the focal point towards the eye; set only by ComputeViewPlaneNormal.
    GxVector3D<double> viewPlaneNormal;
};
