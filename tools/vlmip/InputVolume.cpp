#include "InputVolume.h"
#include "OptionValues.h"

#include <vlVolumeIO/CtAngiographyPhantom.h>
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

com::velorn::volumeio::LoadedVolume readInputOrPhantom(const std::string& path, const std::string& modality,
                                                      CommandContext& context)
{
    if (!path.empty()) return readInputVolume(path, modality, context);
    com::velorn::volumeio::LoadedVolume phantom;
    phantom.volume = com::velorn::volumeio::CtAngiographyPhantom::generate();
    phantom.info.format = "the built-in phantom";
    phantom.info.sourceDatatype = "uint16";
    return phantom;
}

OptionSpec modalityOption()
{
    return {"--modality", "CODE", "modality of a NIfTI file, which has none (CT, MR, ...; default OT)",
            [](const std::string& o, const std::string& v) { parseModalityCode(o, v); }, false};
}

std::string modalityOf(const ParsedArguments& arguments)
{
    return arguments.has("--modality") ? parseModalityCode("--modality", arguments.get("--modality")) : std::string();
}

std::string formatNumber(double value)
{
    if (value == 0.0) value = 0.0; // no "-0"
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string formatVector(const GxVector3D<double>& v)
{
    return "(" + formatNumber(v.x()) + ", " + formatNumber(v.y()) + ", " + formatNumber(v.z()) + ")";
}

} // namespace vlmip
