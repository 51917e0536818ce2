#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DcmItem;
class DcmTagKey;

namespace com::velorn::volumeio {

// How the DICOM readers take values out of DCMTK's items (a data set or an item of a sequence)
// and say what was wrong with them, in one line that names the file.
namespace dicom {

// Throws RuntimeException with kIOException: "path: what".
[[noreturn]] void fail(const std::string& path, const std::string& what);

// The text of an element without its trailing padding (spaces, zero bytes); empty when missing.
std::string text(DcmItem& item, std::uint16_t group, std::uint16_t element);

// A UID element's text, or empty when it is missing or longer than a UID may be (64 bytes): a
// data set that DCMTK stopped reading may hold an element whose claimed length runs past the
// file, and asking for its value would make DCMTK allocate all of it.
std::string uid(DcmItem& item, std::uint16_t group, std::uint16_t element);

// A value from a file as it can stand in a one-line message: control characters replaced, and
// cut short when long.
std::string printable(const std::string& text);

// The backslash-separated decimal numbers of a DS element; empty when the element is missing.
// Throws, naming the element (name) and path, when a value is not a finite number.
std::vector<double> numbers(const std::string& path, DcmItem& item, std::uint16_t group, std::uint16_t element,
                            const char* name);

// A US value, or otherwise when the element is missing.
std::uint16_t unsignedShort(DcmItem& item, const DcmTagKey& tag, std::uint16_t otherwise);

// The first item of a sequence element, or null when there is none.
DcmItem* firstItem(DcmItem& item, std::uint16_t group, std::uint16_t element);

// "12.5 mm": up to six significant digits.
std::string millimetres(double value);

// The last part of a path.
std::string fileName(const std::string& path);

// DCMTK's log is process-wide and would print on the standard error stream of whoever calls the
// readers: turned off once, for good. Errors come back as conditions, which the messages carry;
// the warnings of its JPEG decoders (damaged data decoded anyway, which no condition reports)
// go to DecoderWarnings instead.
void silenceDcmtkLog();

// Collects what DCMTK's JPEG decoders warn about from construction to destruction (IJG's
// "Corrupt JPEG data: ..."), for a note. One object at a time: reads run one at a time.
class DecoderWarnings {
public:
    DecoderWarnings();
    ~DecoderWarnings();
    DecoderWarnings(const DecoderWarnings&) = delete;
    DecoderWarnings& operator=(const DecoderWarnings&) = delete;

    std::vector<std::string> take();

private:
    std::vector<std::string> messages;
};

} // namespace dicom

} // namespace com::velorn::volumeio
