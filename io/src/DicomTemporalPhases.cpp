/*
 * Divides the images of a stack into volumes by the time they were taken. split groups the images
 * by place along the slice normal, then tries each basis in turn: tellsApart must accept it before
 * byValue or byRank may deal the images out, since both dereference the values without checking.
 * Images are passed around as indices into the caller's vector, so a result only makes sense with
 * that same vector in the same order.
 */
#include "DicomTemporalPhases.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace com::velorn::volumeio {

namespace {

using Basis = DicomTemporalPhases::Basis;

// The images' indices by their place along the slice normal of the first image, nearest first;
// images within a thousandth of a pixel of each other share a place, as the slice stack says.
std::vector<std::vector<std::size_t>> byPlace(const std::vector<DicomStackImage>& images)
{
    const DicomFrameGeometry& first = images.front().geometry;
    GxVector3D<double> normal = first.rowDirection.crossProduct(first.columnDirection);
    normal.normalize();
    double tolerance = 1e-3 * std::min(first.rowSpacing, first.columnSpacing);
    // Spacings that give no usable tolerance leave it at zero, so that only images at exactly
    // equal distances share a place.
    if (!std::isfinite(tolerance) || !(tolerance > 0.0)) tolerance = 0.0;
    std::vector<std::pair<double, std::size_t>> along;
    for (std::size_t i = 0; i < images.size(); ++i) along.emplace_back(images[i].geometry.position.dotProduct(normal), i);
    std::sort(along.begin(), along.end());
    std::vector<std::vector<std::size_t>> places;
    for (std::size_t i = 0; i < along.size(); ++i) {
        // Each image is compared with its neighbour, not with the first of the place, so a place
        // can grow wider than the tolerance: with 0.5 mm pixels (tolerance 0.0005), images at 10,
        // 10.0004 and 10.0008 are one place. The negated comparison makes a NaN distance open a
        // new place.
        if (i == 0 || !(along[i].first - along[i - 1].first <= tolerance)) places.emplace_back();
        places.back().push_back(along[i].second);
    }
    // Distances that differ by less than the tolerance may have shuffled the indices; this puts
    // them back in input order.
    for (std::vector<std::size_t>& place : places) std::sort(place.begin(), place.end());
    return places;
}

std::optional<double> valueOf(const DicomFrameGeometry& g, Basis basis)
{
    switch (basis) {
    case Basis::TemporalPositionIndex: return g.temporalPositionIndex;
    case Basis::TemporalPositionIdentifier: return g.temporalPositionIdentifier;
    case Basis::TriggerTime: return g.triggerTime;
    // The frame number is there for every image, so ranking by OrderInFile never meets an empty
    // optional.
    default: return static_cast<double>(g.frame);
    }
}

std::string labelOf(Basis basis, double value)
{
    char text[64];
    // Six significant digits drop trailing zeros: 120.0 reads "trigger time 120 ms".
    if (basis == Basis::TriggerTime) std::snprintf(text, sizeof text, "trigger time %.6g ms", value);
    else std::snprintf(text, sizeof text, "temporal position %.6g", value);
    return text;
}

// Whether every image has a value of basis and the images at each place have different ones.
bool tellsApart(const std::vector<DicomStackImage>& images, const std::vector<std::vector<std::size_t>>& places,
                Basis basis)
{
    for (const std::vector<std::size_t>& place : places) {
        std::vector<double> values;
        for (std::size_t i : place) {
            const std::optional<double> v = valueOf(images[i].geometry, basis);
            // A single image without the value rules the basis out for the whole stack.
            if (!v) return false;
            values.push_back(*v);
        }
        std::sort(values.begin(), values.end());
        // Only repeats within one place count; the same value at different places is what makes up
        // a volume.
        if (std::adjacent_find(values.begin(), values.end()) != values.end()) return false;
    }
    return true;
}

// Volume k: the images of the k-th value of basis among all of them.
DicomTemporalPhases byValue(const std::vector<DicomStackImage>& images, Basis basis, const std::vector<double>& values)
{
    DicomTemporalPhases phases;
    phases.basis = basis;
    phases.volumes.resize(values.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const double v = *valueOf(images[i].geometry, basis);
        // values must be sorted, free of duplicates and hold the value of every image, so the
        // search lands on an exact match: among 1, 2, 3 the value 2 gives volume 1.
        const auto at = std::lower_bound(values.begin(), values.end(), v);
        phases.volumes[static_cast<std::size_t>(at - values.begin())].push_back(i);
    }
    for (double v : values) phases.labels.push_back(labelOf(basis, v));
    return phases;
}

// Volume k: the k-th image at each place in the order of basis; every place holds as many.
DicomTemporalPhases byRank(const std::vector<DicomStackImage>& images, const std::vector<std::vector<std::size_t>>& places,
                           Basis basis)
{
    DicomTemporalPhases phases;
    phases.basis = basis;
    // The first place sets the number of volumes; a place with more images would index past the
    // end below, hence split calls this only for evenly filled places.
    phases.volumes.resize(places.front().size());
    // The place is copied because sorting it must not disturb the caller's grouping.
    for (std::vector<std::size_t> place : places) {
        std::sort(place.begin(), place.end(), [&](std::size_t a, std::size_t b) {
            return *valueOf(images[a].geometry, basis) < *valueOf(images[b].geometry, basis);
        });
        for (std::size_t k = 0; k < place.size(); ++k) phases.volumes[k].push_back(place[k]);
    }
    for (std::vector<std::size_t>& volume : phases.volumes) std::sort(volume.begin(), volume.end());
    if (basis != Basis::OrderInFile) {
        // A volume is labelled by its earliest image: when its phase began.
        for (const std::vector<std::size_t>& volume : phases.volumes) {
            double earliest = INFINITY;
            for (std::size_t i : volume) earliest = std::min(earliest, *valueOf(images[i].geometry, basis));
            phases.labels.push_back(labelOf(basis, earliest));
        }
    }
    return phases;
}

} // namespace

DicomTemporalPhases DicomTemporalPhases::split(const std::vector<DicomStackImage>& images)
{
    DicomTemporalPhases one;
    one.volumes.emplace_back();
    for (std::size_t i = 0; i < images.size(); ++i) one.volumes.front().push_back(i);
    if (images.size() < 2) {
        one.positions = images.size();
        return one;
    }
    const std::vector<std::vector<std::size_t>> places = byPlace(images);
    one.positions = places.size();
    std::size_t repeats = 0;
    bool evenly = true;
    // The fullest place sets how many volumes a basis has to yield.
    for (const std::vector<std::size_t>& place : places) repeats = std::max(repeats, place.size());
    for (const std::vector<std::size_t>& place : places) evenly = evenly && place.size() == repeats;
    if (repeats < 2) return one;

    for (const Basis basis : {Basis::TemporalPositionIndex, Basis::TemporalPositionIdentifier, Basis::TriggerTime}) {
        if (!tellsApart(images, places, basis)) continue;
        std::vector<double> values;
        for (const DicomStackImage& image : images) values.push_back(*valueOf(image.geometry, basis));
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        DicomTemporalPhases phases;
        // The fullest place already holds as many different values as repeats, so equality means
        // that no other place adds a new one. Trigger times 0 and 400 at one place and 12 and 415
        // at the next make four values for two repeats, so they are ranked: volume 0 gets 0 and
        // 12, volume 1 gets 400 and 415.
        if (values.size() == repeats) phases = byValue(images, basis, values);
        else if (basis == Basis::TriggerTime && evenly) phases = byRank(images, places, basis);
        else continue;
        // byValue and byRank leave positions at zero, so it is filled in here.
        phases.positions = places.size();
        return phases;
    }
    // Frame numbers order the images only within a single file, so all of them must come from the
    // same multi-frame one.
    const bool oneFile = std::all_of(images.begin(), images.end(), [&](const DicomStackImage& image) {
        return image.file == images.front().file && image.file->isMultiFrame();
    });
    if (oneFile && evenly) {
        DicomTemporalPhases phases = byRank(images, places, Basis::OrderInFile);
        phases.positions = places.size();
        return phases;
    }
    return one;
}

std::string DicomTemporalPhases::basisName() const
{
    switch (basis) {
    case Basis::TemporalPositionIndex: return "Temporal Position Index";
    case Basis::TemporalPositionIdentifier: return "Temporal Position Identifier";
    case Basis::TriggerTime: return "Trigger Time";
    default: return "";
    }
}

} // namespace com::velorn::volumeio
