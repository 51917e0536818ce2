#pragma once

#include "ServedStudy.h"

#include "../CommandLine.h"

#include <memory>
#include <string>
#include <vector>

namespace vlmip {

// The studies a server shows, numbered from 1 in the order of the inputs; a DICOM folder of
// several series gives one study per series, in the order "vlmip info" lists them.
class StudyCatalog {
public:
    // Reads every input as the tool reads it (no input: the built-in phantom), the readers'
    // notes to context.err. Throws what the readers throw for an input that cannot be read; a
    // further series of a folder that cannot be read is left out with a note.
    static StudyCatalog read(const std::vector<std::string>& inputs, const std::string& modality,
                             CommandContext& context);
    void add(std::string input, std::string series, com::velorn::volumeio::LoadedVolume loaded);

    std::size_t size() const { return studies.size(); }
    // Study number n; throws ApiError (404) when there is none.
    ServedStudy& get(int number);
    // The study a query's "study" names (1 without one); throws ApiError (400, 404).
    ServedStudy& named(const std::string* text);
    // {"studies": [...]}.
    std::string toJson() const;

private:
    std::vector<std::unique_ptr<ServedStudy>> studies;
};

} // namespace vlmip
