#pragma once

#include <pybind11/pybind11.h>

namespace vlmip_python {

// vlmip.resample: GxResampleTransformation and Resample.
void registerResample(pybind11::module_& module);

} // namespace vlmip_python
