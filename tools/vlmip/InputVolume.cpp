#include "InputVolume.h"
#include "OptionValues.h"
#include "UsageError.h"

#include <vlVolumeIO/CtAngiographyPhantom.h>
#include <vlVolumeIO/VolumeReader.h>

#include <cstdio>

namespace vlmip {

namespace {

// The largest volume number --volume takes: far beyond any study, and exact in a double.
constexpr long long kLargestVolumeNumber = 1LL << 53;

} // namespace

com::velorn::volumeio::LoadedVolume readInputVolume(const std::string& path, const std::string& modality,
                                                   CommandContext& context, const std::string& series,
                                                   std::optional<std::uint64_t> volume)
{
    com::velorn::volumeio::VolumeReadOptions options;
    options.modality = modality;
    options.series = series;
    options.volume = volume;
    com::velorn::volumeio::LoadedVolume loaded = com::velorn::volumeio::VolumeReader::read(path, options);
    for (const std::string& note : loaded.info.notes) context.err << context.program << ": note: " << oneLine(note) << "\n";
    return loaded;
}

com::velorn::volumeio::LoadedVolume readInputOrPhantom(const std::string& path, const std::string& modality,
                                                      CommandContext& context, const std::string& series,
                                                      std::optional<std::uint64_t> volume)
{
    if (!path.empty()) return readInputVolume(path, modality, context, series, volume);
    if (!series.empty()) throw UsageError("--series chooses among the series of a DICOM folder; the built-in phantom has none");
    if (volume && *volume != 0) {
        throw UsageError("--volume " + std::to_string(*volume) +
                         ": the built-in phantom has one volume, 0; --volume chooses among the volumes of a 4-D study");
    }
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

OptionSpec volumeOption()
{
    return {"--volume", "N",
            "the volume of a 4-D study to read, numbered from 0 as 'vlmip info' lists them (default: the first)",
            [](const std::string& o, const std::string& v) { parseWholeNumber(o, v, 0, kLargestVolumeNumber); }, false};
}

std::optional<std::uint64_t> volumeOf(const ParsedArguments& arguments)
{
    if (!arguments.has("--volume")) return std::nullopt;
    return static_cast<std::uint64_t>(parseWholeNumber("--volume", arguments.get("--volume"), 0, kLargestVolumeNumber));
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
