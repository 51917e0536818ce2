/*
 * Binds Study.view and the module function cine so that both exist in Python, accept any arguments
 * and raise NotImplementedError through one shared helper.
 */
#include "py_study_view.h"

namespace vlmip_python {

namespace py = pybind11;

namespace {

[[noreturn]] void notYet()
{
    PyErr_SetString(PyExc_NotImplementedError, "views need GxStudyView, which this build of the library lacks");
    throw py::error_already_set();
}

} // namespace

void registerStudyView(py::module_& module, py::class_<Study>& study)
{
    study.def("view", [](const Study&, const py::args&, const py::kwargs&) { notYet(); });
    module.def("cine", [](const py::args&, const py::kwargs&) { notYet(); });
}

} // namespace vlmip_python
