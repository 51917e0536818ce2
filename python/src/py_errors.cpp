/*
 * Turns C++ exceptions thrown inside bound functions into Python ones, through a translator that
 * pybind11 runs when a call throws.
 */
#include "py_errors.h"

#include <UsageError.h>

#include <vlVolumeIO/IOErrors.h>

#include <vlCore/Throwable.h>

#include <cstring>

namespace vlmip_python {

namespace {

// Goes by the class name rather than the C++ type: NonMappableTransformationException derives from
// RuntimeException yet names IllegalArgumentException, so it becomes ValueError.
PyObject* pythonTypeOf(const com::velorn::Throwable& e)
{
    const char* name = e.getClassName();
    if (std::strcmp(name, com::velorn::kIllegalArgumentException) == 0) return PyExc_ValueError;
    if (std::strcmp(name, com::velorn::volumeio::kIOException) == 0) return PyExc_OSError;
    if (std::strcmp(name, com::velorn::kOutOfMemoryError) == 0) return PyExc_MemoryError;
    return PyExc_RuntimeError;
}

} // namespace

void registerErrors(pybind11::module_&)
{
    pybind11::register_exception_translator([](std::exception_ptr thrown) {
        try {
            // An exception that neither handler matches leaves the translator, and pybind11 offers
            // it to the next one registered.
            if (thrown) std::rethrow_exception(thrown);
        } catch (const com::velorn::Throwable& e) {
            PyErr_SetString(pythonTypeOf(e), e.getMessage().c_str());
        } catch (const vlmip::UsageError& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });
}

} // namespace vlmip_python
