#pragma once

#include <vlVolumeIO/VolumeFileInfo.h>

#include <vlImage/GxMedicalVolumeEx.h>

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

namespace vlmip_python {

// vlmip.Study: a volume as a reader hands it over (com::velorn::volumeio::LoadedVolume), shared with
// the views drawn of it. Never changed once made: views on several threads read it at once.
struct Study {
    std::shared_ptr<const com::velorn::imaging::GxMedicalVolumeEx<unsigned short>> volume;
    com::velorn::volumeio::VolumeFileInfo info;
    std::string source;     // what it was made from, for people: a path, "array", "the built-in phantom"
    bool sharesCallerMemory = false; // the voxels are the caller's array (Study.from_array)
};

// Registers vlmip.Study with its readers, and returns the class so that the other parts of the
// binding can add their methods to it.
pybind11::class_<Study> registerStudy(pybind11::module_& module);

} // namespace vlmip_python
