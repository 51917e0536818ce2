// Window/level mapping of a viewport-sized image, against a plain copy of the same floats.
#include <GxRendererBase.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Fills the pixels from a generator seeded with the same constant on every call, so both
// benchmarks process identical floats and runs stay comparable.
GxRenderedImage makeImage(unsigned int side)
{
    GxRenderedImage image(side, side, 1.0, 1.0, GxVector3D<double>(), 0.0f, GxVector3D<double>(0, 0, 1),
                          GxVector3D<double>(1, 0, 0), 0, 0, GxMatrix<double>::identity(4),
                          GxMatrix<double>::identity(4));
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-1100.0f, 1500.0f); // CT range: all three branches
    for (std::size_t i = 0; i < std::size_t(side) * side; ++i) image.getData()[i] = value(random);
    return image;
}

void BM_ApplyColourMap(benchmark::State& state)
{
    const auto side = static_cast<unsigned int>(state.range(0));
    GxRenderedImage image = makeImage(side);
    // One output byte per pixel, allocated before the loop so that the timing covers the mapping
    // alone.
    std::vector<unsigned char> bytes(std::size_t(side) * side);
    for (auto _ : state) {
        GxRendererBase::ApplyColourMap(&image, bytes.data(), 400, 40);
        // Letting the pointer escape and then clobbering memory makes the stores observable;
        // otherwise the compiler could drop work whose result is never read.
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
    // Multiplying from the left keeps the product in the 64-bit iteration count's type; side 1024
    // gives 1,048,576 pixels per iteration.
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_ApplyColourMap)->Arg(1024)->Unit(benchmark::kMicrosecond);

// Reference: copying the same floats.
void BM_CopyFloatsReference(benchmark::State& state)
{
    const auto side = static_cast<unsigned int>(state.range(0));
    GxRenderedImage image = makeImage(side);
    std::vector<float> copy(std::size_t(side) * side);
    for (auto _ : state) {
        // At side 1024 this moves 4 MiB per iteration.
        std::memcpy(copy.data(), image.getData(), copy.size() * sizeof(float));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_CopyFloatsReference)->Arg(1024)->Unit(benchmark::kMicrosecond);

} // namespace
