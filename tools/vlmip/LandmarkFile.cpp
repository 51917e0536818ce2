/*
 * Reads pairs of landmark points from comma-separated text and hands them to a resampling
 * transformation. read() fills two parallel vectors, one pair per line, and applyTo() passes both
 * on. Failures are thrown as RuntimeException with the path in front.
 */
#include "LandmarkFile.h"
#include "OptionValues.h"

#include <vlVolumeIO/IOErrors.h>

#include <vlCore/Throwable.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <sys/stat.h>

namespace vlmip {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what)
{
    throw com::velorn::RuntimeException(path + ": " + what, com::velorn::volumeio::kIOException);
}

std::string trimmed(const std::string& text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// The whole trimmed text must be one finite number: "1.5mm" stops strtod early, while "nan" and
// "1e999" fail the later tests. value may be overwritten even when the result is false.
bool parseNumber(const std::string& text, double& value)
{
    const std::string t = trimmed(text);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size() && errno != ERANGE && std::isfinite(value);
}

} // namespace

LandmarkFile LandmarkFile::read(const std::string& path)
{
    struct stat info {};
    // Checked before opening, because a folder can open as a stream and fail only when read.
    if (::stat(path.c_str(), &info) != 0) fail(path, std::string("cannot open the landmarks: ") + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) fail(path, "is a folder, not a landmark file");
    std::ifstream in(path);
    if (!in) fail(path, "cannot open the landmarks");

    LandmarkFile file;
    std::string line;
    bool firstContent = true;
    // Blank and comment lines are counted too, so an error names the line as an editor numbers it.
    for (unsigned int number = 1; std::getline(in, line); ++number) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        const std::vector<std::string> fields = splitText(text, ',');
        double v[6] = {};
        bool numbers = fields.size() == 6;
        for (std::size_t i = 0; numbers && i < 6; ++i) numbers = parseNumber(fields[i], v[i]);
        if (!numbers) {
            // Only the first content line may be a header, and it needs a letter other than e or
            // E. "x,y,z" is skipped, but "1e5,2,3" is reported as a bad line.
            const bool header = firstContent && std::any_of(text.begin(), text.end(), [](char c) {
                                    return std::isalpha(static_cast<unsigned char>(c)) && c != 'e' && c != 'E';
                                });
            firstContent = false;
            if (header) continue;
            fail(path, "line " + std::to_string(number) +
                           ": expected six finite numbers, output x,y,z then input x,y,z in mm, not '" +
                           (text.size() > 60 ? text.substr(0, 60) + "..." : text) + "'");
        }
        firstContent = false;
        // Both vectors grow together, so index i in each belongs to the same pair.
        file.outputPoints.emplace_back(v[0], v[1], v[2]);
        file.inputPoints.emplace_back(v[3], v[4], v[5]);
    }
    // getline also stops on a read error; without this test a list cut short would pass as
    // complete.
    if (in.bad()) fail(path, "cannot read the landmarks");
    if (file.outputPoints.empty()) fail(path, "holds no landmark pairs");
    return file;
}

void LandmarkFile::applyTo(GxResampleTransformation& transformation, const std::string& path) const
{
    try {
        transformation.SetLandmarks(outputPoints, inputPoints);
    } catch (const com::velorn::RuntimeException& e) {
        // Adds the path but keeps the class name, so callers that tell errors apart by it still
        // can.
        throw com::velorn::RuntimeException(path + ": " + e.getMessage(), e.getClassName());
    }
}

} // namespace vlmip
