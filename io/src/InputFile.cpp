/*
 * Opens a file for reading and holds its descriptor, turning away whatever is not a regular file
 * with a message that names it. The constructor either leaves an open descriptor and the size or
 * throws; the destructor closes the descriptor unless release has handed it over.
 */
#include "InputFile.h"

#include <vlVolumeIO/IOErrors.h>

#include <vlCore/Throwable.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace com::velorn::volumeio {

namespace {

std::string kindOf(mode_t mode)
{
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISREG(mode) || S_ISDIR(mode)) return "";
    return "a special file";
}

} // namespace

InputFile::InputFile(const std::string& path, const std::string& shownPath, const std::string& role)
{
    const std::string named = role.empty() ? shownPath : shownPath + ": " + role + " " + path;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // errno is read first, because building the message could change it.
        const std::string reason = std::strerror(errno);
        throw RuntimeException(role.empty() ? shownPath + ": cannot open: " + reason
                                            : shownPath + ": cannot open " + role + " " + path + ": " + reason,
                               kIOException);
    }
    struct stat info {};
    // The open descriptor is examined, not the path, so the answer holds for the very file that
    // will be read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // kindOf returns an empty string for folders, so they are named here.
        const std::string kind = S_ISDIR(info.st_mode) ? "a folder" : kindOf(info.st_mode);
        ::close(fd);
        // The destructor does not run when a constructor throws, as refuseSpecial makes this one
        // do, hence the close before it.
        fd = -1;
        refuseSpecial(named, kind.empty() ? "a special file" : kind);
    }
    // Reads of a regular file never wait; the flag is cleared all the same for those who
    // take the descriptor over.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    bytes = static_cast<std::uint64_t>(info.st_size);
}

InputFile::~InputFile()
{
    if (fd >= 0) ::close(fd);
}

// The caller must close what it gets; a second call returns -1.
int InputFile::release()
{
    const int released = fd;
    fd = -1;
    return released;
}

std::string InputFile::specialKind(const std::string& path)
{
    struct stat info {};
    // A path that cannot be examined gives the same empty string as a regular file or folder, so
    // empty does not mean that the file exists.
    if (::stat(path.c_str(), &info) != 0) return "";
    return kindOf(info.st_mode);
}

void InputFile::refuseSpecial(const std::string& shownPath, const std::string& kind)
{
    throw RuntimeException(shownPath + ": is " + kind + ", not a regular file; volumes are read from files and folders",
                           kIOException);
}

} // namespace com::velorn::volumeio
