/*
 * Generates a synthetic CT volume in memory, writes it as a NIfTI file and prints one line about
 * the result. makePhantomCommand ties the command's name, help text and option to runPhantom,
 * which does the work. The volume passes straight from the generator to the writer, and the
 * encoding that the writer returns chooses the wording of the report.
 */
#include "InputVolume.h"
#include "OptionValues.h"
#include "PhantomCommand.h"
#include "UsageError.h"

#include <vlVolumeIO/AtomicOutputFile.h>
#include <vlVolumeIO/CtAngiographyPhantom.h>
#include <vlVolumeIO/NiftiWriter.h>

#include <chrono>

namespace vlmip {

namespace {

using com::velorn::volumeio::CtAngiographyPhantom;
using com::velorn::volumeio::NiftiWriter;

int runPhantom(const ParsedArguments& arguments, CommandContext& context)
{
    const std::string& path = arguments.get("--out");
    // Checked ahead of the generation, so that a target refused here costs no computing.
    com::velorn::volumeio::AtomicOutputFile::checkTarget(path);
    const auto start = std::chrono::steady_clock::now();
    const auto volume = CtAngiographyPhantom::generate();
    // Taken before the write, so the time reported covers the generation alone.
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const NiftiWriter::Encoding encoding = NiftiWriter::write(*volume, path);
    const auto d = volume->getDimensions();
    const auto& s = volume->getSpacing();
    // The time shown is never below 1 ms: a run of 0.3 ms is reported as 1.
    context.out << "wrote " << path << ": CT angiography phantom, " << d.x() << " x " << d.y() << " x " << d.z()
                << " voxels of " << formatNumber(s.x()) << " x " << formatNumber(s.y()) << " x " << formatNumber(s.z())
                << " mm, "
                << (encoding == NiftiWriter::Encoding::Int16Scaled ? "int16 with scl_slope 1, scl_inter -1024"
                                                                   : "float32")
                << " (HU), generated in " << formatNumber(std::max(1.0, milliseconds)) << " ms\n";
    return 0;
}

} // namespace

CommandSpec makePhantomCommand()
{
    CommandSpec command;
    command.name = "phantom";
    command.summary = "write the built-in CT angiography phantom as NIfTI";
    command.description =
        "Writes the built-in phantom, a synthetic CT angiography of the abdomen and pelvis in\n"
        "Hounsfield units (256 x 256 x 192 voxels of 1.25 x 1.25 x 2 mm: body, organs, spine, ribs,\n"
        "pelvis and a contrast-filled arterial tree), as a NIfTI-1 file that other tools read.";
    command.options.push_back({"--out", "FILE", "the NIfTI file to write (.nii.gz or .nii)", checkNiftiFileName, true});
    command.run = runPhantom;
    return command;
}

} // namespace vlmip
