// Call sequences on a renderer. The first byte chooses the maximum-intensity projection or the
// projection renderer (modes, slabs, crop boxes) and the number of workers; then the input is
// read as calls, one a byte and its arguments (fuzz_support::ByteReader): new small volumes
// (any dimensions up to 24 x 24 x 16 including zero, spacings, rescale pairs, index-to-patient
// matrices and voxel layouts, sane or not), the public setters of the camera, view, mode, slab,
// crop box and sampling (NearestColumn or Linear, one by one or as one settings value) with
// numbers that include NaN, infinities and extremes, Render with the colour
// map and the measured window on its image, picks both ways, cache queries, ProjectAngles, crop
// boxes given in another frame, and projections handed over from a second renderer.
//
// A refusal (an exception of the vlCore family) is an answer. Beyond crashes and sanitizer
// reports, these properties are checked after every call that returns:
// - an image is never larger than the viewport, and its pixels are finite numbers;
// - the cache never holds more than 360 projections (180 folded angles, twice with an offset
//   slab), whatever angles were asked for;
// - a pick is (0, 0, 0) (nothing rendered), (-1, -1, -1) (nothing hit) or a voxel of the volume.
//
// Viewports are at most 320 pixels a side: an image never exceeds its viewport, so that bounds
// the memory and the time of a render.

#include "FuzzInput.h"

#include <GxDisplayWindow.h>
#include <GxRendererMipProjection2D.h>
#include <GxRendererProjection2D.h>
#include <GxVoxelPick.h>

#include <vlCore/Processors.h>
#include <vlImage/MedicalVolume.h>
#include <vlTransformation/GxAffineTransformation.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using com::velorn::imaging::MedicalVolume;
using fuzz_support::ByteReader;
using fuzz_support::require;
using Volume = MedicalVolume<unsigned short>;
using Vec = GxVector3D<double>;

constexpr unsigned int kLargestSide = 24;
constexpr unsigned int kMostSlices = 16;
constexpr int kLargestViewport = 320;
constexpr int kMostCalls = 48;

template <class Call>
void attempt(int op, Call&& call)
{
    const auto start = std::chrono::steady_clock::now();
    try {
        call();
    } catch (const com::velorn::Throwable& e) {
        if (fuzz_support::tracing()) std::fprintf(stderr, "  refused: %s\n", e.what());
    }
    if (fuzz_support::tracing()) {
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::fprintf(stderr, "call %d: %.1f ms\n", op, took.count());
    }
}


// Reverses the slices and pads the rows, as a volume whose voxels are not one flat array.
void scramble(Volume& v)
{
    const unsigned int nx = v.getDimensionX(), ny = v.getDimensionY(), nz = v.getDimensionZ();
    std::vector<unsigned short> values;
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x) values.push_back(v.getVoxel(x, y, z));
    std::vector<std::uint32_t> xs(nx), ys(ny), zs(nz);
    for (unsigned int x = 0; x < nx; ++x) xs[x] = x;
    for (unsigned int y = 0; y < ny; ++y) ys[y] = y * (nx + 3);
    for (unsigned int z = 0; z < nz; ++z) zs[z] = (nz - 1 - z) * ((nx + 3) * ny + 5);
    v.setVoxelLayout(xs, ys, zs);
    std::size_t i = 0;
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x) v.setVoxel(x, y, z, values[i++]);
}

std::unique_ptr<Volume> volumeFrom(ByteReader& in)
{
    auto v = std::make_unique<Volume>();
    const auto nx = static_cast<unsigned int>(in.integer(0, kLargestSide));
    const auto ny = static_cast<unsigned int>(in.integer(0, kLargestSide));
    const auto nz = static_cast<unsigned int>(in.integer(0, kMostSlices));
    v->setDimension(nx, ny, nz);

    const std::uint8_t pattern = in.byte();
    std::mt19937 random(static_cast<std::uint32_t>(in.integer(0, 0xffffffff)));
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x) {
                unsigned int value;
                switch (pattern % 4) {
                case 0: value = pattern * 257u; break;
                case 1: value = static_cast<unsigned int>(random()); break;
                case 2: value = (x + y + z) % 2 == 0 ? 0u : 65535u; break;
                default: value = static_cast<unsigned int>(random() % 16); break;
                }
                v->setVoxel(x, y, z, static_cast<unsigned short>(value));
            }
    if (in.flag()) scramble(*v);

    const double sx = in.spacing(), sy = in.spacing(), sz = in.spacing();
    v->setSpacing(sx, sy, sz);

    v->setRescaleSlopeAndIntercept(in.rescalePairs(nz));

    switch (in.byte() % 4) {
    case 0: break; // follows the spacing
    case 1: {      // turned about the slice axis and moved
        const double degrees = in.number();
        const Vec shift = in.vector();
        v->setIndexToPatientMatrix(GxMatrix<double>::translation(shift.x(), shift.y(), shift.z()) *
                                   GxMatrix<double>::rotateZ(degrees) * GxMatrix<double>::scaling(sx, sy, sz));
        break;
    }
    case 2: // slices running down the patient's z axis, rows up its y axis
        v->setIndexToPatientMatrix(GxMatrix<double>::scaling(sx, -sy, -sz));
        break;
    default: { // any affine matrix
        GxMatrix<double> m = GxMatrix<double>::identity(4);
        for (unsigned int row = 0; row < 3; ++row)
            for (unsigned int column = 0; column < 4; ++column) m(row, column) = in.number();
        v->setIndexToPatientMatrix(m);
        break;
    }
    }
    return v;
}

GxAffineTransformation transformationFrom(ByteReader& in)
{
    switch (in.byte() % 3) {
    case 0: {
        const Vec t = in.vector();
        return GxAffineTransformation(GxMatrix<double>::translation(t.x(), t.y(), t.z()));
    }
    case 1: {
        const Vec rotation = in.vector(), translation = in.vector(), scale = in.vector(),
                  centre = in.vector();
        return GxAffineTransformation(rotation, translation, scale, centre);
    }
    default: {
        GxMatrix<double> m = GxMatrix<double>::identity(4);
        for (unsigned int row = 0; row < 3; ++row)
            for (unsigned int column = 0; column < 4; ++column) m(row, column) = in.number();
        return GxAffineTransformation(m);
    }
    }
}

void checkImage(GxRendererVolumeConstrained2D& r, const GxRenderedImage* image)
{
    require(r.getNumberOfImagesInCache() <= 360,
            "the cache holds " + std::to_string(r.getNumberOfImagesInCache()) + " projections");
    if (image == nullptr) return;
    const int w = static_cast<int>(image->getWidth()), h = static_cast<int>(image->getHeight());
    require(w <= r.getWidth() && h <= r.getHeight(),
            "an image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels for a viewport of " +
                std::to_string(r.getWidth()) + " x " + std::to_string(r.getHeight()));
    const float* pixels = image->getData();
    for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); ++i) {
        require(std::isfinite(pixels[i]), "pixel " + std::to_string(i) + " is " + std::to_string(pixels[i]));
    }
}

void checkPick(GxRendererVolumeConstrained2D& r, const Vec& index)
{
    if (index == Vec(0, 0, 0) || index == Vec(-1, -1, -1)) return;
    const Volume* v = r.GetVolume();
    require(v != nullptr, "a pick without a volume");
    const GxVector3D<unsigned int> d = v->getDimensions();
    for (unsigned int k = 0; k < 3; ++k) {
        require(index[k] >= 0.0 && index[k] < d[k], "picked index " + toString(index) + " outside the volume");
    }
}

// Reads its arguments first, as every call does, so that the calls after it read the same
// bytes whether it returns or refuses.
void renderAndMap(GxRendererVolumeConstrained2D& r, ByteReader& in)
{
    const double windowWidth = in.number(), windowCentre = in.number();
    const bool measure = in.flag();
    std::unique_ptr<GxRenderedImage> image(r.Render());
    checkImage(r, image.get());
    if (image == nullptr) return;
    std::vector<unsigned char> bytes(std::size_t(image->getWidth()) * image->getHeight());
    GxRendererBase::ApplyColourMap(image.get(), bytes.data(), windowWidth, windowCentre);
    if (measure) {
        const GxDisplayWindow window = GxDisplayWindow::automatic(r, *image);
        GxRendererBase::ApplyColourMap(image.get(), bytes.data(), window.width, window.level);
    }
}

void cameraCall(GxRendererVolumeConstrained2D& r, ByteReader& in)
{
    switch (in.byte() % 9) {
    case 0: r.SetCameraPosition(in.vector()); break;
    case 1: r.SetCameraFocus(in.vector()); break;
    case 2: r.SetCameraUp(in.vector()); break;
    case 3: r.SetViewAngle(in.number()); break;
    case 4: r.SetParallelScale(in.number()); break;
    case 5: r.Azimuth(in.number()); break;
    case 6: r.Zoom(in.number()); break;
    case 7: {
        double range[2] = {in.number(), in.number()};
        r.SetCameraClippingRange(range);
        break;
    }
    default: {
        double bounds[6];
        for (double& b : bounds) b = in.number();
        r.ResetCamera(bounds);
        break;
    }
    }
}

// A second renderer of the same volume, mode, slab and crop box (its zoom and user transformation
// may differ) projects some angles, and r takes over those it would make alike.
void adoptFromSibling(GxRendererProjection2D& r, ByteReader& in)
{
    GxRendererProjection2D sibling;
    sibling.SetViewport(0, 0, r.getWidth(), r.getHeight());
    sibling.SetVolume(r.GetVolume());
    sibling.SetProjectionMode(r.GetProjectionMode());
    sibling.SetSampling(r.GetSampling());
    if (r.hasSlab()) sibling.SetSlab(r.getSlabThickness(), r.getSlabOffset());
    if (r.hasCropBox()) sibling.SetCropBox(r.getCropBoxFirst(), r.getCropBoxLast());
    if (in.flag()) sibling.SetUserZoom(in.number());
    if (in.flag()) {
        const GxAffineTransformation t = transformationFrom(in);
        sibling.SetUserTransformation(&t);
    }
    std::vector<double> angles(in.byte() % 5);
    for (double& a : angles) a = in.number();
    sibling.ProjectAngles(angles);
    const int before = r.getNumberOfImagesInCache();
    const int taken = r.AdoptProjections(sibling);
    require(taken >= 0 && r.getNumberOfImagesInCache() == before + taken,
            "took " + std::to_string(taken) + " projections into a cache of " + std::to_string(before));
}

void projectionCall(GxRendererProjection2D& r, ByteReader& in)
{
    switch (in.byte() % 8) {
    case 0: r.SetProjectionMode(static_cast<GxProjectionMode>(in.integer(-1, 3))); break;
    case 1: {
        const double thickness = in.number(), offset = in.number();
        r.SetSlab(thickness, offset);
        break;
    }
    case 2: r.ClearSlab(); break;
    case 3: {
        int corners[6];
        for (int& c : corners) c = static_cast<int>(in.flag() ? in.integer(INT32_MIN, INT32_MAX) : in.integer(-3, 28));
        r.SetCropBox(GxVector3D<int>(corners[0], corners[1], corners[2]),
                     GxVector3D<int>(corners[3], corners[4], corners[5]));
        break;
    }
    case 4: {
        double bounds[6];
        for (double& b : bounds) b = in.number();
        r.SetCropBoxInPatientCoordinates(bounds);
        break;
    }
    case 5: {
        double bounds[6];
        for (double& b : bounds) b = in.number();
        GxMatrix<double> indexFromFrame = GxMatrix<double>::identity(4);
        for (unsigned int row = 0; row < 3; ++row)
            for (unsigned int column = 0; column < 4; ++column) indexFromFrame(row, column) = in.number();
        r.SetCropBoxInFrame(bounds, indexFromFrame);
        break;
    }
    case 6: adoptFromSibling(r, in); break;
    default: r.ClearCropBox(); break;
    }
}

// The sampling alone, or every projection setting as one value.
void samplingCall(GxRendererProjection2D& r, ByteReader& in)
{
    if (in.flag()) {
        r.SetSampling(static_cast<GxProjectionSampling>(in.integer(-1, 2)));
        return;
    }
    GxProjectionSettings settings;
    settings.mode = static_cast<GxProjectionMode>(in.integer(-1, 3));
    settings.sampling = static_cast<GxProjectionSampling>(in.integer(-1, 2));
    settings.slabThickness = in.flag() ? in.number() : 0.0;
    settings.slabOffset = in.number();
    settings.cropped = in.flag();
    int corners[6];
    for (int& c : corners) c = static_cast<int>(in.integer(-3, 28));
    settings.cropFirst = GxVector3D<int>(corners[0], corners[1], corners[2]);
    settings.cropLast = GxVector3D<int>(corners[3], corners[4], corners[5]);
    r.SetProjectionSettings(settings);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteReader in(data, size);
    const std::uint8_t setup = in.byte();
    com::velorn::setNumberOfProcessors(1u + (setup >> 1) % 4u);
    std::unique_ptr<GxRendererMipProjection2D> mip;
    std::unique_ptr<GxRendererProjection2D> modes;
    GxRendererVolumeConstrained2D* r;
    if (setup & 1) {
        modes = std::make_unique<GxRendererProjection2D>();
        r = modes.get();
    } else {
        mip = std::make_unique<GxRendererMipProjection2D>();
        r = mip.get();
    }
    // Volumes outlive the renderer, which never owns them here.
    std::vector<std::unique_ptr<Volume>> volumes;

    for (int call = 0; call < kMostCalls && !in.empty(); ++call) {
        const std::uint8_t op = in.byte();
        attempt(op % 20, [&] {
            switch (op % 20) {
            case 0: {
                const auto x = static_cast<int>(in.integer(-1000, 1000)), y = static_cast<int>(in.integer(-1000, 1000));
                const auto w = static_cast<int>(in.integer(-2, kLargestViewport));
                const auto h = static_cast<int>(in.integer(-2, kLargestViewport));
                r->SetViewport(x, y, w, h);
                break;
            }
            case 1:
            case 2: {
                volumes.push_back(volumeFrom(in));
                r->SetVolume(volumes.back().get());
                break;
            }
            case 3: {
                const std::size_t k = in.byte();
                r->SetVolume(k < volumes.size() ? volumes[k].get() : nullptr);
                break;
            }
            case 4:
            case 5: r->SetAngularPosition(in.number()); break;
            case 6: r->SetUserZoom(in.number()); break;
            case 7: {
                const Vec delta = in.vector();
                r->Pan(delta, in.number());
                break;
            }
            case 8: r->setVerticalFlipping(in.flag()); break;
            case 9:
            case 10: renderAndMap(*r, in); break;
            case 11: {
                const double x = in.number(), y = in.number();
                checkPick(*r, r->getVolumeIndexFromScreenPoint(x, y));
                break;
            }
            case 12: r->getScreenPointFromVolumeIndex(in.vector()); break;
            case 13: {
                const double x = in.number(), y = in.number();
                const GxVoxelPick pick = GxVoxelPick::atScreenPoint(*r, x, y);
                if (pick.hit) checkPick(*r, Vec(pick.index.x(), pick.index.y(), pick.index.z()));
                break;
            }
            case 14: {
                const GxAffineTransformation t = transformationFrom(in);
                static_cast<GxRendererVolume*>(r)->SetUserTransformation(&t);
                break;
            }
            case 15: {
                std::vector<double> angles(in.byte() % 9);
                for (double& a : angles) a = in.number();
                if (modes) modes->ProjectAngles(angles);
                else mip->ProjectAngles(angles);
                checkImage(*r, nullptr);
                break;
            }
            case 16: {
                const double angle = in.number();
                if (in.flag()) r->isImageInCache(angle);
                else r->getImageFromCache(angle);
                break;
            }
            case 17: cameraCall(*r, in); break;
            case 18:
                // The two largest bytes of this call change the sampling (bytes no older input holds
                // here).
                if (modes && op >= 200) {
                    samplingCall(*modes, in);
                } else if (modes) {
                    projectionCall(*modes, in);
                }
                break;
            default:
                try {
                    unsigned char byte = 0;
                    const double windowWidth = in.number(), windowCentre = in.number();
                    GxRendererBase::ApplyColourMap(nullptr, &byte, windowWidth, windowCentre);
                    require(false, "ApplyColourMap took a null image");
                } catch (const com::velorn::AssertionError&) {
                }
                break;
            }
        });
    }
    return 0;
}
