#pragma once

#include "CommandLine.h"

namespace vlmip {

// "vlmip serve [INPUT...] [--port 8765] [--host 127.0.0.1]": the studies in a web browser, a page
// that turns them as the mouse drags, served until interrupted (serve/StudyServer).
CommandSpec makeServeCommand();

} // namespace vlmip
