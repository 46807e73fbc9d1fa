// SPDX-License-Identifier: BSD-3-Clause
// The main() of benchmark programs whose code needs a Qt application
// object (event loops, sockets, timers) and nothing else set up first.
#include <QCoreApplication>
#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
