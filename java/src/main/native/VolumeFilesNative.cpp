// Volumes from files and the built-in phantom, through the volume file layer that the vlmip tool
// uses.

#include "Handles.h"
#include "JniSupport.h"
#include "com_velorn_mip_MedicalVolume.h"

#include <vlCore/Throwable.h>

#include <vlVolumeIO/CtAngiographyPhantom.h>
#include <vlVolumeIO/VolumeReader.h>

#include <cstdint>
#include <mutex>
#include <string>

using namespace vljni;

namespace {

// The readers' libraries keep their message settings process-wide: one read at a time, whatever
// the Java side does.
std::mutex readingMutex;

} // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_velorn_mip_MedicalVolume_nativeRead(JNIEnv* env, jclass, jstring path,
                                                                     jstring modality, jstring series, jlong volume)
{
    return guarded<jlong>(env, 0, [&]() -> jlong {
        com::velorn::volumeio::VolumeReadOptions options;
        const std::string file = toUtf8(env, path);
        options.modality = toUtf8(env, modality);
        options.series = toUtf8(env, series);
        // Negative: none asked (the Java side has refused every other negative number).
        if (volume >= 0) options.volume = static_cast<std::uint64_t>(volume);
        com::velorn::volumeio::LoadedVolume loaded;
        {
            std::lock_guard<std::mutex> lock(readingMutex);
            loaded = com::velorn::volumeio::VolumeReader::read(file, options);
        }
        std::shared_ptr<const Volume> volume(std::move(loaded.volume));
        return newVolumeHandle(std::move(volume), std::move(loaded.info));
    });
}

JNIEXPORT jlong JNICALL Java_com_velorn_mip_MedicalVolume_nativePhantom(JNIEnv* env, jclass, jint nx, jint ny, jint nz)
{
    return guarded<jlong>(env, 0, [&]() -> jlong {
        using com::velorn::volumeio::CtAngiographyPhantom;
        // This must come before the casts below: as unsigned int, a side of -1 would turn into
        // 4294967295.
        if (nx < 0 || ny < 0 || nz < 0) {
            throw com::velorn::RuntimeException("phantom sides must not be negative",
                                                com::velorn::kIllegalArgumentException);
        }
        // An nx of 0 selects the default phantom, and ny and nz are then not used: (0, 5, 5) gives
        // the same volume as (0, 0, 0).
        std::shared_ptr<const Volume> volume(
            nx == 0 ? CtAngiographyPhantom::generate()
                    : CtAngiographyPhantom::generate(static_cast<unsigned int>(nx), static_cast<unsigned int>(ny),
                                                     static_cast<unsigned int>(nz)));
        return newVolumeHandle(std::move(volume));
    });
}

} // extern "C"
