#include "InputVolume.h"

#include <vlVolumeIO/VolumeReader.h>

#include <cstdio>

namespace vlmip {

com::velorn::volumeio::LoadedVolume readInputVolume(const std::string& path, const std::string& modality,
                                                   CommandContext& context)
{
    com::velorn::volumeio::LoadedVolume loaded = com::velorn::volumeio::VolumeReader::read(path, modality);
    for (const std::string& note : loaded.info.notes) context.err << context.program << ": note: " << oneLine(note) << "\n";
    return loaded;
}

std::string formatNumber(double value)
{
    if (value == 0.0) value = 0.0; // no "-0"
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

} // namespace vlmip
