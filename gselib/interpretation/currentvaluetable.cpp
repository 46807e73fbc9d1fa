// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/interpretation/currentvaluetable.h"

#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/tmdatabaserow.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/packets/ccsdspacket.h"
#include "gselib/packets/timeresolver.h"

#include <QDataStream>
#include <QIODevice>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace GseLib {

namespace {

// Shorter packets have no CCSDS primary header to take the APID from.
constexpr qint64 MIN_PACKET_LENGTH = 6;
// APID, seconds, milliseconds and length of one saved packet record.
constexpr qint64 RECORD_HEADER_SIZE = 4 + 4 + 2 + 4;
// The length a null QByteArray carries in a QDataStream; no bytes follow it, so restoreState keeps
// an empty array for such a history.
constexpr quint32 NULL_ARRAY_LENGTH = 0xFFFFFFFF;

// Both history() overloads throw with this text for an id that has no item, as the header
// promises.
const char* const KEY_NOT_FOUND = "unordered_map::at: key not found";

// Milliseconds truncated toward zero into the 16-bit field; out of range clamps.
qint16 millisecondsField(double ms)
{
    // NaN gives 0. Otherwise, for example, 999.7 gives 999, -0.4 gives 0 and 40000 clamps to
    // 32767. Any fraction of a millisecond is lost across a save and restore.
    if (std::isnan(ms))
        return 0;
    if (ms >= 32767.0)
        return 32767;
    if (ms <= -32768.0)
        return -32768;
    return qint16(std::trunc(ms));
}

// A packet with null bytes counts as zero bytes, the same as one with an empty vector.
size_t byteCount(const TMPacket& p)
{
    return p.bytes ? p.bytes->size() : 0;
}

// Two packets with no bytes compare equal even when one has null bytes and the other an empty
// vector. Contents are compared only when the sizes match.
bool sameBytes(const TMPacket& a, const TMPacket& b)
{
    if (byteCount(a) != byteCount(b))
        return false;
    return byteCount(a) == 0 || *a.bytes == *b.bytes;
}

// Packet index 0 because each saved record holds one whole packet from its first byte.
std::shared_ptr<TMPacket> makeCcsds(ByteVectorPtr bytes, const TimeResolver* resolver)
{
    return std::make_shared<CcsdsPacket>(std::move(bytes), 0, resolver);
}

// Bytes left unread in the stream's buffer. restoreState checks this before each read, so a short
// record fails cleanly instead of yielding zeros.
qint64 remaining(const QDataStream& in)
{
    return in.device()->bytesAvailable();
}

} // namespace

// Packets are compared by bytes and ground time, not by pointer, so a table restored from
// saveState can equal the one that was saved.
bool CurrentValueTable::CvtItem::operator==(const CvtItem& o) const
{
    if (bool(packet) != bool(o.packet))
        return false;
    if (packet && (!sameBytes(*packet, *o.packet) || packet->groundSeconds != o.packet->groundSeconds ||
                   packet->groundMs != o.packet->groundMs))
        return false;
    return history == o.history && values == o.values;
}

CurrentValueTable::CurrentValueTable(const DataInterpretation& interp) : interp_(interp) {}

// A linear search keeps each APID's ids in the order they were first tracked. saveState and
// operator<< rely on the first id standing for the APID.
void CurrentValueTable::list(int apid, int id)
{
    std::vector<int>& ids = tracking_[apid];
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
}

// Only lists the id. Its item is created by the first matching update(), so hasValue stays false
// until a packet arrives.
bool CurrentValueTable::track(int id)
{
    const TelemetryDatabase* db = interp_.db();
    if (!db->hasRow(unsigned(id)))
        return false;
    list(int(db->row(unsigned(id)).packetType), id);
    return true;
}

bool CurrentValueTable::trackHistory(int id, int valueId, unsigned long maxCount, double maxSpan)
{
    const TelemetryDatabase* db = interp_.db();
    if (!db->hasRow(unsigned(id)) || !db->hasRow(unsigned(valueId)))
        return false;
    const uint32_t apid = db->row(unsigned(id)).packetType;
    if (db->row(unsigned(valueId)).packetType != apid)
        return false;
    list(int(apid), id);
    // Unlike track(), this creates the item at once. An item that exists with a null packet makes
    // value() and decodePacket() decode nothing.
    CvtItem& item = items_[id];
    item.history = true;
    // Assigning a new History drops any values already collected for this id.
    item.values = Zevo::History(valueId, maxCount, maxSpan);
    return true;
}

void CurrentValueTable::update(const std::shared_ptr<TMPacket>& packet)
{
    if (!packet)
        return;
    int apid = 0;
    try {
        // apid() throws std::out_of_range for a packet too short to carry one.
        apid = packet->apid();
    } catch (const std::out_of_range&) {
        return; // too short to have a type: it carries none of our items
    }
    const auto tracked = tracking_.find(apid);
    if (tracked == tracking_.end())
        return;
    for (int id : tracked->second) {
        // Every id listed for the APID gets the same shared packet.
        CvtItem& item = items_[id];
        item.packet = packet;
        if (!item.history)
            continue;
        bool ok = false;
        // The value is decoded from the packet just filed, with its apply-when conditions checked
        // and this table passed as the source for cross-packet reads.
        const double v = interp_.getValue(item.values.id(), packet.get(), Gse::Sci, &ok, true, this);
        // Without a resolver the packet has no time to file the value at.
        if (ok && packet->timeResolver)
            item.values.addValue(packet->unixTime(), v);
    }
}

// Null both for an unknown id and for a history item whose packet has not arrived.
std::shared_ptr<TMPacket> CurrentValueTable::packet(int id) const
{
    const auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second.packet;
}

// unordered_map order is unspecified, so this is whichever item with a packet the iteration
// reaches first, not the earliest to arrive.
std::shared_ptr<TMPacket> CurrentValueTable::firstPacket() const
{
    for (const auto& [id, item] : items_)
        if (item.packet)
            return item.packet;
    return nullptr;
}

bool CurrentValueTable::hasValue(int id) const
{
    return items_.count(id) != 0;
}

// An item with a null packet passes null on, and the decode then reports failure through ok.
double CurrentValueTable::value(int id, Gse::ValueMode mode, bool* ok) const
{
    const auto it = items_.find(id);
    if (it == items_.end()) {
        if (ok)
            *ok = false;
        return 0.0;
    }
    return interp_.getValue(id, it->second.packet.get(), mode, ok, true, this);
}

bool CurrentValueTable::decodePacket(int id, std::vector<DataItem>& items, bool checkApplyWhen) const
{
    const auto it = items_.find(id);
    if (it == items_.end())
        return false;
    return interp_.decodePacket(id, it->second.packet.get(), items, checkApplyWhen, this);
}

std::string CurrentValueTable::stringValue(int id, bool* ok) const
{
    DataItems items;
    // front() is read only after a successful decode has left at least one item.
    const bool text = decodePacket(id, items, true) && !items.empty() && items.front().value.index() == 3;
    if (ok)
        *ok = text;
    return text ? items.front().toString() : std::string();
}

// Unlike update(), this uses find(), so an unknown id is not inserted into the map.
Zevo::History& CurrentValueTable::history(int id)
{
    const auto it = items_.find(id);
    if (it == items_.end())
        throw std::out_of_range(KEY_NOT_FOUND);
    return it->second.values;
}

const Zevo::History& CurrentValueTable::history(int id) const
{
    const auto it = items_.find(id);
    if (it == items_.end())
        throw std::out_of_range(KEY_NOT_FOUND);
    return it->second.values;
}

// The hub reference is kept; only tracking and items go.
void CurrentValueTable::clear()
{
    tracking_.clear();
    items_.clear();
}

// The order follows the hash map and is unspecified; the same holds for the two id lists below.
std::vector<int> CurrentValueTable::apids() const
{
    std::vector<int> out;
    out.reserve(tracking_.size());
    for (const auto& entry : tracking_)
        out.push_back(entry.first);
    return out;
}

std::vector<int> CurrentValueTable::mnemonicIds() const
{
    std::vector<int> out;
    out.reserve(items_.size());
    for (const auto& entry : items_)
        out.push_back(entry.first);
    return out;
}

std::vector<int> CurrentValueTable::historyMnemonicIds() const
{
    std::vector<int> out;
    for (const auto& [id, item] : items_)
        if (item.history)
            out.push_back(id);
    return out;
}

int CurrentValueTable::numTrackedHistoryMnemonics() const
{
    return int(std::count_if(items_.begin(), items_.end(), [](const auto& e) { return e.second.history; }));
}

// Record layout is a 32-bit APID, seconds, a 16-bit millisecond field and a length, then the raw
// bytes. For example, a 20-byte packet takes 14 + 20 bytes.
QByteArray CurrentValueTable::saveState() const
{
    // One packet per APID: the list's first id speaks for the others.
    std::vector<const TMPacket*> packets;
    for (const auto& [apid, ids] : tracking_) {
        if (ids.empty())
            continue;
        // update() files each packet under every id of its APID, so the first id's packet is the
        // APID's latest.
        const auto it = items_.find(ids.front());
        // A packet without a primary header could not be restored; it is left out.
        if (it != items_.end() && it->second.packet && byteCount(*it->second.packet) >= MIN_PACKET_LENGTH)
            packets.push_back(it->second.packet.get());
    }

    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The record count lets a version-2 reader tell where the history section begins.
    out << STATE_MARKER << STATE_VERSION << qint32(packets.size());
    for (const TMPacket* p : packets) {
        const size_t length = byteCount(*p);
        // Seconds above 2^31 become negative here. restoreState casts them back through uint32_t,
        // so 3000000000 survives the round trip.
        out << qint32(p->apid()) << qint32(p->groundSeconds) << millisecondsField(p->groundMs) << qint32(length);
        out.writeRawData(reinterpret_cast<const char*>(p->bytes->data()), int(length));
    }
    // This count matches the loop below, which writes one id and its saved values per history
    // item.
    out << qint32(numTrackedHistoryMnemonics());
    for (const auto& [id, item] : items_)
        if (item.history)
            out << qint32(id) << item.values.saveValues();
    return bytes;
}

bool CurrentValueTable::restoreState(const QByteArray& data, const TimeResolver* resolver)
{
    return restoreState(data, resolver, PacketMaker());
}

// The table is not cleared first. Items whose APID has no saved record keep their current packets.
bool CurrentValueTable::restoreState(const QByteArray& data, const TimeResolver* resolver, const PacketMaker& maker)
{
    // Restored packets need a resolver so that history values can be timed.
    if (data.isEmpty() || !resolver)
        return false;
    QDataStream in(data);
    quint32 marker = 0;
    qint32 version = 0;
    in >> marker >> version;
    if (in.status() != QDataStream::Ok || marker != STATE_MARKER || version < 1)
        return false;

    // Everything is read and checked before anything is applied, so damaged
    // data leaves the table as it was. Every record holds at least its header
    // bytes in the data, so no count from the data sizes a container.
    std::vector<std::shared_ptr<TMPacket>> packets;
    // Version 1 has no count and no history section.
    qint64 packetLimit = -1; // version 1: records until the data ends
    if (version >= 2) {
        qint32 n = 0;
        in >> n;
        // A negative count reads as zero records.
        packetLimit = std::max<qint32>(n, 0);
    }
    for (qint64 i = 0; packetLimit < 0 || i < packetLimit; ++i) {
        // Running out exactly at a record boundary ends the records, even short of the count.
        if (remaining(in) == 0)
            break;
        if (remaining(in) < RECORD_HEADER_SIZE)
            return false;
        qint32 apid = 0;
        qint32 seconds = 0;
        qint16 ms = 0;
        qint32 length = 0;
        in >> apid >> seconds >> ms >> length;
        // For example, a length of 100 with 50 bytes left fails before anything is allocated, so
        // the length in the data never sizes a buffer beyond the data.
        if (length < MIN_PACKET_LENGTH || length > remaining(in))
            return false;
        auto bytes = makePacketBytes(size_t(length));
        if (in.readRawData(reinterpret_cast<char*>(bytes->data()), length) != length)
            return false;
        // A null maker falls back to CCSDS packets.
        std::shared_ptr<TMPacket> p = maker ? maker(std::move(bytes), resolver) : makeCcsds(std::move(bytes), resolver);
        if (!p)
            return false;
        // These fields are set here whatever the maker did, so every family gets the saved ground
        // time and the given resolver.
        p->index = 0;
        p->timeResolver = resolver;
        p->groundSeconds = uint32_t(seconds);
        p->groundMs = ms;
        packets.push_back(std::move(p));
    }

    std::vector<std::pair<int, QByteArray>> histories;
    // Fewer than 4 bytes left means no history section, which is accepted.
    if (version >= 2 && remaining(in) >= 4) {
        qint32 n = 0;
        in >> n;
        for (qint32 i = 0; i < n; ++i) {
            if (remaining(in) == 0)
                break;
            // Each entry needs at least its id and its 32-bit length.
            if (remaining(in) < 8)
                return false;
            qint32 id = 0;
            quint32 length = 0;
            in >> id >> length;
            QByteArray saved;
            // This mirrors QByteArray's stream form: a 32-bit length, then that many bytes.
            if (length != NULL_ARRAY_LENGTH) {
                if (qint64(length) > remaining(in))
                    return false;
                saved.resize(qsizetype(length));
                if (in.readRawData(saved.data(), int(length)) != int(length))
                    return false;
            }
            histories.emplace_back(id, std::move(saved));
        }
    }

    // Restored packets are filed like arriving ones: only tracked APIDs take them.
    for (const auto& p : packets)
        update(p);
    // Saved histories are applied after the packets have gone through update().
    for (const auto& [id, saved] : histories) {
        const auto it = items_.find(id);
        if (it != items_.end()) // an id no longer tracked is skipped
            it->second.values.restoreValues(saved);
    }
    return true;
}

// The hub is not compared. Each APID's id list must match in order, while map order does not
// matter.
bool CurrentValueTable::operator==(const CurrentValueTable& o) const
{
    return tracking_ == o.tracking_ && items_ == o.items_;
}

// Unlike saveState, this lists an APID even when its packet is shorter than six bytes.
std::ostream& operator<<(std::ostream& out, const CurrentValueTable& table)
{
    std::vector<int> apids;
    for (const auto& [apid, ids] : table.trackingMap()) {
        if (ids.empty())
            continue;
        const auto it = table.items().find(ids.front());
        if (it != table.items().end() && it->second.packet)
            apids.push_back(apid);
    }
    // Sorting makes the output independent of hash order.
    std::sort(apids.begin(), apids.end());
    for (int apid : apids)
        out << apid << "\n";
    return out;
}

} // namespace GseLib
