#include "FuzzInput.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

namespace fuzz_support {

namespace fs = std::filesystem;

namespace {

struct Scratch {
    std::string path;

    Scratch()
    {
        std::error_code error;
        const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "vlmip-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
        path = pattern;
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

} // namespace

const std::string& scratchFolder()
{
    static const Scratch scratch;
    return scratch.path;
}

void clearScratchFolder()
{
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(scratchFolder(), ignored)) fs::remove_all(entry.path(), ignored);
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("cannot write " + path);
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

void writeFile(const std::string& path, const std::string& bytes)
{
    writeFile(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::vector<std::string> splitInTwo(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return {std::string(), std::string(reinterpret_cast<const char*>(data), size)};
    const std::size_t rest = size - 2;
    const std::size_t first = std::min<std::size_t>(data[0] | (std::size_t(data[1]) << 8), rest);
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    return {std::string(bytes, first), std::string(bytes + first, rest - first)};
}

} // namespace fuzz_support
