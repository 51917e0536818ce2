#include "FrameFolder.h"

#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/PngWriter.h>

#include <vlCore/Throwable.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace vlmip {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& folder, const std::string& what, int error = 0)
{
    throw com::velorn::RuntimeException("cannot write frames into " + folder + ": " + what +
                                            (error ? std::string(": ") + std::strerror(error) : ""),
                                        com::velorn::volumeio::kIOException);
}

} // namespace

void FrameFolder::checkTarget(const std::string& folder)
{
    if (folder.empty()) fail("''", "not a folder name");
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) fail(folder, "it is a file, not a folder");
        if (::access(folder.c_str(), W_OK | X_OK) != 0) fail(folder, "the folder is not writable", errno);
        return;
    }
    std::string name = folder;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const fs::path parent = fs::path(name).lexically_normal().parent_path();
    const std::string parentName = parent.empty() ? "." : parent.string();
    if (::stat(parentName.c_str(), &info) != 0) fail(folder, "folder " + parentName + " does not exist", errno);
    if (!S_ISDIR(info.st_mode)) fail(folder, parentName + " is not a folder");
    if (::access(parentName.c_str(), W_OK | X_OK) != 0) fail(folder, "folder " + parentName + " is not writable", errno);
}

FrameFolder::FrameFolder(std::string folderName, std::size_t frameCount) : folder(std::move(folderName)), digits(3)
{
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    checkTarget(folder);
    for (std::size_t n = 1000; n < frameCount; n *= 10) ++digits;
    if (::mkdir(folder.c_str(), 0777) == 0) {
        created = true;
    } else if (errno != EEXIST) {
        fail(folder, "cannot make the folder", errno);
    }
}

FrameFolder::~FrameFolder()
{
    if (committed) return;
    for (const std::string& path : written) ::unlink(path.c_str());
    if (created) ::rmdir(folder.c_str()); // only succeeds when nothing else was put there
}

std::string FrameFolder::frameName(std::size_t index) const
{
    char number[32];
    std::snprintf(number, sizeof number, "%0*zu", static_cast<int>(digits), index);
    return std::string("frame-") + number + ".png";
}

void FrameFolder::write(std::size_t index, const std::uint8_t* pixels, unsigned int width, unsigned int height)
{
    const std::string path = folder + "/" + frameName(index);
    com::velorn::volumeio::PngWriter::writeGrey(path, pixels, width, height);
    written.push_back(path);
}

} // namespace vlmip
