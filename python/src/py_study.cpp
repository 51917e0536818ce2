/*
 * Binds the volume type to Python and converts between numpy arrays and 16-bit volumes. A Study is
 * made from an array, a file or the phantom; fromArray either points a volume at the caller's
 * memory (shared) or converts the values into a volume of its own (converted). Accessors then hand
 * out voxels, physical values and a dict of facts, sharing the volume through its shared_ptr so
 * that arrays can outlive the Study object. Python objects are touched with the GIL held, while
 * long loops, conversion and file access release it.
 */
#include "py_study.h"
#include "py_arrays.h"

#include <OptionValues.h>

#include <vlVolumeIO/CtAngiographyPhantom.h>
#include <vlVolumeIO/NiftiWriter.h>
#include <vlVolumeIO/StoredValueConverter.h>
#include <vlVolumeIO/VolumeReader.h>
#include <vlVolumeIO/VolumeSummary.h>

#include <vlImage/FlatVoxels.h>
#include <vlImage/PatientPlacement.h>

#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlmip_python {

namespace py = pybind11;

namespace {

using Volume16 = com::velorn::imaging::GxMedicalVolumeEx<unsigned short>;
using com::velorn::volumeio::StoredValueConverter;

// Raises ValueError in Python. Being noreturn, it can end a catch block or a switch case without a
// return or break after it.
[[noreturn]] void refuse(const std::string& why)
{
    throw py::value_error(why);
}

// Formats as Python's str does, so 0.5 reads "0.5" where std::to_string would give "0.500000". It
// creates Python objects and therefore needs the GIL.
std::string numberText(double value)
{
    return py::str(py::float_(value));
}

// Three finite numbers from a sequence.
GxVector3D<double> tripleOf(const py::handle& values, const char* name)
{
    std::vector<double> numbers;
    try {
        // The cast takes a sequence of numbers of any length; the count is checked separately so
        // that the message can say how many were given.
        numbers = values.cast<std::vector<double>>();
    } catch (const py::cast_error&) {
        refuse(std::string(name) + ": expected three numbers, got " + std::string(py::repr(values)));
    }
    if (numbers.size() != 3) refuse(std::string(name) + ": expected three numbers, got " + std::to_string(numbers.size()));
    for (const double v : numbers) {
        if (!std::isfinite(v)) refuse(std::string(name) + ": " + numberText(v) + " is not a finite number");
    }
    return GxVector3D<double>(numbers[0], numbers[1], numbers[2]);
}

// Accepts nested lists as well as arrays, whatever their number type or memory order, by asking
// numpy for doubles in C order. Only the shape is checked here.
GxMatrix<double> matrixOf(const py::handle& values)
{
    const auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(values);
    if (!array) {
        PyErr_Clear();
        refuse("matrix: expected a 4 x 4 array of numbers, got " + std::string(py::repr(values)));
    }
    if (array.ndim() != 2 || array.shape(0) != 4 || array.shape(1) != 4) {
        refuse("matrix: expected a 4 x 4 array, got shape " + std::string(py::str(py::tuple(array.attr("shape")))));
    }
    GxMatrix<double> m(4, 4);
    // Row and column keep their places: array[0][3] becomes m(0, 3), so the columns are the i, j
    // and k axes followed by the position of voxel (0, 0, 0).
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c) m(r, c) = array.at(r, c);
    return m;
}

// The index-to-patient matrix of from_array: the matrix as given (its column lengths the
// spacing, which must then agree with a spacing given beside it), else the spacing on the LPS axes.
GxMatrix<double> indexToPatientOf(const py::object& spacing, const py::object& matrix)
{
    // Stays empty when no spacing was given, which is how the code below tells a missing spacing
    // from one of (1, 1, 1): only a given one is compared with the matrix.
    std::optional<GxVector3D<double>> s;
    if (!spacing.is_none()) {
        s = tripleOf(spacing, "spacing");
        for (unsigned int k = 0; k < 3; ++k) {
            if (!((*s)[k] > 0.0)) refuse("spacing: every voxel size must be greater than 0, got " + numberText((*s)[k]));
        }
    }
    if (matrix.is_none()) {
        // A pure scaling puts voxel (0, 0, 0) at the patient origin. With spacing (0.5, 0.5, 2),
        // voxel (2, 0, 1) lies at (1, 0, 2) mm.
        const GxVector3D<double> d = s.value_or(GxVector3D<double>(1, 1, 1));
        return GxMatrix<double>::scaling(d.x(), d.y(), d.z());
    }
    const GxMatrix<double> m = matrixOf(matrix);
    if (s) {
        static const char* const names[] = {"i", "j", "k"};
        for (unsigned int k = 0; k < 3; ++k) {
            // The length of column k is the distance in millimetres between neighbours along that
            // axis, whichever way it points: a column (0, 2, 0) and a column (0, 0, -2) are both 2
            // mm long. Spacing therefore checks the size of a step and says nothing of its
            // direction.
            const double length = std::sqrt(m(0, k) * m(0, k) + m(1, k) * m(1, k) + m(2, k) * m(2, k));
            // The tolerance is relative, to forgive rounding in a matrix computed elsewhere: for a
            // spacing of 0.5 mm it is 0.0000005 mm, so 0.5000004 passes and 0.500001 does not. The
            // negated test also refuses a NaN length.
            if (!(std::fabs(length - (*s)[k]) <= 1e-6 * (*s)[k])) {
                refuse(std::string("spacing and matrix disagree: the matrix's ") + names[k] + " column is " +
                       numberText(length) + " mm long, the spacing says " + numberText((*s)[k]) +
                       " (leave spacing out to take it from the matrix)");
            }
        }
    }
    // The matrix is returned untouched even when a spacing was given, so small differences within
    // the tolerance are settled in its favour.
    return m;
}

// Holds a Python object from C++ for as long as a volume points into its memory; the last
// reference may go on any thread, so the release takes the GIL.
std::shared_ptr<void> keptAlive(const py::object& object)
{
    PyObject* held = object.ptr();
    // Takes the one reference that the shared_ptr owns and its deleter gives back, however many
    // copies of the shared_ptr exist. The caller must hold the GIL here.
    Py_INCREF(held);
    return std::shared_ptr<void>(held, [](void* p) {
        if (!Py_IsInitialized()) return; // the interpreter is gone, and its objects with it
        // Acquiring nests, so this also works when the releasing thread already holds the GIL.
        const py::gil_scoped_acquire gil;
        Py_DECREF(static_cast<PyObject*>(p));
    });
}

// What from_array knows beside the voxels, checked or parsed once and then passed to either way of
// building the volume. The single slope and intercept pair applies to all slices.
struct Geometry {
    GxMatrix<double> indexToPatient;
    std::string modality;
    double slope;
    double intercept;
};

// Sets position and modality, the steps shared and converted have in common. Both call it after
// the volume has received its dimensions and voxels. It must not touch Python objects, because
// converted calls it with the GIL released.
void place(Volume16& volume, const Geometry& geometry)
{
    com::velorn::imaging::placeInPatientSpace(volume, geometry.indexToPatient);
    volume.setModality(com::velorn::imaging::Modality(geometry.modality));
}

// The readers' stored-value rule (StoredValueConverter) over a C-contiguous copy or view of the
// array as T, the rescale pair folded in.
template <class T>
Study converted(const py::array& voxels, const Geometry& geometry)
{
    const auto typed = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(voxels);
    if (!typed) throw py::error_already_set();
    const auto nz = static_cast<unsigned int>(typed.shape(0)), ny = static_cast<unsigned int>(typed.shape(1)),
               nx = static_cast<unsigned int>(typed.shape(2));
    // One factor is widened before multiplying, so the product is formed in size_t instead of
    // wrapping at 32 bits: 70000 x 70000 voxels is 4900000000.
    const std::size_t perSlice = std::size_t(nx) * ny;
    std::vector<const T*> slices(nz);
    // The pointers lead into typed, which must stay alive until convert has finished. For an array
    // of shape (2, 3, 4), nx is 4, ny is 3 and perSlice is 12, so slice 1 starts at element 12.
    for (unsigned int z = 0; z < nz; ++z) slices[z] = typed.data() + z * perSlice;

    auto volume = std::make_shared<Volume16>();
    StoredValueConverter::Result result;
    {
        // From here to the end of the block only C++ objects and raw memory are used. The GIL is
        // taken back by the destructor, also when an exception leaves the block, so the code that
        // turns it into a Python error runs with the GIL held.
        const py::gil_scoped_release released;
        volume->setDimension(nx, ny, nz);
        result = StoredValueConverter::convert(
            slices, perSlice, StoredValueConverter::RescaleTable(nz, {geometry.slope, geometry.intercept}), *volume);
        // Placement follows the conversion so that the volume is complete before a Study refers to
        // it.
        place(*volume, geometry);
    }
    Study study;
    study.volume = volume;
    study.info.valuesExact = result.exact;
    study.info.nonFiniteVoxels = result.nonFiniteVoxels;
    if (result.nonFiniteVoxels > 0) {
        study.info.notes.push_back(std::to_string(result.nonFiniteVoxels) +
                                   " voxels are not finite (NaN or infinite); they take the volume's lowest value");
    }
    // The step size depends on the slice: one whose values run from 0 to 131070 is stored in steps
    // of 2, while one from 0 to 1 is stored far more finely. The note warns readers of the info
    // dict that values may differ slightly from the input.
    if (!result.exact) {
        study.info.notes.push_back("the values were mapped onto 16 bits slice by slice, to 1/65535 of each slice's range");
    }
    return study;
}

// The stored values themselves, in the array's memory.
Study shared(const py::array& voxels, const Geometry& geometry)
{
    // A zero slope would make each stored value read as the intercept, and a slope or intercept
    // that is not finite would give no usable physical values. The check comes before the volume
    // is pointed at the caller's memory.
    if (!std::isfinite(geometry.slope) || geometry.slope == 0.0 || !std::isfinite(geometry.intercept)) {
        refuse("slope " + numberText(geometry.slope) + ", intercept " + numberText(geometry.intercept) +
               ": the slope must be a finite number other than 0 and the intercept finite");
    }
    auto volume = std::make_shared<Volume16>();
    const auto nz = static_cast<unsigned int>(voxels.shape(0)), ny = static_cast<unsigned int>(voxels.shape(1)),
               nx = static_cast<unsigned int>(voxels.shape(2));
    // The library never writes to a study's voxels, so read-only arrays are safe to hold.
    auto* start = static_cast<unsigned short*>(const_cast<void*>(voxels.data()));
    // The volume uses the array's buffer directly, and the handle from keptAlive travels with it,
    // so the buffer lasts as long as the volume needs it even after the caller drops the array.
    volume->setExternalVoxels(nx, ny, nz, start, keptAlive(voxels));
    // The rescale pair stays beside the voxels instead of being applied to them, which is what
    // allows the stored values to remain the caller's bits.
    volume->setUniformRescale(geometry.slope, geometry.intercept);
    place(*volume, geometry);
    Study study;
    study.volume = volume;
    // Reported as shares_memory in the info dict, so that a caller can tell that later writes to
    // the array would show in the study.
    study.sharesCallerMemory = true;
    return study;
}

// Scans the buffer as one flat run of int16, so the array must already be known to be native,
// aligned and C-contiguous; fromArray tests inPlace first and the && keeps this from running
// otherwise.
bool hasNegativeValue(const py::array& voxels)
{
    const auto* values = static_cast<const std::int16_t*>(voxels.data());
    const auto count = static_cast<std::size_t>(voxels.size());
    const py::gil_scoped_release released;
    // Starting from 0 makes the result negative exactly when some value is: for 5, 0, 7 it stays
    // 0, for 5, -3, 7 it ends at -3.
    std::int16_t lowest = 0;
    for (std::size_t i = 0; i < count; ++i) lowest = values[i] < lowest ? values[i] : lowest;
    return lowest < 0;
}

// Checks shape and geometry, then chooses by dtype and memory layout between sharing the caller's
// buffer and converting it. Both ways return a fresh Study, whose description is filled in at the
// end.
Study fromArray(const py::object& given, const py::object& spacing, const py::object& matrix, double slope,
                double intercept, const std::string& modality)
{
    const py::array voxels = py::array::ensure(given);
    if (!voxels) throw py::error_already_set();
    if (voxels.ndim() != 3) {
        refuse("voxels: expected a 3-D array indexed (k, j, i), got " + std::to_string(voxels.ndim()) + " dimension" +
               (voxels.ndim() == 1 ? "" : "s"));
    }
    for (unsigned int a = 0; a < 3; ++a) {
        if (voxels.shape(a) == 0) refuse("voxels: every dimension must hold at least one voxel, got shape " +
                                         std::string(py::str(py::tuple(voxels.attr("shape")))));
    }
    // Spacing, matrix and modality are validated before any voxel is read or copied, so a wrong
    // argument fails quickly even for a large array.
    const Geometry geometry{indexToPatientOf(spacing, matrix), vlmip::parseModalityCode("modality", modality), slope,
                            intercept};

    const py::dtype type = voxels.dtype();
    // Recorded from the array as given, before any conversion, so the info dict names the caller's
    // type and not the one used internally.
    const std::string typeName = py::str(static_cast<const py::handle&>(type));
    const char kind = type.kind();
    const auto size = type.itemsize();
    const bool native = type.attr("isnative").cast<bool>();
    // These are the conditions for reading the buffer as uint16 without a copy: native byte order,
    // rows packed in C order, alignment and two bytes per voxel. A transposed view or a
    // byte-swapped array fails them and is converted instead. Float16 also has two bytes, so the
    // branches below test the kind as well.
    const bool inPlace = native && (voxels.flags() & py::array::c_style) != 0 &&
                         (voxels.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0 && size == 2;
    Study study;
    if (kind == 'u' && size == 2 && inPlace) {
        study = shared(voxels, geometry);
    } else if (kind == 'i' && size == 2 && inPlace && !hasNegativeValue(voxels)) {
        study = shared(voxels, geometry); // non-negative int16 values have the bits of their uint16 codes
    } else if (kind == 'b') {
        // Booleans become 0 and 1 in a byte each, then follow the same path as small integers.
        study = converted<std::uint8_t>(voxels, geometry);
    } else if (kind == 'u') {
        // Each width is read as its own type, so making the typed array changes at most layout and
        // byte order, never a value. Two-byte arrays get here when they could not be shared.
        switch (size) {
        case 1: study = converted<std::uint8_t>(voxels, geometry); break;
        case 2: study = converted<std::uint16_t>(voxels, geometry); break;
        case 4: study = converted<std::uint32_t>(voxels, geometry); break;
        case 8: study = converted<std::uint64_t>(voxels, geometry); break;
        default: refuse("voxels: unsupported dtype " + typeName);
        }
    } else if (kind == 'i') {
        // A two-byte signed array comes here when its layout rules out sharing or when it holds a
        // negative value, whose bits would read as a large uint16: -1 would become 65535.
        switch (size) {
        case 1: study = converted<std::int8_t>(voxels, geometry); break;
        case 2: study = converted<std::int16_t>(voxels, geometry); break;
        case 4: study = converted<std::int32_t>(voxels, geometry); break;
        case 8: study = converted<std::int64_t>(voxels, geometry); break;
        default: refuse("voxels: unsupported dtype " + typeName);
        }
    } else if (kind == 'f' && size <= 4) {
        // Covers half and single precision; float represents each float16 value exactly, so
        // widening loses nothing.
        study = converted<float>(voxels, geometry);
    } else if (kind == 'f' && size == 8) {
        study = converted<double>(voxels, geometry);
    } else {
        // Reached by complex numbers, strings, dates and object arrays, among others.
        refuse("voxels: dtype " + typeName +
               " is not a real number type; integers, floats and booleans are taken");
    }
    // Set once here because shared and converted leave the description to their caller.
    study.info.format = "array";
    study.info.sourceDatatype = typeName;
    study.source = "array";
    return study;
}

// Takes over the loaded volume and its description by moving them, so the voxels are not copied
// and loaded must not be used afterwards.
Study fromLoaded(com::velorn::volumeio::LoadedVolume&& loaded, std::string source)
{
    Study study;
    study.volume = std::move(loaded.volume);
    study.info = std::move(loaded.info);
    study.source = std::move(source);
    return study;
}

// Reads a path with the reader's options and records the path as the study's source. A failure
// inside the reader reaches Python through the translator set up by registerErrors.
Study openPath(const std::string& path, const std::string& series, const std::optional<std::uint64_t>& volume,
               const std::string& modality)
{
    com::velorn::volumeio::VolumeReadOptions options;
    // An empty modality is passed on as it is; any other text must parse as a code, and that
    // happens before the file is opened.
    options.modality = modality.empty() ? std::string() : vlmip::parseModalityCode("modality", modality);
    options.series = series;
    options.volume = volume;
    com::velorn::volumeio::LoadedVolume loaded;
    {
        // File reading can take long and uses no Python objects: path and options are C++ copies
        // by now, so other Python threads keep running.
        const py::gil_scoped_release released;
        loaded = com::velorn::volumeio::VolumeReader::read(path, options);
    }
    return fromLoaded(std::move(loaded), path);
}

// The generator returns a volume alone, so the format and datatype that a reader would supply are
// written in by hand.
Study phantom(unsigned int nx, unsigned int ny, unsigned int nz)
{
    com::velorn::volumeio::LoadedVolume loaded;
    {
        const py::gil_scoped_release released;
        loaded.volume = com::velorn::volumeio::CtAngiographyPhantom::generate(nx, ny, nz);
    }
    loaded.info.format = "the built-in phantom";
    loaded.info.sourceDatatype = "uint16";
    return fromLoaded(std::move(loaded), "the built-in phantom");
}

// Slowest axis first, to match numpy's C order with x varying fastest: a volume of 256 x 256 x 192
// voxels has the shape (192, 256, 256).
std::vector<py::ssize_t> shapeOf(const Volume16& v)
{
    return {v.getDimensionZ(), v.getDimensionY(), v.getDimensionX()};
}

py::array_t<unsigned short> voxelsOf(const Study& study)
{
    const Volume16& v = *study.volume;
    // The array's base object holds its own shared_ptr to the volume, so the view stays valid
    // after the Study itself is gone.
    if (v.hasContiguousLayout()) return readOnlyArray(v.getContiguousData(), shapeOf(v), study.volume);
    std::vector<unsigned short> copy;
    copy.reserve(v.getNumberOfVoxels());
    // Without one contiguous block the voxels are gathered one by one, with x innermost, because
    // the array's shape expects neighbours along i next to each other.
    for (unsigned int z = 0; z < v.getDimensionZ(); ++z)
        for (unsigned int y = 0; y < v.getDimensionY(); ++y)
            for (unsigned int x = 0; x < v.getDimensionX(); ++x) copy.push_back(v.getVoxel(x, y, z));
    return arrayOwning(std::move(copy), shapeOf(v));
}

// Stored values through each slice's rescale pair, in double, rounded to float: the values
// NiftiWriter writes as float32.
py::array_t<float> valuesOf(const Study& study)
{
    const Volume16& v = *study.volume;
    const auto& rescale = v.getRescaleSlopeAndIntercept();
    // The loop below reads rescale[z] for each slice, so a table shorter than the slice count
    // would be read past its end.
    if (rescale.size() < v.getDimensionZ()) {
        throw py::value_error("the volume has " + std::to_string(rescale.size()) + " rescale pairs for " +
                              std::to_string(v.getDimensionZ()) + " slices");
    }
    std::vector<float> values(static_cast<std::size_t>(v.getNumberOfVoxels()));
    {
        const py::gil_scoped_release released;
        std::size_t i = 0;
        for (unsigned int z = 0; z < v.getDimensionZ(); ++z) {
            // Fetched once per slice, because slices may carry different pairs: the same stored
            // value can mean different physical values in two slices.
            const double slope = rescale[z].first, intercept = rescale[z].second;
            for (unsigned int y = 0; y < v.getDimensionY(); ++y)
                for (unsigned int x = 0; x < v.getDimensionX(); ++x) {
                    // The arithmetic is done in double and rounded once, by the cast. With slope 1
                    // and intercept -1024, a stored 1000 becomes -24. The running index i follows
                    // the z, y, x order of the loops, which is the order shapeOf describes.
                    values[i++] = static_cast<float>(v.getVoxel(x, y, z) * slope + intercept);
                }
        }
    }
    return arrayOwning(std::move(values), shapeOf(v));
}

py::tuple tupleOf(const GxVector3D<double>& v)
{
    return py::make_tuple(v.x(), v.y(), v.z());
}

// Builds a new dict at each access, so changing it does not affect the study. The summary is
// computed afresh each time as well, so code that needs several entries does better to keep the
// dict than to ask for info repeatedly.
py::dict infoOf(const Study& study)
{
    const Volume16& v = *study.volume;
    const auto& info = study.info;
    com::velorn::volumeio::VolumeSummary summary;
    {
        const py::gil_scoped_release released;
        summary = com::velorn::volumeio::VolumeSummary::of(v);
    }
    const GxMatrix<double>& m = v.getIndexToPatientMatrix();
    py::array_t<double> matrix({4, 4});
    // Copied element by element with rows and columns unchanged, so this matrix can be given back
    // to from_array as its matrix argument.
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c) matrix.mutable_at(r, c) = m(r, c);
    py::list rescale;
    for (const auto& pair : v.getRescaleSlopeAndIntercept()) rescale.append(py::make_tuple(pair.first, pair.second));

    py::dict d;
    d["dimensions"] = py::make_tuple(v.getDimensionX(), v.getDimensionY(), v.getDimensionZ());
    d["spacing"] = tupleOf(v.getSpacing());
    d["matrix"] = matrix;
    d["orientation"] = com::velorn::volumeio::VolumeSummary::orientationLetters(m);
    d["rescale"] = rescale;
    d["stored_range"] = py::make_tuple(summary.storedMinimum, summary.storedMaximum);
    d["value_range"] = py::make_tuple(summary.physicalMinimum, summary.physicalMaximum);
    d["modality"] = v.getModality().getCode();
    d["source"] = study.source;
    d["format"] = info.format;
    d["datatype"] = info.sourceDatatype;
    d["values_exact"] = info.valuesExact;
    d["non_finite_voxels"] = info.nonFiniteVoxels;
    d["volumes_in_file"] = info.volumesInFile;
    d["volume_read"] = info.volumeRead;
    d["volume_labels"] = info.volumeLabels;
    // Both arms are wrapped in py::object because the conditional operator needs one common type
    // for a tuple and None. The tuple is width first, then centre.
    d["window"] = info.hasWindow() ? py::object(py::make_tuple(info.windowWidth, info.windowCenter)) : py::none();
    // An empty identifier is shown as None, so Python code can test for a series without comparing
    // strings.
    d["series"] = info.seriesInstanceUid.empty() ? py::object(py::none()) : py::object(py::str(info.seriesInstanceUid));
    d["series_description"] = info.seriesDescription;
    d["notes"] = info.notes;
    d["shares_memory"] = study.sharesCallerMemory;
    return d;
}

// An array of shape (2, 3, 4) with default arguments reads "<vlmip.Study 4 x 3 x 2 voxels of 1.0 x
// 1.0 x 1.0 mm, OT, from array>": sizes are listed in i, j, k order, the reverse of the array's
// shape.
std::string reprOf(const Study& study)
{
    const Volume16& v = *study.volume;
    const auto& s = v.getSpacing();
    return "<vlmip.Study " + std::to_string(v.getDimensionX()) + " x " + std::to_string(v.getDimensionY()) + " x " +
           std::to_string(v.getDimensionZ()) + " voxels of " + numberText(s.x()) + " x " + numberText(s.y()) + " x " +
           numberText(s.z()) + " mm, " + v.getModality().getCode() + ", from " + study.source + ">";
}

} // namespace

// Defines the Study class with its constructors and accessors, then the module-level functions
// that return one. The class object is returned so that the module setup can pass it on to
// registerStudyView.
py::class_<Study> registerStudy(py::module_& module)
{
    py::class_<Study> study(module, "Study", R"(A volume of 16-bit stored values with its rescale pairs and its place in patient space.

Made by vlmip.open (a file or folder), Study.from_array, Study.from_nibabel, vlmip.phantom and
vlmip.resample; never changed once made, so that views on several threads can share it. Voxel
(i, j, k) is study.voxels[k, j, i]; positions are patient coordinates (DICOM LPS, millimetres).)");
    study
        .def_static("from_array", &fromArray, py::arg("voxels"), py::kw_only(), py::arg("spacing") = py::none(),
                    py::arg("matrix") = py::none(), py::arg("slope") = 1.0, py::arg("intercept") = 0.0,
                    py::arg("modality") = "OT",
                    R"(Study.from_array(voxels, *, spacing=None, matrix=None, slope=1.0, intercept=0.0, modality="OT") -> Study

A study of a 3-D array indexed (k, j, i): slices, rows, columns.

A C-contiguous uint16 array, or an int16 array without negative values, is kept as it is, without
copying: the study holds a reference to it (np.shares_memory(study.voxels, voxels) is True), and
the array must not change while the study or a view of it is in use. Every other integer, float or
boolean array, and any other layout, is converted as the file readers convert voxels: whole
numbers keep their exact values, floats are spread over 16 bits slice by slice, non-finite values
take the lowest value.

spacing: three voxel sizes (i, j, k) in millimetres, default (1, 1, 1) on the LPS axes.
matrix: the 4 x 4 index-to-patient matrix (LPS, spacing included) instead; a spacing given beside
it must agree with its column lengths.
slope, intercept: the rescale pair, physical value = stored value * slope + intercept.
modality: a DICOM modality code such as "CT" or "MR".

Raises ValueError for an array that is not 3-D, an empty dimension, a dtype that is not a real
number type, a spacing that is not finite and positive, a matrix that places no grid, a slope or
intercept that is not finite (or a zero slope) or a volume beyond 2^32 voxels.)")
        .def_property_readonly("voxels", &voxelsOf,
                               R"(The stored values, a read-only uint16 array indexed (k, j, i), C-ordered.

A view of the study's own memory (or of the caller's array for Study.from_array), not a copy; it
keeps the study's voxels alive. Physical values are stored * slope + intercept of each slice's
rescale pair (study.info["rescale"]; study.values() computes them).)")
        .def("values", &valuesOf, R"(values() -> numpy.ndarray

The physical values, stored value times slope plus intercept of each slice's rescale pair, as a new
float32 array indexed (k, j, i): the values vlmip resample writes into its NIfTI output.)")
        .def_property_readonly("info", &infoOf, R"(What is known of the study, as a new dict.

dimensions (i, j, k voxel counts), spacing (mm), matrix (4 x 4 index-to-patient, LPS), orientation
(the patient letters the i, j, k axes point to, e.g. "LPS"), rescale (one (slope, intercept) per
slice), stored_range, value_range, modality, source (the path or what made it), format, datatype
(the file's voxel type), values_exact, non_finite_voxels, volumes_in_file, volume_read,
volume_labels, window (a DICOM series' (width, level) or None), series, series_description, notes
(what the reader noticed), shares_memory (whether the voxels are the caller's array).)")
        .def(
            "save",
            [](const Study& s, const std::string& path) {
                // The path is already a C++ string and the call's own argument keeps the study
                // alive, so writing and compressing can go on without the GIL.
                const py::gil_scoped_release released;
                com::velorn::volumeio::NiftiWriter::write(*s.volume, path);
            },
            py::arg("path"), R"(save(path) -> None

Writes the study as a NIfTI-1 file (.nii or .nii.gz) that keeps its physical values and geometry,
as vlmip resample writes its output. Raises ValueError for another file name or a volume NIfTI-1
cannot hold, OSError when writing fails.)")
        .def("_set_source", [](Study& s, const std::string& source) { s.source = source; })
        .def("__repr__", &reprOf);

    // The arguments have no defaults here, so a caller has to give all four; None for volume
    // arrives as an empty optional through the converters of pybind11/stl.h.
    module.def("_open", &openPath, py::arg("path"), py::arg("series"), py::arg("volume"), py::arg("modality"));
    // Keyword-only, so that three plain integers cannot be mistaken for a (k, j, i) shape; the
    // defaults are the generator's own constants.
    module.def("phantom", &phantom, py::kw_only(),
               py::arg("nx") = com::velorn::volumeio::CtAngiographyPhantom::kDefaultWidth,
               py::arg("ny") = com::velorn::volumeio::CtAngiographyPhantom::kDefaultHeight,
               py::arg("nz") = com::velorn::volumeio::CtAngiographyPhantom::kDefaultSlices,
               R"(phantom(*, nx=256, ny=256, nz=192) -> Study

The built-in CT angiography phantom (the volume vlmip's commands draw without an input): an
abdomen and pelvis with contrast-filled arteries, in Hounsfield units, on an nx x ny x nz grid over
320 x 320 x 384 mm. Raises ValueError for a side of 0 or more than 2048.)");
    return study;
}

} // namespace vlmip_python
