/*
 * Writes a volume of unsigned 16-bit voxels as a single-file NIfTI-1 image, gzipped when the path
 * ends in .nii.gz. The volume is checked, its encoding chosen and its header built before the
 * output file is opened, so a refusal comes before any output. One encoding decision feeds both
 * the header's scaling and the voxel loop, which must agree for readers to get the physical values
 * back. Header, extension bytes and slices then pass in file order through one output object,
 * which has to be finished before the file is committed.
 */
#include <vlVolumeIO/AtomicOutputFile.h>
#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/NiftiWriter.h>

#include <vlCore/Throwable.h>

#include <nifti2_io.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <vector>

namespace com::velorn::volumeio {

namespace {

using imaging::MedicalVolume;

// NIfTI-1 stores its dimensions as signed 16-bit numbers.
constexpr unsigned int kNifti1LargestSide = 32767;

bool endsWith(const std::string& s, const std::string& tail)
{
    // The length test comes first so that the subtraction can't wrap for a short path. Case
    // matters: ".NII" does not match.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool exactInFloat(double v)
{
    // A value passes if the trip to float and back changes nothing: 0.5 does, 0.1 does not.
    // Infinity would survive the trip, so it is excluded separately.
    return std::isfinite(v) && static_cast<double>(static_cast<float>(v)) == v;
}

// Sends bytes to the file, through gzip when asked.
class NiftiOutput {
public:
    NiftiOutput(AtomicOutputFile& file, bool compress) : file(file), compress(compress)
    {
        // 15 is the largest deflate window, and adding 16 makes zlib write a gzip header and
        // trailer in place of its own.
        if (compress && deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw RuntimeException("cannot write " + file.getTargetPath() + ": zlib cannot start", kIOException);
        }
        buffer.resize(1 << 18);
    }
    ~NiftiOutput()
    {
        // Only frees zlib's state and writes nothing, so it also suits an exit by exception before
        // finish().
        if (compress) deflateEnd(&stream);
    }
    // A copy would share zlib's internal state and free it a second time.
    NiftiOutput(const NiftiOutput&) = delete;
    NiftiOutput& operator=(const NiftiOutput&) = delete;

    void write(const void* data, std::size_t size)
    {
        if (!compress) {
            file.write(data, size);
            return;
        }
        // zlib declares its input pointer without const but does not write through it.
        stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        // The count must fit zlib's 32-bit uInt. Writing slice by slice keeps it there: the
        // largest slice, 32767 x 32767 floats, takes 4294705156 bytes, just under 2^32.
        stream.avail_in = static_cast<uInt>(size);
        pump(Z_NO_FLUSH);
    }
    void finish()
    {
        // Writes out what deflate still holds back, then the gzip trailer. It must come once,
        // after the last write(); without it a compressed file has no proper end.
        if (compress) pump(Z_FINISH);
    }

private:
    void pump(int flush)
    {
        int status = Z_OK;
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            status = deflate(&stream, flush);
            // The only status treated as fatal. Z_BUF_ERROR merely says that a call had nothing to
            // do, which happens when the previous one filled the buffer exactly.
            if (status == Z_STREAM_ERROR) {
                throw RuntimeException("cannot write " + file.getTargetPath() + ": compression failed", kIOException);
            }
            // Whatever deflate left free is not output: with 200000 of the 262144 bytes free,
            // 62144 are written. A full buffer may mean more is waiting, so the loop goes round
            // again; when finishing, it runs until zlib reports the stream's end.
            file.write(buffer.data(), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }

    // Held by reference, so the file must outlive this object.
    AtomicOutputFile& file;
    bool compress;
    // Zeroed, because deflateInit2 reads the allocator fields, and null there selects zlib's own.
    z_stream stream{};
    std::vector<Bytef> buffer;
};

struct NiftiImageDeleter {
    void operator()(nifti_image* nim) const { nifti_image_free(nim); }
};

// The default kind blames the volume or the path; failures of memory or of the library pass their
// own.
[[noreturn]] void refuse(const std::string& path, const std::string& why, const char* kind = kIllegalArgumentException)
{
    throw RuntimeException("cannot write " + path + ": " + why, kind);
}

// The volume must be one that NIfTI-1 holds and whose geometry and values are finite.
void checkWritable(const MedicalVolume<unsigned short>& volume, const std::string& path)
{
    const unsigned int nx = volume.getDimensionX(), ny = volume.getDimensionY(), nz = volume.getDimensionZ();
    // Passing this test means there is at least one slice, which chooseEncoding needs to look at
    // rescale[0].
    if (volume.getNumberOfVoxels() == 0) refuse(path, "the volume is empty");
    if (nx > kNifti1LargestSide || ny > kNifti1LargestSide || nz > kNifti1LargestSide) {
        refuse(path, "NIfTI-1 holds at most 32767 voxels along a side, the volume has " + std::to_string(nx) + " x " +
                         std::to_string(ny) + " x " + std::to_string(nz));
    }
    const MedicalVolume<unsigned short>::RescaleTable& rescale = volume.getRescaleSlopeAndIntercept();
    // The table is indexed by slice, so it may be longer than the volume but not shorter.
    if (rescale.size() < nz) {
        refuse(path, "the volume has " + std::to_string(rescale.size()) + " rescale pairs for " + std::to_string(nz) +
                         " slices");
    }
    for (unsigned int z = 0; z < nz; ++z) {
        if (!std::isfinite(rescale[z].first) || !std::isfinite(rescale[z].second)) {
            refuse(path, "the rescale pair of slice " + std::to_string(z) + " is not finite");
        }
    }
    const GxMatrix<double>& indexToPatient = volume.getIndexToPatientMatrix();
    GxMatrix<double> patientToIndex;
    bool finite = true;
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c) finite = finite && std::isfinite(indexToPatient(r, c));
    try {
        // Called only to see whether it throws; the inverse itself is not used. The finite test
        // goes first so that the inversion is not tried on NaN or infinity.
        if (finite) indexToPatient.getInverse(patientToIndex);
    } catch (const Throwable&) {
        finite = false;
    }
    if (!finite) refuse(path, "the volume's index-to-patient matrix is not finite and invertible");
}

// How the voxels go into the file.
struct VoxelEncoding {
    // These defaults are the complete float32 setting, and chooseEncoding falls back on them as a
    // whole.
    NiftiWriter::Encoding encoding = NiftiWriter::Encoding::Float32;
    double slope = 1.0; // scl_slope and scl_inter
    double intercept = 0.0;
    int rawOffset = 0; // added to each stored value for int16
};

// int16 keeps the values exactly when one rescale pair serves every slice and float32 (the
// type of scl_slope and scl_inter) holds it; stored values above 32767 move down by 32768.
VoxelEncoding chooseEncoding(const MedicalVolume<unsigned short>& volume)
{
    const unsigned int nx = volume.getDimensionX(), ny = volume.getDimensionY(), nz = volume.getDimensionZ();
    const MedicalVolume<unsigned short>::RescaleTable& rescale = volume.getRescaleSlopeAndIntercept();
    unsigned short largest = 0;
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x) largest = std::max(largest, volume.getVoxel(x, y, z));
    bool uniform = true;
    for (unsigned int z = 1; z < nz; ++z) uniform = uniform && rescale[z] == rescale[0];
    VoxelEncoding e;
    e.slope = rescale[0].first;
    e.intercept = rescale[0].second;
    // Shifting the stored values by -32768 is undone by raising the intercept by 32768 slopes.
    // With slope 1 and intercept -1024, the intercept becomes 31744; a stored 40000 is written as
    // 7232, and 7232 + 31744 = 38976 = 40000 - 1024.
    if (largest > 32767) {
        e.rawOffset = -32768;
        e.intercept += 32768.0 * e.slope;
    }
    // Tests the intercept after the shift, since that is the number the header will hold. A slope
    // of 0 is ruled out because NIfTI readers take it to mean no scaling.
    if (uniform && e.slope != 0.0 && exactInFloat(e.slope) && exactInFloat(e.intercept)) {
        e.encoding = NiftiWriter::Encoding::Int16Scaled;
    } else {
        // Resets everything, including a shift already made, because float32 voxels are written
        // with their rescale applied and must not be scaled again.
        e = VoxelEncoding{};
    }
    return e;
}

// The header: the index-to-patient matrix (LPS) turned into NIfTI's RAS, as the sform exactly and
// as the qform's rotation, the spacing, the scaling and the modality.
nifti_1_header makeHeader(const MedicalVolume<unsigned short>& volume, const VoxelEncoding& e, const std::string& path)
{
    // The first entry is the number of dimensions in use. The final 0 in the call below asks for
    // no voxel memory, as the image serves only to build the header.
    const std::int64_t dims[8] = {3, volume.getDimensionX(), volume.getDimensionY(), volume.getDimensionZ(), 1, 1, 1, 1};
    std::unique_ptr<nifti_image, NiftiImageDeleter> nim(nifti_make_new_nim(
        dims, e.encoding == NiftiWriter::Encoding::Int16Scaled ? NIFTI_TYPE_INT16 : NIFTI_TYPE_FLOAT32, 0));
    if (!nim) refuse(path, "out of memory", kOutOfMemoryError);

    // NIfTI's patient axes are RAS, ours LPS: the first two rows change sign.
    const GxMatrix<double>& indexToPatient = volume.getIndexToPatientMatrix();
    // An LPS origin of (-100, -120, 50) becomes (100, 120, 50) in RAS.
    nifti_dmat44 ras{};
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c) ras.m[r][c] = (r < 2 ? -1.0 : 1.0) * indexToPatient(r, c) + 0.0; // + 0.0: no -0
    double qdx = 0, qdy = 0, qdz = 0;
    nifti_dmat44_to_quatern(ras, &nim->quatern_b, &nim->quatern_c, &nim->quatern_d, &nim->qoffset_x,
                            &nim->qoffset_y, &nim->qoffset_z, &qdx, &qdy, &qdz, &nim->qfac);
    // Rebuilt from the quaternion so that the matrix agrees with the fields the header stores. A
    // quaternion with spacings can't express shear, so a sheared volume keeps it only in the
    // sform.
    nim->qto_xyz = nifti_quatern_to_dmat44(nim->quatern_b, nim->quatern_c, nim->quatern_d, nim->qoffset_x,
                                           nim->qoffset_y, nim->qoffset_z, qdx, qdy, qdz, nim->qfac);
    nim->sto_xyz = ras;
    // A code of 0 would tell readers to ignore the transform.
    nim->qform_code = NIFTI_XFORM_SCANNER_ANAT;
    nim->sform_code = NIFTI_XFORM_SCANNER_ANAT;
    // pixdim holds the lengths of the matrix columns, the spacing every reader derives.
    nim->dx = nim->pixdim[1] = qdx;
    nim->dy = nim->pixdim[2] = qdy;
    nim->dz = nim->pixdim[3] = qdz;
    nim->pixdim[0] = nim->qfac;
    nim->xyz_units = NIFTI_UNITS_MM;
    nim->scl_slope = e.slope;
    nim->scl_inter = e.intercept;
    // snprintf cuts a long code to the size of the field and keeps the terminating zero.
    std::snprintf(nim->descrip, sizeof nim->descrip, "modality=%s", volume.getModality().getCode().c_str());

    nifti_1_header header{};
    if (nifti_convert_nim2n1hdr(nim.get(), &header) != 0) refuse(path, "the NIfTI-1 header cannot be made", kIOException);
    // 348 bytes of header plus the 4 extension bytes. Offset and magic are set after the
    // conversion, which fills in the whole header and would overwrite them; "n+1" marks header and
    // voxels as sharing one file.
    header.vox_offset = 352.0f;
    std::memcpy(header.magic, "n+1\0", 4);
    return header;
}

// The voxels slice by slice: int16 stored values moved by the offset, or float32 physical values.
void writeVoxels(NiftiOutput& output, const MedicalVolume<unsigned short>& volume, const VoxelEncoding& e)
{
    const unsigned int nx = volume.getDimensionX(), ny = volume.getDimensionY(), nz = volume.getDimensionZ();
    const MedicalVolume<unsigned short>::RescaleTable& rescale = volume.getRescaleSlopeAndIntercept();
    const std::size_t sliceSize = static_cast<std::size_t>(nx) * ny;
    std::vector<std::int16_t> integers;
    std::vector<float> floats;
    // Only the buffer for the chosen type gets memory, one slice's worth, which is reused for
    // every slice.
    if (e.encoding == NiftiWriter::Encoding::Int16Scaled) integers.resize(sliceSize);
    else floats.resize(sliceSize);
    for (unsigned int z = 0; z < nz; ++z) {
        std::size_t i = 0;
        if (e.encoding == NiftiWriter::Encoding::Int16Scaled) {
            // x runs fastest, then y, the order NIfTI stores. The sum fits int16 either way:
            // without a shift no value exceeds 32767, and with it 0 to 65535 becomes -32768 to
            // 32767.
            for (unsigned int y = 0; y < ny; ++y)
                for (unsigned int x = 0; x < nx; ++x, ++i)
                    integers[i] = static_cast<std::int16_t>(static_cast<int>(volume.getVoxel(x, y, z)) + e.rawOffset);
            output.write(integers.data(), sliceSize * sizeof(std::int16_t));
        } else {
            // Each slice uses its own pair, which a single header scaling could not express. The
            // sum is formed in double and rounded to float once.
            const double s = rescale[z].first, b = rescale[z].second;
            for (unsigned int y = 0; y < ny; ++y)
                for (unsigned int x = 0; x < nx; ++x, ++i) floats[i] = static_cast<float>(volume.getVoxel(x, y, z) * s + b);
            output.write(floats.data(), sliceSize * sizeof(float));
        }
    }
}

} // namespace

NiftiWriter::Encoding NiftiWriter::write(const MedicalVolume<unsigned short>& volume, const std::string& path)
{
    const bool compress = endsWith(path, ".nii.gz");
    if (!compress && !endsWith(path, ".nii")) refuse(path, "NIfTI files are written as .nii or .nii.gz");
    checkWritable(volume, path);
    const VoxelEncoding encoding = chooseEncoding(volume);
    const nifti_1_header header = makeHeader(volume, encoding, path);

    // Declared before the output object, so it is still alive when that one is destroyed.
    AtomicOutputFile file(path);
    NiftiOutput output(file, compress);
    output.write(&header, sizeof header);
    // Four zero bytes after the header say that no extensions follow.
    const char noExtensions[4] = {0, 0, 0, 0};
    output.write(noExtensions, sizeof noExtensions);
    writeVoxels(output, volume, encoding);
    // Must precede commit(), or the compressed data still inside zlib would be missing from the
    // committed file.
    output.finish();
    file.commit();
    return encoding.encoding;
}

} // namespace com::velorn::volumeio
