// SPDX-License-Identifier: BSD-3-Clause
// Loading a generated database of 50,000 rows with a text and a JSON patch.
// The database is written by scripts/gen_tmdb.py into a temporary folder.
#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/transferfuncfactory.h"
#include "tools/logger/log.h"
#include "tools/util/pluginmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int MAIN_ROWS = 50000;

struct Fixture
{
    QTemporaryDir dir;
    QStringList files;
    long long lines = 0; // data lines and dictionary rows read per load
    bool ok = false;
};

long long countDataLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // Starting at -1 leaves the first counted line, the header, out: a header, three data lines
    // and a comment give 3. An unopenable file gives 0.
    long long n = -1; // the header
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        if (!line.trimmed().isEmpty() && !line.startsWith('#'))
            ++n;
    }
    return n;
}

Fixture& fixture()
{
    // The lambda runs once, on the first call, so the generator script runs once per process and
    // every run of the benchmark shares its files; the fixture is never deleted.
    static Fixture* f = [] {
        auto* fx = new Fixture;
        QProcess gen;
        gen.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(GSE_SOURCE_DIR "/scripts/gen_tmdb.py"), fx->dir.path(), QStringLiteral("--rows"),
                   QString::number(MAIN_ROWS)});
        // The script has two minutes. On failure the fixture keeps ok false, and the benchmark
        // then skips with an error.
        if (!gen.waitForFinished(120000) || gen.exitCode() != 0) {
            std::fprintf(stderr, "gen_tmdb.py failed: %s\n", gen.readAllStandardError().constData());
            return fx;
        }
        const QDir d(fx->dir.path());
        fx->files = {d.filePath("tmdb.txt"), d.filePath("patch_1.txt"), d.filePath("patch_2.json")};
        QFile expected(d.filePath("expected.json"));
        expected.open(QIODevice::ReadOnly);
        const QJsonObject e = QJsonDocument::fromJson(expected.readAll()).object();
        // The expected lines per load: data lines of the main text database and the text patch,
        // plus the row count that expected.json gives for the JSON patch.
        fx->lines = countDataLines(fx->files[0]) + countDataLines(fx->files[1]) + e.value("json_rows").toInt();
        fx->ok = true;
        return fx;
    }();
    return *f;
}

void BM_LoadDatabase(benchmark::State& state)
{
    Fixture& fx = fixture();
    if (!fx.ok) {
        state.SkipWithError("no generated database");
        return;
    }
    long long warnings = 0;
    // The sink stays in place for every load, so warnings counts every warning or worse across all
    // iterations; it is divided by the iteration count below.
    Log::setTestSink([&warnings](const LoggerEventMsg& m) {
        if (m.level >= WARN)
            ++warnings;
    });
    size_t rows = 0;
    for (auto _ : state) {
        auto db = std::make_unique<GseLib::TelemetryDatabase>();
        db->load(fx.files, fx.dir.path() + QLatin1Char('/'));
        rows = db->rows().size();
        benchmark::DoNotOptimize(rows);
        // Freeing the rows is not part of loading them.
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    Log::setTestSink(nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * fx.lines);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["lines"] = static_cast<double>(fx.lines);
    state.counters["warnings_per_load"] = static_cast<double>(warnings) / static_cast<double>(state.iterations());
}
// At least three seconds of iterations.
BENCHMARK(BM_LoadDatabase)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The rows' transfer functions come from the generic maker, as in a real load.
    PluginManager plugins;
    // Only the class named GenericTransferFuncMaker passes the filter.
    plugins.setClassFilters({QRegularExpression("^GenericTransferFuncMaker$")});
    // An empty sink drops log messages while plugins load; it is removed before any benchmark
    // runs, so BM_LoadDatabase can install its own.
    Log::setTestSink([](const LoggerEventMsg&) {});
    plugins.loadPlugins(QStringList{});
    TransferFuncFactory::instance()->loadTransferFuncPlugins(&plugins);
    Log::setTestSink(nullptr);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
