#pragma once

#include <cstddef>
#include <string_view>

namespace vlmip {

// The page's files, compiled into the program (CMake embeds tools/vlmip/serve/page), so that the
// server opens no file to serve them.
struct PageFile {
    const char* path; // "/index.html", "/app.js"
    const char* contentType;
    const unsigned char* bytes;
    std::size_t size;
};

class PageFiles {
public:
    // The file served at path, or null.
    static const PageFile* find(std::string_view path);
};

} // namespace vlmip
