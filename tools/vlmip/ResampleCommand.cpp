/*
 * Builds the resample command: its options, their checks, its help text and the function that does
 * the work. Options of three numbers are checked with the same parsers that runResample uses, so a
 * value is judged by one rule in both places. runResample goes from the cheap to the costly: it
 * parses the numbers, tests the output target, reads the volume, builds the transformation,
 * resamples the volume onto itself and writes it. The optional second component has to be set on
 * the transformation before the resampling.
 */
#include "ResampleCommand.h"
#include "DisplacementFieldFile.h"
#include "InputVolume.h"
#include "LandmarkFile.h"
#include "OptionValues.h"
#include "UsageError.h"

#include <vlVolumeIO/AtomicOutputFile.h>
#include <vlVolumeIO/NiftiWriter.h>

#include <GxResampleTransformation.h>
#include <Resample.h>

#include <chrono>
#include <memory>

namespace vlmip {

namespace {

using com::velorn::volumeio::NiftiWriter;

// "X,Y,Z": three finite numbers; with allowOne, a single number stands for all three.
GxVector3D<double> parseTriple(const std::string& option, const std::string& text, const char* form, bool allowOne)
{
    // A single part passes only with allowOne, and two parts are refused either way: --scale takes
    // 2 or 2,3,1 but not 2,3.
    const std::vector<std::string> parts = splitText(text, ',');
    if (parts.size() != 3 && !(allowOne && parts.size() == 1)) {
        throw UsageError(option + " " + (text.empty() ? "''" : text) + ": expected " + form);
    }
    double v[3];
    static const char* const names[] = {"X", "Y", "Z"};
    for (std::size_t i = 0; i < 3; ++i) {
        // With one part, index 0 is read for all three components, so 1.5 becomes 1.5,1.5,1.5.
        const std::string& part = parts[parts.size() == 1 ? 0 : i];
        try {
            v[i] = parseFiniteNumber(option, part);
        } catch (const UsageError&) {
            // The error is worded anew so that it names the component at fault: --rotate 10,a,0 is
            // answered with Y 'a'. A lone number stands for all three components, so no letter is
            // put before it.
            throw UsageError(option + " " + text + ": " + (parts.size() == 1 ? std::string() : std::string(names[i]) + " ") +
                             "'" + part + "' is not a finite number");
        }
    }
    return GxVector3D<double>(v[0], v[1], v[2]);
}

GxVector3D<double> parseScale(const std::string& option, const std::string& text)
{
    const GxVector3D<double> scale = parseTriple(option, text, "S or SX,SY,SZ, such as 1.5", true);
    for (unsigned int i = 0; i < 3; ++i) {
        // The factors are judged one by one, after a single number has been spread over all three.
        // The bounds in the message are sizes, the sign being free to mirror an axis. The test
        // itself lives in GxResampleTransformation, so the numbers in this message have to be kept
        // in step with it.
        if (!GxResampleTransformation::isScaleInRange(scale[i])) {
            throw UsageError(option + " " + text + ": every factor must lie between 0.001 and 1000 (negative mirrors)");
        }
    }
    return scale;
}

// "x,y,z", as the options take them.
std::string optionValueText(const GxVector3D<double>& v)
{
    return formatNumber(v.x()) + "," + formatNumber(v.y()) + "," + formatNumber(v.z());
}

int runResample(const ParsedArguments& arguments, CommandContext& context)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string& input = arguments.getPositionals()[0];
    const std::string& out = arguments.get("--out");
    const GxVector3D<double> rotation =
        arguments.has("--rotate") ? parseTriple("--rotate", arguments.get("--rotate"), "RX,RY,RZ in degrees", false)
                                  : GxVector3D<double>(0, 0, 0);
    // The transformation leads from output to input: with 10,0,0 an output point takes its value
    // from 10 mm further along x, so the picture itself moves 10 mm the other way.
    const GxVector3D<double> translation =
        arguments.has("--translate") ? parseTriple("--translate", arguments.get("--translate"), "TX,TY,TZ in mm", false)
                                     : GxVector3D<double>(0, 0, 0);
    // The neutral factor is 1, not 0 as for the angles and the shift, so that leaving out all
    // three options gives the identity.
    const GxVector3D<double> scale =
        arguments.has("--scale") ? parseScale("--scale", arguments.get("--scale")) : GxVector3D<double>(1, 1, 1);
    // The branches further down test --field first, so without this check --landmarks would be
    // dropped without a word.
    if (arguments.has("--field") && arguments.has("--landmarks")) {
        throw UsageError("give either --field or --landmarks: a transformation has one second component");
    }
    // Tested before the input is read, so that a target found unusable is reported before time
    // goes into loading and resampling.
    com::velorn::volumeio::AtomicOutputFile::checkTarget(out);

    const auto loaded = readInputVolume(input, modalityOf(arguments), context, seriesOf(arguments), volumeOf(arguments));
    // This reference leads into loaded, which therefore has to stay in scope until the file is
    // written.
    auto& volume = *loaded.volume;
    GxResampleTransformation transformation(volume, rotation, translation, scale);

    // Stays empty without a second component, and the report then names the affine part alone.
    std::string secondText;
    if (arguments.has("--field")) {
        transformation.SetDisplacementField(DisplacementFieldFile::read(arguments.get("--field"), volume));
        secondText = ", then the displacement field " + arguments.get("--field");
    } else if (arguments.has("--landmarks")) {
        const std::string& path = arguments.get("--landmarks");
        const LandmarkFile pairs = LandmarkFile::read(path);
        pairs.applyTo(transformation, path);
        secondText = ", then a thin-plate spline through " + std::to_string(pairs.outputPoints.size()) +
                     " landmark pairs";
    }

    // The volume is both source and target: the result keeps the input's grid and takes the place
    // of its values. Whatever needs the original voxels has to come before this call.
    com::velorn::imaging::Resample(volume, volume, transformation.GetPair());
    // The writer settles the encoding and returns it, so that the report names the type that was
    // stored.
    const NiftiWriter::Encoding encoding = NiftiWriter::write(volume, out);
    // Taken after the write and counted from the top of the function, so the time covers reading
    // and writing as well as the resampling.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const auto d = volume.getDimensions();
    context.out << "wrote " << out << ": " << d.x() << " x " << d.y() << " x " << d.z() << " voxels on the grid of "
                << input << ", resampled through rotate " << optionValueText(rotation) << " degrees, translate "
                << optionValueText(translation) << " mm, scale " << optionValueText(scale) << " about the centre"
                << secondText
                << " (" << (encoding == NiftiWriter::Encoding::Int16Scaled ? "int16" : "float32") << " NIfTI, "
                << formatNumber(seconds) << " s)\n";
    return 0;
}

} // namespace

CommandSpec makeResampleCommand()
{
    CommandSpec command;
    command.name = "resample";
    command.arguments = "INPUT";
    command.summary = "resample a volume through an affine transformation, a displacement field or landmarks";
    command.description =
        "Resamples INPUT on its own grid, trilinearly in its physical units, and writes the result as\n"
        "a NIfTI file with those values (float32, as every slice gets its own rescale pair). The\n"
        "transformation maps each output point to the input point it takes its value from, as a\n"
        "registration gives it; the picture therefore moves by its inverse. It is the affine\n"
        "transformation of --rotate, --translate and --scale (scaled about the volume's centre, turned\n"
        "about its x, then y, then z axis through the centre, counter-clockwise seen from the axis's\n"
        "positive end, then moved), optionally followed by the displacements of --field (a NIfTI\n"
        "vector field in mm, RAS like the file's sform) or of a thin-plate spline through the pairs of\n"
        "--landmarks (CSV: output x,y,z, input x,y,z in patient LPS mm, as 'pick' prints them). The\n"
        "axes are the volume's own (x along its rows, y along its columns, z along its slices).\n"
        "Output points whose input point lies outside the volume get 0.";
    // Exactly one input: runResample takes the first positional without testing how many there
    // are.
    command.minimumPositionals = 1;
    command.maximumPositionals = 1;
    auto& o = command.options;
    // The checker runs for its exception alone: the parsed value is dropped, and runResample
    // parses the text again. The wording of the expected form is given in both places and should
    // stay the same.
    o.push_back({"--rotate", "RX,RY,RZ", "angles about the x, y and z axes in degrees (default 0,0,0)",
                 [](const std::string& n, const std::string& v) { parseTriple(n, v, "RX,RY,RZ in degrees", false); }});
    o.push_back({"--translate", "TX,TY,TZ", "translation in mm (default 0,0,0)",
                 [](const std::string& n, const std::string& v) { parseTriple(n, v, "TX,TY,TZ in mm", false); }});
    o.push_back({"--scale", "S", "scale factor, or SX,SY,SZ (default 1)",
                 [](const std::string& n, const std::string& v) { parseScale(n, v); }});
    // The two file options have no checker here; runResample opens the files, once the volume is
    // loaded.
    o.push_back({"--field", "FILE", "displacement field (NIfTI, nx x ny x nz x 1 x 3, mm) applied after the affine part",
                 nullptr});
    o.push_back({"--landmarks", "FILE", "CSV of at least four landmark pairs for a thin-plate spline", nullptr});
    o.push_back({"--out", "FILE", "the NIfTI file to write (.nii.gz or .nii)",
                 checkNiftiFileName, true});
    o.push_back(modalityOption());
    o.push_back(seriesOption());
    o.push_back(volumeOption());
    command.run = runResample;
    return command;
}

} // namespace vlmip
