#include <vlVolumeIO/AtomicOutputFile.h>
#include <vlVolumeIO/IOErrors.h>

#include <vlCore/Throwable.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace com::velorn::volumeio {

namespace {

// Temporary files not yet committed, for the signal handler. Each slot holds a pointer to the
// owner's own path string, cleared before the string goes away.
constexpr int kSlots = 64;
std::atomic<const char*> pendingPaths[kSlots];
// Set by refuseNewFiles: no temporary file outlives its creation from then on.
std::atomic<bool> refusing{false};
// Constructors between their first look at refusing and their last: the signal handler waits for
// them, so that the process never ends between a file's creation and its registration check.
std::atomic<int> creating{0};

struct CreationInFlight {
    CreationInFlight() { creating.fetch_add(1); }
    ~CreationInFlight() { creating.fetch_sub(1); }
    CreationInFlight(const CreationInFlight&) = delete;
    CreationInFlight& operator=(const CreationInFlight&) = delete;
};

int claimSlot(const char* path)
{
    for (int i = 0; i < kSlots; ++i) {
        const char* expected = nullptr;
        if (pendingPaths[i].compare_exchange_strong(expected, path)) return i;
    }
    return -1; // more open outputs than slots: still removed by the destructor, not by a signal
}

void releaseSlot(int& slot)
{
    if (slot >= 0) pendingPaths[slot].store(nullptr);
    slot = -1;
}

// Blocks every signal in the calling thread for its lifetime.
class SignalsHeldBack {
public:
    SignalsHeldBack()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
    }
    ~SignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    SignalsHeldBack(const SignalsHeldBack&) = delete;
    SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

private:
    sigset_t previous;
};

[[noreturn]] void fail(const std::string& target, const std::string& what, int error)
{
    throw RuntimeException("cannot write " + target + ": " + what + (error ? std::string(": ") + std::strerror(error) : ""),
                           kIOException);
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The longest file name the folder's file system takes.
std::size_t longestName(const std::string& folder)
{
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

const char* kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// An output replaces regular files only: a device or a FIFO under the name stays as it is.
void refuseUnlessRegular(const std::string& target, mode_t mode, const std::string& where)
{
    if (S_ISREG(mode)) return;
    if (S_ISDIR(mode)) fail(target, where + "it is a folder", 0);
    fail(target, where + "it is " + kindOf(mode) + ", not a regular file, and is left as it is", 0);
}

std::string linkText(const std::string& link)
{
    char text[4096];
    const ssize_t length = ::readlink(link.c_str(), text, sizeof text);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string("?");
}

// ".NAME.XXXXXX.part", with NAME cut short where the whole would be longer than longest.
std::string temporaryName(const std::string& name, const std::string& suffix, std::size_t longest)
{
    const std::size_t added = std::string("..").size() + suffix.size() + std::string(".part").size();
    const std::size_t kept = longest > added ? std::min(name.size(), longest - added) : 0;
    return "." + name.substr(0, kept) + "." + suffix + ".part";
}

// The file to replace, after every check that can be made before it is written.
std::string checkedWrittenPath(const std::string& target)
{
    const std::string written = AtomicOutputFile::resolveTarget(target);
    const std::string folder = folderOf(written);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) fail(target, "folder " + folder + " does not exist", errno);
    if (!S_ISDIR(info.st_mode)) fail(target, folder + " is not a folder", 0);
    if (::access(folder.c_str(), W_OK | X_OK) != 0) fail(target, "folder " + folder + " is not writable", errno);
    const std::size_t longest = longestName(folder);
    if (nameOf(written).size() > longest) {
        fail(target, "the name is " + std::to_string(nameOf(written).size()) + " bytes long, more than the " +
                         std::to_string(longest) + " a file name may have there",
             0);
    }
    return written;
}

} // namespace

std::string AtomicOutputFile::resolveTarget(const std::string& target)
{
    if (target.empty() || target.back() == '/') fail(target.empty() ? "''" : target, "not a file name", 0);
    struct stat node {};
    if (::lstat(target.c_str(), &node) != 0) {
        const int error = errno;
        // A new file, or a folder that is missing or is a file: checkTarget says which.
        if (error == ENOENT || error == ENOTDIR) return target;
        if (error == ENAMETOOLONG && nameOf(target).size() > 255) {
            fail(target, "the name is " + std::to_string(nameOf(target).size()) + " bytes long", error);
        }
        fail(target, "cannot look it up", error);
    }
    if (!S_ISLNK(node.st_mode)) {
        refuseUnlessRegular(target, node.st_mode, "");
        return target;
    }
    char* real = ::realpath(target.c_str(), nullptr);
    if (real == nullptr) {
        const int error = errno;
        if (error == ENOENT) fail(target, "it is a symbolic link to " + linkText(target) + ", which does not exist", 0);
        fail(target, "cannot follow the symbolic link", error);
    }
    const std::string resolved(real);
    std::free(real);
    if (::stat(resolved.c_str(), &node) != 0) fail(target, "cannot follow the symbolic link", errno);
    refuseUnlessRegular(target, node.st_mode, "the symbolic link leads to " + resolved + ": ");
    // Opening through the link lets the kernel say no as it would to a shell: a file without
    // write permission, a link planted in a shared folder (protected_symlinks).
    const int probe = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) fail(target, "cannot write through the symbolic link to " + resolved, errno);
    ::close(probe);
    return resolved;
}

void AtomicOutputFile::checkTarget(const std::string& target)
{
    checkedWrittenPath(target);
}

AtomicOutputFile::AtomicOutputFile(const std::string& target) : targetPath(target), writtenPath(checkedWrittenPath(target))
{
    const std::string folder = folderOf(writtenPath);
    const std::size_t longest = longestName(folder);

    const CreationInFlight inFlight;
    if (refusing.load()) fail(target, "the process is stopping", 0);
    std::random_device entropy;
    std::uniform_int_distribution<int> digit(0, 35);
    const char* alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        std::string suffix(6, '0');
        for (char& c : suffix) c = alphabet[digit(entropy)];
        temporaryPath = folder + "/" + temporaryName(nameOf(writtenPath), suffix, longest);
        // The name is registered before the file exists, so that a signal handler on any thread
        // finds it on the list once it is there. This thread holds its signals back until the
        // outcome is settled, so that its own handler never removes a file of that name that
        // belongs to someone else (the name was taken).
        int error = 0;
        {
            const SignalsHeldBack held;
            slot = claimSlot(temporaryPath.c_str());
            descriptor = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            error = errno;
            if (descriptor < 0) releaseSlot(slot);
        }
        if (descriptor < 0 && error != EEXIST) fail(target, "cannot create a file in " + folder, error);
    }
    if (descriptor < 0) {
        temporaryPath.clear();
        fail(target, "cannot find a free temporary name in " + folder, EEXIST);
    }
    // Refused while it was being made: it goes again.
    if (refusing.load()) {
        discard();
        fail(target, "the process is stopping", 0);
    }
}

AtomicOutputFile::~AtomicOutputFile()
{
    discard();
}

void AtomicOutputFile::write(const void* data, std::size_t size)
{
    if (descriptor < 0) fail(targetPath, "the file is already closed", 0);
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(targetPath, "write failed", errno);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void AtomicOutputFile::commit()
{
    if (descriptor < 0) fail(targetPath, "the file is already closed", 0);
    const int fd = descriptor;
    descriptor = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        discard();
        fail(targetPath, "closing the file failed", error);
    }
    if (::rename(temporaryPath.c_str(), writtenPath.c_str()) != 0) {
        const int error = errno;
        discard();
        fail(targetPath, "renaming " + temporaryPath + " failed", error);
    }
    releaseSlot(slot);
    temporaryPath.clear();
}

void AtomicOutputFile::discard() noexcept
{
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
    // Removed before it leaves the list: a signal in between removes it once more, harmlessly.
    if (!temporaryPath.empty()) ::unlink(temporaryPath.c_str());
    releaseSlot(slot);
    temporaryPath.clear();
}

void AtomicOutputFile::refuseNewFiles()
{
    refusing.store(true);
}

void AtomicOutputFile::removePendingFilesFromSignalHandler()
{
    // Files being created on other threads are registered or deleted within microseconds; the
    // bound keeps a handler that interrupted a creation on its own thread from waiting forever.
    for (int wait = 0; wait < 200 && creating.load() > 0; ++wait) {
        const timespec millisecond{0, 1000000};
        ::nanosleep(&millisecond, nullptr);
    }
    for (int i = 0; i < kSlots; ++i) {
        const char* path = pendingPaths[i].load();
        if (path != nullptr) ::unlink(path);
    }
}

} // namespace com::velorn::volumeio
