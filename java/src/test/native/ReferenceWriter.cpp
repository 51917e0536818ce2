// Writes what the C++ library renders, picks and colour-maps for one formula volume under a set
// of view settings, so that the Java tests can check that the binding gives exactly the same.
//
// File layout, in this machine's byte order:
//   "VLMIPREF", int32 nx ny nz, double sx sy sz, double (slope, intercept) x nz,
//   uint16 voxels (x fastest), int32 case count, then per case:
//     int32 viewport x y width height, double angle zoom, int32 pan x y, int32 flipped,
//     double translation x y z, int32 mode (GxProjectionMode), double slab thickness (0: none)
//     and offset, int32 cropped, int32 crop box first i j k, last i j k,
//     int32 image width height screenX screenY (width -1: no image), float pixels,
//     double window width level, uint8 grey levels,
//     int32 pick count, per pick: double screen x y, double index i j k,
//     int32 point count, per point: double index i j k, double screen x y depth.

#include <GxMipViewSettings.h>
#include <GxRendererMipProjection2D.h>
#include <GxRendererProjection2D.h>
#include <vlImage/MedicalVolume.h>
#include <vlTransformation/GxAffineTransformation.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using Vec = GxVector3D<double>;
using Volume = com::velorn::imaging::MedicalVolume<unsigned short>;

struct Case {
    int viewport[4];
    double angle;
    double zoom;
    int pan[2];
    bool flipped;
    double translation[3];
    GxProjectionMode mode;
    double slab[2]; // thickness (0: none) and offset, millimetres
    bool cropped;
    int crop[6];
};

using M = GxProjectionMode;

// The maximum without slab or crop box is drawn by the MIP renderer itself; the other cases by
// the renderer with modes, including views from behind of an offset slab.
const Case kCases[] = {
    {{0, 0, 320, 240}, 0.0, 1.0, {0, 0}, false, {0, 0, 0}, M::maximum, {0, 0}, false, {}},
    {{0, 0, 320, 240}, 30.0, 1.0, {0, 0}, false, {0, 0, 0}, M::maximum, {0, 0}, false, {}},
    {{0, 0, 320, 240}, 210.0, 1.0, {0, 0}, true, {0, 0, 0}, M::maximum, {0, 0}, false, {}},
    {{0, 0, 320, 240}, 97.4, 0.6, {13, -7}, false, {0, 0, 0}, M::maximum, {0, 0}, false, {}},
    {{0, 0, 320, 240}, 179.6, 2.5, {0, 0}, false, {5.0, -3.0, 4.0}, M::maximum, {0, 0}, false, {}},
    {{10, 20, 200, 300}, 45.0, 1.0, {-4, 9}, true, {0, 0, 0}, M::maximum, {0, 0}, false, {}},
    {{0, 0, 256, 256}, 300.0, 0.8, {0, 0}, false, {-2.5, 0, 1.5}, M::maximum, {0, 0}, false, {}},
    {{0, 0, 320, 240}, 30.0, 1.0, {0, 0}, false, {0, 0, 0}, M::minimum, {0, 0}, false, {}},
    {{0, 0, 320, 240}, 97.4, 0.6, {13, -7}, false, {0, 0, 0}, M::average, {12.0, 0.0}, false, {}},
    {{0, 0, 320, 240}, 210.0, 1.0, {0, 0}, true, {0, 0, 0}, M::maximum, {10.0, 4.0}, false, {}},
    {{0, 0, 320, 240}, 30.0, 1.0, {0, 0}, false, {0, 0, 0}, M::maximum, {10.0, 4.0}, false, {}},
    {{10, 20, 200, 300}, 45.0, 1.0, {-4, 9}, false, {0, 0, 0}, M::maximum, {0, 0}, true, {4, 3, 2, 31, 25, 9}},
    {{0, 0, 256, 256}, 300.0, 0.8, {0, 0}, false, {-2.5, 0, 1.5}, M::minimum, {8.0, -3.0}, true, {2, 0, 1, 36, 30, 10}},
    {{0, 0, 320, 240}, 179.6, 2.5, {0, 0}, true, {5.0, -3.0, 4.0}, M::average, {0, 0}, true, {0, 5, 0, 39, 33, 7}},
    // The modes read front to back, in front and from behind, at their parameters' defaults.
    {{0, 0, 320, 240}, 30.0, 1.0, {0, 0}, false, {0, 0, 0}, M::Mida, {0, 0}, false, {}},
    {{0, 0, 320, 240}, 210.0, 1.0, {0, 0}, true, {0, 0, 0}, M::Mida, {10.0, 4.0}, false, {}},
    {{0, 0, 320, 240}, 97.4, 0.6, {13, -7}, false, {0, 0, 0}, M::LocalMaximum, {12.0, 0.0}, false, {}},
    {{0, 0, 256, 256}, 300.0, 0.8, {0, 0}, false, {-2.5, 0, 1.5}, M::DepthOfMaximum, {0, 0}, true, {2, 0, 1, 36, 30, 10}},
};

const Vec kPlanted[] = {Vec(5, 7, 3), Vec(30, 20, 8), Vec(20, 16, 6)};

// The same formula the Java tests know nothing of: they read the volume from the file.
void fillVolume(Volume& v)
{
    const unsigned int nx = 40, ny = 34, nz = 12;
    v.setDimension(nx, ny, nz);
    v.setSpacing(0.9, 1.1, 2.0);
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x)
                v.setVoxel(x, y, z, static_cast<unsigned short>((x * 7 + y * 13 + z * 29) % 900 + 100));
    const unsigned short bright[] = {4000, 3500, 3800};
    for (int i = 0; i < 3; ++i) {
        const Vec& p = kPlanted[i];
        v.setVoxel(static_cast<unsigned int>(p.x()), static_cast<unsigned int>(p.y()), static_cast<unsigned int>(p.z()),
                   bright[i]);
    }
    Volume::RescaleTable table;
    for (unsigned int z = 0; z < nz; ++z) table.emplace_back(0.5 + 0.1 * z, -100.0 + 5.0 * z);
    v.setRescaleSlopeAndIntercept(table);
}

class Writer {
public:
    explicit Writer(const char* path) : out(path, std::ios::binary) {}
    template <class T>
    void put(T value)
    {
        out.write(reinterpret_cast<const char*>(&value), sizeof value);
    }
    template <class T>
    void putAll(const T* values, std::size_t count)
    {
        out.write(reinterpret_cast<const char*>(values), static_cast<std::streamsize>(sizeof(T) * count));
    }
    void putVec(const Vec& v)
    {
        put(v.x());
        put(v.y());
        put(v.z());
    }
    bool good() const { return out.good(); }

private:
    std::ofstream out;
};

void writeCase(Writer& w, const Volume& volume, const Case& c)
{
    GxMipViewSettings view;
    view.viewportX = c.viewport[0];
    view.viewportY = c.viewport[1];
    view.viewportWidth = c.viewport[2];
    view.viewportHeight = c.viewport[3];
    view.zoom = c.zoom;
    view.panX = c.pan[0];
    view.panY = c.pan[1];
    view.verticalFlipping = c.flipped;
    view.angularPosition = c.angle;
    GxRendererMipProjection2D mip;
    GxRendererProjection2D modes;
    const bool plainMip = c.mode == M::maximum && c.slab[0] == 0.0 && !c.cropped;
    GxRendererVolumeConstrained2D& renderer = plainMip ? static_cast<GxRendererVolumeConstrained2D&>(mip) : modes;
    view.applyTo(renderer, &volume);
    const GxAffineTransformation user(
        GxMatrix<double>::translation(c.translation[0], c.translation[1], c.translation[2]));
    static_cast<GxRendererVolume&>(renderer).SetUserTransformation(&user);
    modes.SetProjectionMode(c.mode);
    if (c.slab[0] > 0.0) modes.SetSlab(c.slab[0], c.slab[1]);
    if (c.cropped)
        modes.SetCropBox(GxVector3D<int>(c.crop[0], c.crop[1], c.crop[2]),
                         GxVector3D<int>(c.crop[3], c.crop[4], c.crop[5]));
    std::unique_ptr<GxRenderedImage> image(renderer.Render());

    w.putAll(c.viewport, 4);
    w.put(c.angle);
    w.put(c.zoom);
    w.putAll(c.pan, 2);
    w.put(static_cast<std::int32_t>(c.flipped));
    w.putAll(c.translation, 3);
    w.put(static_cast<std::int32_t>(c.mode));
    w.putAll(c.slab, 2);
    w.put(static_cast<std::int32_t>(c.cropped));
    w.putAll(c.crop, 6);
    if (!image) {
        w.put(std::int32_t(-1));
        return;
    }
    const unsigned int width = image->getWidth(), height = image->getHeight();
    const std::size_t count = std::size_t(width) * height;
    w.put(std::int32_t(width));
    w.put(std::int32_t(height));
    w.put(std::int32_t(image->screenX));
    w.put(std::int32_t(image->screenY));
    w.putAll(image->getData(), count);

    const double window = 800.0, level = 300.0;
    std::vector<unsigned char> grey(count);
    GxRendererBase::ApplyColourMap(image.get(), grey.data(), window, level);
    w.put(window);
    w.put(level);
    w.putAll(grey.data(), count);

    // The brightest pixel, the image's centre, a point far off the image and one past its corner.
    std::size_t brightest = 0;
    for (std::size_t i = 1; i < count; ++i)
        if (image->getData()[i] > image->getData()[brightest]) brightest = i;
    const double picks[][2] = {
        {image->screenX + double(brightest % width), image->screenY + double(brightest / width)},
        {image->screenX + width / 2.0, image->screenY + height / 2.0},
        {-5000.0, -5000.0},
        {image->screenX + width + 3.0, image->screenY - 3.0},
    };
    w.put(std::int32_t(4));
    for (const auto& p : picks) {
        w.put(p[0]);
        w.put(p[1]);
        w.putVec(renderer.getVolumeIndexFromScreenPoint(p[0], p[1]));
    }
    w.put(std::int32_t(4));
    for (const Vec& index : {kPlanted[0], kPlanted[1], kPlanted[2], Vec(0.5, 33.0, 11.0)}) {
        w.putVec(index);
        w.putVec(renderer.getScreenPointFromVolumeIndex(index));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    Volume volume;
    fillVolume(volume);
    Writer w(argv[1]);
    w.putAll("VLMIPREF", 8);
    w.put(std::int32_t(volume.getDimensionX()));
    w.put(std::int32_t(volume.getDimensionY()));
    w.put(std::int32_t(volume.getDimensionZ()));
    w.putVec(volume.getSpacing());
    for (const auto& pair : volume.getRescaleSlopeAndIntercept()) {
        w.put(pair.first);
        w.put(pair.second);
    }
    w.putAll(volume.getContiguousData(), volume.getNumberOfVoxels());
    w.put(std::int32_t(sizeof kCases / sizeof kCases[0]));
    for (const Case& c : kCases) writeCase(w, volume, c);
    if (!w.good()) {
        std::fprintf(stderr, "%s: could not write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
