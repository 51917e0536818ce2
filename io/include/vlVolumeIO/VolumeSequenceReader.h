#pragma once

#include <vlVolumeIO/LoadedVolume.h>
#include <vlVolumeIO/VolumeReadProgress.h>
#include <vlVolumeIO/VolumeReader.h>
#include <vlVolumeIO/vlVolumeIOExport.h>

#include <cstdint>
#include <memory>
#include <string>

namespace com::velorn::volumeio {

class NiftiReader;

// Reads the volumes of one 4-D study one after another, each as VolumeReader::read gives it with
// that volume asked for: a NIfTI file is opened once (a NiftiReader object: its header read once,
// a compressed file inflated on from where the last read ended, so that the volumes in order
// cost one pass over it), any other study is read afresh for each volume. Nothing is opened
// before the first read; a read that throws leaves the reader as it was for the next.
class VLVOLUMEIO_API VolumeSequenceReader {
public:
    // options.volume is not used (each read names its own), nor options.progress (each read is
    // given its own).
    VolumeSequenceReader(const std::string& path, const VolumeReadOptions& options);
    ~VolumeSequenceReader();
    VolumeSequenceReader(const VolumeSequenceReader&) = delete;
    VolumeSequenceReader& operator=(const VolumeSequenceReader&) = delete;

    // Throws what VolumeReader::read throws for the path and that volume.
    LoadedVolume read(std::uint64_t volume, const VolumeReadProgressCallback& progress = {});

private:
    std::string path;
    VolumeReadOptions options;
    bool classified = false;
    std::unique_ptr<NiftiReader> nifti;
};

} // namespace com::velorn::volumeio
