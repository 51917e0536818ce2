/*
 * Builds the info command: its specification and the function that reads one volume and prints a
 * report on it. runInfo reads the volume first, then takes a VolumeSummary of its voxels and
 * prints labelled lines to context.out, so a read that throws leaves no partial report. The
 * helpers print or format single entries from the reader's VolumeFileInfo, the index-to-patient
 * matrix or the arguments. Entries that do not apply, such as volumes, obliquity or window, are
 * left out instead of being printed empty.
 */
#include "InfoCommand.h"
#include "InputVolume.h"
#include "OptionValues.h"
#include "OrientationLabels.h"
#include "ViewOptions.h"

#include <GxSpinAxisVolume.h>

#include <vlVolumeIO/VolumeSummary.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vlmip {

namespace {

using com::velorn::volumeio::DicomSeriesSummary;
using com::velorn::volumeio::LoadedVolume;
using com::velorn::volumeio::VolumeFileInfo;
using com::velorn::volumeio::VolumeSummary;

// How cine and pick lay the volume out to turn it about --axis (GxSpinAxisVolume).
std::string spinAxisText(const com::velorn::imaging::MedicalVolume<unsigned short>& volume,
                         const ParsedArguments& arguments)
{
    // Three outcomes: a volume used in place is drawn as stored, a copy without a note only had
    // its axes reordered, and a copy with a note has that note appended.
    const ViewOptions view = ViewOptions::from(arguments);
    const GxSpinAxisVolume spin(volume, view.axis);
    const std::string axis = com::velorn::imaging::getSpinAxisName(view.axis);
    if (!spin.isCopy()) return axis + ", drawn as stored";
    if (spin.getNote().empty()) return axis + ", drawn with its axes reordered (every voxel as it is)";
    return axis + ", drawn after reordering: " + spin.getNote();
}

std::string seriesText(const DicomSeriesSummary& s)
{
    // The optional parts bring their own separators, so an empty description or modality leaves no
    // stray quotes or comma. A series with nothing but its UID reads like "UID, 1 image of 512 x
    // 512 pixels".
    return s.seriesInstanceUid + (s.description.empty() ? "" : " '" + s.description + "'") +
           (s.stackDescription.empty() ? "" : " [" + s.stackDescription + "]") +
           (s.modality.empty() ? "" : ", " + s.modality) + ", " + std::to_string(s.images) +
           (s.images == 1 ? " image" : " images") + " of " + std::to_string(s.columns) + " x " + std::to_string(s.rows) +
           " pixels";
}

// The series read and, for a folder of several, all of them numbered as --series takes them.
void printSeries(std::ostream& out, const VolumeFileInfo& info)
{
    // With one series, or an empty list, there is nothing to choose from, so a single line with
    // the UID is enough.
    if (info.seriesInFolder.size() < 2) {
        out << "series:       " << info.seriesInstanceUid
            << (info.seriesDescription.empty() ? "" : " '" + info.seriesDescription + "'") << "\n";
        return;
    }
    // This index counts from 0 while the list is numbered from 1: index 2 of 5 prints "3 of the
    // folder's 5", and the star stands at entry 3.
    const std::size_t read = info.seriesReadInFolder;
    out << "series:       " << read + 1 << " of the folder's " << info.seriesInFolder.size()
        << " (--series UID or N reads another):\n";
    for (std::size_t i = 0; i < info.seriesInFolder.size(); ++i) {
        out << (i == read ? "            * " : "              ") << i + 1 << ". " << seriesText(info.seriesInFolder[i])
            << "\n";
    }
}

// The volumes of a 4-D study, numbered as --volume takes them, with what the file says of each;
// a long list shortened to its start, the volume read and its end.
void printVolumes(std::ostream& out, const VolumeFileInfo& info)
{
    const std::uint64_t count = info.volumesInFile, read = info.volumeRead;
    if (count < 2) return;
    // The labels are indexed by volume number below, so they are used only when there is exactly
    // one for each volume; a shorter list would be read past its end.
    if (info.volumeLabels.size() != count) {
        out << "volumes:      " << count << ", numbered 0 to " << count - 1 << " as --volume takes them; " << read
            << " was read (the file gives no times)\n";
        return;
    }
    out << "volumes:      " << count << ", numbered from 0 as --volume takes them:\n";
    constexpr std::uint64_t kListedWhole = 20, kShownAtEachEnd = 5;
    // Digits of the highest number, to align the column: with 100 volumes the last is 99, the
    // width is 2, and 7 is padded to " 7".
    const std::size_t width = std::to_string(count - 1).size();
    // Up to 20 volumes are all listed. Beyond that the first 5, the last 5, the volume read and
    // its two neighbours stay: for 100 volumes with 50 read, these are 0 to 4, 49 to 51 and 95 to
    // 99. The tests add to v instead of subtracting from read or count, because the numbers are
    // unsigned and read may be 0.
    const auto shown = [&](std::uint64_t v) {
        return count <= kListedWhole || v < kShownAtEachEnd || v + kShownAtEachEnd >= count || v + 1 == read ||
               v == read || v == read + 1;
    };
    for (std::uint64_t v = 0; v < count; ++v) {
        if (!shown(v)) {
            // Finds the end of the hidden run, so that one line stands for all of it. In the
            // example of 100 volumes, v = 5 runs on to next = 49 and prints "44 more".
            std::uint64_t next = v;
            while (next < count && !shown(next)) ++next;
            out << "              ... (" << next - v << " more)\n";
            // The loop's ++v then lands on next, which is either a shown volume or the end. next
            // is at least v + 1 here, so the subtraction cannot wrap.
            v = next - 1;
            continue;
        }
        const std::string number = std::to_string(v);
        out << (v == read ? "            * " : "              ") << std::string(width - number.size(), ' ') << number << "  "
            << info.volumeLabels[v] << "\n";
    }
}

// A value as the file stores it: whole numbers in full.
std::string formatFileValue(double value)
{
    // formatNumber would shorten 1234567 to 1.23457e+06, so whole values below 1e15 are printed
    // digit by digit, which also fits the buffer. Fractions, larger values, infinities and NaN
    // fail this test and go to formatNumber.
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        char text[32];
        // Adding 0.0 turns a negative zero into a plain one, so "-0" is not printed.
        std::snprintf(text, sizeof text, "%.0f", value + 0.0);
        return text;
    }
    return formatNumber(value);
}

// How far the grid lies off the patient axes, when it does.
void printObliquity(std::ostream& out, const GxMatrix<double>& indexToPatient)
{
    const GxVector3D<double> degrees = VolumeSummary::axisObliquity(indexToPatient);
    // The largest of the three angles alone decides whether the line appears, and it is also the
    // headline figure.
    const double most = std::max({degrees.x(), degrees.y(), degrees.z()});
    // Below a hundredth of a degree a grid is as good as aligned: that much comes from rounding
    // in the files' own numbers.
    if (!(most >= 0.01)) return;
    // Rounds to hundredths of a degree, the same step as the limit above: 12.3456 becomes 12.35,
    // and a largest angle that passed the limit cannot print as 0.
    const auto text = [](double d) { return formatNumber(std::round(d * 100.0) / 100.0); };
    out << "oblique:      the grid lies " << text(most) << " degrees off the patient axes (i " << text(degrees.x())
        << ", j " << text(degrees.y()) << ", k " << text(degrees.z()) << " degrees)\n";
}

// "R->L": where an index axis comes from and goes to, in the patient's letters (H and F for head
// and feet, two letters for an oblique direction).
std::string axisLetters(const GxVector3D<double>& axis)
{
    // The axis points towards its end, so its own letters are the "to" side and those of the
    // reversed axis the "from" side. In LPS, (1, 0, 0) points to the patient's left and gives
    // "R->L".
    const std::string to = OrientationLabels::lettersFor(axis), from = OrientationLabels::lettersFor(-1.0 * axis);
    return to.empty() ? "?" : from + "->" + to;
}

int runInfo(const ParsedArguments& arguments, CommandContext& context)
{
    const std::string& input = arguments.getPositionals()[0];
    const std::string modality = modalityOf(arguments);
    // Progress and notes go to the error stream during this call, which keeps them out of the
    // report. The references taken below point into loaded, so it has to live until the report is
    // done.
    const LoadedVolume loaded = readInputVolume(input, modality, context, seriesOf(arguments), volumeOf(arguments));
    const auto& volume = *loaded.volume;
    const auto& info = loaded.info;
    const VolumeSummary summary = VolumeSummary::of(volume);
    const auto& m = volume.getIndexToPatientMatrix();
    const auto& s = volume.getSpacing();
    const auto d = volume.getDimensions();
    std::ostream& out = context.out;

    out << "input:        " << input << "\n";
    out << "format:       " << info.format << ", " << info.sourceDatatype;
    if (info.format == "DICOM") out << ", " << info.slicesInSeries << " images";
    // The volume is counted from 1 in the words and from 0 in the option: volumeRead 3 of 10
    // prints "volume 4 of 10 (--volume 3)".
    if (info.volumesInFile > 1) {
        out << ", volume " << info.volumeRead + 1 << " of " << info.volumesInFile << " (--volume " << info.volumeRead << ")";
    }
    out << "\n";
    printVolumes(out, info);
    if (info.format == "DICOM") printSeries(out, info);
    out << "dimensions:   " << d.x() << " x " << d.y() << " x " << d.z() << " voxels\n";
    out << "spacing:      " << formatNumber(s.x()) << " x " << formatNumber(s.y()) << " x " << formatNumber(s.z())
        << " mm\n";
    // Voxel count times spacing, which measures from outer edge to outer edge: 512 voxels of 0.5
    // mm give 256 mm, while the first and last centres are 255.5 mm apart.
    out << "extent:       " << formatNumber(d.x() * s.x()) << " x " << formatNumber(d.y() * s.y()) << " x "
        << formatNumber(d.z() * s.z()) << " mm\n";
    const std::string letters = VolumeSummary::orientationLetters(m);
    out << "orientation:  " << letters << " (x towards " << letters[0] << ", y towards " << letters[1]
        << ", z towards " << letters[2] << ")\n";
    static const char* const axisNames[] = {"x axis:       ", "y axis:       ", "z axis:       "};
    for (unsigned int k = 0; k < 3; ++k) {
        // The first three matrix columns are steps of one voxel in mm, so dividing by the spacing
        // leaves the direction: (0, 0.8, 0) at 0.8 mm becomes (0, 1, 0). A spacing that is not
        // positive is replaced by 1 to avoid dividing by zero.
        const double length = s[k] > 0.0 ? s[k] : 1.0;
        const GxVector3D<double> axis(m(0, k) / length, m(1, k) / length, m(2, k) / length);
        out << axisNames[k] << formatVector(axis) << "\n";
    }
    printObliquity(out, m);
    out << "index axes:  ";
    static const char* const indexNames[] = {" i: ", ", j: ", ", k: "};
    for (unsigned int k = 0; k < 3; ++k) out << indexNames[k] << axisLetters(GxVector3D<double>(m(0, k), m(1, k), m(2, k)));
    out << "\n";
    // The fourth column is the translation, which is all that remains when the matrix is applied
    // to index 0, 0, 0.
    out << "first voxel:  " << formatVector(GxVector3D<double>(m(0, 3), m(1, 3), m(2, 3)))
        << " mm (the patient position of voxel 0, 0, 0, LPS)\n";
    out << "library origin: " << formatVector(volume.getOrigin())
        << " (MedicalVolume::getOrigin: index * spacing - origin is the position along each axis of the volume, "
           "not a patient position)\n";
    out << "modality:     " << volume.getModality().getCode() << "\n";
    if (info.hasWindow()) {
        out << "window:       W " << formatNumber(info.windowWidth) << ", L " << formatNumber(info.windowCenter)
            << " (the series' Window Width and Center: the default window of cine)\n";
    }
    // These limits come from the file, before rescaling; the two ranges that follow come from the
    // summary of the volume in memory, so the numbers may differ.
    if (info.hasFileValueRange) {
        out << "file values:  " << formatFileValue(info.fileValueMinimum) << " .. " << formatFileValue(info.fileValueMaximum)
            << " (" << info.sourceDatatype << ", as the file stores them, before its rescaling)\n";
    }
    out << "stored range: " << summary.storedMinimum << " .. " << summary.storedMaximum << "\n";
    out << "value range:  " << formatNumber(summary.physicalMinimum) << " .. " << formatNumber(summary.physicalMaximum)
        << (volume.getModality().getCode() == "CT" ? " HU" : "") << (info.valuesExact ? "" : " (mapped to 16 bits)")
        << "\n";
    out << "rescale:      ";
    // With one rescale for the whole volume the minimum and maximum of slope and intercept
    // coincide, so the minimum stands for both. Otherwise their ranges are printed with the number
    // of pairs.
    if (summary.uniformRescale) {
        out << "slope " << formatNumber(summary.slopeMinimum) << ", intercept " << formatNumber(summary.interceptMinimum)
            << " for all " << summary.rescalePairs << " slices\n";
    } else {
        out << summary.rescalePairs << " pairs: slope " << formatNumber(summary.slopeMinimum) << " .. "
            << formatNumber(summary.slopeMaximum) << ", intercept " << formatNumber(summary.interceptMinimum) << " .. "
            << formatNumber(summary.interceptMaximum) << "\n";
    }
    if (info.hasFileValueRange) {
        out << "              (stored range and rescale: the 16-bit codes the volume is held in, and their pairs)\n";
    }
    if (info.nonFiniteVoxels > 0) out << "non-finite:   " << info.nonFiniteVoxels << " voxels (given the lowest value)\n";
    out << "turns about:  " << spinAxisText(volume, arguments) << "\n";
    return 0;
}

} // namespace

// Ties the name, help text and accepted options to runInfo, which does the work when the command
// is run.
CommandSpec makeInfoCommand()
{
    CommandSpec command;
    command.name = "info";
    command.arguments = "INPUT";
    command.summary = "describe a volume: dimensions, spacing, orientation, values, rescale";
    command.description =
        "Reads INPUT (a .nii, .nii.gz or .hdr/.img file, a DICOM file, or a folder holding DICOM\n"
        "series) as the other commands read it and prints its dimensions, voxel spacing, orientation\n"
        "in patient coordinates (DICOM LPS: x to the patient's left, y to the back, z to the head),\n"
        "where each index axis runs in the patient's letters (i: R->L is from right to left), the\n"
        "patient position of the first voxel and, for an oblique grid, how far it lies off the\n"
        "patient axes; the range of the values as the file stores them, of the physical values and\n"
        "of the 16-bit codes the volume is held in, the rescale table, the modality and a DICOM\n"
        "series' own window. It lists the volumes of a 4-D study, numbered as --volume takes them,\n"
        "with their times where the file gives them. For a folder of\n"
        "several DICOM series it lists them, numbered as --series takes them. Last, it says how 'cine'\n"
        "and 'pick' lay the volume out to turn it about --axis (head-foot by default).\n"
        "Notes about the file (a 4-D file, non-finite voxels, skipped files) go to standard error.";
    // runInfo takes positional 0 without checking that it exists, so this minimum has to stay at
    // least 1.
    command.minimumPositionals = 1;
    command.maximumPositionals = 1;
    // runInfo reads these options back through modalityOf, ViewOptions::from, seriesOf and
    // volumeOf, so an option dropped here could no longer be given although the code still asks
    // for it.
    command.options.push_back(modalityOption());
    command.options.push_back(ViewOptions::axisOption());
    command.options.push_back(seriesOption());
    command.options.push_back(volumeOption());
    command.run = runInfo;
    command.printsResult = true;
    return command;
}

} // namespace vlmip
