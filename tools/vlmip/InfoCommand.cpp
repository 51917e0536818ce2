#include "InfoCommand.h"
#include "InputVolume.h"
#include "OptionValues.h"
#include "ViewOptions.h"

#include <GxSpinAxisVolume.h>

#include <vlVolumeIO/VolumeSummary.h>

namespace vlmip {

namespace {

using com::velorn::volumeio::LoadedVolume;
using com::velorn::volumeio::VolumeSummary;

// How cine and pick lay the volume out to turn it about --axis (GxSpinAxisVolume).
std::string spinAxisText(const com::velorn::imaging::MedicalVolume<unsigned short>& volume,
                         const ParsedArguments& arguments)
{
    const ViewOptions view = ViewOptions::from(arguments);
    const GxSpinAxisVolume spin(volume, view.axis);
    const std::string axis = com::velorn::imaging::getSpinAxisName(view.axis);
    if (!spin.isCopy()) return axis + ", drawn as stored";
    if (spin.getNote().empty()) return axis + ", drawn with its axes reordered (every voxel as it is)";
    return axis + ", drawn after reordering: " + spin.getNote();
}

int runInfo(const ParsedArguments& arguments, CommandContext& context)
{
    const std::string& input = arguments.getPositionals()[0];
    const std::string modality = modalityOf(arguments);
    const LoadedVolume loaded = readInputVolume(input, modality, context);
    const auto& volume = *loaded.volume;
    const auto& info = loaded.info;
    const VolumeSummary summary = VolumeSummary::of(volume);
    const auto& m = volume.getIndexToPatientMatrix();
    const auto& s = volume.getSpacing();
    const auto d = volume.getDimensions();
    std::ostream& out = context.out;

    out << "input:        " << input << "\n";
    out << "format:       " << info.format << ", " << info.sourceDatatype;
    if (info.format == "DICOM") out << ", " << info.slicesInSeries << " slice files";
    if (info.volumesInFile > 1) out << ", volume 1 of " << info.volumesInFile;
    out << "\n";
    out << "dimensions:   " << d.x() << " x " << d.y() << " x " << d.z() << " voxels\n";
    out << "spacing:      " << formatNumber(s.x()) << " x " << formatNumber(s.y()) << " x " << formatNumber(s.z())
        << " mm\n";
    out << "extent:       " << formatNumber(d.x() * s.x()) << " x " << formatNumber(d.y() * s.y()) << " x "
        << formatNumber(d.z() * s.z()) << " mm\n";
    const std::string letters = VolumeSummary::orientationLetters(m);
    out << "orientation:  " << letters << " (x towards " << letters[0] << ", y towards " << letters[1]
        << ", z towards " << letters[2] << ")\n";
    static const char* const axisNames[] = {"x axis:       ", "y axis:       ", "z axis:       "};
    for (unsigned int k = 0; k < 3; ++k) {
        const double length = s[k] > 0.0 ? s[k] : 1.0;
        const GxVector3D<double> axis(m(0, k) / length, m(1, k) / length, m(2, k) / length);
        out << axisNames[k] << formatVector(axis) << "\n";
    }
    out << "first voxel:  " << formatVector(GxVector3D<double>(m(0, 3), m(1, 3), m(2, 3))) << " mm (patient LPS)\n";
    out << "origin:       " << formatVector(volume.getOrigin())
        << " (index * spacing - origin is the position along each axis)\n";
    out << "modality:     " << volume.getModality().getCode() << "\n";
    out << "stored range: " << summary.storedMinimum << " .. " << summary.storedMaximum << "\n";
    out << "value range:  " << formatNumber(summary.physicalMinimum) << " .. " << formatNumber(summary.physicalMaximum)
        << (volume.getModality().getCode() == "CT" ? " HU" : "") << (info.valuesExact ? "" : " (mapped to 16 bits)")
        << "\n";
    out << "rescale:      ";
    if (summary.uniformRescale) {
        out << "slope " << formatNumber(summary.slopeMinimum) << ", intercept " << formatNumber(summary.interceptMinimum)
            << " for all " << summary.rescalePairs << " slices\n";
    } else {
        out << summary.rescalePairs << " pairs: slope " << formatNumber(summary.slopeMinimum) << " .. "
            << formatNumber(summary.slopeMaximum) << ", intercept " << formatNumber(summary.interceptMinimum) << " .. "
            << formatNumber(summary.interceptMaximum) << "\n";
    }
    if (info.nonFiniteVoxels > 0) out << "non-finite:   " << info.nonFiniteVoxels << " voxels (given the lowest value)\n";
    out << "turns about:  " << spinAxisText(volume, arguments) << "\n";
    return 0;
}

} // namespace

CommandSpec makeInfoCommand()
{
    CommandSpec command;
    command.name = "info";
    command.arguments = "INPUT";
    command.summary = "describe a volume: dimensions, spacing, orientation, values, rescale";
    command.description =
        "Reads INPUT (a .nii, .nii.gz or .hdr/.img file, or a folder holding a DICOM series) as the\n"
        "other commands read it and prints its dimensions, voxel spacing, orientation in patient\n"
        "coordinates (DICOM LPS: x to the patient's left, y to the back, z to the head), the range\n"
        "of stored 16-bit values and of physical values, the rescale table and the modality, and how\n"
        "'cine' and 'pick' lay it out to turn it about --axis (head-foot by default).\n"
        "Notes about the file (a 4-D file, non-finite voxels, skipped files) go to standard error.";
    command.minimumPositionals = 1;
    command.maximumPositionals = 1;
    command.options.push_back(modalityOption());
    command.options.push_back(ViewOptions::axisOption());
    command.run = runInfo;
    return command;
}

} // namespace vlmip
