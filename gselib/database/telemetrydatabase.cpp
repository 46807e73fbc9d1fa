// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/database/telemetrydatabase.h"

#include "gselib/database/tmdatabaseparser.h"
#include "gselib/database/xtcedocument.h"
#include "tools/logger/log.h"
#include "tools/util/svn.h"
#include "tools/util/tools.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QFileInfo>
#include <QStringConverter>
#include <QTextStream>
#include <set>
#include <stdexcept>

namespace GseLib {

namespace {

// Longest line the reader's buffer holds without growing.
constexpr qsizetype LINE_CAPACITY = 16384;

// Splits at tabs into views of the line, keeping empty cells; reuses `cells`.
void splitCells(QStringView line, QChar delimiter, QList<QStringView>& cells)
{
    // Clearing first lets one list serve every line; the views point into `line`, so they hold
    // only until the next line is read into it. For example, "a\t\tb" gives the three cells "a",
    // "" and "b".
    cells.clear();
    qsizetype start = 0;
    for (;;) {
        const qsizetype tab = line.indexOf(delimiter, start);
        if (tab < 0) {
            // The last cell runs to the end of the line, so a trailing tab gives a final empty
            // cell, and an empty line gives one empty cell.
            cells.append(line.mid(start));
            return;
        }
        cells.append(line.mid(start, tab - start));
        start = tab + 1;
    }
}

// The position of a column in the last header parsed, -1 when absent.
int fieldPosition(TmDatabaseRow::Field field)
{
    // FIELD_INDEX is filled by findHeaderFieldPositions, so this answers for whichever header was
    // parsed last; patchText asks only after parsing its own header.
    return TmDatabaseRow::FIELD_INDEX.value(field, -1);
}

// The values pass through a std::set, so the list is ascending and holds each value once, whatever
// order the unordered map yields its rows in. Types 3, 1 and 3 give [1, 3].
template <typename Get>
QList<unsigned int> distinctValues(const std::unordered_map<unsigned int, TmDatabaseRow>& rows, Get get)
{
    std::set<unsigned int> values;
    for (const auto& entry : rows)
        values.insert(get(entry.second));
    return QList<unsigned int>(values.begin(), values.end());
}

} // namespace

TelemetryDatabase::TelemetryDatabase() = default;
TelemetryDatabase::~TelemetryDatabase() = default;

// Each reset comes before any file is read, so no row or key of an earlier load survives. Clocks
// and constants are read before the rows because rows name clocks.
bool TelemetryDatabase::load(const QList<QString>& files, const QString& dir)
{
    revision_.clear();
    loadedFiles_.clear();
    rows_.clear();
    idsByKey_.clear();
    keysById_.clear();
    clocks_.clear();
    constants_.clear();
    rowSources_.clear();
    sourceFiles_.clear();
    problems.clear();

    // Clocks and constants come only from the first file's folder, and with no files none are
    // looked for.
    if (!files.isEmpty()) {
        const QString folder = QFileInfo(files.first()).absolutePath();
        loadClocksFile(folder + QStringLiteral("/clocks.txt"));
        loadConstants(folder + QStringLiteral("/constants.json"));
    }
    LOG_INFO("tmdb", "Loading tmdb: " << files.join(QLatin1Char(',')));

    const std::string definitions = dir.toStdString();
    for (const QString& file : files) {
        // A file that cannot be opened, or is not valid JSON, returns false and is left out of
        // loadedFiles_, while loading goes on. An exception from a header or a row leaves load
        // with the rows applied so far.
        if (patch(file, definitions))
            loadedFiles_ << file;
    }
    LOG_DEBUG("tmdb", "Loaded " << rows_.size() << " mnemonics");
    // True even when no file could be applied.
    return true;
}

void TelemetryDatabase::clear()
{
    revision_.clear();
    loadedFiles_.clear();
    rows_.clear();
    idsByKey_.clear();
    keysById_.clear();
    clocks_.clear();
    constants_.clear();
    rowSources_.clear();
    sourceFiles_.clear();
    packetTypeLines_.clear();
    leftOut_.clear();
    apids_.clear();
    problems.clear();
}

void TelemetryDatabase::loadClocksFile(const QString& path)
{
    // The reading object lives through the call, so the warnings raised while reading are filed
    // under `path`.
    DefinitionReading reading(problems, path);
    TMClock::loadClocksFile(path, clocks_);
}

void TelemetryDatabase::loadConstants(const QString& path)
{
    DefinitionReading reading(problems, path);
    loadConstantsFile(path, constants_);
}

bool TelemetryDatabase::patch(const QString& file, const std::string& dir)
{
    QFile device(file);
    if (!Tools::openPlainFile(device)) {
        // Its rows are missing: a problem of the definitions, at no line.
        const QString text = QStringLiteral("Failed to open database file: ") + file;
        LOG_ERROR("tmdb", text);
        problems.keep({file, 0, DefinitionProblem::Kind::Error, text});
        return false;
    }
    // The kind is chosen by extension alone. The header positions are set before reading so that
    // the dictionary's rows are read in its column layout.
    if (file.endsWith(QLatin1String(".json"))) {
        TmDatabaseRow::findHeaderFieldPositions(JsonDictionary::header());
        const QByteArray bytes = device.readAll();
        device.close();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        // A parse failure gives a null document. error.offset is a byte position, which lineOfByte
        // turns into the line of the problem.
        if (document.isNull()) {
            // Not loaded, so every row it holds is missing: say which file and where.
            problems.say("tmdb",
                         {file, DefinitionProblem::lineOfByte(bytes, error.offset), DefinitionProblem::Kind::Error,
                          QStringLiteral("Database file %1 is not valid JSON: %2 at byte %3; nothing is read "
                                         "from it")
                              .arg(file, error.errorString())
                              .arg(error.offset)});
            return false;
        }
        // The dictionary's warnings are problems of the file, at no line.
        DefinitionReading reading(problems, file);
        // `reading` is declared just above, so the warnings raised inside jsonPatch are filed
        // under this file.
        return jsonPatch(document);
    }
    // Anything that is neither JSON nor XTCE is read as a tab-separated text database from the
    // same open device.
    if (XtceDocument::isDocument(file))
        return xtcePatch(XtceDocument::read(device, file), file, dir);
    return patchText(file, device, dir);
}

bool TelemetryDatabase::xtcePatch(const XtceDefinitions& definitions, const QString& file, const std::string& dir)
{
    // A valid document's notes are said, that is, logged and kept. An invalid one's are logged as
    // errors and kept, so the problem list holds them even when the throw below ends the load.
    for (const DefinitionProblem& problem : definitions.problems) {
        if (definitions.valid)
            problems.say("tmdb", problem);
        else {
            LOG_ERROR("tmdb", problem.text);
            problems.keep(problem);
        }
    }
    // A document that cannot be read at all is a definition that cannot be
    // read, as a text database without its header: not an archive of no items.
    if (!definitions.valid)
        throw std::runtime_error(definitions.notes.join(QStringLiteral("; ")).toStdString());
    // The clocks first: the rows name them.
    const QJsonDocument clocks = QJsonDocument::fromJson(definitions.clocks);
    // Clocks replace any clock of the same name, before any row reads them. A clocks text that
    // does not parse yields a null document and so adds no clock.
    for (const QJsonValue clock : clocks.object().value(QStringLiteral("clocks")).toArray()) {
        auto made = std::make_shared<TMClock>(clock.toObject());
        clocks_[made->name().toStdString()] = made;
    }
    // The first joined entry is read as the header, so the rows go through patchText exactly as a
    // text file's lines would.
    QByteArray text = definitions.database.join(QLatin1Char('\n')).toUtf8();
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    // Packet lines and left-out containers are replaced, not appended to.
    packetTypeLines_ = definitions.packetTypes;
    leftOut_ = definitions.leftOut;
    return patchText(file, buffer, dir);
}

bool TelemetryDatabase::patchText(const QString& file, QIODevice& device, const std::string& dir)
{
    static const QString DELIM = QStringLiteral("\t");
    const QChar delimiter = DELIM.front();

    QTextStream in(&device);
    in.setEncoding(QStringConverter::Utf8);
    // The rows' warnings are problems of the file, at their lines; an XTCE
    // document's rows are lines made from it, so they stand at none.
    DefinitionReading reading(problems, file);
    const bool linesAreTheFiles = !XtceDocument::isDocument(file);

    // The first line must be the header; the revision, when present, is read from it too.
    const QString header = in.readLine();
    reading.atLine(linesAreTheFiles ? 1 : 0);
    const QString revision = SVN::parseSvnRevisionAsString(header);
    if (!revision.isEmpty()) {
        revision_ = revision;
        LOG_DEBUG("tmdb", "tmdb rev: " << revision);
    } else {
        // A missing revision is only a note, and revision_ keeps whatever value it had.
        DEFINITION_WARN("tmdb", Note, file << " database missing rev string");
    }
    // Empty parts are kept so that each column name keeps the same position as its cell in the
    // rows.
    const QList<QString> columns = header.split(DELIM, Qt::KeepEmptyParts, Qt::CaseSensitive);
    try {
        TmDatabaseRow::findHeaderFieldPositions(columns);
    } catch (const std::runtime_error&) {
        // The exception names the first column only: the line names them all.
        // A comment put above the header, or blanks where tabs belong, is the
        // usual cause, so a first line of that kind is pointed out.
        const QStringList missing = TmDatabaseRow::missingRequiredFields(columns);
        // For example, a header "DATA_ID NAME UNITS" written with spaces splits into one column,
        // so the tab hint is added.
        LOG_ERROR("tmdb", "The header of the database file "
                              << file << ", its first line, lacks a required column"
                              << (header.startsWith(QLatin1Char('#')) ? "; a line beginning with \"#\" is a comment "
                                                                        "only after the header"
                                                                      : "")
                              << (columns.size() == 1 && !header.startsWith(QLatin1Char('#')) &&
                                          header.contains(QLatin1Char(' '))
                                      ? "; its columns are separated by tabs, and it holds none"
                                      : "")
                              << " (" << missing.size() << " missing: " << missing.join(QStringLiteral(", ")) << ")");
        // Rethrown, so the load stops here, and the rows of earlier files stay.
        throw;
    }

    // Appended before any row is read, so sourceFiles_.size() - 1 is this file's index in
    // rowSources_.
    sourceFiles_ << file;
    const int idPosition = fieldPosition(TmDatabaseRow::DATA_ID);
    const int minePosition = fieldPosition(TmDatabaseRow::TARQ_MINE_TYPE);

    int comments = 0;
    int ignored = 0;
    int lineNumber = 1;
    QString line;
    // readLineInto reuses this buffer, so lines up to LINE_CAPACITY cause no new allocation.
    line.reserve(LINE_CAPACITY);
    QList<QStringView> cells;
    while (in.readLineInto(&line)) {
        ++lineNumber;
        reading.atLine(linesAreTheFiles ? lineNumber : 0);
        if (line.isEmpty())
            continue;
        // Only a '#' as the very first character marks a comment; with a space before it the line
        // is read as a row.
        if (line.front() == QLatin1Char('#')) {
            ++comments;
            continue;
        }
        splitCells(line, delimiter, cells);

        int id = 0;
        // A missing, unparsable or zero id skips the row with an Error warning rather than
        // throwing.
        if (idPosition < 0 || idPosition >= cells.size() || !parseInt(cells[idPosition], id) || id == 0) {
            DEFINITION_WARN("tmdb", Error, "Skipping db row - invalid data id: " << line);
            continue;
        }
        // A negative id deletes the row of its magnitude: "-42" removes row 42. An id with no row
        // is passed over without a message.
        if (id < 0) {
            // The magnitude of INT_MIN still fits an unsigned id.
            const unsigned int removed = 0u - static_cast<unsigned int>(id);
            if (removeRow(removed))
                LOG_DEBUG("tmdb", "Removed data ID: " << removed);
            continue;
        }

        // The exceptions name the row's key or cell; among patches, the file and line find it.
        try {
            // An empty cell counts as no cell, as in every other column.
            Gse::TarqMineType mineType = Gse::TarqMineAll;
            if (minePosition >= 0 && minePosition < cells.size() && !cells[minePosition].isEmpty())
                extractValueFromText(mineType, cells[minePosition]);
            // Such rows are counted, not added, only while the setting is on.
            if (mineType == Gse::TarqMineNone && ignoreTarqMineTypeNone_) {
                ++ignored;
                continue;
            }
            addOrUpdateRow(static_cast<unsigned int>(id), cells, dir);
            // Recorded after the row is applied, so whereDefined names the latest file and line
            // that set the row.
            rowSources_[static_cast<unsigned int>(id)] = {int(sourceFiles_.size()) - 1, lineNumber};
        } catch (const std::runtime_error&) {
            // The line is logged, then rethrown, ending this patch and the load.
            LOG_ERROR("tmdb", "Line " << lineNumber << " of the database file " << file << " cannot be applied");
            throw;
        }
    }

    LOG_DEBUG("tmdb", "Skipped " << comments << " commented rows");
    if (ignoreTarqMineTypeNone_)
        LOG_DEBUG("tmdb", "Ignored " << ignored << " rows");
    return true;
}

bool TelemetryDatabase::jsonPatch(const QJsonDocument& document)
{
    // The dictionary's cells always stand in its own column layout.
    TmDatabaseRow::findHeaderFieldPositions(JsonDictionary::header());
    QList<QStringView> views;
    // One callback per dictionary row rebuilds the views over its cells. Rows made this way get an
    // empty folder and no rowSources_ entry, so whereDefined is empty for them.
    return JsonDictionary::convert(document, packetTypeLines_, apids_, [this, &views](const QStringList& cells) {
        views.clear();
        for (const QString& cell : cells)
            views.append(cell);
        TmDatabaseRow row;
        row.update(views, std::string(), clocks_);
        // addRow replaces any row of that id outright, rather than updating it.
        addRow(row);
    });
}

QString TelemetryDatabase::whereDefined(unsigned int dataId) const
{
    const auto it = rowSources_.find(dataId);
    if (it == rowSources_.end() || it->second.first < 0 || it->second.first >= sourceFiles_.size())
        return QString();
    return QStringLiteral("%1 line %2").arg(sourceFiles_[it->second.first]).arg(it->second.second);
}

DefinitionProblem TelemetryDatabase::problemOfRow(unsigned int dataId, DefinitionProblem::Kind kind,
                                                  const QString& text) const
{
    const auto it = rowSources_.find(dataId);
    if (it == rowSources_.end() || it->second.first < 0 || it->second.first >= sourceFiles_.size())
        return {QString(), 0, kind, text};
    return {sourceFiles_[it->second.first], it->second.second, kind, text};
}

void TelemetryDatabase::recordKey(unsigned int dataId, const std::string& key)
{
    // The key maps to the latest id recorded for it. keysById_ appends, so an id keeps every key
    // it was ever recorded under, and repeats a key recorded twice.
    idsByKey_[key] = dataId;
    keysById_[dataId].push_back(key);
}

void TelemetryDatabase::addRow(const TmDatabaseRow& row)
{
    const unsigned int id = row.dataId;
    // The id is taken from the row itself, not given by the caller.
    rows_[id] = row;
    recordKey(id, row.key);
}

void TelemetryDatabase::addOrUpdateRow(unsigned int dataId, const QList<QStringView>& cells, const std::string& dir)
{
    // try_emplace makes a default row only when the id is absent; `created` says whether a failed
    // update must take it away.
    const auto [it, created] = rows_.try_emplace(dataId);
    try {
        it->second.update(cells, dir, clocks_);
    } catch (...) {
        // A row that did not exist before must not stay half-read, and without a key.
        if (created)
            rows_.erase(it);
        // Rethrown after the cleanup, so patchText can report the line.
        throw;
    }
    // The row answers with the id it is stored under, also when its own cell
    // reads differently (a "+16" is a valid data id but no unsigned number).
    it->second.dataId = dataId;
    // Recorded after the update so that the key read from the cells is used.
    recordKey(dataId, it->second.key);
}

bool TelemetryDatabase::removeRow(unsigned int dataId)
{
    const auto keys = keysById_.find(dataId);
    if (keys != keysById_.end()) {
        for (const std::string& key : keys->second) {
            // A key taken over by a later row stays with that row.
            const auto mapped = idsByKey_.find(key);
            // For example, key "A:X" recorded for id 5 and then for id 9: removing 5 leaves "A:X"
            // mapped to 9.
            if (mapped != idsByKey_.end() && mapped->second == dataId)
                idsByKey_.erase(mapped);
        }
        keysById_.erase(keys);
    }
    // True only when a row was erased; the key records of the id go in either case.
    return rows_.erase(dataId) != 0;
}

bool TelemetryDatabase::removeRow(const char* key)
{
    // A null key is looked up as the empty string.
    const auto it = idsByKey_.find(key ? std::string(key) : std::string());
    return it != idsByKey_.end() && removeRow(it->second);
}

unsigned int TelemetryDatabase::getId(const char* key) const
{
    // findId compares through std::less<>, so the view is looked up without building a
    // std::string.
    const unsigned int* id = findId(key ? std::string_view(key) : std::string_view());
    return id ? *id : 0u;
}

const unsigned int* TelemetryDatabase::findId(std::string_view key) const
{
    const auto it = idsByKey_.find(key);
    return it == idsByKey_.end() ? nullptr : &it->second;
}

const TmDatabaseRow* TelemetryDatabase::findRow(unsigned int dataId) const
{
    const auto it = rows_.find(dataId);
    return it == rows_.end() ? nullptr : &it->second;
}

TmDatabaseRow& TelemetryDatabase::row(unsigned int dataId)
{
    const auto it = rows_.find(dataId);
    // The message is the id in decimal.
    if (it == rows_.end())
        throw std::out_of_range(std::to_string(dataId));
    return it->second;
}

const TmDatabaseRow& TelemetryDatabase::row(unsigned int dataId) const
{
    // This reuses the non-const lookup, which only finds and changes no member.
    return const_cast<TelemetryDatabase*>(this)->row(dataId);
}

TmDatabaseRow& TelemetryDatabase::row(const char* key)
{
    const std::string text = key ? std::string(key) : std::string();
    const auto id = idsByKey_.find(text);
    // A known key whose id has no row also throws, with the key text.
    if (id != idsByKey_.end()) {
        const auto it = rows_.find(id->second);
        if (it != rows_.end())
            return it->second;
    }
    throw std::out_of_range(text);
}

const TmDatabaseRow& TelemetryDatabase::row(const char* key) const
{
    return const_cast<TelemetryDatabase*>(this)->row(key);
}

QList<unsigned int> TelemetryDatabase::allIds() const
{
    QList<unsigned int> ids;
    // keysById_ is a std::map, so the ids come out ascending.
    ids.reserve(static_cast<qsizetype>(keysById_.size()));
    for (const auto& entry : keysById_)
        ids << entry.first;
    return ids;
}

QStringList TelemetryDatabase::allKeys() const
{
    QStringList keys;
    keys.reserve(static_cast<qsizetype>(keysById_.size()));
    for (const auto& entry : keysById_) {
        // Key "PWR:V" of id 42 gives "PWR:V:0042"; ids of five or more digits print in full, for
        // example 12345 gives "PWR:V:12345".
        keys << QString::fromStdString(row(entry.first).key) + QLatin1Char(':') +
                    QStringLiteral("%1").arg(entry.first, 4, 10, QLatin1Char('0'));
    }
    return keys;
}

QList<unsigned int> TelemetryDatabase::usedDecoderTypes() const
{
    return distinctValues(rows_, [](const TmDatabaseRow& r) { return r.decodeType; });
}

QList<unsigned int> TelemetryDatabase::usedSciEqTypes() const
{
    return distinctValues(rows_, [](const TmDatabaseRow& r) { return r.sciEqType; });
}

std::ostream& operator<<(std::ostream& out, const TelemetryDatabase& db)
{
    // The revision is written as an extra header cell, from which patchText reads it back.
    out << TMDB_HDR.join(QLatin1Char('\t')).toStdString();
    if (!db.revision_.isEmpty())
        out << '\t' << SVN::makeRevisionString(db.revision_).toStdString();
    out << '\n';
    // Rows are written in ascending id order, taken from keysById_.
    for (const auto& entry : db.keysById_)
        out << db.row(entry.first) << '\n';
    return out;
}

} // namespace GseLib
