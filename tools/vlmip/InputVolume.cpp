#include "InputVolume.h"
#include "OptionValues.h"
#include "UsageError.h"

#include <vlVolumeIO/CtAngiographyPhantom.h>
#include <vlVolumeIO/VolumeReader.h>

#include <cstdio>

namespace vlmip {

com::velorn::volumeio::LoadedVolume readInputVolume(const std::string& path, const std::string& modality,
                                                   CommandContext& context, const std::string& series)
{
    com::velorn::volumeio::LoadedVolume loaded = com::velorn::volumeio::VolumeReader::read(path, modality, series);
    for (const std::string& note : loaded.info.notes) context.err << context.program << ": note: " << oneLine(note) << "\n";
    return loaded;
}

com::velorn::volumeio::LoadedVolume readInputOrPhantom(const std::string& path, const std::string& modality,
                                                      CommandContext& context, const std::string& series)
{
    if (!path.empty()) return readInputVolume(path, modality, context, series);
    if (!series.empty()) throw UsageError("--series chooses among the series of a DICOM folder; the built-in phantom has none");
    com::velorn::volumeio::LoadedVolume phantom;
    phantom.volume = com::velorn::volumeio::CtAngiographyPhantom::generate();
    phantom.info.format = "the built-in phantom";
    phantom.info.sourceDatatype = "uint16";
    phantom.info.dicomIdentity = com::velorn::volumeio::DicomIdentity::builtInPhantom();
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

OptionSpec seriesOption()
{
    return {"--series", "UID|N",
            "the series of a DICOM folder to read: its Series Instance UID, or its number in the list 'vlmip info' "
            "prints (default: the one with the most images)",
            [](const std::string& o, const std::string& v) {
                if (v.empty()) throw UsageError(o + ": expected a Series Instance UID or a series number");
            },
            false};
}

std::string seriesOf(const ParsedArguments& arguments)
{
    return arguments.getOr("--series", "");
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
