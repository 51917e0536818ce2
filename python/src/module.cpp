/*
 * Assembles the Python extension module: it sets the docstring and version, calls the registration
 * functions of the other binding sources, then adds a PNG encoder and access to the process-wide
 * worker count. registerStudy has to run before registerStudyView, which is handed the class
 * object it returns.
 */
#include "py_cine.h"
#include "py_errors.h"
#include "py_resample.h"
#include "py_study.h"
#include "py_study_view.h"

#include <vlVolumeIO/PngWriter.h>

#include <vlCore/Processors.h>

#include <pybind11/numpy.h>

#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(_vlmip, module)
{
    module.doc() = "The vlMip library's binding; import vlmip, the package around it.";
    module.attr("__version__") = VLMIP_VERSION;
    vlmip_python::registerErrors(module);
    py::class_<vlmip_python::Study> study = vlmip_python::registerStudy(module);
    vlmip_python::registerStudyView(module, study);
    vlmip_python::registerResample(module);
    vlmip_python::registerCine(module);

    // Frame._repr_png_: a C-contiguous (H, W) uint8 array as PNG bytes.
    module.def("_encode_png", [](const py::array_t<std::uint8_t, py::array::c_style>& picture) {
        // The dimension count is tested first, because shape(2) exists only for an array of three
        // dimensions.
        const bool rgb = picture.ndim() == 3 && picture.shape(2) == 3;
        if (picture.ndim() != 2 && !rgb) throw py::value_error("expected an (H, W) array of grey levels or (H, W, 3) of RGB");
        std::vector<std::uint8_t> png;
        {
            // Encoding touches only the buffer that the argument keeps alive, so other Python
            // threads may run meanwhile; the inner block ends before py::bytes is built, which
            // needs the GIL back.
            const py::gil_scoped_release released;
            png = com::velorn::volumeio::PngWriter::encode(picture.data(), static_cast<unsigned int>(picture.shape(1)),
                                                           static_cast<unsigned int>(picture.shape(0)), rgb ? 3 : 1);
        }
        return py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
    });
    module.def(
        "set_workers",
        [](int count) {
            // Tested while the count is still signed: cast first, -1 would turn into 4294967295
            // workers.
            if (count < 0) throw py::value_error("set_workers: expected 0 (every processor) or more, got " + std::to_string(count));
            com::velorn::setNumberOfProcessors(static_cast<unsigned int>(count));
        },
        py::arg("count"), R"(set_workers(count) -> None

How many worker threads the library's projections, resampling and encoders use, process-wide; 0
returns to one per processor this process may run on. Raises ValueError for a negative count.)");
    module.def(
        "workers", [] { return com::velorn::getNumberOfProcessors(); },
        R"(workers() -> int

How many worker threads the library uses (set_workers, else one per processor).)");
}
