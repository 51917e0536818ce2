/*
 * Turns the text of command-line options into checked values, throwing a UsageError for anything
 * unusable. Strict number parsers return only success or failure, and the callers above them add
 * the message with the option's name and value. Compound values such as ranges, sizes and offsets
 * are split first, then parsed part by part, then checked for limits before they are narrowed to
 * their stored types.
 */
#include "OptionValues.h"
#include "UsageError.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vlmip {

namespace {

[[noreturn]] void bad(const std::string& option, const std::string& text, const std::string& why)
{
    // An empty value is shown as '' so that the message does not seem to lack it.
    throw UsageError(option + " " + (text.empty() ? "''" : text) + ": " + why);
}

bool endsWith(const std::string& s, const std::string& tail)
{
    // The size test comes first, as the subtraction would wrap around for a tail longer than s.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::vector<std::string> splitText(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        // A trailing separator yields a last empty part and an empty text yields one empty part,
        // so callers can rely on the count: "0:360:" still has three parts, and the empty one is
        // rejected when parsed.
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

namespace {

// A plain decimal: digits with an optional sign, point and exponent; nothing else.
bool parseDecimal(const std::string& text, double& value)
{
    if (text.empty()) return false;
    for (char c : text) {
        // The character filter comes before strtod because that function would also take leading
        // blanks, hex numbers, "nan" and "inf".
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return false;
    }
    // strtod sets errno on a range error but never clears it, so an older value would be mistaken
    // for one from this call.
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && errno != ERANGE;
}

bool parseInteger(const std::string& text, long long& value)
{
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    // from_chars does not accept a leading plus sign, so it is stepped over here.
    if (begin != end && *begin == '+') ++begin;
    const auto result = std::from_chars(begin, end, value);
    // Requires at least one character, no overflow of long long and nothing left over: "12.5"
    // stops at the point and fails.
    return begin != end && result.ec == std::errc() && result.ptr == end;
}

} // namespace

double parseFiniteNumber(const std::string& option, const std::string& text)
{
    double value = 0.0;
    if (!parseDecimal(text, value) || !std::isfinite(value)) bad(option, text, "not a finite number");
    return value;
}

long long parseWholeNumber(const std::string& option, const std::string& text, long long lowest, long long highest)
{
    long long value = 0;
    if (!parseInteger(text, value)) bad(option, text, "not a whole number");
    if (value < lowest || value > highest) {
        bad(option, text, "must lie between " + std::to_string(lowest) + " and " + std::to_string(highest));
    }
    return value;
}

std::vector<int> AngleRange::angles() const
{
    std::vector<int> result;
    // The members are public and can be set without parse, and a step of 0 would never reach the
    // end.
    if (step == 0) return result;
    // The comparison follows the sign of the step and leaves TO out: 0:10:4 gives 0, 4, 8 and
    // 10:0:-5 gives 10, 5.
    for (long long a = from; step > 0 ? a < to : a > to; a += step) result.push_back(static_cast<int>(a));
    return result;
}

AngleRange AngleRange::parse(const std::string& option, const std::string& text)
{
    const std::vector<std::string> parts = splitText(text, ':');
    if (parts.size() != 3) bad(option, text, "expected FROM:TO:STEP in whole degrees, such as 0:360:5");
    long long v[3];
    static const char* const names[] = {"FROM", "TO", "STEP"};
    for (int i = 0; i < 3; ++i) {
        if (!parseInteger(parts[i], v[i])) {
            bad(option, text, std::string(names[i]) + " '" + parts[i] + "' is not a whole number of degrees");
        }
        // This limit makes the casts to int below lossless and keeps TO - FROM within 200000
        // either way.
        if (v[i] < -kLargestMagnitude || v[i] > kLargestMagnitude) {
            bad(option, text, std::string(names[i]) + " must lie between -" + std::to_string(kLargestMagnitude) +
                                  " and " + std::to_string(kLargestMagnitude));
        }
    }
    AngleRange range;
    range.from = static_cast<int>(v[0]);
    range.to = static_cast<int>(v[1]);
    range.step = static_cast<int>(v[2]);
    if (range.step == 0) bad(option, text, "the STEP must not be 0");
    // Needs its own test before the direction check, which would let 5:5:-1 through since neither
    // side of it is positive.
    if (range.from == range.to) bad(option, text, "FROM and TO are equal, so there are no angles (TO is left out)");
    // Compares the signs of the distance and the step: 0:90:-5 has a positive distance and a
    // negative step, so it is refused.
    if ((range.to - range.from > 0) != (range.step > 0)) {
        bad(option, text, "a STEP of " + std::to_string(range.step) + " never goes from " + std::to_string(range.from) +
                              " to " + std::to_string(range.to));
    }
    // Division rounded up, matching the loop in angles(): 0:10:4 gives (10 + 4 - 1) / 4 = 3.
    // Counting this way refuses an oversized range before any list is built.
    const long long count = (std::llabs(static_cast<long long>(range.to) - range.from) + std::llabs(range.step) - 1) /
                            std::llabs(range.step);
    if (count > kMaximumAngles) {
        bad(option, text, "gives " + std::to_string(count) + " angles; at most " + std::to_string(kMaximumAngles) +
                              " are allowed");
    }
    return range;
}

ViewportSize ViewportSize::parse(const std::string& option, const std::string& text)
{
    // Splits at the first x, in either case. A second one stays in the height part and makes its
    // parsing fail, as in 512x512x3.
    std::size_t cross = text.find('x');
    if (cross == std::string::npos) cross = text.find('X');
    if (cross == std::string::npos) bad(option, text, "expected WIDTHxHEIGHT in pixels, such as 512x512");
    long long w = 0, h = 0;
    if (!parseInteger(text.substr(0, cross), w) || !parseInteger(text.substr(cross + 1), h)) {
        bad(option, text, "expected WIDTHxHEIGHT in whole pixels, such as 512x512");
    }
    // Checked while the values are still signed, as a negative size would turn into a huge one in
    // the cast to unsigned.
    if (w < 1 || h < 1) bad(option, text, "the width and height must be at least 1 pixel");
    if (w > kLargestSide || h > kLargestSide) {
        bad(option, text, "the width and height must be at most " + std::to_string(kLargestSide) + " pixels");
    }
    return {static_cast<unsigned int>(w), static_cast<unsigned int>(h)};
}

PanOffset PanOffset::parse(const std::string& option, const std::string& text)
{
    const std::vector<std::string> parts = splitText(text, ',');
    if (parts.size() != 2) bad(option, text, "expected X,Y in pixels, such as 10,-5");
    PanOffset pan;
    // Finiteness is tested here because parseDecimal itself promises only the syntax and the
    // range.
    if (!parseDecimal(parts[0], pan.x) || !std::isfinite(pan.x) || !parseDecimal(parts[1], pan.y) ||
        !std::isfinite(pan.y)) {
        bad(option, text, "X and Y must be finite numbers");
    }
    return pan;
}

void checkFileEnding(const std::string& option, const std::string& text, const std::string& ending)
{
    // The second test refuses a bare ending: ".gif" alone has no name in front of it.
    if (!endsWith(text, ending) || text.size() == ending.size()) bad(option, text, "the file name must end in " + ending);
}

void checkNiftiFileName(const std::string& option, const std::string& text)
{
    // Refused only if both endings fail; 7 and 4 are the lengths of ".nii.gz" and ".nii", so a
    // name made of the ending alone does not count.
    if ((!endsWith(text, ".nii.gz") || text.size() == 7) && (!endsWith(text, ".nii") || text.size() == 4)) {
        bad(option, text, "the file name must end in .nii.gz or .nii");
    }
}

std::string parseModalityCode(const std::string& option, const std::string& text)
{
    bool plain = !text.empty() && text.size() <= 16;
    // The casts to unsigned char matter, since the character functions are undefined for negative
    // char values.
    for (char c : text) plain = plain && std::isalnum(static_cast<unsigned char>(c));
    if (!plain) bad(option, text, "expected a DICOM modality code such as CT or MR");
    std::string code = text;
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return code;
}

} // namespace vlmip
