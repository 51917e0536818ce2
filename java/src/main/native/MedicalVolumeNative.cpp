/*
 * Implements the native methods of the Java MedicalVolume. nativeCreate checks and copies the Java
 * data into a new volume and returns the address of a VolumeHandle as a jlong; the other methods
 * turn that address back into the handle, and release deletes it. Java therefore has to pass a
 * live address each time and must not use one after release. Bodies run inside guarded or
 * guardedVoid, so a C++ throw becomes a Java exception and the value returned beside it, 0 or
 * null, means nothing. Two helpers declared in Handles.h for matrices and double arrays are
 * defined here too.
 */
#include "Handles.h"
#include "JniSupport.h"
#include "com_velorn_mip_MedicalVolume.h"

#include <GxRendererVolume.h>
#include <vlCore/Throwable.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace vljni;
using com::velorn::RuntimeException;

namespace {

std::string describe(int nx, int ny, int nz)
{
    return std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz);
}

// Fills the volume's contiguous storage from the Java array or direct buffer.
void copyVoxels(JNIEnv* env, Volume& volume, jshortArray voxels, jint offset, jobject direct, jint position,
                bool swapBytes)
{
    // The count comes from the volume, so its dimensions have to be set before this is called.
    const std::uint64_t count = volume.getNumberOfVoxels();
    unsigned short* target = volume.getContiguousData();
    if (voxels != nullptr) {
        const jsize length = env->GetArrayLength(voxels);
        // The sum is made in 64 bits, where offset plus count cannot wrap as it could in a jint.
        // Once this passes, count is no more than a Java array's length, so the cast to jsize
        // below keeps its value.
        if (offset < 0 || static_cast<std::uint64_t>(length) < static_cast<std::uint64_t>(offset) + count) {
            throw RuntimeException("the voxel array is too short for the volume", com::velorn::kIllegalArgumentException);
        }
        env->GetShortArrayRegion(voxels, offset, static_cast<jsize>(count), reinterpret_cast<jshort*>(target));
        checkJava(env);
        return;
    }
    const auto* source = static_cast<const unsigned char*>(env->GetDirectBufferAddress(direct));
    // JNI gives the capacity in the buffer's own elements, and it is compared with a count of
    // voxels, so direct has to be a buffer of 16-bit values. For an object that is no direct
    // buffer the address is null or the capacity -1.
    const jlong capacity = env->GetDirectBufferCapacity(direct);
    if (source == nullptr || capacity < 0) {
        throw RuntimeException("the voxel buffer is not a direct buffer", com::velorn::kIllegalArgumentException);
    }
    if (position < 0 || static_cast<std::uint64_t>(capacity) < static_cast<std::uint64_t>(position) + count) {
        throw RuntimeException("the voxel buffer is too short for the volume", com::velorn::kIllegalArgumentException);
    }
    // The address is that of the buffer's start whatever its position, so the position is added
    // here, at two bytes for each value.
    source += static_cast<std::size_t>(position) * 2;
    if (!swapBytes) {
        std::memcpy(target, source, count * 2);
        return;
    }
    // The buffer holds the other byte order than this machine's: reverse each value's bytes.
    std::memcpy(target, source, count * 2);
    // Swapping in the copy leaves Java's buffer as it was. A value 0x1234 gives 0x12 from the
    // right shift and 0x123400 from the left one, and the cast keeps the low 16 bits, 0x3412.
    for (std::uint64_t i = 0; i < count; ++i) {
        target[i] = static_cast<unsigned short>((target[i] >> 8) | (target[i] << 8));
    }
}

} // namespace

// The caller owns the handle through the returned address, and nothing frees it until that address
// goes to release.
jlong vljni::newVolumeHandle(std::shared_ptr<const Volume> v, std::optional<com::velorn::volumeio::VolumeFileInfo> info)
{
    return reinterpret_cast<jlong>(new VolumeHandle(std::move(v), std::move(info)));
}

GxMatrix<double> vljni::matrixFromJava(JNIEnv* env, jdoubleArray rowMajor)
{
    // The null test has to come first, because GetArrayLength needs a real array.
    if (rowMajor == nullptr || env->GetArrayLength(rowMajor) != 16) {
        throw RuntimeException("an affine matrix needs 16 elements", com::velorn::kIllegalArgumentException);
    }
    double e[16];
    env->GetDoubleArrayRegion(rowMajor, 0, 16, e);
    checkJava(env);
    return matrixFromRowMajor(e);
}

jdoubleArray vljni::newDoubleArray(JNIEnv* env, const std::vector<double>& values)
{
    jdoubleArray out = env->NewDoubleArray(static_cast<jsize>(values.size()));
    // A failed allocation leaves out null and an OutOfMemoryError pending, so this has to throw
    // before the array is filled.
    checkJava(env);
    env->SetDoubleArrayRegion(out, 0, static_cast<jsize>(values.size()), values.data());
    return out;
}

extern "C" {

JNIEXPORT jlong JNICALL Java_com_velorn_mip_MedicalVolume_nativeCreate(
    JNIEnv* env, jclass, jint nx, jint ny, jint nz, jdoubleArray spacing, jdoubleArray origin, jshortArray voxels,
    jint voxelsOffset, jobject direct, jint directPosition, jboolean swapBytes, jdoubleArray rescalePairs,
    jdoubleArray indexToPatient, jstring modality)
{
    return guarded<jlong>(env, 0, [&]() -> jlong {
        if (nx < 1 || ny < 1 || nz < 1) {
            throw RuntimeException("volume dimensions must be at least 1, not " + describe(nx, ny, nz),
                                   com::velorn::kIllegalArgumentException);
        }
        // Equal results mean that both sources were given or neither was; copyVoxels relies on
        // exactly one, since it takes the array whenever there is one and the buffer otherwise.
        if ((voxels == nullptr) == (direct == nullptr)) {
            throw RuntimeException("a volume needs its voxels from exactly one array or buffer",
                                   com::velorn::kIllegalArgumentException);
        }
        // These arrays are required, whereas indexToPatient may be null.
        if (spacing == nullptr || origin == nullptr || rescalePairs == nullptr) {
            throw RuntimeException("a volume needs its spacing, origin and rescale pairs",
                                   com::velorn::kIllegalArgumentException);
        }
        if (env->GetArrayLength(rescalePairs) != 2 * nz || env->GetArrayLength(spacing) != 3 ||
            env->GetArrayLength(origin) != 3 || (indexToPatient != nullptr && env->GetArrayLength(indexToPatient) != 16)) {
            throw RuntimeException("volume description arrays have the wrong length",
                                   com::velorn::kIllegalArgumentException);
        }
        double s[3], o[3];
        env->GetDoubleArrayRegion(spacing, 0, 3, s);
        env->GetDoubleArrayRegion(origin, 0, 3, o);
        std::vector<double> pairs(static_cast<std::size_t>(2 * nz));
        env->GetDoubleArrayRegion(rescalePairs, 0, 2 * nz, pairs.data());
        // One check covers the three copies above, and it comes before any of the copied values is
        // used.
        checkJava(env);

        // The shared pointer frees the volume if a later step throws; a handle is made only once
        // everything has succeeded.
        auto volume = std::make_shared<Volume>();
        volume->setDimension(static_cast<unsigned int>(nx), static_cast<unsigned int>(ny), static_cast<unsigned int>(nz));
        volume->setSpacing(s[0], s[1], s[2]);
        volume->setOrigin(o[0], o[1], o[2]);
        // Has to follow setDimension, which decides how many voxels are copied.
        copyVoxels(env, *volume, voxels, voxelsOffset, direct, directPosition, swapBytes == JNI_TRUE);
        Volume::RescaleTable table;
        table.reserve(static_cast<std::size_t>(nz));
        // The pairs arrive flat, slope before intercept: slice 3 has its slope at index 6 and its
        // intercept at index 7.
        for (jint z = 0; z < nz; ++z) table.emplace_back(pairs[2 * z], pairs[2 * z + 1]);
        volume->setRescaleSlopeAndIntercept(table);
        // Without a matrix from Java, the volume keeps whatever matrix it has after its spacing
        // and origin were set.
        if (indexToPatient != nullptr) {
            double rowMajor[16];
            env->GetDoubleArrayRegion(indexToPatient, 0, 16, rowMajor);
            checkJava(env);
            const GxMatrix<double> matrix = matrixFromRowMajor(rowMajor);
            // The inverse itself is not used; it is computed only for the check.
            GxMatrix<double> inverse;
            matrix.getInverse(inverse); // a singular matrix is refused here rather than when drawn
            volume->setIndexToPatientMatrix(matrix);
        }
        // A null modality becomes an empty code here, because toUtf8 gives an empty string for
        // null.
        volume->setModality(com::velorn::imaging::Modality(toUtf8(env, modality)));
        return newVolumeHandle(std::move(volume));
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MedicalVolume_release(JNIEnv* env, jclass, jlong address)
{
    // Drops only the handle's share, so the voxels go when the last share does. An address may be
    // released once.
    guardedVoid(env, [&] { delete &volumeAt(address); });
}

JNIEXPORT jint JNICALL Java_com_velorn_mip_MedicalVolume_nativeVoxel(JNIEnv* env, jclass, jlong address, jint x, jint y,
                                                                     jint z)
{
    return guarded<jint>(env, 0, [&]() -> jint {
        const Volume& v = *volumeAt(address).volume;
        // Each index is checked against its own dimension, since a combined offset could lie
        // inside the storage and still name a voxel of another row.
        if (x < 0 || y < 0 || z < 0 || static_cast<unsigned int>(x) >= v.getDimensionX() ||
            static_cast<unsigned int>(y) >= v.getDimensionY() || static_cast<unsigned int>(z) >= v.getDimensionZ()) {
            throw RuntimeException("voxel index outside the volume", com::velorn::kIllegalArgumentException);
        }
        // The stored value is unsigned and widens to a jint of 0 to 65535, without the sign a Java
        // short would give it.
        return v.getVoxel(static_cast<unsigned int>(x), static_cast<unsigned int>(y), static_cast<unsigned int>(z));
    });
}

JNIEXPORT jdoubleArray JNICALL Java_com_velorn_mip_MedicalVolume_nativeIndexToPatient(JNIEnv* env, jclass, jlong address)
{
    return guarded<jdoubleArray>(env, nullptr, [&]() -> jdoubleArray {
        double rowMajor[16];
        // The result is row-major, the same layout nativeCreate takes, so a matrix can go back to
        // Java and return unchanged.
        toRowMajor(volumeAt(address).volume->getIndexToPatientMatrix(), rowMajor);
        jdoubleArray out = env->NewDoubleArray(16);
        checkJava(env);
        env->SetDoubleArrayRegion(out, 0, 16, rowMajor);
        return out;
    });
}

JNIEXPORT jdoubleArray JNICALL Java_com_velorn_mip_MedicalVolume_nativeDescribe(JNIEnv* env, jclass, jlong address)
{
    return guarded<jdoubleArray>(env, nullptr, [&]() -> jdoubleArray {
        const Volume& v = *volumeAt(address).volume;
        const GxVector3D<unsigned int> n = v.getDimensions();
        const auto& table = v.getRescaleSlopeAndIntercept();
        // Java's sizes are ints, and the loop below reads one pair for each slice, so a shorter
        // table would be read past its end. A longer table passes and its extra pairs are left
        // out.
        if (n.x() > INT_MAX || n.y() > INT_MAX || n.z() > INT_MAX || table.size() < n.z()) {
            throw RuntimeException("a volume of " + std::to_string(n.x()) + " x " + std::to_string(n.y()) + " x " +
                                       std::to_string(n.z()) + " voxels with " + std::to_string(table.size()) +
                                       " rescale pairs cannot be shown to Java",
                                   com::velorn::kIllegalArgumentException);
        }
        // Everything goes in one double array, where a 32-bit size is held exactly: sizes at 0 to
        // 2, spacing at 3 to 5, origin at 6 to 8, then the pairs. Slice z has its slope at 9 + 2z
        // and its intercept at 10 + 2z, so slice 3 is at 15 and 16. The Java side has to read the
        // same order.
        std::vector<double> d = {double(n.x()),         double(n.y()),         double(n.z()),
                                 v.getSpacing().x(),    v.getSpacing().y(),    v.getSpacing().z(),
                                 v.getOrigin().x(),     v.getOrigin().y(),     v.getOrigin().z()};
        for (unsigned int z = 0; z < n.z(); ++z) {
            d.push_back(table[z].first);
            d.push_back(table[z].second);
        }
        return newDoubleArray(env, d);
    });
}

JNIEXPORT jstring JNICALL Java_com_velorn_mip_MedicalVolume_nativeModality(JNIEnv* env, jclass, jlong address)
{
    return guarded<jstring>(env, nullptr, [&] {
        return toJavaString(env, volumeAt(address).volume->getModality().getCode());
    });
}

JNIEXPORT jobject JNICALL Java_com_velorn_mip_MedicalVolume_nativeFileInfo(JNIEnv* env, jclass, jlong address)
{
    return guarded<jobject>(env, nullptr, [&]() -> jobject {
        const std::optional<com::velorn::volumeio::VolumeFileInfo>& info = volumeAt(address).fileInfo;
        // A volume made by nativeCreate has no file information, so null without an exception is a
        // normal answer here.
        if (!info) return nullptr;
        jobjectArray notes = toJavaStrings(env, info->notes);
        jobjectArray labels = toJavaStrings(env, info->volumeLabels);
        jclass infoClass = env->FindClass("com/velorn/mip/VolumeFileInfo");
        checkJava(env);
        // The name and signature have to match the Java method exactly; otherwise the lookup fails
        // and the check below passes the NoSuchMethodError on to Java.
        jmethodID make = env->GetStaticMethodID(
            infoClass, "fromNative",
            "(Ljava/lang/String;Ljava/lang/String;JJ[Ljava/lang/String;JZI[Ljava/lang/String;Ljava/lang/String;"
            "Ljava/lang/String;DD)Lcom/velorn/mip/VolumeFileInfo;");
        checkJava(env);
        jstring format = toJavaString(env, info->format);
        jstring datatype = toJavaString(env, info->sourceDatatype);
        jstring series = toJavaString(env, info->seriesInstanceUid);
        jstring description = toJavaString(env, info->seriesDescription);
        // The arguments are variadic, so the compiler does not compare them with the signature.
        // Their order and width have to follow it by hand, which is why the numbers are cast to
        // the JNI types; labels come before the nonfinite count, and notes after the slice count.
        jobject result = env->CallStaticObjectMethod(
            infoClass, make, format, datatype, static_cast<jlong>(info->volumesInFile),
            static_cast<jlong>(info->volumeRead), labels, static_cast<jlong>(info->nonFiniteVoxels),
            info->valuesExact ? JNI_TRUE : JNI_FALSE, static_cast<jint>(info->slicesInSeries), notes, series, description,
            static_cast<jdouble>(info->windowCenter), static_cast<jdouble>(info->windowWidth));
        // An exception thrown inside fromNative is passed on to the caller.
        checkJava(env);
        return result;
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MedicalVolume_nativeVoxels(JNIEnv* env, jclass, jlong address,
                                                                      jshortArray voxels)
{
    guardedVoid(env, [&] {
        const Volume& v = *volumeAt(address).volume;
        const std::uint64_t count = v.getNumberOfVoxels();
        // The length has to match exactly, which also proves that count fits a jsize for the
        // copies below.
        if (voxels == nullptr || static_cast<std::uint64_t>(env->GetArrayLength(voxels)) != count) {
            throw RuntimeException("the voxel array does not match the volume", com::velorn::kIllegalArgumentException);
        }
        if (v.hasContiguousLayout()) {
            // Java has no unsigned short, so the bits are copied as they are: 65535 arrives as -1,
            // and masking with 0xFFFF gets it back.
            env->SetShortArrayRegion(voxels, 0, static_cast<jsize>(count),
                                     reinterpret_cast<const jshort*>(v.getContiguousData()));
            return;
        }
        // Any other layout, a row at a time.
        const unsigned int nx = v.getDimensionX();
        std::vector<jshort> row(nx);
        jsize at = 0;
        for (unsigned int z = 0; z < v.getDimensionZ(); ++z) {
            for (unsigned int y = 0; y < v.getDimensionY(); ++y) {
                for (unsigned int x = 0; x < nx; ++x) row[x] = static_cast<jshort>(v.getVoxel(x, y, z));
                // Rows are written with x running fastest, then y, then z. The running index ends
                // at count, which was checked against the array's length, so it cannot overflow.
                env->SetShortArrayRegion(voxels, at, static_cast<jsize>(nx), row.data());
                at += static_cast<jsize>(nx);
            }
        }
    });
}

JNIEXPORT jdoubleArray JNICALL Java_com_velorn_mip_MedicalVolume_nativeBoundingBox(JNIEnv* env, jclass, jlong address)
{
    return guarded<jdoubleArray>(env, nullptr, [&] {
        const GxBoundingBox box =
            GxRendererVolume::ComputeBoundingBox<unsigned short>(volumeAt(address).volume.get());
        std::vector<double> flat;
        // Gives 15 numbers, three for each vector: the origin at 0 to 2, the three axes at 3 to 11
        // and the extents at 12 to 14.
        for (const GxVector3D<double>& v : {box.origin, box.axes[0], box.axes[1], box.axes[2], box.extents}) {
            flat.insert(flat.end(), {v.x(), v.y(), v.z()});
        }
        return newDoubleArray(env, flat);
    });
}

} // extern "C"
