#pragma once

// Orientation codes, volumes compared voxel for voxel, and frames rendered the way vlmip
// renders them, for the reorientation tests.

#include <GxPrinters.h>
#include <GxRenderedImage.h>
#include <GxRendererMipProjection2D.h>

#include <vlImage/GxMedicalVolumeEx.h>
#include <vlMath/GxMatrix.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oriented_volumes {

using com::velorn::imaging::GxMedicalVolumeEx;
using com::velorn::imaging::MedicalVolume;
using Vec = GxVector3D<double>;

// The LPS unit direction of an orientation letter: the way an index axis runs.
inline Vec lpsDirection(char letter)
{
    switch (letter) {
    case 'L': return {1, 0, 0};
    case 'R': return {-1, 0, 0};
    case 'P': return {0, 1, 0};
    case 'A': return {0, -1, 0};
    case 'S': return {0, 0, 1};
    case 'I': return {0, 0, -1};
    }
    ADD_FAILURE() << "not an orientation letter: " << letter;
    return {0, 0, 0};
}

// The patient axis (0 L-R, 1 A-P, 2 H-F) of an orientation letter.
inline unsigned int patientAxisOf(char letter)
{
    const Vec d = lpsDirection(letter);
    return d.x() != 0.0 ? 0 : (d.y() != 0.0 ? 1 : 2);
}

// Whether the letter runs the way NIfTI's axes do (towards R, A or S).
inline bool runsTowardsRas(char letter)
{
    return letter == 'R' || letter == 'A' || letter == 'S';
}

// The letters of the directions in which the index axes of a matrix run, as "RAS".
inline std::string orientationCode(const GxMatrix<double>& patientFromIndex)
{
    std::string code;
    for (unsigned int c = 0; c < 3; ++c) {
        unsigned int r = 0;
        for (unsigned int k = 1; k < 3; ++k)
            if (std::abs(patientFromIndex(k, c)) > std::abs(patientFromIndex(r, c))) r = k;
        const bool positive = patientFromIndex(r, c) > 0.0;
        code += "LPS"[r];
        if (!positive) code.back() = "RAI"[r];
    }
    return code;
}

// Expects the two volumes to be the same: dimensions, every stored voxel, rescale pairs,
// matrix, spacing, origin, modality and, for extended volumes, the box.
inline void expectSameVolume(const MedicalVolume<unsigned short>& a, const MedicalVolume<unsigned short>& b)
{
    ASSERT_EQ(a.getDimensions(), b.getDimensions());
    EXPECT_EQ(a.getIndexToPatientMatrix(), b.getIndexToPatientMatrix());
    EXPECT_EQ(a.getSpacing(), b.getSpacing());
    EXPECT_EQ(a.getOrigin(), b.getOrigin());
    EXPECT_EQ(a.getRescaleSlopeAndIntercept(), b.getRescaleSlopeAndIntercept());
    EXPECT_EQ(a.getModality(), b.getModality());
    const auto* exA = dynamic_cast<const GxMedicalVolumeEx<unsigned short>*>(&a);
    const auto* exB = dynamic_cast<const GxMedicalVolumeEx<unsigned short>*>(&b);
    ASSERT_EQ(exA == nullptr, exB == nullptr);
    if (exA != nullptr) {
        const GxBoundingBox &boxA = exA->getBoundingBox(), &boxB = exB->getBoundingBox();
        EXPECT_EQ(boxA.origin, boxB.origin);
        EXPECT_EQ(boxA.centre, boxB.centre);
        EXPECT_EQ(boxA.extents, boxB.extents);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(boxA.axes[k], boxB.axes[k]);
    }
    std::size_t differing = 0;
    for (unsigned int z = 0; z < a.getDimensionZ(); ++z)
        for (unsigned int y = 0; y < a.getDimensionY(); ++y)
            for (unsigned int x = 0; x < a.getDimensionX(); ++x)
                differing += a.getVoxel(x, y, z) != b.getVoxel(x, y, z);
    EXPECT_EQ(differing, 0u) << "voxels differ";
}

// Every orientation code: the three patient axes in any order, each either way.
inline std::vector<std::string> allOrientationCodes()
{
    std::vector<std::string> codes;
    int order[3] = {0, 1, 2};
    do {
        for (int signs = 0; signs < 8; ++signs) {
            std::string code;
            for (int a = 0; a < 3; ++a) code += (signs >> a & 1) ? "RAS"[order[a]] : "LPI"[order[a]];
            codes.push_back(code);
        }
    } while (std::next_permutation(order, order + 3));
    return codes;
}

// A volume of sizeAlong[p] voxels of spacingAlong[p] mm along the patient axes p (L-R, A-P, H-F),
// centred on centre (LPS mm), stored in the order an orientation code gives ("RAS": i towards R,
// j towards A, k towards S): the stored value of the voxel at grid position (r, a, s), counted
// towards R, A and S, is value(r, a, s). Rescale (slope, intercept), modality as given.
inline std::unique_ptr<GxMedicalVolumeEx<unsigned short>>
storedAs(const std::string& code, const unsigned int sizeAlong[3], const double spacingAlong[3], const Vec& centre,
         const std::function<unsigned short(unsigned int r, unsigned int a, unsigned int s)>& value, double slope,
         double intercept, const char* modality)
{
    unsigned int n[3];
    Vec axes[3], spacing, first = centre;
    for (int a = 0; a < 3; ++a) {
        const unsigned int p = patientAxisOf(code[a]);
        n[a] = sizeAlong[p];
        spacing[a] = spacingAlong[p];
        axes[a] = lpsDirection(code[a]);
        first -= (0.5 * (n[a] - 1) * spacing[a]) * axes[a];
    }
    auto v = std::make_unique<GxMedicalVolumeEx<unsigned short>>();
    v->setDimension(n[0], n[1], n[2]);
    v->InitializePatientSpaceTransform(axes[0], axes[1], axes[2], Vec(0, 0, 0), first, spacing);
    v->setUniformRescale(slope, intercept);
    v->setModality(com::velorn::imaging::Modality(modality));
    for (unsigned int k = 0; k < n[2]; ++k)
        for (unsigned int j = 0; j < n[1]; ++j)
            for (unsigned int i = 0; i < n[0]; ++i) {
                const unsigned int index[3] = {i, j, k};
                unsigned int grid[3];
                for (int a = 0; a < 3; ++a) {
                    grid[patientAxisOf(code[a])] = runsTowardsRas(code[a]) ? index[a] : n[a] - 1 - index[a];
                }
                v->setVoxel(i, j, k, value(grid[0], grid[1], grid[2]));
            }
    return v;
}

// The same small anatomy stored in the order an orientation code gives: 5 x 6 x 7 voxels of
// 0.5 x 2 x 3 mm along L-R, A-P and H-F, centred on (10, -20, 30) mm. A voxel's value says where
// it lies: 1 + r + 5 a + 30 s with (r, a, s) its grid position counted towards R, A and S.
// Stored values are those with rescale (2, -100).
inline std::unique_ptr<GxMedicalVolumeEx<unsigned short>> anatomyStoredAs(const std::string& code)
{
    const unsigned int sizeAlong[3] = {5, 6, 7};
    const double spacingAlong[3] = {0.5, 2.0, 3.0};
    return storedAs(
        code, sizeAlong, spacingAlong, Vec(10.0, -20.0, 30.0),
        [](unsigned int r, unsigned int a, unsigned int s) { return static_cast<unsigned short>(1 + r + 5 * a + 30 * s); },
        2.0, -100.0, "MR");
}

// A volume stored RAS (as ch2 is) with its voxels stored in the order of the code, as a scanner
// writing that stack would store them; its matrix places every voxel where it was.
inline std::unique_ptr<GxMedicalVolumeEx<unsigned short>> restackedAs(const GxMedicalVolumeEx<unsigned short>& ch2,
                                                                      const std::string& code)
{
    const GxVector3D<unsigned int> n = ch2.getDimensions();
    const GxMatrix<double>& m = ch2.getIndexToPatientMatrix();
    unsigned int size[3];
    Vec axes[3], spacing;
    unsigned int firstIndex[3];
    for (int a = 0; a < 3; ++a) {
        const unsigned int p = patientAxisOf(code[a]); // ch2's own axis along that patient axis
        const double sign = runsTowardsRas(code[a]) ? 1.0 : -1.0;
        size[a] = n[p];
        spacing[a] = ch2.getSpacing()[p];
        axes[a] = sign * Vec(m(0, p), m(1, p), m(2, p));
        firstIndex[p] = runsTowardsRas(code[a]) ? 0 : n[p] - 1;
    }
    auto v = std::make_unique<GxMedicalVolumeEx<unsigned short>>();
    v->setDimension(size[0], size[1], size[2]);
    v->InitializePatientSpaceTransform(axes[0], axes[1], axes[2], Vec(0, 0, 0),
                                       transformAsPoint(m, Vec(firstIndex[0], firstIndex[1], firstIndex[2])),
                                       spacing);
    v->setUniformRescale(ch2.getRescaleSlopeAndIntercept()[0].first, ch2.getRescaleSlopeAndIntercept()[0].second);
    v->setModality(ch2.getModality());
    for (unsigned int k = 0; k < size[2]; ++k)
        for (unsigned int j = 0; j < size[1]; ++j)
            for (unsigned int i = 0; i < size[0]; ++i) {
                const unsigned int t[3] = {i, j, k};
                unsigned int c[3];
                for (int a = 0; a < 3; ++a) {
                    const unsigned int p = patientAxisOf(code[a]);
                    c[p] = runsTowardsRas(code[a]) ? t[a] : n[p] - 1 - t[a];
                }
                v->setVoxel(i, j, k, ch2.getVoxel(c[0], c[1], c[2]));
            }
    return v;
}

// One frame as vlmip draws it: the rendered image and where it goes in the viewport.
struct Frame {
    int angle;
    int screenX, screenY;
    unsigned int width, height;
    std::vector<float> pixels;
    float at(unsigned int column, unsigned int row) const { return pixels[row * width + column]; }
};

// Vertical flipping as vlmip chooses it: on when the slice axis points to +z of the volume's
// matrix, so that +z comes out at the top.
inline bool flipsVertically(const MedicalVolume<unsigned short>& volume)
{
    return !(volume.getIndexToPatientMatrix()(2, 2) < 0.0);
}

// Renders the volume at each angle in a viewport of the given size, set up as vlmip sets it up
// (viewport, volume, flipping, zoom). zoom is the renderer's own (above 1 draws smaller).
inline std::vector<Frame> renderTurn(const MedicalVolume<unsigned short>& volume, const std::vector<int>& angles,
                                     unsigned int viewport = 256, double zoom = 1.0)
{
    GxRendererMipProjection2D renderer;
    renderer.SetViewport(0, 0, static_cast<int>(viewport), static_cast<int>(viewport));
    renderer.SetVolume(&volume);
    renderer.setVerticalFlipping(flipsVertically(volume));
    renderer.SetUserZoom(zoom);
    std::vector<Frame> frames;
    for (int angle : angles) {
        renderer.SetAngularPosition(angle);
        std::unique_ptr<GxRenderedImage> image(renderer.Render());
        if (!image) {
            ADD_FAILURE() << "no image at " << angle << " degrees";
            continue;
        }
        const float* p = image->getData();
        frames.push_back({angle, image->screenX, image->screenY, image->getWidth(), image->getHeight(),
                          std::vector<float>(p, p + static_cast<std::size_t>(image->getWidth()) * image->getHeight())});
    }
    return frames;
}

inline void expectSameFrames(const std::vector<Frame>& a, const std::vector<Frame>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("angle " + std::to_string(a[i].angle));
        EXPECT_EQ(a[i].screenX, b[i].screenX);
        EXPECT_EQ(a[i].screenY, b[i].screenY);
        ASSERT_EQ(a[i].width, b[i].width);
        ASSERT_EQ(a[i].height, b[i].height);
        EXPECT_TRUE(a[i].pixels == b[i].pixels) << "pixels differ";
    }
}

} // namespace oriented_volumes
