#pragma once

#include <pybind11/pybind11.h>

namespace vlmip_python {

// Library exceptions become Python ones carrying their message: com::velorn exceptions by the Java
// class they name (IllegalArgumentException: ValueError, IOException: OSError, OutOfMemoryError:
// MemoryError, anything else: RuntimeError), and the tool's usage errors ValueError.
void registerErrors(pybind11::module_& module);

} // namespace vlmip_python
