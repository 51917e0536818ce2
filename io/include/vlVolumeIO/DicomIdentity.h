#pragma once

#include <vlVolumeIO/vlVolumeIOExport.h>

#include <cstdint>
#include <string>
#include <vector>

namespace com::velorn::volumeio {

// The patient and the study a DICOM series belongs to, as its first slice names them: what an
// object derived from the series copies so that the archive files it with the original. Values
// are the elements' text without trailing padding, in the series' Specific Character Set,
// which is one of the copied elements.
struct VLVOLUMEIO_API DicomIdentity {
    struct Element {
        std::uint16_t group;
        std::uint16_t element;
        std::string value;
    };
    struct Tag {
        std::uint16_t group;
        std::uint16_t element;
    };

    std::vector<Element> elements; // the copied elements the series has; empty for other files

    // Specific Character Set; Patient's Name, ID, Birth Date and Sex; Study Instance UID, Date,
    // Time, ID and Description, Accession Number and Referring Physician's Name.
    static const std::vector<Tag>& copiedTags();

    // The value of an element, or empty.
    std::string find(std::uint16_t group, std::uint16_t element) const;

    // The patient of the built-in phantom, so that an archive shows what its pictures are of:
    // Patient's Name "PHANTOM^CT ANGIOGRAPHY", Patient ID "VLMIP-PHANTOM".
    static DicomIdentity builtInPhantom();
};

} // namespace com::velorn::volumeio
