#pragma once

#include "StudyCatalog.h"
#include "ViewMessage.h"

#include <string>

namespace vlmip {

// The answers of the page's WebSocket, apart from the network. A frame goes out as one binary
// message: 4 bytes, the length of a JSON header (big-endian), the header ({"type": "frame",
// "seq", "format": "jpeg" or "png", the angle, size, window, the overlay's orientation letters
// and scale, how much of the turn is projected}), then the image. A pick goes out as text,
// {"type": "pick", "seq", "pick": what "vlmip pick --json" prints}, and a refused parameter as
// {"type": "error", "seq", "error": the tool's message}. Any thread.
class ViewChannel {
public:
    struct Reply {
        bool binary = false;
        std::string bytes;
    };

    // projectTurn: a frame starts the background projection of its turn (SharedProjections).
    explicit ViewChannel(StudyCatalog& catalog, bool projectTurn = true);
    // Never throws for a refused parameter (that is an error reply); throws std::bad_alloc.
    Reply answer(const ViewMessage& message);

private:
    StudyCatalog& catalog;
    bool projectTurn;
};

} // namespace vlmip
