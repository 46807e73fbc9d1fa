// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The Python entry point to one archive: its name, folder, size, test id and
// model from its own path and tm.meta, and its packets, count and t0 from the
// process-wide shared packet cache (the archive of the latest initCVekUtil,
// whatever path this object was given). Markers are read when first asked
// for (a packet's marker), which the module's cache, never grown, makes the
// same as reading them when built; again when a later start-up replaced the
// shared cache, so a packet never carries another archive's marker.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QString>

#include "gselib/database/definitionproblem.h"
#include "gselib/packets/damagedstretch.h"
#include "gselib/packets/telemetrycache.h"
#include "gselib/interpretation/itemseries.h"
#include "gselib/packets/tmmeta.h"
#include "python/korabridge.h"
#include "python/tmpacket.h"

namespace GseLib {
class DataInterpretation;
class TelemetryFile;
} // namespace GseLib

namespace cvekutil {

// A data item asked for as numbers whose samples are text; Python's TypeError.
class NotNumericItem : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An argument outside what a method takes (item_arrays' mode); Python's ValueError.
class BadArgument : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A data item that no row of the open archive's database has; Python's KeyError.
class UnknownItem : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The id of the row of `hub`'s database named "SUB_SYSTEM:NAME"; UnknownItem naming it otherwise.
uint32_t itemIdNamed(const GseLib::DataInterpretation& hub, const std::string& name);

// One row of the open archive's database, as TMFile.items() lists it.
struct ItemInfo
{
    uint32_t id = 0;
    std::string name; // SUB_SYSTEM:NAME
    std::string unit; // the science unit, as the database writes it
    uint32_t packetType = 0;
    bool numeric = true; // false for the text and bytes decoders, which item_arrays refuses
};

// A Python error is already set (an argument a wrapper could not read);
// the wrapper only returns.
struct PythonErrorSet
{};

class PathAlias;

class TMFile
{
public:
    explicit TMFile(const std::string& filename);
    // Over the archive the start-up read, by the name it reached it by.
    explicit TMFile(std::shared_ptr<const PathAlias> path);
    ~TMFile();
    TMFile(const TMFile&) = delete;
    TMFile& operator=(const TMFile&) = delete;

    std::string filename() const;
    std::string absolute_directory() const;
    std::string directory_string() const;
    std::string get_mcal_filename() const;
    long long file_size() const;
    int tid() const;
    int length() const;
    bool exists() const;
    std::string model() const;
    TMPacket get_pkt(int index) const;
    double t0_in_unix_time() const;
    int t0_in_sclk() const;
    std::vector<KorGse::MetaMarker> get_meta_markers() const;
    bool is_time_synced() const;
    // The shared cache's damaged stretches (see python/README.md). Refused once
    // a later start-up replaced the archive, as item_arrays is.
    std::vector<GseLib::DamagedStretch> damage() const;
    // The gaps in the sequence counts of the listed types (TelemetryCache::sequenceGaps).
    std::vector<GseLib::TelemetryCache::SequenceGap> gaps() const;
    // The id of the row named "SUB_SYSTEM:NAME", or the id itself when a row
    // has it; UnknownItem naming it otherwise. Refused when stale.
    uint32_t item_id(const std::string& name) const;
    uint32_t item_id(int hkid) const;
    // Every row of the database, by id.
    std::vector<ItemInfo> items() const;
    // The definitions' mistakes and notes, and those the read said, in order
    // (DataInterpretation::problems). Refused when stale.
    std::vector<GseLib::DefinitionProblem> problems() const;

    // The bulk road: every sample of data item `hkid` in the packets
    // [start, stop) of the archive, the bounds read as a Python slice reads
    // them, equal packet by packet to get_pkt(i).all_data(hkid, mode), with
    // each sample's packet index. No row of that id: empty. A text sample:
    // NotNumericItem. Refused, as a packet of it would be, once a later
    // start-up replaced the archive this object was made over.
    GseLib::ItemSeries item_arrays(int hkid, int mode, std::optional<long long> start,
                                   std::optional<long long> stop) const;
    // Several items in one pass over the packets: result k equals
    // item_arrays(ids[k], mode, start, stop). A text item: NotNumericItem
    // naming the first such id of the list.
    std::vector<GseLib::ItemSeries> items_arrays(const std::vector<uint32_t>& ids, int mode,
                                                 std::optional<long long> start, std::optional<long long> stop) const;

    // The path as given and as Qt names it (an alias of it when its bytes are
    // not UTF-8); filename() gives the given bytes.
    std::shared_ptr<const PathAlias> path;
    QString filePath;
    GseLib::TmMeta tmMeta;
    // Made at the first ask; rebuilt over the current shared cache when the
    // generation moved on.
    mutable std::unique_ptr<KorGse::MarkerCache> markerCache;
    // The shared-cache generation the markers were read under.
    mutable uint64_t markerGeneration = 0;
    // The shared-cache generation this object was made under.
    uint64_t archiveGeneration = 0;

    // The hub of this object's archive; throws when none is open or a later
    // start-up replaced it.
    const GseLib::DataInterpretation& currentHub() const;

private:
    const KorGse::MarkerCache* currentMarkers() const;
};

} // namespace cvekutil
