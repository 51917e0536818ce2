#include "PageFiles.h"

#include <cstring>

namespace vlmip {

// Made by EmbedPage.cmake from the files of page/.
extern const PageFile kEmbeddedPageFiles[];
extern const std::size_t kEmbeddedPageFileCount;

const PageFile* PageFiles::find(std::string_view path)
{
    for (std::size_t i = 0; i < kEmbeddedPageFileCount; ++i) {
        if (path == kEmbeddedPageFiles[i].path) return &kEmbeddedPageFiles[i];
    }
    return nullptr;
}

} // namespace vlmip
