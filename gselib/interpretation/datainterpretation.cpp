// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/interpretation/numericfield.h"

#include "gselib/database/xtcedocument.h"

#include "gselib/database/dactable.h"
#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/transferfuncfactory.h"
#include "gselib/interpretation/decodermakerinterface.h"
#include "gselib/packets/packetsoftype.h"
#include "gselib/packets/packetsource.h"
#include "gselib/packets/tmpacket.h"
#include "gselib/services/configvek.h"
#include "tools/logger/log.h"
#include "tools/util/pluginmanager.h"
#include "tools/util/tools.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

namespace GseLib {

namespace {

// The hub made when no instrument factory is given.
class DefaultDataInterpretation : public DataInterpretation
{
public:
    ~DefaultDataInterpretation() override = default;
};

std::atomic<uint64_t> generationCounter{0};

// The decodes running on this thread and, per nesting depth, the item list
// that getValue and stringValue reuse: a value read allocates nothing once
// its list has grown (bench_decode holds this line). A decoder that reads
// another item through the hub runs one depth further in, so its list is not
// the one its caller is filling.
struct DecodeState
{
    int depth = 0;
    DataItems lists[DataInterpretation::MAX_DECODE_DEPTH + 1];
};

thread_local DecodeState decodeState;

// A definition's mistake shows in every packet: its warning is said once per
// row and kind for each load, not once per packet.
enum class DecodeWarning : uint8_t { NoDecoder, TooDeep };

bool firstDecodeWarning(uint32_t dataId, DecodeWarning kind)
{
    static std::mutex mutex;
    static uint64_t generation = 0;
    static std::unordered_set<uint64_t> said;
    const std::lock_guard<std::mutex> lock(mutex);
    const uint64_t now = generationCounter.load(std::memory_order_relaxed);
    if (now != generation) {
        generation = now;
        said.clear();
    }
    return said.insert(uint64_t(dataId) << 8 | uint64_t(kind)).second;
}

class DepthScope
{
public:
    explicit DepthScope(int& depth) : depth_(depth) { ++depth_; }
    ~DepthScope() { --depth_; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    int& depth_;
};

// Whether the row's samples are read from a packet of this type and subtype.
bool rowTakesPacket(const TmDatabaseRow& row, const TMPacket& packet)
{
    if (static_cast<uint32_t>(packet.type()) != row.packetType)
        return false;
    return row.packetSubtype == 0 || static_cast<uint32_t>(packet.subType()) == row.packetSubtype;
}

QString defaultGroup()
{
    return ConfigVek::getDefaultGroup();
}

// The file in the path's folder whose name equals the path's file name
// ignoring case, in the entry's own letter case; empty when there is none.
QString findFileCaseInsensitive(const QString& path)
{
    const QFileInfo info(path);
    const QDir folder = info.dir();
    const QString name = info.fileName();
    const QStringList entries = folder.entryList(QDir::Files, QDir::Unsorted);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return folder.filePath(entry);
    }
    return QString();
}

} // namespace

std::unique_ptr<DataInterpretation> DataInterpretation::singleton;

Decoder::~Decoder() = default;

QString Decoder::name() const
{
    return QString();
}

std::optional<NumericField::Kind> Decoder::fieldKind() const
{
    return std::nullopt;
}

bool Decoder::readsBytesAlone(const TmDatabaseRow&) const
{
    return fieldKind().has_value();
}

bool Decoder::firstValue(const TmDatabaseRow& row, const uint8_t* data, uint64_t length, double& value) const
{
    const std::optional<NumericField::Kind> kind = fieldKind();
    if (!kind || !NumericField::layoutFits(row, *kind))
        return false;
    const size_t n = row.shifts.size();
    for (const uint64_t o : row.offsets) {
        if (NumericField::fits(o, n, length)) {
            value = NumericField::number(*kind, NumericField::rawAt(data, o, row.shifts.data(), n),
                                         NumericField::decodeId(row.decodeIds, 2),
                                         NumericField::decodeId(row.decodeIds, 3), row.bitCount);
            return true;
        }
    }
    return false;
}

std::uint64_t Decoder::fieldEnd(const TmDatabaseRow& row, std::uint32_t offset) const
{
    return std::uint64_t(offset) + row.byteOrder.size();
}

DataInterpretationFactory::~DataInterpretationFactory() = default;

DataInterpretation::DataInterpretation()
    : database(std::make_shared<TelemetryDatabase>()),
      dacTable(std::make_shared<DacTable>()),
      decoders(INITIAL_DECODER_SLOTS)
{}

// Members go in reverse order: the decoders first, the database last.
DataInterpretation::~DataInterpretation() = default;

TelemetryDatabase* DataInterpretation::db() const
{
    return database.get();
}

uint64_t DataInterpretation::generation()
{
    return generationCounter.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------- start-up

void DataInterpretation::init(DataInterpretationFactory* factory, bool load, PluginManager* pluginManager,
                              QList<QString> files)
{
    std::unique_ptr<DataInterpretation> hub;
    if (factory) {
        hub = factory->make();
        // A factory that makes nothing leaves the current hub in place.
        if (!hub)
            throw std::runtime_error("The data interpretation factory made no hub");
    } else {
        LOG_DEBUG("tmdb", "Using default data interpretation class");
        hub = std::make_unique<DefaultDataInterpretation>();
    }
    // The previous hub goes before anything is loaded into the new one.
    singleton = std::move(hub);
    generationCounter.fetch_add(1, std::memory_order_relaxed);
    singleton->setPluginManager(pluginManager);
    if (load)
        singleton->loadDatabase(files, true, QString());
}

DataInterpretation* DataInterpretation::current()
{
    if (!singleton)
        throw std::runtime_error("DataInterpretation singleton was not initialized!");
    return singleton.get();
}

QString DataInterpretation::definitionsDir() const
{
    return definitionsFolder_.isEmpty() ? ConfigVek::getTmDefinitionsDir(defaultGroup()) : definitionsFolder_;
}

QList<QString> DataInterpretation::loadList(const QList<QString>& files, bool addDefault,
                                            const QString& definitions) const
{
    QList<QString> list;
    if (addDefault)
        list << ConfigVek::getTmDatabasePath(defaultGroup());
    for (const QString& file : files) {
        if (QFileInfo(file).isAbsolute()) {
            list << file;
            continue;
        }
        QString found = findFileCaseInsensitive(definitions + file);
        if (found.isEmpty())
            found = findFileCaseInsensitive(definitions + file + QStringLiteral(".txt"));
        if (found.isEmpty()) {
            DEFINITION_WARN("tmdb", Error, "Patch file doesn't exist:" << QFileInfo(file).absoluteFilePath());
            continue;
        }
        list << found;
    }
    return list;
}

void DataInterpretation::loadDatabase(const QList<QString>& files, bool addDefault, const QString& dacFile)
{
    generationCounter.fetch_add(1, std::memory_order_relaxed);
    // Only the given list decides, not the default database.
    // A dictionary (JSON, XTCE) brings its own packet types.
    const bool dictionary =
        !files.isEmpty() && (files.first().endsWith(QLatin1String(".json")) || XtceDocument::isDocument(files.first()));
    const QString definitions = definitionsDir() + QLatin1Char('/');
    // A patch named but not found is a problem of the load, kept once the
    // database below has started its list afresh.
    DefinitionProblems unfound;
    std::optional<DefinitionReading> listing(std::in_place, unfound, QString());
    const QList<QString> list = loadList(files, addDefault, definitions);
    listing.reset();

    // Decoders and rows run code of the plugins (decoder classes, transfer
    // functions of maker plugins): they go before the plugins are unloaded.
    decoders.clear();
    database->clear();

    if (!pluginManager) {
        LOG_WARN("tmdb", "No plugin manager: plugins not loaded");
        loadDecoderPlugins(nullptr); // the instrument's own decoders all the same
    } else {
        if (!pluginDir.isEmpty())
            pluginManager->unloadPlugins(QStringList{pluginDir});
        // Without a database file the definitions folder stands for the first one's.
        const QString base = list.isEmpty() ? QDir(definitions).absolutePath() : QFileInfo(list.first()).absolutePath();
        pluginDir = base + QStringLiteral("/plugins/macos");
        pluginManager->loadPlugins(pluginDir);
        TransferFuncFactory::instance()->loadTransferFuncPlugins(pluginManager);
        loadDecoderPlugins(pluginManager);
    }

    database->load(list, definitions);
    for (const DefinitionProblem& problem : unfound.all())
        database->problems.keep(problem);

    dacTable->clear();
    // Named definitions hold no DAC table: no group is read for one.
    const QString groupDac = definitionsFolder_.isEmpty() ? ConfigVek::getDacFilePath(defaultGroup()) : QString();
    {
        // Its lines' mistakes are problems of the definitions, as the database's are.
        const QString dacPath = dacFile.isEmpty() ? groupDac : dacFile;
        DefinitionReading reading(database->problems, dacPath);
        populateDacTable(*dacTable, dacPath);
    }

    QString typesPath;
    if (!list.isEmpty()) {
        const QString candidate = QFileInfo(list.first()).absolutePath() + QStringLiteral("/tm_packet_types.txt");
        if (QFileInfo::exists(candidate))
            typesPath = candidate;
    }
    if (typesPath.isEmpty())
        typesPath = definitionsDir() + QStringLiteral("/tm_packet_types.txt");
    LOG_DEBUG("tmdb", "Loading packet properties: " << typesPath);
    if (dictionary) {
        packetTypes.load(database->packetTypeLines(), this);
        packetTypes.setSource(files.first());
    } else
        packetTypes.load(typesPath, this);

    reportDefinitionMistakes();
    generationCounter.fetch_add(1, std::memory_order_relaxed);
}

void DataInterpretation::reportDefinitionMistakes()
{
    // By id, so that the lines come in the same order at every load.
    std::vector<const TmDatabaseRow*> rows;
    rows.reserve(database->rows().size());
    for (const auto& entry : database->rows())
        rows.push_back(&entry.second);
    std::sort(rows.begin(), rows.end(),
              [](const TmDatabaseRow* a, const TmDatabaseRow* b) { return a->dataId < b->dataId; });
    std::vector<bool> typeSaid;
    for (const TmDatabaseRow* row : rows) {
        const QString where = database->whereDefined(row->dataId);
        const unsigned int type = row->decodeType;
        if (!hasDecoder(type)) {
            if (typeSaid.size() <= type)
                typeSaid.resize(size_t(type) + 1);
            if (!typeSaid[type]) {
                typeSaid[type] = true;
                sayProblem("tmdb", database->problemOfRow(row->dataId, DefinitionProblem::Kind::Error,
                                                          QStringLiteral("Unsupported decoder type: %1").arg(type)));
                // Where its first row stands, on a line of its own.
                if (!where.isEmpty())
                    LOG_WARN("tmdb", where << ", ID " << row->dataId << ": the first row of decode type " << type);
            }
        }
        if (!row->missingClock.empty())
            sayProblem("tmdb",
                       database->problemOfRow(row->dataId, DefinitionProblem::Kind::Error,
                                              QStringLiteral(
                                                  "Row %1%2 names the clock \"%3\", which %4: its times are NaN")
                                                  .arg(QString::fromStdString(row->key),
                                                       where.isEmpty() ? QString() : " of " + where,
                                                       QString::fromStdString(row->missingClock),
                                                       database->hasClocks() ? "clocks.txt lacks"
                                                                             : "no clocks.txt defines")));
    }
    // A time item no decoder reads would time every packet of its type NaN,
    // with a warning per packet: refused here, once.
    for (auto it = packetTypes.begin(); it != packetTypes.end(); ++it) {
        const TmDatabaseRow* row = it->timeDataId < 0 ? nullptr : database->findRow(uint32_t(it->timeDataId));
        if (!row || hasDecoder(row->decodeType))
            continue;
        sayProblem("packet_type",
                   {packetTypes.source(), 0, DefinitionProblem::Kind::Error,
                    QStringLiteral("Packet %1 time item %2 has decode type %3, which no decoder has (%4): the type "
                                   "has no time item")
                        .arg(it->name, it->timeMnemonic)
                        .arg(row->decodeType)
                        .arg(packetTypes.source())});
        it->timeDataId = -1;
        it->timeMnemonic.clear();
    }
}

const std::vector<DefinitionProblem>& DataInterpretation::problems() const
{
    return database->problems.all();
}

void DataInterpretation::sayProblem(const char* component, DefinitionProblem problem) const
{
    database->problems.say(component, std::move(problem));
}

bool DataInterpretation::hasDecoder(unsigned int type) const
{
    return type < decoders.size() && decoders[type];
}

void DataInterpretation::loadDatabaseByExtensions(const std::string& name)
{
    const QStringList parts = QString::fromUtf8(name.c_str()).split(QLatin1Char('.'), Qt::SkipEmptyParts);
    QList<QString> patches;
    for (qsizetype i = 2; i < parts.size(); ++i)
        patches << parts[i].toUpper();
    loadDatabase(patches, true, QString());
}

void DataInterpretation::populateCustomDecoders() {}

void DataInterpretation::populateDacTable(DacTable&, const QString&) {}

QString DataInterpretation::findDatabaseByTime(const QDateTime& time, const QString& folder, const QString& filter,
                                               const QString& dateFormat)
{
    const QString search = folder.isEmpty() ? definitionsDir() + QStringLiteral("/versions/") : folder;
    const QString path = Tools::findFileInLowerDir(search, time, filter, dateFormat);
    if (!path.isEmpty()) {
        const QFileInfo info(path);
        if (info.isFile() && info.isReadable())
            return path;
    }
    LOG_WARN("tmdb", "Could not find db by time:" << time.toString(Qt::ISODateWithMs) << "in" << search);
    return QString();
}

bool DataInterpretation::loadDatabaseByTime(const QDateTime& time, const QString& folder, const QString& filter,
                                            const QString& dateFormat)
{
    const QString path = findDatabaseByTime(time, folder, filter, dateFormat);
    if (path.isEmpty())
        return false;
    loadDatabase(QList<QString>{path}, false, QString());
    return true;
}

void DataInterpretation::updatePktOffsets(int n)
{
    for (unsigned int id : database->allIds()) {
        TmDatabaseRow& row = database->row(id);
        if (row.decodeType == 2 && !row.decodeIds.empty())
            row.decodeIds[0] += static_cast<unsigned long long>(static_cast<long long>(n));
        for (uint32_t& offset : row.offsets)
            offset += static_cast<uint32_t>(n);
    }
    // Copies of the rows (the message log's) must be taken again.
    generationCounter.fetch_add(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- decoders

void DataInterpretation::loadDecoderPlugins(PluginManager* manager)
{
    decoders.clear();
    populateCustomDecoders();
    if (!manager)
        return;
    int count = 0;
    for (QObject* object : manager->loadedPluginsAsQObject<DecoderMakerInterface>()) {
        auto* maker = qobject_cast<DecoderMakerInterface*>(object);
        if (!maker)
            continue;
        LOG_DEBUG("decode", "Loading decoders from plugin: "
                                << object->property(PluginManager::PROPERTY_PLUGIN_PATH).toString() << " VERSION="
                                << object->property(PluginManager::PROPERTY_PLUGIN_VERSION).toString() << " QT_VERSION="
                                << object->property(PluginManager::PROPERTY_PLUGIN_QT_VERSION).toString());
        for (Decoder* decoder : maker->makeDecoders()) {
            if (!decoder)
                continue;
            addDecoder(decoder);
            ++count;
        }
        LOG_DEBUG("decode", "Decoders loaded: " << count);
    }
}

void DataInterpretation::addDecoder(Decoder* decoder)
{
    if (!decoder)
        return;
    std::shared_ptr<Decoder> owned(decoder);
    const int t = decoder->type();
    if (t < 0 || t > MAX_DECODER_TYPE) {
        LOG_WARN("decode", "Refused decoder type " << t);
        return;
    }
    if (size_t(t) >= decoders.size())
        decoders.resize(size_t(t) + 1);
    else if (decoders[size_t(t)])
        LOG_WARN("decode", "Replaced decoder type " << t);
    decoder->dataInterp = this;
    decoders[size_t(t)] = std::move(owned);
}

QString DataInterpretation::decoderName(int type) const
{
    if (type < 0 || size_t(type) >= decoders.size() || !decoders[size_t(type)])
        return QString();
    return decoders[size_t(type)]->name();
}

// ---------------------------------------------------------------- decode road

bool DataInterpretation::decodePacket(const TmDatabaseRow& row, const TMPacket* packet, DataItems& items,
                                      bool checkApplyWhen, const CurrentValueTable* values) const
{
    if (!packet)
        return false;
    const size_t before = items.size();
    try {
        // Mismatches are the common case of every caller that tries its rows
        // on every packet: they are answered before anything else.
        if (!rowTakesPacket(row, *packet))
            return false;
        const Decoder* decoder = row.decodeType < decoders.size() ? decoders[row.decodeType].get() : nullptr;
        if (!decoder) {
            if (firstDecodeWarning(row.dataId, DecodeWarning::NoDecoder))
                LOG_WARN("decode", "Invalid decode type " << row.decodeType << " ID: " << row.dataId);
            return false;
        }
        DecodeState& state = decodeState;
        if (state.depth >= MAX_DECODE_DEPTH) {
            if (firstDecodeWarning(row.dataId, DecodeWarning::TooDeep))
                LOG_WARN("decode", "Decode nesting deeper than " << MAX_DECODE_DEPTH << " at ID: " << row.dataId);
            return false;
        }
        // The conditions' own reads run one depth in: they must not touch the
        // list of the value read that called us.
        DepthScope scope(state.depth);
        if (checkApplyWhen && !row.applyWhen.passes(this, packet))
            return false;
        decoder->decode(row, packet, items, values);
    } catch (const std::out_of_range& e) {
        // Said per call: the text names what the packet lacks.
        LOG_WARN("decode", e.what() << " not found");
        return false;
    }
    return items.size() > before;
}

bool DataInterpretation::decodePacket(int id, const TMPacket* packet, DataItems& items, bool checkApplyWhen,
                                      const CurrentValueTable* values) const
{
    const TmDatabaseRow* row = database->findRow(static_cast<uint32_t>(id));
    if (!row) {
        LOG_WARN("decode", static_cast<uint32_t>(id) << " not found");
        return false;
    }
    return decodePacket(*row, packet, items, checkApplyWhen, values);
}

bool DataInterpretation::decodePacket(const char* name, const TMPacket* packet, DataItems& items, bool checkApplyWhen,
                                      const CurrentValueTable* values) const
{
    const TmDatabaseRow* row = rowByName(name);
    if (!row) {
        LOG_WARN("decode", (name ? name : "") << " not found");
        return false;
    }
    return decodePacket(*row, packet, items, checkApplyWhen, values);
}

// One item's fill, shared by itemSeries and itemsSeries so that the two
// give the same samples: a packet's samples, converted, NaN dropped; the
// columns sized at the first packet that gives samples.
struct DataInterpretation::SeriesFill
{
    const TmDatabaseRow* row;
    ItemSeries* out;
    size_t before;
    // Packets of the row's type in the run, when known; else counted once.
    size_t alike = SIZE_MAX;
    bool reserved = false;
    bool text = false; // gave a text sample: emptied, read no further
    ItemSeries::Want want = ItemSeries::Want::Numbers;
    // Sharing the times and packet indexes of `leader` (an earlier fill of
    // the same packet type, which reads each packet first) while its samples
    // come out the same; its followers are told before it empties.
    SeriesFill* leader = nullptr;
    bool sharing = false;
    std::vector<SeriesFill*> followers{}; // initialised here: the fills are built with braces

    // Takes packet i's samples (items, as decodePacket appended them).
    void take(const DataItems& items, size_t i, Gse::ValueMode mode)
    {
        for (const DataItem& item : items) {
            if (want != ItemSeries::Want::Texts && std::holds_alternative<std::string>(item.value)) {
                for (SeriesFill* f : followers)
                    f->unshare();
                out->truncate(before);
                text = true;
                return;
            }
            const size_t k = out->size();
            if (!place(item, mode))
                continue;
            if (sharing) {
                if (leaderHas(k, item, i))
                    continue;
                unshare(k);
            }
            out->unixTimes.push_back(item.unixTime);
            out->relativeTimes.push_back(item.relativeTime);
            out->packetIndexes.push_back(int64_t(i));
        }
    }
    // The column an empty series takes from its first sample: integers kept
    // as they are where asked, texts where asked.
    void choose(const DataItem& first)
    {
        if (out->size() != 0)
            return;
        if (want == ItemSeries::Want::Texts)
            out->held = ItemSeries::Held::Texts;
        else if (want == ItemSeries::Want::ExactIntegers && first.value.index() == 1)
            out->held = ItemSeries::Held::Signed;
        else if (want == ItemSeries::Want::ExactIntegers && first.value.index() == 2)
            out->held = ItemSeries::Held::Unsigned;
    }
    // Appends the sample's value to the series' column; false for a number
    // dropped (NaN).
    bool place(const DataItem& item, Gse::ValueMode mode)
    {
        using Held = ItemSeries::Held;
        switch (out->held) {
        case Held::Texts:
            out->texts.push_back(textOf(item));
            return true;
        case Held::Signed:
            if (const long long* v = std::get_if<long long>(&item.value)) {
                out->integers.push_back(uint64_t(*v));
                return true;
            }
            break;
        case Held::Unsigned:
            if (const unsigned long long* v = std::get_if<unsigned long long>(&item.value)) {
                out->integers.push_back(*v);
                return true;
            }
            break;
        case Held::Doubles:
            break;
        }
        // A sample of another kind than the integers so far (decoders give one
        // kind per row, so seldom): the whole column as doubles from here on.
        if (out->held != Held::Doubles)
            toDoubles();
        const double value = row->convertValue(item.toDouble(), mode);
        if (std::isnan(value))
            return false;
        out->values.push_back(value);
        return true;
    }
    // A text sample's text; a number's discrete label, else its own text.
    std::string textOf(const DataItem& item) const
    {
        if (const std::string* t = std::get_if<std::string>(&item.value))
            return *t;
        const DiscreteLabels& labels = row->discreteLabels;
        if (!labels.empty()) {
            QString label;
            if (const long long* v = std::get_if<long long>(&item.value))
                label = labels.label(*v);
            else if (const unsigned long long* u = std::get_if<unsigned long long>(&item.value))
                label = *u <= uint64_t(LLONG_MAX) ? labels.label((long long)(*u)) : labels.label(double(*u));
            else
                label = labels.label(item.toDouble());
            if (!label.isEmpty())
                return label.toStdString();
        }
        return item.toString();
    }
    void toDoubles()
    {
        const bool isSigned = out->held == ItemSeries::Held::Signed;
        out->values.reserve(out->integers.capacity());
        for (uint64_t bits : out->integers)
            out->values.push_back(isSigned ? double(int64_t(bits)) : double(bits));
        out->integers = {};
        out->held = ItemSeries::Held::Doubles;
    }
    // Whether the leader's sample k has this sample's times and packet, bit for bit.
    bool leaderHas(size_t k, const DataItem& item, size_t i) const
    {
        const ItemSeries& l = *leader->out;
        return k < l.packetIndexes.size() && l.packetIndexes[k] == int64_t(i) &&
               std::bit_cast<uint64_t>(l.unixTimes[k]) == std::bit_cast<uint64_t>(item.unixTime) &&
               std::bit_cast<uint64_t>(l.relativeTimes[k]) == std::bit_cast<uint64_t>(item.relativeTime);
    }
    // Its own columns from now on: the leader's first n times copied (n:
    // the samples so far).
    void unshare() { unshare(out->size()); }
    void unshare(size_t n)
    {
        if (!sharing)
            return;
        sharing = false;
        const ItemSeries& l = *leader->out;
        out->reserve(std::max(out->valuesCapacity(), n + 1));
        out->unixTimes.assign(l.unixTimes.begin(), l.unixTimes.begin() + long(n));
        out->relativeTimes.assign(l.relativeTimes.begin(), l.relativeTimes.begin() + long(n));
        out->packetIndexes.assign(l.packetIndexes.begin(), l.packetIndexes.begin() + long(n));
    }
    // Most items give each packet of their type the same number of samples;
    // room never touched costs no memory.
    void reserveFor(size_t samples)
    {
        reserved = true;
        const size_t n = out->size() + std::min(alike * samples, ItemSeries::MAX_RESERVE);
        // Not on huge pages: on the virtual machines we measured, a series'
        // fresh huge pages cost more to clear than the faults they save.
        if (sharing) {
            out->valuesReserve(n);
        } else {
            out->reserve(n);
        }
    }
};

ItemSeries::Outcome DataInterpretation::itemSeries(uint32_t id, const std::vector<std::shared_ptr<TMPacket>>& packets,
                                                   size_t first, size_t end, Gse::ValueMode mode, ItemSeries& out,
                                                   const PacketsOfType* byType, ItemSeries::Want want) const
{
    PacketVectorSource source(packets);
    return itemSeries(id, source, first, end, mode, out, byType, want);
}

ItemSeries::Outcome DataInterpretation::itemsSeries(const std::vector<uint32_t>& ids,
                                                    const std::vector<std::shared_ptr<TMPacket>>& packets, size_t first,
                                                    size_t end, Gse::ValueMode mode, std::vector<ItemSeries>& out,
                                                    const PacketsOfType* byType, size_t* textItem, bool shareTimes,
                                                    ItemSeries::Want want) const
{
    PacketVectorSource source(packets);
    return itemsSeries(ids, source, first, end, mode, out, byType, textItem, shareTimes, want);
}

ItemSeries::Outcome DataInterpretation::itemSeries(uint32_t id, PacketSource& packets, size_t first, size_t end,
                                                   Gse::ValueMode mode, ItemSeries& out, const PacketsOfType* byType,
                                                   ItemSeries::Want want) const
{
    const TmDatabaseRow* row = database->findRow(id);
    if (!row)
        return ItemSeries::Outcome::UnknownItem;
    end = std::min(end, packets.size());
    first = std::min(first, end);
    const std::vector<uint32_t>* listed = byType ? byType->positions(row->packetType) : nullptr;
    if (listed && byType->counted() != packets.size())
        listed = nullptr; // another run of packets than the record's
    SeriesFill fill{row, &out, out.size()};
    fill.want = want;
    DataItems items;
    auto read = [&](size_t i) {
        items.clear();
        // What the decoder appended counts even when it then failed, as
        // in a packet's own list.
        decodePacket(*row, packets.at(i), items, true, nullptr);
        if (items.empty())
            return;
        if (!fill.reserved) {
            if (!listed) {
                fill.alike = 1;
                for (size_t j = i + 1; j < end; ++j) {
                    const TMPacket* other = packets.at(j);
                    fill.alike += other && rowTakesPacket(*row, *other);
                }
            }
            fill.choose(items.front());
            fill.reserveFor(items.size());
        }
        fill.take(items, i, mode);
    };
    try {
        if (listed) {
            const auto [a, b] = PacketsOfType::between(*listed, first, end);
            fill.alike = size_t(b - a);
            for (const uint32_t* p = a; p != b && !fill.text; ++p)
                read(*p);
        } else {
            for (size_t i = first; i < end && !fill.text; ++i)
                read(i);
        }
    } catch (...) {
        out.truncate(fill.before);
        throw;
    }
    return fill.text ? ItemSeries::Outcome::TextSample : ItemSeries::Outcome::Filled;
}

ItemSeries::Outcome DataInterpretation::itemsSeries(const std::vector<uint32_t>& ids, PacketSource& packets,
                                                    size_t first, size_t end, Gse::ValueMode mode,
                                                    std::vector<ItemSeries>& out, const PacketsOfType* byType,
                                                    size_t* textItem, bool shareTimes, ItemSeries::Want want) const
{
    out.resize(ids.size());
    for (ItemSeries& series : out)
        series.clear();
    end = std::min(end, packets.size());
    first = std::min(first, end);
    if (byType && byType->counted() != packets.size())
        byType = nullptr;
    std::vector<SeriesFill> fills;
    fills.reserve(ids.size());
    // The packet types asked for, each with its positions in the run when known.
    std::vector<uint32_t> types;
    bool listed = byType != nullptr;
    for (size_t k = 0; k < ids.size(); ++k) {
        const TmDatabaseRow* row = database->findRow(ids[k]);
        if (!row)
            continue; // unknown: its series stays empty
        fills.push_back(SeriesFill{row, &out[k], 0});
        fills.back().want = want;
        if (std::find(types.begin(), types.end(), row->packetType) == types.end())
            types.push_back(row->packetType);
    }
    std::vector<std::pair<const uint32_t*, const uint32_t*>> runs;
    for (uint32_t type : types) {
        const std::vector<uint32_t>* list = listed ? byType->positions(type) : nullptr;
        listed = list != nullptr;
        if (listed)
            runs.push_back(PacketsOfType::between(*list, first, end));
    }
    for (SeriesFill& fill : fills) {
        if (listed) {
            const size_t t = size_t(std::find(types.begin(), types.end(), fill.row->packetType) - types.begin());
            fill.alike = size_t(runs[t].second - runs[t].first);
        }
        if (!shareTimes)
            continue;
        for (SeriesFill& l : fills) {
            if (&l == &fill)
                break;
            if (!l.leader && l.row->packetType == fill.row->packetType) {
                fill.leader = &l;
                fill.sharing = true;
                l.followers.push_back(&fill);
                break;
            }
        }
    }
    DataItems items;
    size_t open = fills.size(); // items still read
    auto read = [&](size_t i) {
        const TMPacket* packet = packets.at(i);
        // Timed once for all its items and samples, where there are several
        // (one item's decoder asks once a packet). A count below reads other
        // packets into the same object, then this one again: the times stay its.
        std::optional<PacketTimesOnce> once;
        if (fills.size() > 1)
            once.emplace(packet);
        for (SeriesFill& fill : fills) {
            if (fill.text)
                continue;
            items.clear();
            decodePacket(*fill.row, packet, items, true, nullptr);
            if (items.empty())
                continue;
            if (!fill.reserved) {
                if (!listed) {
                    fill.alike = 1;
                    for (size_t j = i + 1; j < end; ++j) {
                        const TMPacket* other = packets.at(j);
                        fill.alike += other && rowTakesPacket(*fill.row, *other);
                    }
                    // The count read other packets through the source.
                    packet = packets.at(i);
                }
                fill.choose(items.front());
                fill.reserveFor(items.size());
            }
            fill.take(items, i, mode);
            open -= fill.text;
        }
    };
    try {
        if (listed && runs.size() == 1) {
            for (const uint32_t* p = runs[0].first; p != runs[0].second && open; ++p)
                read(*p);
        } else if (listed) {
            // Several types: their lists merged, in packet order.
            std::vector<const uint32_t*> at;
            for (const auto& r : runs)
                at.push_back(r.first);
            for (;;) {
                size_t next = SIZE_MAX;
                size_t from = 0;
                for (size_t t = 0; t < runs.size(); ++t) {
                    if (at[t] != runs[t].second && *at[t] < next) {
                        next = *at[t];
                        from = t;
                    }
                }
                if (next == SIZE_MAX || !open)
                    break;
                ++at[from];
                read(next);
            }
        } else {
            for (size_t i = first; i < end && open; ++i)
                read(i);
        }
    } catch (...) {
        for (ItemSeries& series : out)
            series.clear();
        throw;
    }
    for (SeriesFill& fill : fills) {
        if (fill.sharing && fill.out->size() != 0)
            fill.out->timesOf = long(fill.leader->out - out.data());
        else
            fill.unshare(); // nothing taken: nothing shared
    }
    for (size_t k = 0, f = 0; k < ids.size(); ++k) {
        if (f < fills.size() && fills[f].out == &out[k]) {
            if (fills[f].text) {
                if (textItem)
                    *textItem = k;
                return ItemSeries::Outcome::TextSample;
            }
            ++f;
        }
    }
    return ItemSeries::Outcome::Filled;
}

const TmDatabaseRow* DataInterpretation::rowByName(const char* name) const
{
    const unsigned int* id = database->findId(name ? std::string_view(name) : std::string_view());
    return id ? database->findRow(*id) : nullptr;
}

bool DataInterpretation::getData(int id, const TMPacket* packet, DataItems& items, Gse::ValueMode mode,
                                 bool checkApplyWhen, const CurrentValueTable* values) const
{
    try {
        const TmDatabaseRow* row = database->findRow(static_cast<uint32_t>(id));
        if (!row) {
            LOG_WARN("decode", "Got exception in getData: " << static_cast<uint32_t>(id));
            return false;
        }
        const size_t before = items.size();
        if (!decodePacket(*row, packet, items, checkApplyWhen, values))
            return false;
        for (size_t i = before; i < items.size(); ++i)
            items[i].value = row->convertValue(items[i].toDouble(), mode);
        return true;
    } catch (const std::out_of_range& e) {
        LOG_WARN("decode", "Got exception in getData: " << e.what());
        return false;
    }
}

double DataInterpretation::rowValue(const TmDatabaseRow& row, const TMPacket* packet, Gse::ValueMode mode, bool* ok,
                                    bool checkApplyWhen, const CurrentValueTable* values) const
{
    DecodeState& state = decodeState;
    DataItems& items = state.lists[state.depth];
    items.clear();
    const bool decoded = decodePacket(row, packet, items, checkApplyWhen, values);
    // The number is taken before converting: a transfer function that reads
    // through the hub reuses this depth's list.
    const double raw = decoded ? items.front().toDouble() : 0.0;
    const double value = decoded ? row.convertValue(raw, mode) : 0.0;
    if (ok)
        *ok = decoded;
    return value;
}

std::string DataInterpretation::rowString(const TmDatabaseRow& row, const TMPacket* packet, bool* ok,
                                          bool checkApplyWhen, const CurrentValueTable* values) const
{
    DecodeState& state = decodeState;
    DataItems& items = state.lists[state.depth];
    items.clear();
    const bool decoded = decodePacket(row, packet, items, checkApplyWhen, values);
    if (ok)
        *ok = decoded;
    return decoded ? items.front().toString() : std::string();
}

namespace {

// The look-ups by id and by name share one shape: a row not found, or an
// out-of-range while using it, logs its line, clears `ok` and gives `fallback`.
template <typename Result, typename Find, typename NotFound, typename Use>
Result useRow(const char* routine, bool* ok, Result fallback, Find find, NotFound logNotFound, Use use)
{
    try {
        const auto* row = find();
        if (!row) {
            logNotFound();
            if (ok)
                *ok = false;
            return fallback;
        }
        return use(*row);
    } catch (const std::out_of_range& e) {
        LOG_WARN("decode", "Got exception in " << routine << ": " << e.what());
        if (ok)
            *ok = false;
        return fallback;
    }
}

void logUnknownMnemonic(const char* name)
{
    LOG_WARN("decode", "Unknown mnemonic: " << (name ? name : ""));
}

} // namespace

double DataInterpretation::getValue(int id, const TMPacket* packet, Gse::ValueMode mode, bool* ok, bool checkApplyWhen,
                                    const CurrentValueTable* values) const
{
    return useRow(
        "getValue", ok, 0.0, [&] { return database->findRow(static_cast<uint32_t>(id)); },
        [&] { LOG_WARN("decode", "Got exception in getValue: " << static_cast<uint32_t>(id)); },
        [&](const TmDatabaseRow& row) { return rowValue(row, packet, mode, ok, checkApplyWhen, values); });
}

double DataInterpretation::getValue(const char* name, const TMPacket* packet, Gse::ValueMode mode, bool* ok,
                                    bool checkApplyWhen, const CurrentValueTable* values) const
{
    return useRow(
        "getValue", ok, 0.0, [&] { return rowByName(name); }, [&] { logUnknownMnemonic(name); },
        [&](const TmDatabaseRow& row) { return rowValue(row, packet, mode, ok, checkApplyWhen, values); });
}

std::string DataInterpretation::stringValue(int id, const TMPacket* packet, bool* ok, bool checkApplyWhen,
                                            const CurrentValueTable* values) const
{
    return useRow(
        "stringValue", ok, std::string(), [&] { return database->findRow(static_cast<uint32_t>(id)); },
        [&] { LOG_WARN("decode", "Got exception in stringValue: " << static_cast<uint32_t>(id)); },
        [&](const TmDatabaseRow& row) { return rowString(row, packet, ok, checkApplyWhen, values); });
}

std::string DataInterpretation::stringValue(const char* name, const TMPacket* packet, bool* ok, bool checkApplyWhen,
                                            const CurrentValueTable* values) const
{
    return useRow(
        "stringValue", ok, std::string(), [&] { return rowByName(name); }, [&] { logUnknownMnemonic(name); },
        [&](const TmDatabaseRow& row) { return rowString(row, packet, ok, checkApplyWhen, values); });
}

double DataInterpretation::convertValue(int id, double value, Gse::ValueMode mode, bool* ok) const
{
    return useRow(
        "convertValue", ok, 0.0, [&] { return database->findRow(static_cast<uint32_t>(id)); },
        [&] { LOG_WARN("decode", "Got exception in convertValue: " << static_cast<uint32_t>(id)); },
        [&](const TmDatabaseRow& row) {
            const double converted = row.convertValue(value, mode);
            if (ok)
                *ok = true;
            return converted;
        });
}

double DataInterpretation::convertValue(const char* name, double value, Gse::ValueMode mode, bool* ok) const
{
    return useRow(
        "convertValue", ok, 0.0, [&] { return database->findId(name ? std::string_view(name) : std::string_view()); },
        [&] { logUnknownMnemonic(name); },
        [&](const unsigned int& id) { return convertValue(static_cast<int>(id), value, mode, ok); });
}

} // namespace GseLib
