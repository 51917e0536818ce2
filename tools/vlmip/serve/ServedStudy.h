#pragma once

#include "ProjectionStore.h"

#include <GxStudyView.h>

#include <vlVolumeIO/LoadedVolume.h>

#include <memory>
#include <string>

namespace vlmip {

// One study the server shows: a volume read at start-up, the input it came from (a DICOM folder
// gives one study per series), its number in the list clients choose from, and its shared
// projections. Clients name it by number only; no path they send is ever opened.
class ServedStudy {
public:
    // series: the Series Instance UID read from a DICOM folder of several, else empty.
    ServedStudy(int number, std::string input, std::string series, com::velorn::volumeio::LoadedVolume loaded);

    int getNumber() const { return number; }
    // The input as given on the command line, as "vlmip pick --json" names it.
    const std::string& getInput() const { return input; }
    const std::string& getSeries() const { return series; }
    const com::velorn::volumeio::LoadedVolume& getLoaded() const { return *loaded; }
    std::shared_ptr<const GxStudyView::Volume> getVolume() const { return volume; }
    bool isCt() const;
    ProjectionStore& getProjections() { return projections; }

    // "phantom.nii.gz (CT)", "series 2 of dicom/ (CT, Angio 0.6 mm)": for a person.
    std::string describe() const;
    // {"number", "description", "modality", "dimensions", "spacing", "series", "window"}.
    std::string toJson() const;

private:
    int number;
    std::string input;
    std::string series;
    std::shared_ptr<const com::velorn::volumeio::LoadedVolume> loaded;
    std::shared_ptr<const GxStudyView::Volume> volume;
    ProjectionStore projections;
};

} // namespace vlmip
