// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The process-wide interpretation hub through which data items are decoded.
// It owns the telemetry database, the DAC table, the packet-type table and
// the decoder table (indexed by decode type); current() reaches it. Every
// value read of the library (time resolvers, caches, current values, message
// log, instrument code, the Python face) goes through its decode road.
#include "gselib/database/definitionproblem.h"
#include "gselib/interpretation/dataitem.h"
#include "gselib/interpretation/itemseries.h"
#include "gselib/interpretation/packettypes.h"
#include "gselib/interpretation/valuemode.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PluginManager;

namespace GseLib {

class TelemetryDatabase;
class TmDatabaseRow;
class DacTable;
class CurrentValueTable;
class TMPacket;
class DataInterpretation;
class PacketsOfType;
class PacketSource;
namespace NumericField {
enum class Kind : uint8_t;
} // namespace NumericField

// What a decoder's decode() result tells.
enum class DecodeAnswer {
    ForTheList,  // whether the list holds an item after the call, its own or one from before
    ForThisCall, // whether this call appended an item
};

// The result a decoder under `answer` gives when the list held `before` items
// and holds `after` once it returns.
constexpr bool decodeResult(DecodeAnswer answer, std::size_t before, std::size_t after)
{
    return answer == DecodeAnswer::ForTheList ? after > 0 : after > before;
}

// The decoder of one decode type; filed in the hub's decoder table under type().
class Decoder
{
public:
    virtual ~Decoder();
    virtual int type() const = 0;
    virtual QString name() const;
    // Appends the row's samples found in the packet to `items`; what the list
    // held before stays as it was. A field that points past the packet's bytes
    // may throw std::out_of_range, which the hub's decode road catches. The
    // result follows one of the two rules of DecodeAnswer, fixed per decoder
    // (the generic decoders' stand in their type list); the hub judges success
    // by the list and does not use it.
    virtual bool decode(const TmDatabaseRow& row, const TMPacket* packet, DataItems& items,
                        const CurrentValueTable* values) const = 0;
    // The numeric field this decoder reads from every row, when decode() reads
    // it exactly as NumericField states it (the generic number decoders
    // themselves, not a class derived from them): an item plan then reads
    // those rows' samples without calling decode(). None: decode() only.
    virtual std::optional<NumericField::Kind> fieldKind() const;
    // Whether firstValue reads the row's value from a packet's bytes alone,
    // with nothing else of the packet (its time, other items): a time
    // resolver then times a packet from its bytes without making it. By
    // default, where the decoder states its field.
    virtual bool readsBytesAlone(const TmDatabaseRow& row) const;
    // The number of decode()'s first item (DataItem::toDouble) for the packet
    // of `length` readable bytes at `data`, where readsBytesAlone(row); false
    // where decode() gives no item.
    virtual bool firstValue(const TmDatabaseRow& row, const uint8_t* data, uint64_t length, double& value) const;
    // The byte after the last one decode() reads of the row's field at
    // `offset` (a DECODE_ID1 entry), counted from the packet's first byte: what
    // a packet type's definitions place. By default the row's byte order gives
    // the field's bytes; a decoder that reads no byte there gives 0.
    virtual std::uint64_t fieldEnd(const TmDatabaseRow& row, std::uint32_t offset) const;

    DataInterpretation* dataInterp = nullptr; // the hub that filed it; not owned
};

// Makes an instrument's hub.
class DataInterpretationFactory
{
public:
    virtual ~DataInterpretationFactory();
    virtual std::unique_ptr<DataInterpretation> make() = 0;
};

class DataInterpretation
{
public:
    static constexpr int INITIAL_DECODER_SLOTS = 500;
    // Decode types are 16-bit in the definitions; a decoder claiming a larger
    // type would make the table as long as its claim, so it is refused.
    static constexpr int MAX_DECODER_TYPE = 65535;
    // Nested decodes (a decoder that decodes another row) deeper than this end
    // with a warning, so rows that name each other cannot overflow the stack.
    static constexpr int MAX_DECODE_DEPTH = 16;

    DataInterpretation();
    virtual ~DataInterpretation();
    DataInterpretation(const DataInterpretation&) = delete;
    DataInterpretation& operator=(const DataInterpretation&) = delete;

    // The owned database; never null.
    virtual TelemetryDatabase* db() const;
    // The definitions' mistakes and notes since they loaded, in the order
    // said (TelemetryDatabase::problems); sayProblem keeps one and says it.
    const std::vector<DefinitionProblem>& problems() const;
    void sayProblem(const char* component, DefinitionProblem problem) const;
    // Loads plugins, decoders, database, DAC table and packet types, in that order.
    virtual void loadDatabase(const QList<QString>& files, bool addDefault, const QString& dacFile);
    // The default database patched with the upper-cased dotted parts of `name`
    // from the third on ("a.b.c.d" patches with C and D).
    virtual void loadDatabaseByExtensions(const std::string& name);
    virtual void populateCustomDecoders();
    virtual void populateDacTable(DacTable& table, const QString& path);

    // Replaces the current hub (made by the factory, else a default hub) and,
    // with `load` set, loads it.
    static void init(DataInterpretationFactory* factory, bool load, PluginManager* pluginManager, QList<QString> files);
    // The current hub; throws std::runtime_error when none was built.
    static DataInterpretation* current();
    // Advances on every init, load and offset move, so caches built over the
    // hub's rows (the message log) know when to take them again.
    static uint64_t generation();

    void setPluginManager(PluginManager* manager) { pluginManager = manager; }
    // Definitions the caller named in place of the configuration group's: the
    // folder of the definitions (a definitions folder, an XTCE document's
    // folder). Empty: the group's tm_definitions, and its DAC table.
    void setDefinitionsFolder(const QString& folder) { definitionsFolder_ = folder; }
    // The definitions folder the loads read: the named one, else the group's.
    QString definitionsDir() const;
    PluginManager* plugins() const { return pluginManager; }
    // Rebuilds the decoder table: custom decoders first, then every decoder plugin's.
    void loadDecoderPlugins(PluginManager* manager);
    // Files a decoder under its type, growing the table as needed; takes
    // ownership. A type below 0 or above MAX_DECODER_TYPE is refused with a
    // warning and the decoder deleted.
    void addDecoder(Decoder* decoder);
    QString decoderName(int type) const;
    void populateDecoders() { populateCustomDecoders(); }
    const std::vector<std::shared_ptr<Decoder>>& decoderTable() const { return decoders; }
    // Moves every row's sample offsets by n bytes (and DECODE_ID1 of decode type 2).
    void updatePktOffsets(int n);

    // The database file for `time` below the dated sub-folders of `folder`
    // (default: tm_definitions + "/versions/"); empty when none is readable.
    QString findDatabaseByTime(const QDateTime& time, const QString& folder, const QString& filter,
                               const QString& dateFormat);
    bool loadDatabaseByTime(const QDateTime& time, const QString& folder, const QString& filter,
                            const QString& dateFormat);

    // Decoding. All are const, never throw for bad data, and report by result
    // or ok; only std::out_of_range is caught (logged in "decode"). An int data
    // id is read as unsigned 32 bits; a name is SUB_SYSTEM ":" NAME, unknown
    // when the database has no such key. decodePacket and getData succeed when
    // they appended to the list.
    bool decodePacket(const TmDatabaseRow& row, const TMPacket* packet, DataItems& items, bool checkApplyWhen,
                      const CurrentValueTable* values) const;
    bool decodePacket(int id, const TMPacket* packet, DataItems& items, bool checkApplyWhen,
                      const CurrentValueTable* values) const;
    bool decodePacket(const char* name, const TMPacket* packet, DataItems& items, bool checkApplyWhen,
                      const CurrentValueTable* values) const;
    bool getData(int id, const TMPacket* packet, DataItems& items, Gse::ValueMode mode, bool checkApplyWhen,
                 const CurrentValueTable* values) const;
    // The first decoded sample of data item `id` of the packet, converted to
    // `mode`; 0 with *ok false when nothing decodes.
    double getValue(int id, const TMPacket* packet, Gse::ValueMode mode, bool* ok, bool checkApplyWhen,
                    const CurrentValueTable* values) const;
    double getValue(const char* name, const TMPacket* packet, Gse::ValueMode mode, bool* ok, bool checkApplyWhen,
                    const CurrentValueTable* values) const;
    std::string stringValue(int id, const TMPacket* packet, bool* ok, bool checkApplyWhen,
                            const CurrentValueTable* values) const;
    std::string stringValue(const char* name, const TMPacket* packet, bool* ok, bool checkApplyWhen,
                            const CurrentValueTable* values) const;
    double convertValue(int id, double value, Gse::ValueMode mode, bool* ok) const;
    double convertValue(const char* name, double value, Gse::ValueMode mode, bool* ok) const;

    // One data item read from the packets at positions [first, end) of
    // `packets` (both clamped to its size) and appended to `out`, as a
    // packet's list of values reads it one packet at a time: decodePacket with
    // the applicability conditions tested and no current-value table, each
    // sample's number (DataItem::toDouble) converted by the row to `mode`, a
    // NaN dropped. The packet's position in `packets` goes with each sample.
    // A text sample ends the fill (TextSample), as does an id no row has
    // (UnknownItem); either way, and on an exception, `out` keeps only what
    // it held before. Allocates only to grow `out` (reserved from the first
    // packet that gives samples and the count of packets of the row's type)
    // and one item list; bench_decode's BM_ItemSeries holds this line. The
    // reservation is bounded (ItemSeries::MAX_RESERVE).
    //
    // With `byType` (a cache's PacketsOfType), only the positions it lists
    // for the row's packet type are read, and their count sizes the columns:
    // no pass over the other packets. Without it every packet of the run is
    // tried, and a counting pass sizes the columns.
    ItemSeries::Outcome itemSeries(uint32_t id, const std::vector<std::shared_ptr<TMPacket>>& packets, size_t first,
                                   size_t end, Gse::ValueMode mode, ItemSeries& out,
                                   const PacketsOfType* byType = nullptr,
                                   ItemSeries::Want want = ItemSeries::Want::Numbers) const;
    // Several items in one walk over the packets: out[k] (resized to
    // ids.size(), each cleared) is what itemSeries(ids[k], ...) gives, sample
    // for sample. An unknown id leaves its series empty. When an item gives a
    // text sample its series is emptied and the walk goes on for the others;
    // the result is TextSample and *textItem (when given) is the first such k.
    // With shareTimes, a series whose times and packet indexes come out equal
    // to an earlier one's of the same packet type (most items of a packet)
    // keeps none of its own: its timesOf names that one, whose first size()
    // entries they are. The columns are then written and held once.
    ItemSeries::Outcome itemsSeries(const std::vector<uint32_t>& ids,
                                    const std::vector<std::shared_ptr<TMPacket>>& packets, size_t first, size_t end,
                                    Gse::ValueMode mode, std::vector<ItemSeries>& out,
                                    const PacketsOfType* byType = nullptr, size_t* textItem = nullptr,
                                    bool shareTimes = false, ItemSeries::Want want = ItemSeries::Want::Numbers) const;
    // With `want` ExactIntegers a series whose samples are integers keeps
    // them in `integers` (Held Signed or Unsigned) unconverted, as Raw gives
    // them; with Texts each sample's text goes to `texts` (a text sample's
    // own, a number's discrete label, else the number as DataItem::toString
    // writes it) and no sample ends the fill.
    // The same two over a source of packets (a cache's TelemetryCache::Source
    // reads packets it holds without their object from their bytes).
    ItemSeries::Outcome itemSeries(uint32_t id, PacketSource& packets, size_t first, size_t end, Gse::ValueMode mode,
                                   ItemSeries& out, const PacketsOfType* byType = nullptr,
                                   ItemSeries::Want want = ItemSeries::Want::Numbers) const;
    ItemSeries::Outcome itemsSeries(const std::vector<uint32_t>& ids, PacketSource& packets, size_t first, size_t end,
                                    Gse::ValueMode mode, std::vector<ItemSeries>& out,
                                    const PacketsOfType* byType = nullptr, size_t* textItem = nullptr,
                                    bool shareTimes = false, ItemSeries::Want want = ItemSeries::Want::Numbers) const;

protected:
    std::shared_ptr<TelemetryDatabase> database;

public:
    // Public: instrument code reads DAC rows through the current hub.
    std::shared_ptr<DacTable> dacTable;
    PacketTypes packetTypes;

protected:
    std::vector<std::shared_ptr<Decoder>> decoders;
    PluginManager* pluginManager = nullptr;
    QString pluginDir;
    QString definitionsFolder_;

    static std::unique_ptr<DataInterpretation> singleton;

public:
    // Whether a decoder of the type is filed.
    bool hasDecoder(unsigned int type) const;

private:
    struct SeriesFill;
    // Says once per load, naming the row's file and line, each row whose
    // decode type no decoder has and each row whose clock does not exist.
    // Refuses a packet type's time item whose decode type no decoder has.
    void reportDefinitionMistakes();
    double rowValue(const TmDatabaseRow& row, const TMPacket* packet, Gse::ValueMode mode, bool* ok,
                    bool checkApplyWhen, const CurrentValueTable* values) const;
    std::string rowString(const TmDatabaseRow& row, const TMPacket* packet, bool* ok, bool checkApplyWhen,
                          const CurrentValueTable* values) const;
    // The row of a key, or null when the database lacks the key or its row.
    const TmDatabaseRow* rowByName(const char* name) const;
    // The database file list of a load, the definitions folder ending in "/".
    QList<QString> loadList(const QList<QString>& files, bool addDefault, const QString& definitions) const;
};

} // namespace GseLib
