/*
 * Binds resampling to Python: the keyword arguments become a GxResampleTransformation, which is
 * applied to a copy of the study's volume to make a new Study. The affine numbers are fixed when
 * the transformation is constructed, and at most one second component, a displacement field or a
 * landmark spline, is set on it before GetPair is called. Python objects are read with the GIL
 * held; reading the field file and the resampling itself run without it.
 */
#include "py_resample.h"
#include "py_study.h"

#include <DisplacementFieldFile.h>
#include <LandmarkFile.h>

#include <GxResampleTransformation.h>
#include <Resample.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <string>
#include <vector>

namespace vlmip_python {

namespace py = pybind11;

namespace {

using Volume16 = com::velorn::imaging::GxMedicalVolumeEx<unsigned short>;

// Turns a Python argument into three doubles, with name leading each error message. Where allowOne
// is set, a plain int or float stands for all three axes, so scale=2 becomes (2, 2, 2); without it
// a lone number is refused like any other value that is not a sequence.
GxVector3D<double> tripleOrOne(const py::handle& value, const char* name, bool allowOne)
{
    if (allowOne && (py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value))) {
        const double v = value.cast<double>();
        return GxVector3D<double>(v, v, v);
    }
    std::vector<double> numbers;
    try {
        numbers = value.cast<std::vector<double>>();
    } catch (const py::cast_error&) {
        throw py::value_error(std::string(name) + ": expected " + (allowOne ? "a number or " : "") +
                              "three numbers, got " + std::string(py::repr(value)));
    }
    if (numbers.size() != 3) {
        throw py::value_error(std::string(name) + ": expected three numbers, got " + std::to_string(numbers.size()));
    }
    // One infinite or NaN entry is enough to refuse the sequence, before it can reach the
    // transformation's matrices.
    for (const double v : numbers) {
        if (!std::isfinite(v)) throw py::value_error(std::string(name) + ": every number must be finite");
    }
    return GxVector3D<double>(numbers[0], numbers[1], numbers[2]);
}

// Pairs as an (n, 2, 3) array: [output point, input point], or (n, 6).
void setLandmarkArray(GxResampleTransformation& transformation, const py::handle& pairs)
{
    const auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(pairs);
    if (!array) {
        PyErr_Clear();
        throw py::value_error("landmarks: expected a CSV path or an (n, 2, 3) array of output and input points");
    }
    // Both layouts hold the same six doubles per pair once the array is C-contiguous, so one loop
    // can read either. An array of shape (2, 3) or (n, 3) is refused, since nothing in it tells
    // outputs from inputs.
    const bool paired = array.ndim() == 3 && array.shape(1) == 2 && array.shape(2) == 3;
    const bool flat = array.ndim() == 2 && array.shape(1) == 6;
    if (!paired && !flat) {
        throw py::value_error("landmarks: expected an (n, 2, 3) array of output and input points, got shape " +
                              std::string(py::str(py::tuple(array.attr("shape")))));
    }
    std::vector<GxVector3D<double>> outputs, inputs;
    // Walks the flat buffer six doubles at a time: pair 1 starts at v[6], with its output point in
    // elements 6 to 8 and its input point in 9 to 11. The number of pairs is not checked in this
    // function.
    const double* v = array.data();
    for (py::ssize_t i = 0; i < array.shape(0); ++i, v += 6) {
        outputs.emplace_back(v[0], v[1], v[2]);
        inputs.emplace_back(v[3], v[4], v[5]);
    }
    transformation.SetLandmarks(outputs, inputs);
}

// Refuses conflicting arguments first, builds the transformation, then resamples. The given study
// is only read; the result is a separate Study with its own volume.
Study resample(const Study& study, const py::object& rotate, const py::object& translate, const py::object& scale,
               const py::object& field, const py::object& landmarks)
{
    // A GxTransformationPair has a single slot after its affine part, so field and landmarks
    // cannot both be applied.
    if (!field.is_none() && !landmarks.is_none()) {
        throw py::value_error("give either field or landmarks: a transformation has one second component");
    }
    GxResampleTransformation transformation(*study.volume, tripleOrOne(rotate, "rotate", false),
                                            tripleOrOne(translate, "translate", false),
                                            tripleOrOne(scale, "scale", true));
    // A string or an object with __fspath__ counts as a path. None is neither, so it passes the
    // landmarks path test below and is caught by the is_none check after it; an array or nested
    // list goes on to setLandmarkArray.
    const auto isPath = [](const py::object& o) { return py::isinstance<py::str>(o) || py::hasattr(o, "__fspath__"); };
    const auto pathOf = [](const py::object& o) {
        return py::module_::import("os").attr("fsdecode")(py::module_::import("os").attr("fspath")(o)).cast<std::string>();
    };
    std::string second;
    if (!field.is_none()) {
        if (!isPath(field)) throw py::value_error("field: expected the path of a NIfTI displacement field");
        // The path is converted to std::string before the GIL is released, because pathOf calls
        // into Python's os module.
        const std::string path = pathOf(field);
        const py::gil_scoped_release released;
        transformation.SetDisplacementField(vlmip::DisplacementFieldFile::read(path, *study.volume));
        second = ", then the displacement field " + path;
    } else if (isPath(landmarks)) {
        const std::string path = pathOf(landmarks);
        const vlmip::LandmarkFile pairs = vlmip::LandmarkFile::read(path);
        pairs.applyTo(transformation, path);
        second = ", then a thin-plate spline through the landmarks of " + path;
    } else if (!landmarks.is_none()) {
        setLandmarkArray(transformation, landmarks);
        second = ", then a thin-plate spline through landmarks";
    }

    std::shared_ptr<Volume16> moved;
    {
        const py::gil_scoped_release released;
        // The copy brings the input's own grid to the output, and it gives Resample separate
        // objects to read from and to fill.
        moved = std::make_shared<Volume16>(*study.volume);
        // The pair holds plain pointers to components it does not own, so transformation has to
        // stay alive until Resample returns; as a local of this function it does.
        com::velorn::imaging::Resample(*study.volume, *moved, transformation.GetPair());
    }
    Study result;
    result.volume = moved;
    result.info.format = "resampled";
    result.info.sourceDatatype = "uint16";
    // Trilinear interpolation makes new values and each slice is rescaled to 16 bits, so the
    // result cannot claim the exact values of its input.
    result.info.valuesExact = false;
    // Provenance accumulates: a study from ct.nii moved by d.nii reads "resampled ct.nii, then the
    // displacement field d.nii", and resampling that again puts another "resampled" in front.
    result.source = "resampled " + study.source + second;
    return result;
}

} // namespace

void registerResample(py::module_& module)
{
    // The defaults are the identity: no turn, no shift, and a scale of 1.0 that tripleOrOne widens
    // to all three axes. Everything after study must be named, so three-number arguments cannot be
    // swapped by position.
    module.def("resample", &resample, py::arg("study"), py::kw_only(), py::arg("rotate") = py::make_tuple(0, 0, 0),
               py::arg("translate") = py::make_tuple(0, 0, 0), py::arg("scale") = 1.0, py::arg("field") = py::none(),
               py::arg("landmarks") = py::none(),
               R"(resample(study, *, rotate=(0, 0, 0), translate=(0, 0, 0), scale=1.0, field=None, landmarks=None) -> Study

The study resampled on its own grid, trilinearly in its physical values, as vlmip resample does
(the same values as its output). The transformation maps each output point to the input point it
takes its value from, so the picture moves by its inverse: scaled about the volume's centre
(scale: one factor or three, each of magnitude 0.001 to 1000, negative mirrors), turned about its
x, then y, then z axis through the centre (rotate, degrees, counter-clockwise seen from each axis's
positive end), then moved (translate, millimetres), in the volume's own axes; then, optionally,
the displacements of field (a NIfTI displacement field file in millimetres, RAS like its sform) or
a thin-plate spline through landmarks (a CSV file as vlmip resample --landmarks reads it, or an
(n, 2, 3) array of [output point, input point] pairs in patient LPS millimetres, n >= 4). Output
points whose input lies outside the volume get 0. Each slice is stored over the whole 16 bits
with a rescale pair of its own.

Raises ValueError for numbers that are not finite, a scale out of range, both field and
landmarks, or landmarks that do not make a spline (fewer than four pairs, coinciding or coplanar
output points); OSError for a field or landmark file that cannot be read.)");
}

} // namespace vlmip_python
