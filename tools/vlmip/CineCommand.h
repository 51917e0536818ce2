#pragma once

#include "CommandLine.h"

namespace vlmip {

// "vlmip cine [INPUT]": a rotating MIP series of a volume (the built-in phantom without INPUT)
// as an animated GIF, a contact sheet and PNG frames.
CommandSpec makeCineCommand();

} // namespace vlmip
