// Volumes from files and the built-in phantom, through the volume file layer that the vlmip tool
// uses. Built without that layer (a build without the tools), both say so in Java.

#include "Handles.h"
#include "JniSupport.h"
#include "com_velorn_mip_MedicalVolume.h"

#include <vlCore/Throwable.h>

#ifdef VLJNIMIP_HAVE_VOLUMEIO
#include <vlVolumeIO/CtAngiographyPhantom.h>
#include <vlVolumeIO/VolumeReader.h>
#endif

#include <mutex>
#include <string>
#include <vector>

using namespace vljni;

namespace {

#ifdef VLJNIMIP_HAVE_VOLUMEIO
// The readers' libraries keep their message settings process-wide: one read at a time, whatever
// the Java side does.
std::mutex readingMutex;

std::vector<std::string> describe(const com::velorn::volumeio::VolumeFileInfo& info)
{
    std::vector<std::string> fields = {info.format,
                                       info.sourceDatatype,
                                       std::to_string(info.volumesInFile),
                                       std::to_string(info.nonFiniteVoxels),
                                       info.valuesExact ? "1" : "0",
                                       std::to_string(info.slicesInSeries)};
    fields.insert(fields.end(), info.notes.begin(), info.notes.end());
    return fields;
}
#else
[[noreturn]] void unavailable(const char* what)
{
    throw com::velorn::RuntimeException(std::string(what) +
                                            " needs vlJniMip built with the volume file layer (vlVolumeIO), which "
                                            "this build left out",
                                        "java/lang/UnsupportedOperationException");
}
#endif

} // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_velorn_mip_MedicalVolume_nativeRead(JNIEnv* env, jclass, jstring path,
                                                                     jstring modality)
{
    return guarded<jlong>(env, 0, [&]() -> jlong {
#ifdef VLJNIMIP_HAVE_VOLUMEIO
        const std::string file = toUtf8(env, path);
        const std::string code = toUtf8(env, modality);
        com::velorn::volumeio::LoadedVolume loaded;
        {
            std::lock_guard<std::mutex> lock(readingMutex);
            loaded = com::velorn::volumeio::VolumeReader::read(file, code);
        }
        std::shared_ptr<const Volume> volume(std::move(loaded.volume));
        return newVolumeHandle(std::move(volume), describe(loaded.info));
#else
        (void)path;
        (void)modality;
        unavailable("reading volume files");
#endif
    });
}

JNIEXPORT jlong JNICALL Java_com_velorn_mip_MedicalVolume_nativePhantom(JNIEnv* env, jclass, jint nx, jint ny, jint nz)
{
    return guarded<jlong>(env, 0, [&]() -> jlong {
#ifdef VLJNIMIP_HAVE_VOLUMEIO
        using com::velorn::volumeio::CtAngiographyPhantom;
        if (nx < 0 || ny < 0 || nz < 0) {
            throw com::velorn::RuntimeException("phantom sides must not be negative",
                                                com::velorn::kIllegalArgumentException);
        }
        std::shared_ptr<const Volume> volume(
            nx == 0 ? CtAngiographyPhantom::generate()
                    : CtAngiographyPhantom::generate(static_cast<unsigned int>(nx), static_cast<unsigned int>(ny),
                                                     static_cast<unsigned int>(nz)));
        return newVolumeHandle(std::move(volume));
#else
        (void)nx;
        (void)ny;
        (void)nz;
        unavailable("the built-in phantom");
#endif
    });
}

} // extern "C"
