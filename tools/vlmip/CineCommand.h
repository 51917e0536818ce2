#pragma once

#include "CineOutputs.h"
#include "CineTimings.h"
#include "CommandLine.h"
#include "DisplayWindow.h"

#include <GxStudyView.h>

#include <vlVolumeIO/LoadedVolume.h>

#include <optional>
#include <vector>

namespace vlmip {

// "vlmip cine [INPUT]": a rotating MIP series of a volume (the built-in phantom without INPUT)
// as an animated GIF, a contact sheet and PNG frames.
CommandSpec makeCineCommand();

// The same command on a volume already read (its INPUT, if any, is not read again): arguments
// parsed against makeCineCommand(). Returns the exit status; throws as the command does.
int runCineOf(const com::velorn::volumeio::LoadedVolume& loaded, const ParsedArguments& arguments,
              CommandContext& context);

// Makes and writes the frames of a cine as "vlmip cine" does, for a view already set up: the view
// at each angle of the series (whole degrees, in order) through the window, batch by batch, while
// the encoders of the outputs the request asks for take the batch before. source is the study the
// view draws (its modality and DICOM identity go into a DICOM output). Without a fixed window the
// view's automatic one is measured once the outputs exist. Progress goes to context.err, the
// outputs' report ("wrote ...") to context.out. Returns the window the frames were drawn through,
// which the view keeps. Throws what the outputs and the view throw.
DisplayWindow writeCine(GxStudyView& view, const std::vector<int>& angles, const CineOutputRequest& request,
                        const std::optional<DisplayWindow>& fixedWindow,
                        const com::velorn::volumeio::LoadedVolume& source, CineTimings& timings,
                        CommandContext& context);

} // namespace vlmip
