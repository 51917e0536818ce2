/*
 * Writes numbered PNG frames into a locked folder and deletes them again unless the run is
 * committed. The constructor checks the target, makes the folder if needed, locks it and notes the
 * frames already there. write and writeAll remember the paths they wrote, and commit then removes
 * the noted frames whose names this run did not use. Without commit the destructor deletes the
 * remembered files, and the folder too if this object made it.
 */
#include "FrameFolder.h"

#include <vlVolumeIO/IOErrors.h>
#include <vlVolumeIO/PngWriter.h>

#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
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

// Opens the folder and takes its lock without waiting. Returns the descriptor, or -1 where the
// file system keeps no locks (the frames are then written unguarded, as before locks).
int lockFolder(const std::string& folder)
{
    // The lock lasts as long as this descriptor is open; O_CLOEXEC keeps a program started
    // meanwhile from inheriting it and holding the lock on.
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) fail(folder, "cannot open the folder", errno);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) return descriptor;
    // Saved first, since close may change errno.
    const int error = errno;
    ::close(descriptor);
    if (error == EWOULDBLOCK) fail(folder, "another run is writing frames there; wait for it to end or choose another folder");
    return -1;
}

// Uses lstat, so a symbolic link gives its own inode and not its target's; 0 stands for a path
// that cannot be looked up.
std::uint64_t inodeOf(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

} // namespace

bool FrameFolder::isFrameName(const std::string& name)
{
    const std::string head = "frame-", tail = ".png";
    // The "<=" demands at least one character between head and tail, so "frame-.png" is refused,
    // and it keeps both compares within the name.
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    // Any number of digits passes, so frames of a run with shorter or longer numbers are
    // recognised too.
    for (std::size_t i = head.size(); i < name.size() - tail.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return true;
}

void FrameFolder::checkTarget(const std::string& folder)
{
    if (folder.empty()) fail("''", "not a folder name");
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) fail(folder, S_ISREG(info.st_mode) ? "it is a file, not a folder" : "it is not a folder");
        if (::access(folder.c_str(), W_OK | X_OK) != 0) fail(folder, "the folder is not writable", errno);
        // The lock is only tried here. It has to be closed again because flock treats each open of
        // the folder separately, so the constructor's own attempt would otherwise be refused.
        const int held = lockFolder(folder);
        if (held >= 0) ::close(held);
        return;
    }
    if (errno == ENAMETOOLONG) fail(folder, "the name is too long", errno);
    std::string name = folder;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    // Trailing slashes had to go first: the parent of "a/b/" would come out as "a/b" itself. A
    // bare name has an empty parent, which means the current directory.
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
    // Indices start at 0, so 1000 frames still fit three digits (000 to 999); 1001 frames need
    // four.
    for (std::size_t n = 1000; n < frameCount; n *= 10) ++digits;
    if (::mkdir(folder.c_str(), 0777) == 0) {
        created = true;
    } else if (errno != EEXIST) {
        fail(folder, "cannot make the folder", errno);
    }
    try {
        lock = lockFolder(folder);
    } catch (...) {
        // The destructor does not run when a constructor throws, so a folder just made has to be
        // removed here.
        if (created) ::rmdir(folder.c_str());
        throw;
    }
    std::error_code error;
    // Listed under the lock and before this run writes anything, so earlier holds none of its own
    // frames. A listing error just ends the loop, and commit then removes fewer files.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (isFrameName(name) && it->is_regular_file(typeError)) earlier.emplace(name, inodeOf(it->path()));
    }
}

FrameFolder::~FrameFolder()
{
    if (!committed) {
        for (const std::string& path : written) ::unlink(path.c_str());
        if (created) ::rmdir(folder.c_str()); // only succeeds when nothing else was put there
    }
    // Closing releases the lock, so it comes last, after the files are gone.
    if (lock >= 0) ::close(lock);
}

std::string FrameFolder::frameName(std::size_t index) const
{
    char number[32];
    // Pads with zeros to at least digits places: index 7 with three digits gives "frame-007.png".
    std::snprintf(number, sizeof number, "%0*zu", static_cast<int>(digits), index);
    return std::string("frame-") + number + ".png";
}

// indices and frames must have the same length, since paths[f] is the target of frames[f].
void FrameFolder::writeAll(const std::vector<std::size_t>& indices, const std::vector<const std::uint8_t*>& frames,
                           unsigned int width, unsigned int height, unsigned int channels)
{
    std::vector<std::string> paths;
    for (std::size_t index : indices) paths.push_back(folder + "/" + frameName(index));
    const unsigned int workers = static_cast<unsigned int>(
        std::min<std::size_t>(std::max(1u, com::velorn::getNumberOfProcessors()), frames.size()));
    if (workers == 0) return;
    // One char per frame, not vector<bool>, whose packed bits could not be set from several
    // threads at once.
    std::vector<char> done(frames.size(), 0);
    try {
        com::velorn::parallelFor(workers, [&](unsigned int worker) {
            // Each worker takes every workers-th frame: with 4 workers, worker 1 writes frames 1,
            // 5, 9 and so on, so no two share a file or a done entry.
            for (std::size_t f = worker; f < frames.size(); f += workers) {
                if (channels == 3) com::velorn::volumeio::PngWriter::writeRgb(paths[f], frames[f], width, height);
                else com::velorn::volumeio::PngWriter::writeGrey(paths[f], frames[f], width, height);
                done[f] = 1;
            }
        });
    } catch (...) {
        // Only the finished frames are recorded, so that the destructor can delete them after a
        // failure.
        for (std::size_t f = 0; f < frames.size(); ++f)
            if (done[f]) written.push_back(paths[f]);
        throw;
    }
    written.insert(written.end(), paths.begin(), paths.end());
}

std::vector<std::string> FrameFolder::commit()
{
    // Set before anything that can throw, so a failure during the tidying below does not make the
    // destructor delete the finished frames.
    committed = true;
    std::set<std::string> ours;
    for (const std::string& path : written) ours.insert(fs::path(path).filename().string());
    std::vector<std::string> removed;
    for (const auto& [name, inode] : earlier) {
        const fs::path path = fs::path(folder) / name;
        // Still the file that was there: one put under the name since is not this run's to take.
        if (ours.count(name) || inodeOf(path) != inode) continue;
        // A file that cannot be removed is left out of the returned names and does not fail the
        // run.
        if (::unlink(path.c_str()) == 0) removed.push_back(name);
    }
    return removed;
}

void FrameFolder::write(std::size_t index, const std::uint8_t* pixels, unsigned int width, unsigned int height)
{
    const std::string path = folder + "/" + frameName(index);
    com::velorn::volumeio::PngWriter::writeGrey(path, pixels, width, height);
    // Recorded only once PngWriter has returned, as writeAll does through done.
    written.push_back(path);
}

} // namespace vlmip
