#include <benchmark/benchmark.h>

#include <cstdlib>

namespace rerazuder::kit {
int run_open_probe(const char* probe);
}

int main(int argc, char** argv) {
    // The open benches start this program again as a fresh process that
    // times one open and read.
    if (const char* probe = std::getenv("RERAZUDER_KIT_OPEN_PROBE")) return rerazuder::kit::run_open_probe(probe);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
