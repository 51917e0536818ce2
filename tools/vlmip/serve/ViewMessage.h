#pragma once

#include "QueryParameters.h"

#include <cstdint>
#include <string_view>

namespace vlmip {

// One message of the page's WebSocket: its kind, a space, and the parameters of a query, the
// same as /api/frame and /api/pick take, with the page's own "seq" (a whole number the answer
// carries back) and, for frames, "quality" (drag: a JPEG for speed, still: the lossless PNG).
//
//   frame seq=12&quality=drag&study=1&angle=30&width=640&height=480&mode=mip
//   pick seq=13&study=1&angle=30&width=640&height=480&x=320&y=200
//
// Throws ApiError for anything else: the connection that sent it is closed.
struct ViewMessage {
    enum class Kind { frame, pick };

    Kind kind = Kind::frame;
    std::int64_t seq = 0;
    bool still = true;
    QueryParameters parameters;

    static ViewMessage parse(std::string_view text);
};

} // namespace vlmip
