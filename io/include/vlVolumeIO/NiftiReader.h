#pragma once

#include <vlVolumeIO/LoadedVolume.h>
#include <vlVolumeIO/VolumeReadProgress.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace com::velorn::volumeio {

// Reads NIfTI-1 and NIfTI-2 files through nifti-clib: single files (.nii, .nii.gz) and
// header/image pairs named by either file (.hdr/.img, optionally gzip-compressed).
//
// One 3-D volume is read: the one asked for (0-based, as nibabel counts: t fastest, then the
// fifth to seventh dimensions), else the first with a note when the file holds more.
// info.volumesInFile is the count the file holds data for, at most what the header declares
// (a note says when it is fewer), info.volumeLabels the time of each where the header gives
// one (toffset + t * pixdim[4] in xyzt_units). A compressed file is decompressed to the end of
// the data its header describes and a little beyond, so that its gzip checksum is checked; a
// stream that goes on further is not read on (a note says so). The voxels are read at memory
// speed: plain files on a few workers at once, measured as they arrive, 16-bit values straight
// into the volume, converted on every worker.
// Geometry: the sform when its code is set, else the qform, else the pixdim spacing on RAS
// axes; a transform holding a non-finite number gives way to the other with a note, and is
// refused when there is no other. NIfTI's RAS coordinates become DICOM's LPS. Voxels of any integer or float type
// become 16-bit stored values with rescale pairs that keep the physical values, scl_slope and
// scl_inter included (StoredValueConverter). The modality is the one given, else the one a
// "modality=XX" in descrip names (as NiftiWriter writes it), else "OT".
// Throws RuntimeException with kIOException and a one-line message naming the file for a
// missing file, one that is not a regular file (a FIFO, socket or device), a header that is not NIfTI, zero, negative or overflowing dimensions, an
// unsupported datatype (complex, RGB, 128-bit, 1-bit), a zero or non-finite spacing, a voxel
// offset that is negative, not a number or (in a single file) inside the header, voxel data
// shorter than the header says (quoting its vox_offset), a volume asked for beyond those the
// file holds, a damaged compressed stream, or values beyond what the renderers draw (+-1e38). Sets nifti-clib's process-wide debug level to 0, so that it
// prints nothing: read one file at a time.
//
// A reader object reads several volumes of one file one after another, its header read once, each
// volume as read(path, modality, volume) gives it (voxels, geometry, info and notes). Of a
// compressed file the first read inflates the stream to its end as read does, so that its
// checksum is checked and its volumes counted; later reads inflate on from where the last one
// ended, or from the start again for an earlier volume, so that the volumes in order cost one
// pass over the file. After a damaged stream every read throws what the first did. One read at a
// time.
class VLVOLUMEIO_API NiftiReader {
public:
    static LoadedVolume read(const std::string& path, const std::string& modality = "");
    // volume: which volume of a 4-D file, 0-based; none, the first. progress hears how far the
    // voxels have been read or inflated (VolumeReadProgress); it may be empty.
    static LoadedVolume read(const std::string& path, const std::string& modality, std::optional<std::uint64_t> volume,
                             const VolumeReadProgressCallback& progress = {});

    // Opens the file, reading its header; throws as read does for the header and the file.
    explicit NiftiReader(const std::string& path, const std::string& modality = "");
    ~NiftiReader();
    NiftiReader(const NiftiReader&) = delete;
    NiftiReader& operator=(const NiftiReader&) = delete;

    // The volumes the file holds data for: of a compressed file the header's count until the
    // first read has inflated it.
    std::uint64_t getVolumeCount() const;
    // One volume as read(path, modality, volume, progress) gives it; throws as read does.
    LoadedVolume readVolume(std::optional<std::uint64_t> volume, const VolumeReadProgressCallback& progress = {});

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace com::velorn::volumeio
