// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// An XTCE document (the XML exchange form of a mission's definitions) read as
// the definitions of a mission of one's own: the telemetry database's text
// lines, the packet-type lines and the clocks, the same three a definitions
// folder holds (tmdb.txt, tm_packet_types.txt, clocks.txt). The telemetry
// database applies them when it loads a ".xml" file; write() lays them out as
// such a folder, which then reads the same.
//
// Words used here:
// - a container's entries "place" a parameter at a bit offset of the packet
//   (the packet's first bit is 0, most significant first);
// - a "packet container" is a non-abstract sequence container whose
//   inheritance restricts the APID (the field placed at bits 5-15);
// - what the document holds that these definitions cannot carry is a "note":
//   said once per kind, with its element and line, never guessed around.
#include "gselib/database/definitionproblem.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace GseLib {

// A packet container that cannot be carried, with what tells its packets:
// its APID and the raw ranges of its other restricted fields (placed by bit,
// most significant first), so that a read counts them as its own.
struct XtceLeftOut
{
    struct Condition
    {
        qint64 bit = 0;
        qint64 bits = 0;
        bool twosComplement = false;
        long long low = 0;
        long long high = 0;
    };
    QString name;
    int apid = -1;
    std::vector<Condition> conditions;
};

struct XtceDefinitions
{
    // tmdb.txt: the header line, then one line per item "CONTAINER:PARAMETER".
    QStringList database;
    // tm_packet_types.txt: one line per APID; its maximum length is
    // OPEN_LENGTH, its minimum the bytes the containers place after the
    // primary header, so longer packets are taken (and counted).
    QStringList packetTypes;
    // clocks.txt (JSON), one clock per epoch the times count from; empty when none.
    QByteArray clocks;
    // One line per kind of element that could not be carried.
    QStringList notes;
    // The same, as records in the same order: a mistake of the document (a
    // name, size or layout that cannot stand) is an error, the rest notes.
    std::vector<DefinitionProblem> problems;
    // The packet containers not read whose packets can still be told.
    std::vector<XtceLeftOut> leftOut;
    // False when the bytes are no readable XTCE; `notes` then says why.
    bool valid = false;
};

class XtceDocument
{
public:
    // The longest data length of a CCSDS packet (the length field + 1): a
    // packet type with this maximum is open at its end.
    static constexpr int OPEN_LENGTH = 65536;
    // The decode types the rows name for fields placed by bit and CUC times:
    // the ccsds mission's decoders, whose library holds these numbers to its table.
    static constexpr int DECODE_CUC = 15;
    static constexpr int DECODE_BITS_UNSIGNED = 17;
    static constexpr int DECODE_BITS_TWOS_COMP = 18;
    static constexpr int DECODE_BITS_FLOAT = 19;
    // Fields placed packet by packet: after an entry whose size a field
    // gives, and such an entry (ccsdslib/placeddecoders.h).
    static constexpr int DECODE_PLACED_AFTER = 22;
    static constexpr int DECODE_SIZED_BY = 23;

    // Whether a file of definitions is an XTCE document: its name ends in
    // ".xml", case ignored. Every place that tells one asks this.
    static bool isDocument(const QString& path);

    // Reads the document; `name` names it in the notes.
    static XtceDefinitions read(QIODevice& device, const QString& name);
    static XtceDefinitions read(const QString& path);
    // Writes tmdb.txt, tm_packet_types.txt and (with clocks) clocks.txt into
    // `folder`, made when absent; false, with `why`, when a file cannot be written.
    static bool write(const XtceDefinitions& definitions, const QString& folder, QString& why);
};

} // namespace GseLib
