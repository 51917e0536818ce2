#pragma once

#include <vlVolumeIO/VolumeReader.h>

#include <string>

namespace com::velorn::volumeio {

// Which reader a path goes to, as VolumeReader::read chooses it.
enum class VolumePathKind { DicomFolder, Nifti, DicomFile };

// What path names: a folder, a file with a NIfTI name, a file with the DICOM preamble. Throws
// RuntimeException (kIOException) as VolumeReader::read does for a missing path, a FIFO, socket
// or device, a series asked of a file, and any other kind of file.
VolumePathKind classifyVolumePath(const std::string& path, const VolumeReadOptions& options);

} // namespace com::velorn::volumeio
