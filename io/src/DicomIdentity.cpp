#include <vlVolumeIO/DicomIdentity.h>

namespace com::velorn::volumeio {

const std::vector<DicomIdentity::Tag>& DicomIdentity::copiedTags()
{
    static const std::vector<Tag> tags = {
        {0x0008, 0x0005}, // Specific Character Set
        {0x0010, 0x0010}, // Patient's Name
        {0x0010, 0x0020}, // Patient ID
        {0x0010, 0x0030}, // Patient's Birth Date
        {0x0010, 0x0040}, // Patient's Sex
        {0x0020, 0x000d}, // Study Instance UID
        {0x0008, 0x0020}, // Study Date
        {0x0008, 0x0030}, // Study Time
        {0x0020, 0x0010}, // Study ID
        {0x0008, 0x1030}, // Study Description
        {0x0008, 0x0050}, // Accession Number
        {0x0008, 0x0090}, // Referring Physician's Name
    };
    return tags;
}

std::string DicomIdentity::find(std::uint16_t group, std::uint16_t element) const
{
    for (const Element& e : elements) {
        if (e.group == group && e.element == element) return e.value;
    }
    return "";
}

DicomIdentity DicomIdentity::builtInPhantom()
{
    DicomIdentity phantom;
    phantom.elements = {{0x0010, 0x0010, "PHANTOM^CT ANGIOGRAPHY"}, {0x0010, 0x0020, "VLMIP-PHANTOM"}};
    return phantom;
}

} // namespace com::velorn::volumeio
