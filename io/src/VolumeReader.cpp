/*
 * Decides which reader can load a path and hands the path to it. classifyVolumePath does the
 * checking and throws for a path that no reader takes, so read only has to dispatch on its answer.
 * The order of the tests matters: existence, folder, special file, series, name and last the
 * content, because the content test has to open the file.
 */
#include "InputFile.h"
#include "VolumePathKind.h"

#include <vlVolumeIO/DicomSeriesReader.h>
#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/NiftiReader.h>
#include <vlVolumeIO/VolumeReader.h>

#include <vlCore/Throwable.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace com::velorn::volumeio {

namespace {

bool endsWith(const std::string& s, const char* tail)
{
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The letters DICM follow a preamble of 128 bytes, so the first 132 bytes decide. A shorter or
// unreadable file fails the read and counts as not DICOM.
bool looksLikeDicomFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[132];
    return in.read(head, sizeof head) && std::memcmp(head + 128, "DICM", 4) == 0;
}

} // namespace

VolumePathKind classifyVolumePath(const std::string& path, const VolumeReadOptions& options)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
        throw RuntimeException(path + ": cannot open: no such file or folder", kIOException);
    }
    if (std::filesystem::is_directory(status)) return VolumePathKind::DicomFolder;
    // Opening a FIFO waits for a writer, reading a device may never end.
    const std::string special = InputFile::specialKind(path);
    if (!special.empty()) InputFile::refuseSpecial(path, special);
    // Folders have returned above, so a series asked for here belongs to a single file.
    if (!options.series.empty()) {
        throw RuntimeException(path + ": a series is chosen among those of a DICOM folder, not of a file", kIOException);
    }

    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Scan.NII.GZ is lowered to scan.nii.gz and then cut to scan.nii, which the next test accepts.
    // path keeps its own case for opening and for messages.
    if (endsWith(lower, ".gz")) lower.resize(lower.size() - 3);
    if (endsWith(lower, ".nii") || endsWith(lower, ".hdr") || endsWith(lower, ".img")) return VolumePathKind::Nifti;
    if (looksLikeDicomFile(path)) return VolumePathKind::DicomFile;
    throw RuntimeException(path + ": unknown kind of file; volumes are read from .nii, .nii.gz, .hdr/.img files, DICOM files "
                                  "or folders of DICOM files",
                           kIOException);
}

LoadedVolume VolumeReader::read(const std::string& path, const std::string& modality, const std::string& series)
{
    VolumeReadOptions options;
    options.modality = modality;
    options.series = series;
    return read(path, options);
}

LoadedVolume VolumeReader::read(const std::string& path, const VolumeReadOptions& options)
{
    // Only the folder reader is given the series, and only the NIfTI reader the modality.
    switch (classifyVolumePath(path, options)) {
    case VolumePathKind::DicomFolder: return DicomSeriesReader::read(path, options.series, options.volume, options.progress);
    case VolumePathKind::Nifti: return NiftiReader::read(path, options.modality, options.volume, options.progress);
    case VolumePathKind::DicomFile: break;
    }
    return DicomSeriesReader::readFile(path, options.volume, options.progress);
}

} // namespace com::velorn::volumeio
