#pragma once

#include "CommandLine.h"

#include <vlVolumeIO/LoadedVolume.h>
#include <vlVolumeIO/VolumeSequenceReader.h>

#include <vlMath/GxVector3D.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace vlmip {

// What a read says on the error stream beside its result.
struct InputReadSettings {
    bool showProgress = true; // the progress line of a large read
    // Notes said before, by an earlier read of the same study: only the others are printed, and
    // they join it. None: every note is printed.
    std::set<std::string>* saidNotes = nullptr;
};

// Reads the volume a command works on (a NIfTI file, a DICOM file or a DICOM folder) and prints
// the reader's notes, one line each, as "vlmip: note: ..." on the error stream: the first of
// several volumes used, non-finite voxels, skipped files; a large read shows its progress there
// too. modality applies to NIfTI files, which have none; series chooses among the series of a
// DICOM folder (--series); volume among the volumes of a 4-D study (--volume), none the first.
com::velorn::volumeio::LoadedVolume readInputVolume(const std::string& path, const std::string& modality,
                                                   CommandContext& context, const std::string& series = "",
                                                   std::optional<std::uint64_t> volume = std::nullopt,
                                                   const InputReadSettings& settings = {});

// The same for one volume of a study whose volumes are read one after another (a cine over them).
com::velorn::volumeio::LoadedVolume readInputVolume(com::velorn::volumeio::VolumeSequenceReader& study,
                                                   std::uint64_t volume, CommandContext& context,
                                                   const InputReadSettings& settings = {});

// The same, but an empty path gives the built-in CT angiography phantom (and refuses a series,
// and a volume other than 0).
com::velorn::volumeio::LoadedVolume readInputOrPhantom(const std::string& path, const std::string& modality,
                                                      CommandContext& context, const std::string& series = "",
                                                      std::optional<std::uint64_t> volume = std::nullopt);

// "--modality CODE", the option of every command that reads an input.
OptionSpec modalityOption();
// Its value in capitals, or empty when it was not given.
std::string modalityOf(const ParsedArguments& arguments);

// "--series UID|N", the option of every command that reads an input: which series of a DICOM
// folder, by Series Instance UID or by its number in the list "vlmip info" prints.
OptionSpec seriesOption();
// Its value, or empty when it was not given (the series with the most images).
std::string seriesOf(const ParsedArguments& arguments);

// "--volume N", the option of every command that reads an input: which volume of a 4-D NIfTI
// file or DICOM series, 0-based as nibabel counts, as 'vlmip info' lists them.
OptionSpec volumeOption();
// Its value, or none when it was not given (the first volume).
std::optional<std::uint64_t> volumeOf(const ParsedArguments& arguments);

// A number for people: up to 6 significant digits, no exponent for ordinary sizes, "-0" as "0".
std::string formatNumber(double value);
// "(x, y, z)", each through formatNumber.
std::string formatVector(const GxVector3D<double>& v);

} // namespace vlmip
