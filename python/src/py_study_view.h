#pragma once

#include "py_study.h"

#include <pybind11/pybind11.h>

namespace vlmip_python {

// vlmip.View (GxStudyView), Study.view and vlmip.cine.
void registerStudyView(pybind11::module_& module, pybind11::class_<Study>& study);

} // namespace vlmip_python
