// SPDX-License-Identifier: BSD-3-Clause
#include "python/sciencedatacachewrapper.h"

#include <stdexcept>

#include "gselib/packets/telemetryfile.h"
#include "gselib/packets/tmmeta.h"
#include "koralib/markers/markercache.h"
#include "koralib/masscal/masscal.h"
#include "koralib/scans/sciencedatacache.h"
#include "python/startup.h"

namespace cvekutil {

ScienceDataCacheWrapper::ScienceDataCacheWrapper(bool skipZeroIds, bool averageSummedScans)
{
    // Before any cursor is made or any packet read.
    if (!cvekutilIsInitialized)
        throw std::runtime_error("cvekutil is not initialized, did you call the ScienceDataCacheWrapper "
                                 "constructor manually instead of relying on the factory functions?");
    // Taken before either cache reads, so get_scan can tell whether the shared cache still holds
    // this archive.
    generation = GseLib::TelemetryFile::sharedCacheGeneration();
    scienceDataCache = std::make_unique<KorGse::ScienceDataCache>(new GseLib::TelemetryFile());
    markerCache = std::make_unique<KorGse::MarkerCache>(new GseLib::TelemetryFile());
    skipZeroIdMarkers = skipZeroIds;
    // Set before refresh, which assembles the scans, so they follow the setting.
    scienceDataCache->setAverageSummedScans(averageSummedScans);
    scienceDataCache->refresh();
    // Shared with every scan handed out, so a scan keeps the calibration alive after the wrapper
    // is gone.
    massCal = QSharedPointer<KorGse::MassCal>(new KorGse::MassCal());
    // The calibration and its tm.meta are looked up in the folder of the shared cache's archive
    // file.
    const QString folder = GseLib::TelemetryFile().fileInfo().absolutePath();
    KorGse::initializeMassCal(*massCal, GseLib::TmMeta(folder), folder);
}

ScienceDataCacheWrapper::~ScienceDataCacheWrapper()
{
    massCal.reset();
    markerCache.reset();
    scienceDataCache.reset();
}

int ScienceDataCacheWrapper::size() const
{
    return scienceDataCache->size();
}

PythonStyleKoraScan ScienceDataCacheWrapper::get_scan(int scanIndex) const
{
    // The index is checked before the generation, so a bad index reports out_of_range even after a
    // replacement.
    if (scanIndex < 0 || scanIndex >= scienceDataCache->size())
        throw std::out_of_range("get_scan was passed an invalid scan index.");
    // The marker lookup reads the packet's time from the shared cache, which
    // a later start-up replaced with another archive's.
    if (generation != GseLib::TelemetryFile::sharedCacheGeneration())
        throw std::runtime_error("ScienceDataCacheWrapper belongs to an archive that a later initCVekUtil replaced.");
    // The scan pointer is used only while the PythonStyleKoraScan is built, which copies the scan.
    return PythonStyleKoraScan(scienceDataCache->scan(scanIndex).get(), markerCache.get(), massCal, skipZeroIdMarkers);
}

// Both source queries go straight to the science cache and, unlike get_scan, check no generation.
bool ScienceDataCacheWrapper::has_gc_scans() const
{
    return scienceDataCache->hasScansFromGcSource();
}
bool ScienceDataCacheWrapper::has_ldi_scans() const
{
    return scienceDataCache->hasScansFromLdiSource();
}

} // namespace cvekutil
