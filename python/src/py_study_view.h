#pragma once

#include "py_study.h"

#include <GxStudyView.h>

#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>

namespace vlmip_python {

// vlmip.View: one GxStudyView of a study. GxStudyView serves one thread at a time, so every call
// takes the view's lock after letting go of the GIL: calls on one view from several Python threads
// take turns, views of one study on different threads run side by side.
struct View {
    Study study;
    std::unique_ptr<GxStudyView> view;
    std::mutex lock;
    int width = 0;
    int height = 0;
    double lastAngle = 0.0; // what the view shows in a notebook
};

// Runs call on the view without the GIL, holding the view's lock.
template <class Call>
auto withView(View& v, Call call)
{
    const pybind11::gil_scoped_release released;
    const std::lock_guard<std::mutex> held(v.lock);
    return call(*v.view);
}

// vlmip.View and Study.view.
void registerStudyView(pybind11::module_& module, pybind11::class_<Study>& study);

} // namespace vlmip_python
