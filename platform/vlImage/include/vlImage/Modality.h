#pragma once

#include <vlImage/vlImageExport.h>

#include <string>

namespace com::velorn::imaging {

// The acquisition modality of an image, as its DICOM code ("CT", "MR", ...); "OT" (other) when
// unknown.
class VLIMAGE_API Modality {
public:
    Modality();
    explicit Modality(const std::string& code);

    const std::string& getCode() const { return code; }
    bool operator==(const Modality& other) const { return code == other.code; }
    bool operator!=(const Modality& other) const { return code != other.code; }

private:
    std::string code;
};

} // namespace com::velorn::imaging
