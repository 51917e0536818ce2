#pragma once

// The native objects behind the Java handles (a jlong holds their address).

#include <GxMipViewSettings.h>
#include <GxRendererProjection2D.h>
#include <GxSpinAxisVolume.h>
#include <GxTurnedVolume.h>
#include <vlImage/MedicalVolume.h>
#include <vlVolumeIO/VolumeFileInfo.h>
#include <vlMath/GxMatrix.h>

#include <jni.h>

#include <atomic>
#include <memory>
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

// A Java MipRenderer: the library's renderer and the view set through Java, which is applied to
// a fresh renderer whenever the volume, the spin axis or the viewport changes (the library's
// renderer keeps its projections for life and fits the camera only when it gets a volume).
//
// The volume is drawn laid out for the spin axis (GxSpinAxisVolume). A user transformation that
// rotates is drawn by turning that volume itself (GxTurnedVolume): the renderer then draws the
// turned volume with the transformation's translation alone. Picks and screen points go through
// both index maps, so that Java always sees the indices of its own volume.
//
// Calls that only change or read the renderer hold its renderingMutex; calls that replace it run
// while the Java side holds its handle exclusively, so no thread waits on the old mutex.
struct RendererHandle {
    RendererHandle();
    ~RendererHandle() { --liveObjects; }
    RendererHandle(const RendererHandle&) = delete;
    RendererHandle& operator=(const RendererHandle&) = delete;

    // Replaces the renderer by a fresh one that shows newVolume (null for none) about newAxis
    // with the user transformation user and the recorded view, mode, slab and crop box (dropped
    // for another volume), turning the volume first when user rotates (the laid-out and turned
    // volumes in use are kept when what they are made of stays the same). Everything is made
    // aside and swapped in only when every step succeeded.
    void rebuildRenderer(std::shared_ptr<const Volume> newVolume, com::velorn::imaging::SpinAxis newAxis,
                         const GxMatrix<double>& user);

    // The crop box of the Java volume's indices first to last (inclusive, within the volume) as
    // a box of the drawn volume, whose indices toDrawn gives: the smallest box of its voxels that
    // holds the box's, which for a volume drawn as it is or with its axes reordered is the same
    // voxels.
    static void drawnCropBox(const GxMatrix<double>& toDrawn, const int* first, const int* last,
                             GxVector3D<int>& drawnFirst, GxVector3D<int>& drawnLast);

    // The volume the renderer draws (null for none), and from its voxel indices to the fractional
    // voxel index of the Java volume they show, and back.
    const Volume* drawnVolume() const;
    GxMatrix<double> sourceIndexFromDrawnIndex() const;
    GxMatrix<double> drawnIndexFromSourceIndex() const;
    static GxMatrix<double> drawnIndexFromSource(const GxSpinAxisVolume* spin, const GxTurnedVolume* turned);

    // The volumes are declared first so that they outlive the renderer that points to them; spin
    // before turned, which may be made from it.
    std::shared_ptr<const Volume> volume;
    com::velorn::imaging::SpinAxis axis = com::velorn::imaging::SpinAxis::HeadFoot;
    std::shared_ptr<const GxSpinAxisVolume> spin;
    std::shared_ptr<const GxTurnedVolume> turned;
    std::unique_ptr<GxRendererProjection2D> renderer;
    // The angle and zoom as Java passed them; the pan in whole pixels.
    GxMipViewSettings view;
    // The caller's transformation, rotation and all.
    GxMatrix<double> userTransformation = GxMatrix<double>::identity(4);
    // What each projection shows; a slab thickness of 0 is none.
    GxProjectionMode mode = GxProjectionMode::maximum;
    double slabThickness = 0.0;
    double slabOffset = 0.0;
    // The crop box in the Java volume's indices, within it.
    bool cropped = false;
    int cropFirst[3] = {0, 0, 0};
    int cropLast[3] = {0, 0, 0};
    // Counts the changes that make other projections (volume, axis, viewport, rotation, mode,
    // slab, crop box), so that projections made aside for an earlier state are not handed over.
    unsigned long generation = 0;
};

// A share of what a renderer draws, taken to project angles without holding the renderer: a
// renderer of its own set up alike, made on first use and used by one thread at a time.
struct AsideProjection {
    explicit AsideProjection(const RendererHandle& from);
    ~AsideProjection() { --liveObjects; }
    AsideProjection(const AsideProjection&) = delete;
    AsideProjection& operator=(const AsideProjection&) = delete;

    GxRendererProjection2D& renderer();

    std::shared_ptr<const Volume> volume;
    std::shared_ptr<const GxSpinAxisVolume> spin;
    std::shared_ptr<const GxTurnedVolume> turned;
    const Volume* drawn;
    GxMipViewSettings view;
    GxProjectionMode mode;
    bool slab;
    double slabThickness;
    double slabOffset;
    bool cropped;
    GxVector3D<int> cropFirst;
    GxVector3D<int> cropLast;
    unsigned long generation;

private:
    std::unique_ptr<GxRendererProjection2D> made;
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
