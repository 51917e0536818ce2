// The projection modes on a real MRI template that Debian's mricron-data ships (ch2, 181 x 217 x
// 181 voxels of 1 mm), read as vlmip reads it, against the plain one-voxel-at-a-time definition.
#include <GxRendererProjection2D.h>

#include <PlainProjection.h>
#include <RendererProbes.h>

#include <vlVolumeIO/NiftiReader.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using com::velorn::volumeio::LoadedVolume;
using com::velorn::volumeio::NiftiReader;

namespace {

TEST(RealVolumeProjection, SlabsOfTheTemplateFollowThePlainDefinitionInEveryMode)
{
    const LoadedVolume loaded = NiftiReader::read(std::string(VLMIP_MRICRON_TEMPLATES) + "/ch2.nii.gz");
    const auto& v = *loaded.volume;
    ProjectionProbe r;
    r.SetViewport(0, 0, 256, 256);
    r.SetVolume(&v);
    r.SetSlab(30.0, 12.0);
    r.SetCropBox(GxVector3D<int>(10, 0, 40), GxVector3D<int>(170, 216, 150));
    const float lowest = static_cast<float>(plain_projection::lowestValue(v));
    for (GxProjectionMode mode : {GxProjectionMode::minimum, GxProjectionMode::average, GxProjectionMode::maximum}) {
        r.SetProjectionMode(mode);
        for (double angle : {33.0, 213.0}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + " at " + std::to_string(angle));
            r.SetAngularPosition(angle);
            std::unique_ptr<GxRenderedImage> shown(r.Render());
            ASSERT_NE(shown, nullptr);
            const GxRenderedImage& projection = *r.getImageFromCache(angle);
            // Seen from behind, the slab's centre lies on the other side of the axis.
            const double centre = angle >= 180.0 ? 12.0 : -12.0;
            const plain_projection::Region region{{10, 0, 40}, {170, 216, 150}, true, centre - 15.0, centre + 15.0};
            expectSamePixels(projection, plain_projection::project(
                                             v, r.projectedWidth,
                                             GxVector3D<unsigned int>(projection.getWidth(), projection.getHeight(), 1),
                                             projection.indexToWorldMatrix, mode, region, lowest));
        }
    }
}

} // namespace
