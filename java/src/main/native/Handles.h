#pragma once

// The native objects behind the Java handles (a jlong holds their address).

#include <GxStudyView.h>
#include <GxViewMarks.h>
#include <vlImage/MedicalVolume.h>
#include <vlVolumeIO/VolumeFileInfo.h>
#include <vlMath/GxMatrix.h>

#include <jni.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vljni {

using Volume = com::velorn::imaging::MedicalVolume<unsigned short>;

// Native objects alive, for the tests of the release paths.
extern std::atomic<long> liveObjects;

// A Java MedicalVolume's share of its volume. Renderers hold shares of their own, so the volume
// outlives a Java volume closed while a renderer still draws it.
struct VolumeHandle {
    explicit VolumeHandle(std::shared_ptr<const Volume> v,
                          std::optional<com::velorn::volumeio::VolumeFileInfo> info = std::nullopt)
        : volume(std::move(v)), fileInfo(std::move(info))
    {
        ++liveObjects;
    }
    ~VolumeHandle() { --liveObjects; }
    VolumeHandle(const VolumeHandle&) = delete;
    VolumeHandle& operator=(const VolumeHandle&) = delete;

    std::shared_ptr<const Volume> volume;
    // For a volume read from a file, what the reader learnt; else none.
    std::optional<com::velorn::volumeio::VolumeFileInfo> fileInfo;
};

// A new Java volume handle's address; the handle takes a share of v.
jlong newVolumeHandle(std::shared_ptr<const Volume> v,
                      std::optional<com::velorn::volumeio::VolumeFileInfo> info = std::nullopt);

// A Java MipRenderer: the library's study view (GxStudyView), which lays the volume out for the
// spin axis, turns it for a rotating user transformation, keeps every setting across the
// renderers it makes and speaks of the Java volume's own voxels. Java sets the renderer's own
// zoom factor and vertical flipping, and screen points are continuous (Java 2D's), so the view
// takes those. Every call holds mutex.
struct RendererHandle {
    RendererHandle();
    ~RendererHandle() { --liveObjects; }
    RendererHandle(const RendererHandle&) = delete;
    RendererHandle& operator=(const RendererHandle&) = delete;

    std::mutex mutex;
    GxStudyView view;
    // The angle of the last image rendered since the volume or the viewport was set, which the
    // picks and screen points answer for, and the marks a viewer writes on that image; none before.
    std::optional<double> renderedAngle;
    std::optional<GxViewMarks> renderedMarks;
};

// Projections made on a thread of Java's, beside the renderer (GxStudyView::Aside).
struct AsideProjection {
    explicit AsideProjection(std::unique_ptr<GxStudyView::Aside> aside) : aside(std::move(aside)) { ++liveObjects; }
    ~AsideProjection() { --liveObjects; }
    AsideProjection(const AsideProjection&) = delete;
    AsideProjection& operator=(const AsideProjection&) = delete;

    std::unique_ptr<GxStudyView::Aside> aside;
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

// A 4 x 4 matrix from a Java array of 16 (row-major); throws RuntimeException
// (IllegalArgumentException) for a missing array or another length.
GxMatrix<double> matrixFromJava(JNIEnv* env, jdoubleArray rowMajor);

// A new Java double[] holding values.
jdoubleArray newDoubleArray(JNIEnv* env, const std::vector<double>& values);

inline VolumeHandle& volumeAt(jlong address) { return *reinterpret_cast<VolumeHandle*>(address); }
inline RendererHandle& rendererAt(jlong address) { return *reinterpret_cast<RendererHandle*>(address); }
inline AsideProjection& asideAt(jlong address) { return *reinterpret_cast<AsideProjection*>(address); }

} // namespace vljni
