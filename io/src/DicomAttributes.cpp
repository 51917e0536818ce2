/*
 * Takes values out of DCMTK items and hands them on as trimmed strings, checked numbers or
 * fallbacks, so a missing element comes back as an empty or default result and a malformed number
 * as an exception naming the file. The lookup in text serves uid and numbers too, and printable
 * shortens what a message quotes. The rest routes DCMTK's logging: one appender on the JPEG logger
 * adds to whichever vector collecting points to, and a DecoderWarnings object sets that pointer,
 * under a mutex, while it lives.
 */
#include "DicomAttributes.h"

#include <vlVolumeIO/IOErrors.h>

#include <vlCore/Throwable.h>

#include <dcmtk/config/osconfig.h> // first of DCMTK's headers
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace com::velorn::volumeio::dicom {

void fail(const std::string& path, const std::string& what)
{
    throw RuntimeException(path + ": " + what, kIOException);
}

std::string text(DcmItem& item, std::uint16_t group, std::uint16_t element)
{
    OFString value;
    // Fetches all values of the element joined by backslashes, which numbers splits again.
    if (item.findAndGetOFStringArray(DcmTagKey(group, element), value).bad()) return "";
    std::string result(value.c_str(), value.length());
    while (!result.empty() && (result.back() == ' ' || result.back() == '\0')) result.pop_back();
    return result;
}

std::string uid(DcmItem& item, std::uint16_t group, std::uint16_t element)
{
    DcmElement* found = nullptr;
    if (item.findAndGetElement(DcmTagKey(group, element), found).bad() || found == nullptr) return "";
    if (found->getLengthField() > 64) return ""; // the length read, without loading the value
    return text(item, group, element);
}

std::string printable(const std::string& value)
{
    std::string shown;
    // The cast keeps bytes from 0x80 up as they are: where char is signed they would be negative,
    // so below 0x20, and become '?'.
    for (char c : value.substr(0, 64)) shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return value.size() > 64 ? shown + "..." : shown;
}

std::vector<double> numbers(const std::string& path, DcmItem& item, std::uint16_t group, std::uint16_t element,
                            const char* name)
{
    const std::string all = text(item, group, element);
    std::vector<double> values;
    if (all.empty()) return values;
    std::size_t start = 0;
    // With <= a trailing backslash yields an empty last value, which is refused: for "1\" start
    // reaches 2, the size, and the part is empty.
    while (start <= all.size()) {
        std::size_t end = all.find('\\', start);
        if (end == std::string::npos) end = all.size();
        const std::string part = all.substr(start, end - start);
        char* stop = nullptr;
        const double v = std::strtod(part.c_str(), &stop);
        while (stop && *stop == ' ') ++stop;
        // On an empty part strtod returns 0 and stops at the end, so blanks need their own test;
        // isfinite refuses "nan", "inf" and overflow.
        if (part.find_first_not_of(' ') == std::string::npos || stop == nullptr || *stop != '\0' || !std::isfinite(v)) {
            fail(path, std::string("the ") + name + " '" + printable(all) + "' is not a list of numbers");
        }
        values.push_back(v);
        start = end + 1;
    }
    return values;
}

std::uint16_t unsignedShort(DcmItem& item, const DcmTagKey& tag, std::uint16_t otherwise)
{
    Uint16 value = 0;
    return item.findAndGetUint16(tag, value).good() ? value : otherwise;
}

DcmItem* firstItem(DcmItem& item, std::uint16_t group, std::uint16_t element)
{
    DcmItem* found = nullptr;
    if (item.findAndGetSequenceItem(DcmTagKey(group, element), found, 0).bad()) return nullptr;
    return found;
}

std::string millimetres(double value)
{
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.6g mm", value);
    return shown;
}

std::string fileName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

namespace {

std::mutex collectingMutex;
// Points to the messages of a living DecoderWarnings or is null; read and set only under
// collectingMutex.
std::vector<std::string>* collecting = nullptr;

// Where DCMTK's JPEG logger writes: the messages of the DecoderWarnings in force, else nowhere.
class WarningCollector : public dcmtk::log4cplus::Appender {
public:
    // Must run in this class: destructorImpl calls the virtual close, which is out of reach once
    // the base destructor runs.
    ~WarningCollector() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::lock_guard<std::mutex> lock(collectingMutex);
        if (collecting != nullptr && collecting->size() < 16) collecting->push_back(printable(event.getMessage().c_str()));
    }
};

} // namespace

void silenceDcmtkLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Configuring comes first, since the JPEG logger's own settings are exceptions to it: its
        // own level instead of the inherited "off", and no passing on to parent appenders.
        OFLog::configure(OFLogger::OFF_LOG_LEVEL);
        OFLogger jpeg = OFLog::getLogger("dcmtk.dcmjpeg");
        jpeg.removeAllAppenders();
        jpeg.setAdditivity(false);
        jpeg.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new WarningCollector));
        jpeg.setLogLevel(OFLogger::WARN_LOG_LEVEL);
    });
}

DecoderWarnings::DecoderWarnings()
{
    silenceDcmtkLog();
    std::lock_guard<std::mutex> lock(collectingMutex);
    collecting = &messages;
}

DecoderWarnings::~DecoderWarnings()
{
    std::lock_guard<std::mutex> lock(collectingMutex);
    // Clears the pointer only if it is still this object's, so that it cannot cut off another
    // collector.
    if (collecting == &messages) collecting = nullptr;
}

std::vector<std::string> DecoderWarnings::take()
{
    std::lock_guard<std::mutex> lock(collectingMutex);
    return std::move(messages);
}

} // namespace com::velorn::volumeio::dicom
