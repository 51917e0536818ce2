#pragma once

#include "CommandLine.h"

#include <vlVolumeIO/LoadedVolume.h>

namespace vlmip {

// "vlmip cine [INPUT]": a rotating MIP series of a volume (the built-in phantom without INPUT)
// as an animated GIF, a contact sheet and PNG frames.
CommandSpec makeCineCommand();

// The same command on a volume already read (its INPUT, if any, is not read again): arguments
// parsed against makeCineCommand(). Returns the exit status; throws as the command does.
int runCineOf(const com::velorn::volumeio::LoadedVolume& loaded, const ParsedArguments& arguments,
              CommandContext& context);

} // namespace vlmip
