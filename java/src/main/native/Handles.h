#pragma once

// The native objects behind the Java handles (a jlong holds their address).

#include <GxRendererMipProjection2D.h>
#include <vlImage/MedicalVolume.h>
#include <vlMath/GxMatrix.h>

#include <jni.h>

#include <atomic>
#include <memory>

namespace vljni {

using Volume = com::velorn::imaging::MedicalVolume<unsigned short>;

// Native objects alive, for the tests of the release paths.
extern std::atomic<long> liveObjects;

// A Java MedicalVolume's share of its volume. Renderers hold shares of their own, so the volume
// outlives a Java volume closed while a renderer still draws it.
struct VolumeHandle {
    explicit VolumeHandle(std::shared_ptr<const Volume> v) : volume(std::move(v)) { ++liveObjects; }
    ~VolumeHandle() { --liveObjects; }
    VolumeHandle(const VolumeHandle&) = delete;
    VolumeHandle& operator=(const VolumeHandle&) = delete;

    std::shared_ptr<const Volume> volume;
};

// A Java MipRenderer: the library's renderer and the settings made through Java, which are
// replayed onto a fresh renderer whenever the volume or the viewport changes (the library's
// renderer keeps its projections for life and fits the camera only when it gets a volume).
//
// Calls that only change or read the renderer hold its renderingMutex; calls that replace it run
// while the Java side holds its handle exclusively, so no thread waits on the old mutex.
struct RendererHandle {
    RendererHandle();
    ~RendererHandle() { --liveObjects; }
    RendererHandle(const RendererHandle&) = delete;
    RendererHandle& operator=(const RendererHandle&) = delete;

    // A renderer with the recorded settings and the given volume (null for none), made aside and
    // swapped in only when every step succeeded.
    void rebuild(std::shared_ptr<const Volume> newVolume);

    // The volume is declared first so that it outlives the renderer that points to it.
    std::shared_ptr<const Volume> volume;
    std::unique_ptr<GxRendererMipProjection2D> renderer;
    int viewport[4] = {0, 0, 0, 0};
    double angle = 0.0;
    double zoom = 1.0;
    int pan[2] = {0, 0};
    bool verticalFlipping = false;
    GxMatrix<double> userTransformation = GxMatrix<double>::identity(4);
};

// Java passes 4 x 4 matrices row-major (element (r, c) at 4 r + c).
inline GxMatrix<double> matrixFromRowMajor(const double* e)
{
    GxMatrix<double> m(4, 4);
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c) m(r, c) = e[4 * r + c];
    return m;
}

inline void toRowMajor(const GxMatrix<double>& m, double* e)
{
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c) e[4 * r + c] = m(r, c);
}

inline VolumeHandle& volumeAt(jlong address) { return *reinterpret_cast<VolumeHandle*>(address); }
inline RendererHandle& rendererAt(jlong address) { return *reinterpret_cast<RendererHandle*>(address); }

} // namespace vljni
