#pragma once

#include <pybind11/pybind11.h>

namespace vlmip_python {

// vlmip.cine: the tool's cine (writeCine) of a view.
void registerCine(pybind11::module_& module);

} // namespace vlmip_python
