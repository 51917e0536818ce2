#include <FrontToBackKernel.h>

#include <algorithm>
#include <limits>

namespace com::velorn::imaging::kernels {

namespace {

// One sample of each lane into one ray, written lane by lane without branches so that the
// compiler keeps the eight lanes in vectors.
template <RayMode Mode>
inline void foldSamples(RayLanes& r, const float* v, float depth, const RayParameters& p)
{
    for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
        if (Mode == RayMode::mida) {
            const float f = std::min(std::max(v[s] * p.greyScale[s] + p.greyOffset[s], 0.0f), 1.0f);
            const float alpha = std::min(std::max(v[s] * p.opacityScale[s] + p.opacityOffset[s], 0.0f), 1.0f);
            const float largest = r.first[s], grey = r.second[s], opacity = r.third[s];
            const float delta = f > largest ? f - largest : 0.0f;
            const float beta = 1.0f - delta * p.differenceWeight;
            const float remaining = 1.0f - beta * opacity;
            const float nextGrey = beta * grey + remaining * alpha * f;
            const float nextOpacity = beta * opacity + remaining * alpha;
            // A ray stops where its opacity reaches 1; its largest value still follows the samples.
            const bool open = opacity < 1.0f;
            r.second[s] = open ? nextGrey : grey;
            r.third[s] = open ? nextOpacity : opacity;
            r.first[s] = f > largest ? f : largest;
        } else if (Mode == RayMode::localMaximum) {
            const float phase = r.first[s], climb = r.second[s], largest = r.third[s];
            const bool starts = phase == 0.0f && v[s] > p.threshold[s];
            const bool climbing = phase == 1.0f;
            const bool stops = climbing && v[s] < climb;
            r.second[s] = starts || (climbing && !stops) ? v[s] : climb;
            r.first[s] = starts ? 1.0f : stops ? 2.0f : phase;
            r.third[s] = v[s] > largest ? v[s] : largest;
        } else {
            // Strictly larger: of equal values the nearest keeps its depth.
            const bool larger = v[s] > r.first[s];
            r.first[s] = larger ? v[s] : r.first[s];
            r.second[s] = larger ? depth : r.second[s];
        }
    }
}

inline void lanesAsFloats(const SliceLanes& lanes, float* v)
{
    for (unsigned int s = 0; s < kSlicesPerPass; ++s) v[s] = static_cast<float>(lanes.slice[s]);
}

template <RayMode Mode>
void nearestLine(const NearestLineFold& f)
{
    const RayParameters& p = *f.parameters;
    for (std::int32_t x = f.first; x != f.end; x += f.step) {
        float v[kSlicesPerPass];
        lanesAsFloats(f.lanes[x], v);
        foldSamples<Mode>(f.rays[f.targets[x]], v, f.depth0 + static_cast<float>(x) * f.depthStep, p);
    }
}

// The sample of (1 - w) * p + w * q in the order the maximum's linear sampling computes it.
inline void blend(const SliceLanes& lower, const SliceLanes& upper, float a, float w, float* v)
{
    for (unsigned int s = 0; s < kSlicesPerPass; ++s)
        v[s] = static_cast<float>(lower.slice[s]) * a + static_cast<float>(upper.slice[s]) * w;
}

inline void scaled(const SliceLanes& lanes, float scale, float* v)
{
    for (unsigned int s = 0; s < kSlicesPerPass; ++s) v[s] = static_cast<float>(lanes.slice[s]) * scale;
}

template <RayMode Mode>
void linearLine(const LinearLineFold& f)
{
    if (f.first >= f.end) return;
    const RayParameters& p = *f.parameters;
    const float w = f.weight, a = 1.0f - w;
    const std::int32_t shift = f.shift;
    const auto depthAt = [&](std::int32_t u) {
        return f.depth0 + (static_cast<float>(u + shift) + w) * f.depthStep;
    };
    float v[kSlicesPerPass];
    // The ray before the run: only its upper neighbour counts, blended with 0.
    if (w > 0.0f) {
        const std::int32_t u = f.first - 1 - shift;
        scaled(f.lanes[f.first], w, v);
        foldSamples<Mode>(f.rays[u], v, depthAt(u), p);
    }
    for (std::int32_t u = f.first - shift; u < f.end - 1 - shift; ++u) {
        blend(f.lanes[u + shift], f.lanes[u + shift + 1], a, w, v);
        foldSamples<Mode>(f.rays[u], v, depthAt(u), p);
    }
    // The run's last position, its upper neighbour beyond the run.
    const std::int32_t u = f.end - 1 - shift;
    scaled(f.lanes[f.end - 1], a, v);
    foldSamples<Mode>(f.rays[u], v, depthAt(u), p);
}

} // namespace

void startRays(RayLanes* rays, std::int32_t count, RayMode mode)
{
    RayLanes start;
    const float nothing = std::numeric_limits<float>::quiet_NaN();
    for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
        start.first[s] = mode == RayMode::depthOfMaximum ? -1.0f : 0.0f;
        start.second[s] = mode == RayMode::depthOfMaximum ? nothing : 0.0f;
        start.third[s] = mode == RayMode::localMaximum ? -1.0f : 0.0f;
    }
    std::fill(rays, rays + count, start);
}

void foldNearestLine(const NearestLineFold& f)
{
    switch (f.parameters->mode) {
    case RayMode::mida:
        nearestLine<RayMode::mida>(f);
        break;
    case RayMode::localMaximum:
        nearestLine<RayMode::localMaximum>(f);
        break;
    case RayMode::depthOfMaximum:
        nearestLine<RayMode::depthOfMaximum>(f);
        break;
    }
}

void foldLinearLine(const LinearLineFold& f)
{
    switch (f.parameters->mode) {
    case RayMode::mida:
        linearLine<RayMode::mida>(f);
        break;
    case RayMode::localMaximum:
        linearLine<RayMode::localMaximum>(f);
        break;
    case RayMode::depthOfMaximum:
        linearLine<RayMode::depthOfMaximum>(f);
        break;
    }
}

bool rayResult(const RayLanes& r, unsigned int s, RayMode mode, float gamma, float& value)
{
    switch (mode) {
    case RayMode::mida:
        value = gamma > 0.0f ? gamma * r.first[s] + (1.0f - gamma) * r.second[s] : r.second[s];
        return true;
    case RayMode::localMaximum:
        value = r.first[s] != 0.0f ? r.second[s] : r.third[s];
        return r.third[s] >= 0.0f;
    case RayMode::depthOfMaximum:
        break;
    }
    value = std::max(r.first[s], static_cast<float>(kMaximumStart));
    return r.first[s] >= 0.0f;
}

} // namespace com::velorn::imaging::kernels
