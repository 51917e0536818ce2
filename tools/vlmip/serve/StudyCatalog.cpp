/*
 * Builds the numbered list of studies and looks them up for clients. read loads each input and
 * passes it to add, which gives it the next number; named then turns a query's text into a number,
 * and get turns that into the study or a 404.
 */
#include "StudyCatalog.h"
#include "ApiError.h"

#include "../InputVolume.h"
#include "../OptionValues.h"
#include "../UsageError.h"

#include <vlCore/Throwable.h>

namespace vlmip {

StudyCatalog StudyCatalog::read(const std::vector<std::string>& inputs, const std::string& modality,
                                CommandContext& context)
{
    StudyCatalog catalog;
    if (inputs.empty()) catalog.add("", "", readInputOrPhantom("", modality, context));
    for (const std::string& input : inputs) {
        // This first read also tells which series the folder holds. It stands outside the try
        // below, so a failure here ends the whole read.
        com::velorn::volumeio::LoadedVolume first = readInputVolume(input, modality, context);
        const std::vector<com::velorn::volumeio::DicomSeriesSummary> folder = first.info.seriesInFolder;
        if (folder.size() <= 1) {
            catalog.add(input, "", std::move(first));
            continue;
        }
        // folder and firstUid are copies because first is moved away inside the loop while both
        // are still needed.
        const std::string firstUid = first.info.seriesInstanceUid;
        for (const com::velorn::volumeio::DicomSeriesSummary& series : folder) {
            if (series.seriesInstanceUid == firstUid) {
                catalog.add(input, firstUid, std::move(first));
                continue;
            }
            try {
                catalog.add(input, series.seriesInstanceUid,
                            readInputVolume(input, modality, context, series.seriesInstanceUid));
            } catch (const com::velorn::Throwable& e) {
                context.err << context.program << ": note: series " << series.seriesInstanceUid << " of " << input
                            << " is left out: " << oneLine(e.getMessage()) << "\n";
            }
        }
    }
    return catalog;
}

void StudyCatalog::add(std::string input, std::string series, com::velorn::volumeio::LoadedVolume loaded)
{
    const int number = static_cast<int>(studies.size()) + 1;
    // Held by pointer, so that references given out by get stay valid when the vector grows.
    studies.push_back(std::make_unique<ServedStudy>(number, std::move(input), std::move(series), std::move(loaded)));
}

ServedStudy& StudyCatalog::get(int number)
{
    // The test for less than 1 comes first, so a negative number never reaches the unsigned cast.
    if (number < 1 || static_cast<std::size_t>(number) > studies.size()) {
        throw ApiError(404, "there is no study " + std::to_string(number) + " (the studies are 1 to " +
                                std::to_string(studies.size()) + ")");
    }
    return *studies[static_cast<std::size_t>(number) - 1];
}

ServedStudy& StudyCatalog::named(const std::string* text)
{
    if (text == nullptr) return get(1);
    long long number = 0;
    try {
        // The upper bound keeps the result within int. With 3 studies, 5 passes here and gets its
        // 404 from get, while a UsageError from the parser becomes a 400.
        number = parseWholeNumber("study", *text, 1, 1000000);
    } catch (const UsageError& e) {
        throw ApiError(400, e.what());
    }
    return get(static_cast<int>(number));
}

std::string StudyCatalog::toJson() const
{
    std::string json = "{\"studies\": [";
    for (std::size_t i = 0; i < studies.size(); ++i) json += (i ? ", " : "") + studies[i]->toJson();
    return json + "]}";
}

} // namespace vlmip
