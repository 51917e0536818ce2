/*
 * Ties one loaded volume to its projection sets and describes it as text and as JSON. The loaded
 * data is const and reference-counted, so the volume pointer handed out keeps it alive on its own.
 */
#include "ServedStudy.h"

#include "../InputVolume.h"
#include "../JsonText.h"

namespace vlmip {

namespace {

std::shared_ptr<const com::velorn::volumeio::LoadedVolume> share(com::velorn::volumeio::LoadedVolume loaded)
{
    return std::make_shared<const com::velorn::volumeio::LoadedVolume>(std::move(loaded));
}

} // namespace

// volume is an aliasing pointer: it points at the inner volume but shares ownership of the whole
// LoadedVolume. loaded, volume and projections are each built from the one before, so their
// declaration order in the class must stay.
ServedStudy::ServedStudy(int n, std::string in, std::string s, com::velorn::volumeio::LoadedVolume l)
    : number(n), input(std::move(in)), series(std::move(s)), loaded(share(std::move(l))),
      volume(loaded, loaded->volume.get()), projections(volume)
{
}

bool ServedStudy::isCt() const { return volume->getModality().getCode() == "CT"; }

std::string ServedStudy::describe() const
{
    const com::velorn::volumeio::VolumeFileInfo& info = loaded->info;
    std::string text = input.empty() ? "the built-in phantom" : input;
    std::string details = volume->getModality().getCode();
    if (!info.seriesDescription.empty()) details += ", " + info.seriesDescription;
    return text + " (" + details + ")";
}

std::string ServedStudy::toJson() const
{
    const auto d = volume->getDimensions();
    const auto& s = volume->getSpacing();
    const com::velorn::volumeio::VolumeFileInfo& info = loaded->info;
    std::string json = "{\"number\": " + std::to_string(number) + ", \"description\": " + jsonString(describe()) +
                       ", \"modality\": " + jsonString(volume->getModality().getCode()) + ", \"dimensions\": [" +
                       std::to_string(d.x()) + ", " + std::to_string(d.y()) + ", " + std::to_string(d.z()) +
                       "], \"spacing\": " + jsonArray(GxVector3D<double>(s.x(), s.y(), s.z())) + ", \"series\": ";
    // Read from the file's info, not from the series member, which StudyCatalog leaves empty for a
    // folder of one series; such a study still reports its uid here.
    if (info.seriesInstanceUid.empty()) {
        json += "null";
    } else {
        json += "{\"uid\": " + jsonString(info.seriesInstanceUid) + ", \"description\": " +
                jsonString(info.seriesDescription) + "}";
    }
    json += ", \"window\": ";
    json += info.hasWindow() ? "[" + jsonNumber(info.windowWidth) + ", " + jsonNumber(info.windowCenter) + "]" : "null";
    return json + "}";
}

} // namespace vlmip
