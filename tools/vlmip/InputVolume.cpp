/*
 * Reads the volumes that commands work on and defines the options that choose them. Both
 * readInputVolume overloads pass their read as a lambda to readSaying, which supplies the progress
 * callback, ends the progress line and then prints the reader's notes. readInputOrPhantom takes
 * that path too, unless the path is empty, when it generates the phantom without notes or
 * progress. The option functions come in pairs: one describes the option and checks its text, the
 * other fetches the value, with an empty string or nullopt when it was not given.
 */
#include "InputVolume.h"
#include "OptionValues.h"
#include "ProgressBar.h"
#include "UsageError.h"

#include <vlVolumeIO/CtAngiographyPhantom.h>
#include <vlVolumeIO/VolumeReader.h>

#include <cstdio>
#include <functional>
#include <optional>

namespace vlmip {

namespace {

// The largest volume number --volume takes: far beyond any study, and exact in a double.
constexpr long long kLargestVolumeNumber = 1LL << 53;

// The progress line of a large read (VolumeReadProgress::large) on the error stream, as the
// cine's is: a bar redrawn at each whole percent on a terminal, elsewhere a plain line at each
// tenth, "vlmip: reading: 40% looking through 480 files"; nothing for a small read.
class ReadingLine {
public:
    explicit ReadingLine(CommandContext& context) : context(context) {}

    void operator()(const com::velorn::volumeio::VolumeReadProgress& progress)
    {
        if (!progress.large) return;
        // The bar is made at the first report of a large read, so a small read prints nothing and
        // finish() has nothing to end.
        if (!bar) {
            terminal = ProgressBar::isTerminal(context.err);
            bar.emplace(context.err, terminal, context.program, "reading", 100, ProgressBar::Count::Percent);
        }
        // Both steps round down: a fraction of 0.478 gives 47 on a terminal and 40 elsewhere.
        const int percent = static_cast<int>(progress.fraction * 100.0);
        const int shown = terminal ? percent : percent / 10 * 10;
        // Only a higher figure is drawn. Off a terminal, 41 to 49 percent all come out as 40 and
        // give one line; a fraction that falls back is ignored, and so is 0, where lastShown
        // starts.
        if (shown <= lastShown) return;
        lastShown = shown;
        bar->step(static_cast<std::size_t>(shown), progress.stage);
    }
    // Ends the line, so that the notes start on lines of their own.
    void finish()
    {
        if (bar) bar->finish();
    }

private:
    // Held by reference, so the context must outlive this object.
    CommandContext& context;
    std::optional<ProgressBar> bar;
    bool terminal = false;
    int lastShown = 0;
};

// Reads through read, handed the progress callback, with the progress line and the notes
// settings asks for.
template <class Read>
com::velorn::volumeio::LoadedVolume readSaying(Read&& read, CommandContext& context, const InputReadSettings& settings)
{
    ReadingLine line(context);
    com::velorn::volumeio::VolumeReadProgressCallback progress;
    // std::ref makes the callback work on this very line. A copy would keep a bar of its own, and
    // finish() below would find none to end. Without showProgress the callback stays empty.
    if (settings.showProgress) progress = std::ref(line);
    com::velorn::volumeio::LoadedVolume loaded = read(progress);
    line.finish();
    for (const std::string& note : loaded.info.notes) {
        // insert does two jobs: it reports false for a note already in the set, which is skipped,
        // and otherwise records the note for later reads that share the set.
        if (settings.saidNotes != nullptr && !settings.saidNotes->insert(note).second) continue;
        context.err << context.program << ": note: " << oneLine(note) << "\n";
    }
    return loaded;
}

} // namespace

com::velorn::volumeio::LoadedVolume readInputVolume(const std::string& path, const std::string& modality,
                                                   CommandContext& context, const std::string& series,
                                                   std::optional<std::uint64_t> volume, const InputReadSettings& settings)
{
    com::velorn::volumeio::VolumeReadOptions options;
    options.modality = modality;
    options.series = series;
    options.volume = volume;
    return readSaying(
        [&](const com::velorn::volumeio::VolumeReadProgressCallback& progress) {
            // Set inside the lambda because readSaying makes the callback only once it runs;
            // options is captured by reference and outlives the call.
            options.progress = progress;
            return com::velorn::volumeio::VolumeReader::read(path, options);
        },
        context, settings);
}

com::velorn::volumeio::LoadedVolume readInputVolume(com::velorn::volumeio::VolumeSequenceReader& study,
                                                   std::uint64_t volume, CommandContext& context,
                                                   const InputReadSettings& settings)
{
    return readSaying([&](const com::velorn::volumeio::VolumeReadProgressCallback& progress) {
        return study.read(volume, progress);
    }, context, settings);
}

com::velorn::volumeio::LoadedVolume readInputOrPhantom(const std::string& path, const std::string& modality,
                                                      CommandContext& context, const std::string& series,
                                                      std::optional<std::uint64_t> volume)
{
    if (!path.empty()) return readInputVolume(path, modality, context, series, volume);
    // The phantom has nothing to choose from, so a series is refused and not silently ignored.
    // --volume 0 is accepted, since it names the one volume there is.
    if (!series.empty()) throw UsageError("--series chooses among the series of a DICOM folder; the built-in phantom has none");
    if (volume && *volume != 0) {
        throw UsageError("--volume " + std::to_string(*volume) +
                         ": the built-in phantom has one volume, 0; --volume chooses among the volumes of a 4-D study");
    }
    com::velorn::volumeio::LoadedVolume phantom;
    phantom.volume = com::velorn::volumeio::CtAngiographyPhantom::generate();
    // No reader fills in the info here, so the fields that describe the source are set by hand.
    phantom.info.format = "the built-in phantom";
    phantom.info.sourceDatatype = "uint16";
    phantom.info.dicomIdentity = com::velorn::volumeio::DicomIdentity::builtInPhantom();
    return phantom;
}

OptionSpec modalityOption()
{
    // The check drops the parsed code and serves only to refuse a bad one; modalityOf parses the
    // text again for its value.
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
                // Only an empty value can be refused at this point; whether the UID or number
                // exists depends on the folder.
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
    // The lower bound of 0 keeps the cast to unsigned from wrapping a negative number.
    return static_cast<std::uint64_t>(parseWholeNumber("--volume", arguments.get("--volume"), 0, kLargestVolumeNumber));
}

std::string formatNumber(double value)
{
    if (value == 0.0) value = 0.0; // no "-0"
    char text[64];
    // Six significant digits: 0.123456789 becomes 0.123457, and 1234567 becomes 1.23457e+06.
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string formatVector(const GxVector3D<double>& v)
{
    return "(" + formatNumber(v.x()) + ", " + formatNumber(v.y()) + ", " + formatNumber(v.z()) + ")";
}

} // namespace vlmip
