/*
 * Gives Python a view object that draws a study as 2D pictures, and the study method that makes
 * one. Options arrive as loose Python objects; small helpers turn them into plain C++ values and
 * raise ValueError on bad ones, so that makeView has checked its arguments before it builds the
 * GxStudyView and configures it without the GIL. Later calls check their numbers, reach the
 * GxStudyView through withView and wrap the result as a numpy array, tuple or Pick. The state kept
 * between calls on the binding's side is the last rendered angle, which the notebook picture
 * reuses.
 */
#include "py_study_view.h"
#include "py_arrays.h"

#include <GxStudyView.h>

#include <vlCore/Throwable.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vlmip_python {

namespace py = pybind11;

namespace {

using com::velorn::imaging::SpinAxis;

// Surfaces in Python as ValueError. Being noreturn, it may end a function that has a return type,
// as modeOf and samplingOf do, and code after a call may rely on the condition that was tested.
[[noreturn]] void refuse(const std::string& why)
{
    throw py::value_error(why);
}

// Converts through pybind11's double caster, so Python ints and numpy scalars pass as well as
// floats, then refuses infinities and NaN. name is the Python argument's name and opens the
// message.
double finiteNumber(const py::handle& value, const char* name)
{
    double number = 0.0;
    try {
        number = value.cast<double>();
    } catch (const py::cast_error&) {
        // The caster's own failure would reach Python as a RuntimeError without the argument's
        // name; here it becomes a ValueError that shows both the name and the value.
        refuse(std::string(name) + ": expected a number, got " + std::string(py::repr(value)));
    }
    if (!std::isfinite(number)) refuse(std::string(name) + ": " + std::string(py::repr(value)) + " is not a finite number");
    return number;
}

// Reads a sequence of exactly count finite numbers, so callers may index the result up to count -
// 1 without a further test. pybind11's vector caster turns down str and bytes, so "12" is refused
// and not read as two characters.
std::vector<double> numbers(const py::handle& value, const char* name, std::size_t count)
{
    std::vector<double> values;
    try {
        values = value.cast<std::vector<double>>();
    } catch (const py::cast_error&) {
        refuse(std::string(name) + ": expected " + std::to_string(count) + " numbers, got " + std::string(py::repr(value)));
    }
    // A sequence of good numbers but the wrong length gets its own message: size=(512,) reports
    // that 2 numbers were expected and 1 was given.
    if (values.size() != count) {
        refuse(std::string(name) + ": expected " + std::to_string(count) + " numbers, got " + std::to_string(values.size()));
    }
    for (const double v : values) {
        if (!std::isfinite(v)) refuse(std::string(name) + ": every number must be finite");
    }
    return values;
}

// The match is exact and case matters: "MIP" is refused. A new mode needs its name here and in the
// message below, and in the docstring of Study.view.
GxProjectionMode modeOf(const std::string& name)
{
    if (name == "mip") return GxProjectionMode::maximum;
    if (name == "minip") return GxProjectionMode::minimum;
    if (name == "aip") return GxProjectionMode::average;
    if (name == "mida") return GxProjectionMode::Mida;
    if (name == "lmip") return GxProjectionMode::LocalMaximum;
    if (name == "depth") return GxProjectionMode::DepthOfMaximum;
    refuse("mode " + name + ": expected mip, minip, aip, mida, lmip or depth");
}

// Same exact matching as modeOf; any other spelling ends in refuse.
GxProjectionSampling samplingOf(const std::string& name)
{
    if (name == "linear") return GxProjectionSampling::Linear;
    if (name == "nearest") return GxProjectionSampling::NearestColumn;
    refuse("sampling " + name + ": expected linear or nearest");
}

// The crop box as ((i0, i1), (j0, j1), (k0, k1)) or (i0, i1, j0, j1, k0, k1), inclusive voxel
// indices of the study.
void setCrop(GxProjectionSettings& settings, const py::handle& crop)
{
    std::vector<std::vector<long long>> ranges;
    try {
        // The length alone decides the form: six entries are read as the flat form, anything else
        // as nested ranges. A flat list of four numbers therefore fails in the nested cast, and
        // two ranges pass it but fail the count below.
        if (py::len(crop) == 6) {
            const auto flat = crop.cast<std::vector<long long>>();
            // Pairs up the flat list: (10, 20, 30, 40, 0, 5) gives i 10 to 20, then for k = 1
            // entries 2 and 3, so j 30 to 40, and last k 0 to 5.
            for (unsigned int k = 0; k < 3; ++k) ranges.push_back({flat[2 * k], flat[2 * k + 1]});
        } else {
            ranges = crop.cast<std::vector<std::vector<long long>>>();
        }
    } catch (const py::cast_error&) {
        refuse("crop: expected ((i0, i1), (j0, j1), (k0, k1)) whole voxel indices, got " + std::string(py::repr(crop)));
    } catch (const py::error_already_set&) {
        // py::len raises the Python error itself when crop has no length, such as a bare number,
        // which is a different exception from a failed cast. Both need catching to give the same
        // message.
        refuse("crop: expected ((i0, i1), (j0, j1), (k0, k1)) whole voxel indices, got " + std::string(py::repr(crop)));
    }
    if (ranges.size() != 3) refuse("crop: expected three ranges (i, j, k), got " + std::to_string(ranges.size()));
    static const char* const axes[] = {"i", "j", "k"};
    for (unsigned int k = 0; k < 3; ++k) {
        if (ranges[k].size() != 2) refuse(std::string("crop: the ") + axes[k] + " range needs a first and a last index");
        const long long first = ranges[k][0], last = ranges[k][1];
        // Only the lower end is tested against 0 and only the upper against the largest int.
        // Together with the order test that follows, this bounds both: 0 <= first <= last <=
        // 2147483647. The study's own size is not known here.
        if (first < 0 || last > 2147483647LL) {
            refuse(std::string("crop: the ") + axes[k] + " range " + std::to_string(first) + " to " + std::to_string(last) +
                   " reaches outside 0 to 2147483647");
        }
        // Equal ends are fine because both are inclusive: (7, 7) keeps one layer of voxels.
        if (first > last) {
            refuse(std::string("crop: the box is empty along ") + axes[k] + " (" + std::to_string(first) + " lies past " +
                   std::to_string(last) + ")");
        }
        // The narrowing to int loses nothing, thanks to the two tests above. If a later axis is
        // refused, the axes already written do not matter, since makeView's settings are dropped
        // with the exception.
        settings.cropFirst[k] = static_cast<int>(first);
        settings.cropLast[k] = static_cast<int>(last);
    }
    // Set last, once all three axes have been accepted.
    settings.cropped = true;
}

// Takes a preset's name or a (width, level) pair. makeView handles "auto" and None itself, so
// neither gets this far, though the message offers "auto" as a choice.
GxDisplayWindow windowOf(const py::handle& window)
{
    // Strings go first, since the pair branch would report a mistyped preset as a failed list of
    // numbers and not name the presets.
    if (py::isinstance<py::str>(window)) {
        const std::string name = window.cast<std::string>();
        const GxDisplayWindow::Preset* preset = GxDisplayWindow::findPreset(name);
        if (preset == nullptr) {
            std::string names;
            for (const auto& p : GxDisplayWindow::presets()) names += std::string(names.empty() ? "" : ", ") + p.name;
            refuse("window " + name + ": expected auto, one of the presets " + names + ", or (width, level)");
        }
        return GxDisplayWindow{preset->width, preset->level};
    }
    // The order is width, then level, the reverse of mida_window's centre, then width. (400, 40)
    // shows values around 40 over a span of 400.
    const std::vector<double> pair = numbers(window, "window", 2);
    if (!(pair[0] > 0.0)) refuse("window: the width must be greater than 0");
    return GxDisplayWindow{pair[0], pair[1]};
}

// Works in two stages: first it turns the Python arguments into C++ values with the GIL held,
// refusing as it goes, then it builds and configures the view without the GIL. A refused option
// thus costs no work on the volume. New options should follow the same split.
std::unique_ptr<View> makeView(const Study& study, const py::object& size, const std::string& axis,
                               const std::string& mode, const py::object& midaGamma,
                               const py::object& midaWindow, const py::object& lmipThreshold, const py::object& slab, double slabOffset,
                               const py::object& crop, const py::object& cropMm, const std::string& sampling,
                               double zoom, const py::object& pan, bool flip, const py::object& window)
{
    const std::vector<double> viewport = numbers(size, "size", 2);
    // The sides are read as doubles, so 512.0 passes and 512.5 is refused. The range keeps the
    // later casts to int exact.
    for (const double side : viewport) {
        if (side != std::floor(side) || side < 1 || side > 16384) {
            refuse("size: expected two whole numbers of pixels from 1 to 16384, got " + std::string(py::repr(size)));
        }
    }
    const SpinAxis spin = com::velorn::imaging::getSpinAxisFromName(axis);
    GxProjectionSettings settings;
    settings.mode = modeOf(mode);
    // None leaves the default of GxProjectionSettings in place. A value given with another mode is
    // refused, so that an option without effect does not pass unnoticed; even mida_gamma=0 with
    // "mip" raises.
    if (!midaGamma.is_none()) {
        if (settings.mode != GxProjectionMode::Mida) refuse("mida_gamma only applies with mode=\"mida\"");
        settings.midaGamma = finiteNumber(midaGamma, "mida_gamma");
        if (settings.midaGamma < -1.0 || settings.midaGamma > 1.0) {
            refuse("mida_gamma: " + std::string(py::repr(midaGamma)) +
                   " lies outside -1 (compositing) through 0 (MIDA) to 1 (MIP)");
        }
    }
    if (!midaWindow.is_none()) {
        if (settings.mode != GxProjectionMode::Mida) refuse("mida_window only applies with mode=\"mida\"");
        const std::vector<double> window = numbers(midaWindow, "mida_window", 2);
        if (!(window[1] > 0.0)) refuse("mida_window: the width must be greater than 0");
        // The pair is centre first, so the width tested above is the second number.
        settings.midaWindowCentre = window[0];
        settings.midaWindowWidth = window[1];
    }
    if (!lmipThreshold.is_none()) {
        if (settings.mode != GxProjectionMode::LocalMaximum) refuse("lmip_threshold only applies with mode=\"lmip\"");
        // Any finite threshold is taken, negative ones included, because physical values such as
        // CT numbers can lie below zero.
        settings.lmipThreshold = finiteNumber(lmipThreshold, "lmip_threshold");
    }
    settings.sampling = samplingOf(sampling);
    if (!slab.is_none()) {
        settings.slabThickness = finiteNumber(slab, "slab");
        if (!(settings.slabThickness > 0.0)) refuse("slab: the thickness must be greater than 0 mm");
        if (!std::isfinite(slabOffset)) refuse("slab_offset: expected a finite number of millimetres");
        // The offset is stored only along with a slab. Without one, a nonzero offset is refused
        // below, and so is NaN, which compares unequal to 0.0.
        settings.slabOffset = slabOffset;
    } else if (slabOffset != 0.0) {
        refuse("slab_offset moves a slab: give slab too");
    }
    // The two boxes are set by different routes, setCrop into settings and crop_mm on the finished
    // view, so giving both would leave it to call order which one counts.
    if (!crop.is_none() && !cropMm.is_none()) refuse("give either crop (voxel indices) or crop_mm (millimetres)");
    if (!crop.is_none()) setCrop(settings, crop);
    // Pan and zoom are tested only for being finite here; the numbers then go to SetPan and
    // SetMagnification as given.
    const std::vector<double> panOffset = numbers(pan, "pan", 2);
    if (!std::isfinite(zoom)) refuse("zoom: expected a finite magnification");
    // At most one of the two gets a value. window=(400, 40) fills fixed; "auto" leaves both empty;
    // None fills series if the study carries a finite window of its own, else leaves both empty.
    std::optional<GxDisplayWindow> fixed, series;
    // The isinstance test must come before the cast, which would throw for a (width, level) tuple.
    if (!window.is_none() && !(py::isinstance<py::str>(window) && window.cast<std::string>() == "auto")) {
        fixed = windowOf(window);
    } else if (window.is_none() && study.info.hasWindow() && std::isfinite(study.info.windowWidth) &&
               std::isfinite(study.info.windowCenter)) {
        // A DICOM series' own, where it suits the picture (the view's choice).
        series = GxDisplayWindow{study.info.windowWidth, study.info.windowCenter};
    }
    std::vector<double> boxMm;
    // Converted now, while Python objects may still be touched; an empty boxMm later means that no
    // box was asked for.
    if (!cropMm.is_none()) boxMm = numbers(cropMm, "crop_mm", 6);

    auto v = std::make_unique<View>();
    // Copies the Study, but the voxels are shared through its volume pointer, so the view keeps
    // the volume alive after the caller has dropped the Python study.
    v->study = study;
    v->width = static_cast<int>(viewport[0]);
    v->height = static_cast<int>(viewport[1]);
    {
        // Nothing in this block may touch a Python object: it uses only the values converted
        // above. If a call throws, the GIL is taken back as the stack unwinds, before pybind11
        // turns the exception into a Python one.
        const py::gil_scoped_release released;
        v->view = std::make_unique<GxStudyView>(study.volume, spin);
        v->view->SetViewport(v->width, v->height);
        v->view->SetMagnification(zoom);
        v->view->SetPan(panOffset[0], panOffset[1]);
        v->view->SetFlip(flip);
        v->view->SetProjectionSettings(settings);
        // Comes after SetProjectionSettings, whose settings carry no box from setCrop in this
        // case, so the box in millimetres is the last word on cropping.
        if (!boxMm.empty()) v->view->SetCropBoxInPatientCoordinates(boxMm.data());
        if (fixed) v->view->SetWindow(*fixed);
        // Called even when series is empty, unlike SetWindow, which is skipped without a fixed
        // window.
        v->view->SetSeriesWindow(series);
    }
    return v;
}

// Asks the view for its mode, so the binding keeps no second copy that could fall out of step.
bool isDepthMode(View& v)
{
    return withView(v, [](GxStudyView& view) { return view.GetProjectionSettings().mode; }) ==
           GxProjectionMode::DepthOfMaximum;
}

// The depths of the picture at angle over the viewport, NaN where the picture does not reach or
// its ray meets nothing that counts.
std::vector<float> depthValues(GxStudyView& view, double angle, int width, int height)
{
    const std::unique_ptr<GxRenderedImage> depth = view.RenderDepth(angle);
    // Starts as all NaN, so pixels the depth picture does not cover need no further handling. The
    // cast makes the product a size_t, not an int.
    std::vector<float> values(static_cast<std::size_t>(width) * height, std::numeric_limits<float>::quiet_NaN());
    const long long w = depth->getWidth(), h = depth->getHeight();
    const float* data = depth->getData();
    for (long long row = 0; row < h; ++row) {
        // The picture has its own origin on the screen and may stick out of the viewport or fill
        // only part of it. With screenY = -10, rows 0 to 9 are skipped and row 10 lands on
        // viewport row 0.
        const long long y = depth->screenY + row;
        if (y < 0 || y >= height) continue;
        for (long long column = 0; column < w; ++column) {
            const long long x = depth->screenX + column;
            // Source and target have different row lengths, w for the picture and width for the
            // viewport, so the two indices must not be mixed up.
            if (x >= 0 && x < width) values[static_cast<std::size_t>(y * width + x)] = data[row * w + column];
        }
    }
    return values;
}

// Picks one of four results from the view's mode and values: float maximum and depth, an RGB
// frame, float values or a grey frame. Mode is settled when the view is made, values at the call.
py::object render(View& v, double angle, bool values)
{
    if (!std::isfinite(angle)) refuse("angle: " + std::string(py::repr(py::float_(angle))) + " is not a finite number");
    // numpy's order is rows first, so height precedes width, the reverse of the size option.
    const std::vector<py::ssize_t> shape{v.height, v.width};
    // Looked up at the first call and kept for later ones.
    static const py::object frameType = py::module_::import("vlmip._results").attr("Frame");
    if (isDepthMode(v)) {
        if (values) {
            std::vector<float> maximum, depth;
            withView(v, [&](GxStudyView& view) {
                // Both pictures are made inside one withView call, at the same angle, so that they
                // match pixel for pixel.
                maximum = view.RenderValues(angle);
                depth = depthValues(view, angle, v.width, v.height);
                // The maximum's NaN beside the volume's silhouette holds for its depth too.
                for (std::size_t p = 0; p < depth.size(); ++p) {
                    // Relies on RenderValues giving one value per viewport pixel in the same row
                    // order as depthValues; p indexes both.
                    if (std::isnan(maximum[p])) depth[p] = std::numeric_limits<float>::quiet_NaN();
                }
                return 0;
            });
            // Stored only after rendering has succeeded, so a call that throws leaves the former
            // angle for _repr_png_.
            v.lastAngle = angle;
            return py::make_tuple(arrayOwning(std::move(maximum), shape), arrayOwning(std::move(depth), shape));
        }
        std::vector<std::uint8_t> pixels = withView(v, [&](GxStudyView& view) { return view.RenderDepthFrame(angle); });
        v.lastAngle = angle;
        // Three channels here, unlike shape. numpy's view method relabels the same memory as a
        // Frame, without copying pixels.
        return arrayOwning(std::move(pixels), {v.height, v.width, 3}).attr("view")(frameType);
    }
    if (values) {
        std::vector<float> pixels = withView(v, [&](GxStudyView& view) { return view.RenderValues(angle); });
        v.lastAngle = angle;
        return arrayOwning(std::move(pixels), shape);
    }
    std::vector<std::uint8_t> pixels = withView(v, [&](GxStudyView& view) { return view.RenderFrame(angle); });
    v.lastAngle = angle;
    return arrayOwning(std::move(pixels), shape).attr("view")(frameType);
}

// The numbers are checked before the view is used. Points outside the viewport are not refused
// here; whether something was hit is read from the result.
py::object pick(View& v, double angle, double x, double y)
{
    if (!std::isfinite(angle) || !std::isfinite(x) || !std::isfinite(y)) {
        refuse("pick: the angle and the screen point must be finite numbers");
    }
    const GxVoxelPick hit = withView(v, [&](GxStudyView& view) { return view.Pick(angle, x, y); });
    static const py::object pickType = py::module_::import("vlmip._results").attr("Pick");
    // A miss keeps the shape of a hit, four fields with a three-part index, so callers can unpack
    // it either way and test for -1 or None.
    if (!hit.hit) return pickType(py::make_tuple(-1, -1, -1), py::none(), py::none(), py::none());
    return pickType(py::make_tuple(hit.index.x(), hit.index.y(), hit.index.z()), hit.storedValue, hit.value,
                    py::make_tuple(hit.patientPosition.x(), hit.patientPosition.y(), hit.patientPosition.z()));
}

int projectAngles(View& v, const py::iterable& angles)
{
    std::vector<double> list;
    // The whole iterable is read and checked before the view is used, so [0, 90, nan] raises
    // without projecting 0 and 90. Iterating also runs Python code, which needs the GIL.
    for (const py::handle& a : angles) list.push_back(finiteNumber(a, "angles"));
    return withView(v, [&](GxStudyView& view) { return view.ProjectAngles(list); });
}

// The index is read as three doubles, so positions between voxels are accepted, and it is not
// compared with the study's size here.
py::tuple screenPoint(View& v, double angle, const py::object& index)
{
    const std::vector<double> i = numbers(index, "index", 3);
    if (!std::isfinite(angle)) refuse("angle: expected a finite number");
    const GxVector3D<double> point =
        withView(v, [&](GxStudyView& view) { return view.ScreenPointOf(angle, GxVector3D<double>(i[0], i[1], i[2])); });
    return py::make_tuple(point.x(), point.y());
}

// Draws the frame at the angle last rendered, so a notebook shows the picture the user saw last.
// It goes through render, and so comes out in colour in depth mode.
py::bytes pngOf(View& v)
{
    const py::object frame = render(v, v.lastAngle, false);
    // Viewing the Frame as a plain ndarray strips the subclass before the encoder gets it; the
    // pixels stay shared.
    return py::module_::import("vlmip._vlmip").attr("_encode_png")(frame.attr("view")(py::module_::import("numpy").attr("ndarray")));
}

} // namespace

// View is registered before Study.view is defined, so that the signature pybind11 generates for
// view can name the Python class. The study class must already be registered, as it is passed in
// to be extended.
void registerStudyView(py::module_& module, py::class_<Study>& study)
{
    py::class_<View>(module, "View", R"(A study as a viewer draws it: turning about a patient axis, fitted upright into a viewport.

Made by Study.view. Angles are degrees about the spin axis, any finite number (rounded half up to
a whole degree, one turn apart the same); screen points are viewport pixels, (0, 0) the centre of
the top left pixel, y running down. Projections are cached per folded angle for the view's life.
One view serves one thread at a time: calls from several threads take turns; make one view per
thread to render side by side.)")
        .def("render", &render, py::arg("angle"), py::kw_only(), py::arg("values") = false,
             R"(render(angle, *, values=False) -> numpy.ndarray

The frame at angle, as an (H, W) array: with values=False a Frame of uint8 grey levels, the
picture through the view's window, black where it does not reach (the frame vlmip cine draws
with --no-annotations, byte for byte); with values=True float32 physical values, NaN where no ray
meets the volume. The array owns the library's buffer; nothing is copied.

In mode="depth" the Frame is (H, W, 3) uint8 RGB: the MIP's grey through the window, its hue the
depth of the brightest voxel (red at the volume's front face, through yellow and green, to blue at
its back, over depth_extent(angle) millimetres), as vlmip cine --mode depth draws it; with
values=True a tuple (maximum, depth) of (H, W) float32 arrays: the MIP's physical values and the
depth of each pixel's maximum in millimetres from the front face, NaN where no ray meets a voxel
that counts.

Raises ValueError for an angle that is not finite.)")
        .def(
            "depth_extent",
            [](View& v, double angle) {
                // Checked here and not in the library call, so that Python gets a ValueError
                // naming the argument.
                if (!std::isfinite(angle)) refuse("angle: expected a finite number");
                return withView(v, [&](GxStudyView& view) { return view.DepthExtent(angle); });
            },
            py::arg("angle"),
            R"(depth_extent(angle) -> float

The volume's depth at angle in millimetres, from its front face to its back face: the span of
the depth colours and of render(angle, values=True)'s depths in mode="depth". Raises ValueError
for an angle that is not finite.)")
        .def("project_angles", &projectAngles, py::arg("angles"),
             R"(project_angles(angles) -> int

Makes the projections of all these angles together, in a few passes over the volume, so that
rendering them afterwards only fits cached ones. Returns how many projections it made. Raises
ValueError for an angle that is not finite.)")
        .def("pick", &pick, py::arg("angle"), py::arg("x"), py::arg("y"),
             R"(pick(angle, x, y) -> Pick

The voxel the frame at angle shows at screen point (x, y), as vlmip pick --json finds it: the
brightest along the ray for mip, the darkest for minip, the one on the slab's centre plane (or
the plane through the spin axis) for aip, the first local maximum above the threshold front to
back for lmip, the brightest (the nearest of equal values) for mida and depth. A Pick of its index (i, j, k), stored value, physical
value and patient position (LPS mm); index (-1, -1, -1) and None elsewhere when nothing is hit.
Raises ValueError for numbers that are not finite.)")
        .def("screen_point", &screenPoint, py::arg("angle"), py::arg("index"),
             R"(screen_point(angle, index) -> tuple[float, float]

The screen point (x, y) at which the frame at angle shows voxel index (i, j, k).)")
        .def_property_readonly(
            "window",
            [](View& v) {
                // Width, then level: the order windowOf reads, so the tuple can be passed on as
                // window= to give another view the same window.
                const GxDisplayWindow w = withView(v, [](GxStudyView& view) { return view.GetWindow(); });
                return py::make_tuple(w.width, w.level);
            },
            "The window (width, level) the frames are drawn through, in the study's units.")
        .def_property_readonly(
            "notes", [](View& v) { return withView(v, [](GxStudyView& view) { return view.GetNotes(); }); },
            "What a person should know about how the study is shown, one sentence each.")
        .def_property_readonly(
            "size", [](const View& v) { return py::make_tuple(v.width, v.height); },
            "The viewport (width, height) in pixels.")
        .def_property_readonly(
            "study", [](const View& v) { return v.study; }, "The study the view draws.")
        .def("_repr_png_", &pngOf)
        // The benchmark's reference: the same RenderFrame calls made in C++, without the GIL,
        // each frame's vector let go as render's result is; returns the seconds they took.
        .def("_render_frames_in_cpp",
             [](View& v, double angle, int repeats) {
                 // The clock starts inside withView's callback, so time spent getting to the view
                 // is not counted. With repeats at 0 the loop is skipped and the result is close
                 // to zero.
                 return withView(v, [&](GxStudyView& view) {
                     const auto start = std::chrono::steady_clock::now();
                     for (int i = 0; i < repeats; ++i) view.RenderFrame(angle);
                     return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                 });
             },
             py::arg("angle"), py::arg("repeats"))
        .def("__repr__", [](const View& v) {
            // Uses only fields filled in by makeView and does not go through withView.
            return "<vlmip.View " + std::to_string(v.width) + " x " + std::to_string(v.height) + " of " + v.study.source + ">";
        });

    // None as a default lets makeView tell an option left out from one given its usual value. The
    // default objects are made once, at registration, and shared by all calls, which suits tuples
    // because they cannot be changed. These defaults are repeated by hand in the docstring's first
    // line, so change both together.
    study.def("view", &makeView, py::kw_only(), py::arg("size") = py::make_tuple(512, 512),
              py::arg("axis") = "head-foot", py::arg("mode") = "mip", py::arg("mida_gamma") = py::none(),
              py::arg("mida_window") = py::none(), py::arg("lmip_threshold") = py::none(), py::arg("slab") = py::none(),
              py::arg("slab_offset") = 0.0, py::arg("crop") = py::none(), py::arg("crop_mm") = py::none(),
              py::arg("sampling") = "linear", py::arg("zoom") = 1.0, py::arg("pan") = py::make_tuple(0, 0),
              py::arg("flip") = false, py::arg("window") = py::none(),
              R"(view(*, size=(512, 512), axis="head-foot", mode="mip", mida_gamma=None, mida_window=None, lmip_threshold=None, slab=None, slab_offset=0.0, crop=None, crop_mm=None, sampling="linear", zoom=1.0, pan=(0, 0), flip=False, window=None) -> View

A view of the study, with the options of vlmip cine and vlmip pick.

size: the viewport (width, height) in pixels, 1 to 16384. axis: the patient axis the study turns
about, "head-foot", "anterior-posterior" or "left-right", whatever order the study stores its
slices in. mode: "mip" (the brightest voxel along each ray), "minip" (the darkest), "aip" (the
mean), or, read front to back from the viewer, "mida" (maximum intensity difference
accumulation), "lmip" (the first local maximum above a threshold) or "depth" (the MIP coloured by
the depth of its voxel; see View.render). mida_gamma: with "mida", from -1 (front-to-back
compositing) through 0 (MIDA, default) to 1 (the MIP). mida_window: with "mida", the (centre,
width) of the opacity ramp in the study's units (default its whole range). lmip_threshold: with "lmip", the physical
value above which a local maximum counts (default 0); rays that never exceed it show their
maximum. slab: a thickness in mm: only the voxels within a slab that thick along the viewing
direction count, centred on the plane through the spin axis moved slab_offset mm away from the
viewer. crop: a box of voxel indices ((i0, i1), (j0, j1), (k0, k1)), inclusive, outside which
voxels do not count (clipped to the study); crop_mm: the same as (xmin, xmax, ymin, ymax, zmin,
zmax) in patient LPS millimetres. sampling: "linear" or "nearest" (each voxel column into its
nearest picture column). zoom: the magnification, 0.25 to 4; 1 fits the whole turn. pan: whole
pixels right and down. flip: upside down (by default the top of the spin frame, the head for
head-foot, is at the top). window: None (a DICOM series' own window where it suits the
picture, else measured), "auto" (measured over projections of the turn in this mode, slab and
crop box), a CT preset ("angio", "bone", "soft", "lung", "full") or (width, level) in the
study's units.

Raises ValueError for an option out of range or a crop box that holds no voxel of the study.)");
}

} // namespace vlmip_python
