// Time to generate a full colour scheme from a seed: it runs on every theme
// change, in each variant and brightness.

#include "ui/shell/theme/color_scheme.h"
#include "ui/shell/theme/hct.h"

#include <benchmark/benchmark.h>

using namespace kerravo::color;

static void BM_GenerateScheme(benchmark::State &state) {
    const auto variant = SchemeVariant(state.range(0));
    const bool dark = state.range(1) != 0;
    Argb seed = 0xFF6366F1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ColorScheme::generate(seed, variant, dark).withForcedSurfaces());
        // A new seed each time, so no figure is reused.
        seed = 0xFF000000 | ((seed + 0x010305) & 0xFFFFFF);
    }
    state.SetLabel(std::string(schemeVariantName(variant)) + (dark ? " dark" : " light"));
}
BENCHMARK(BM_GenerateScheme)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 8, 1), {0, 1}})
    ->Unit(benchmark::kMicrosecond);

static void BM_HctFromHueChromaTone(benchmark::State &state) {
    double hue = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(solveHct(hue, 48.0, 40.0));
        hue = hue >= 359 ? 0 : hue + 1.3;
    }
}
BENCHMARK(BM_HctFromHueChromaTone);
