/*
 * Resamples a source volume through an affine matrix, either onto a box given by numbers or onto
 * the grid of another volume. Both ways return the result as a new volume handle for Java to own
 * and leave the input volumes unchanged.
 */
#include "Handles.h"
#include "JniSupport.h"
#include "com_velorn_mip_Resampler.h"

#include <Resample.h>
#include <vlCore/Throwable.h>
#include <vlImage/GxMedicalVolumeEx.h>
#include <vlTransformation/GxAffineTransformation.h>
#include <vlTransformation/GxTransformationPair.h>

#include <memory>

using namespace vljni;
using com::velorn::RuntimeException;

namespace {

// A copy of the grid to fill, of the grid's own type, so that a volume that carries its box keeps it.
std::shared_ptr<Volume> copyOf(const Volume& grid)
{
    using Extended = com::velorn::imaging::GxMedicalVolumeEx<unsigned short>;
    // The extended type has to be tested first: copying such a volume as a plain Volume would
    // slice off what it adds.
    if (const auto* extended = dynamic_cast<const Extended*>(&grid)) return std::make_shared<Extended>(*extended);
    return std::make_shared<Volume>(grid);
}

} // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_velorn_mip_Resampler_nativeResampleOntoBox(JNIEnv* env, jclass, jlong source,
                                                                            jdoubleArray box, jint nx, jint ny,
                                                                            jint nz, jdoubleArray matrix)
{
    return guarded<jlong>(env, 0, [&]() -> jlong {
        GxAffineTransformation affine(matrixFromJava(env, matrix)); // refuses a singular linear part
        if (box == nullptr || env->GetArrayLength(box) != 15) {
            throw RuntimeException("a box needs 15 values", com::velorn::kIllegalArgumentException);
        }
        double b[15];
        env->GetDoubleArrayRegion(box, 0, 15, b);
        checkJava(env);
        GxBoundingBox grid;
        grid.origin = GxVector3D<double>(b[0], b[1], b[2]);
        // Each axis takes three values in a row after the origin: axis 1 reads b[6], b[7] and
        // b[8]. The extents follow at b[12].
        for (int k = 0; k < 3; ++k) grid.axes[k] = GxVector3D<double>(b[3 + 3 * k], b[4 + 3 * k], b[5 + 3 * k]);
        grid.extents = GxVector3D<double>(b[12], b[13], b[14]);
        const GxTransformationPair pair(&affine);
        std::shared_ptr<const Volume> result(
            com::velorn::imaging::Resample(volumeAt(source).volume.get(), grid, nx, ny, nz, pair));
        return newVolumeHandle(std::move(result));
    });
}

JNIEXPORT jlong JNICALL Java_com_velorn_mip_Resampler_nativeResampleOntoGrid(JNIEnv* env, jclass, jlong source,
                                                                             jlong grid, jdoubleArray matrix)
{
    return guarded<jlong>(env, 0, [&]() -> jlong {
        GxAffineTransformation affine(matrixFromJava(env, matrix)); // refuses a singular linear part
        // The copy supplies the geometry and is then overwritten with the resampled voxels, so the
        // volume behind the grid handle keeps its own.
        std::shared_ptr<Volume> result = copyOf(*volumeAt(grid).volume);
        const GxTransformationPair pair(&affine);
        com::velorn::imaging::Resample(*volumeAt(source).volume, *result, pair);
        return newVolumeHandle(std::move(result));
    });
}

} // extern "C"
