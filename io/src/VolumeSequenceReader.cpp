/*
 * Reads volumes one at a time from the same path. The first read classifies the path; a NIfTI path
 * then reuses one NiftiReader, while a DICOM path goes through VolumeReader::read, which
 * classifies it again on each call.
 */
#include "VolumePathKind.h"

#include <vlVolumeIO/NiftiReader.h>
#include <vlVolumeIO/VolumeSequenceReader.h>

namespace com::velorn::volumeio {

VolumeSequenceReader::VolumeSequenceReader(const std::string& p, const VolumeReadOptions& o) : path(p), options(o)
{
    // Each read supplies its own volume and callback, so those given here are dropped.
    options.volume.reset();
    options.progress = nullptr;
}

VolumeSequenceReader::~VolumeSequenceReader() = default;

LoadedVolume VolumeSequenceReader::read(std::uint64_t volume, const VolumeReadProgressCallback& progress)
{
    if (!classified) {
        // The path is checked as VolumeReader::read checks it; a NIfTI file stays open from here on.
        if (classifyVolumePath(path, options) == VolumePathKind::Nifti) {
            nifti = std::make_unique<NiftiReader>(path, options.modality);
        }
        // Set last, so that after a throw above the next call tries again.
        classified = true;
    }
    if (nifti) return nifti->readVolume(volume, progress);
    VolumeReadOptions asked = options;
    asked.volume = volume;
    asked.progress = progress;
    return VolumeReader::read(path, asked);
}

} // namespace com::velorn::volumeio
