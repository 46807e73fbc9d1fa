// SPDX-License-Identifier: BSD-3-Clause
#include "koralib/archive/korpacketrecords.h"

#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/tmdatabaserow.h"
#include "gselib/packets/tmpacket.h"
#include "koralib/archive/dataarea.h"

#include <utility>

namespace KorGse {

using GseLib::DataInterpretation;
using GseLib::DataItems;

namespace {

// A hand-made packet may have no time resolver: its times read 0, as in a
// summed scan, rather than dereferencing nothing.
double relativeTimeOf(const GseLib::TMPacket& packet)
{
    return packet.timeResolver ? packet.relativeTime() : 0.0;
}

} // namespace

double firstDecodedValue(int id, const GseLib::TMPacket* packet)
{
    // Both a failed decode and a decode that yields no items return 0.0, and any items after the
    // first are dropped.
    DataItems items;
    if (!DataInterpretation::current()->decodePacket(id, packet, items, true, nullptr) || items.empty())
        return 0.0;
    return items.front().toDouble();
}

SciDataPacket::SciDataPacket(std::shared_ptr<GseLib::TMPacket> packet)
{
    // With a null packet, every field keeps its default: zeros and empty bins.
    if (!packet)
        return;
    const DataInterpretation* hub = DataInterpretation::current();
    // A short packet reads its missing bytes as 0: numBins keeps its rule and
    // the missing bins count 0.
    const DataArea d(packet.get());
    rawTimestamp = packet->rawTimestamp();
    relativeTime = relativeTimeOf(*packet);
    // The resolver guard mirrors relativeTimeOf, so a packet without a resolver has both times at
    // 0.
    unixTime = packet->timeResolver ? packet->unixTime() : 0.0;
    // This is 16-bit arithmetic: a field of 1 gives bin 0, and a field of 0 wraps to 65535.
    startBin = uint16_t(d.be16(6) - 1);
    // A length field of 109 gives 100 bins; one below 9 wraps to a large value (5 gives 65532),
    // which the clamp below cuts to 100.
    numBins = uint16_t(d.be16(4) - 9);
    if (numBins >= MAX_BINS)
        numBins = MAX_BINS;
    // For example, startBin 65535 plus 100 bins wraps to an endBin of 99.
    endBin = uint16_t(startBin + numBins);
    rfAmpRaw = d.be16(8);
    rfAmp = hub->convertValue(351, rfAmpRaw, Gse::Sci, nullptr);
    rfAmpDacRaw = d.be16(10);
    rfAmpDac = hub->convertValue(352, rfAmpDacRaw, Gse::Sci, nullptr);
    auxAmpDacRaw = d.be16(12);
    auxAmpDac = hub->convertValue(353, auxAmpDacRaw, Gse::Sci, nullptr);
    dataByte14 = d.u8(14);
    // Bin bytes start at data byte 15: a 60-byte area gives 45 present, so with numBins 100 only
    // bins 0..44 are set and 45..99 keep their initial 0.
    const size_t present = d.size() > 15 ? d.size() - 15 : 0;
    const size_t inData = present < numBins ? present : numBins;
    const uint8_t* bins = d.data() ? d.data() + 15 : nullptr;
    for (size_t i = 0; i < inData; ++i) {
        const double c = bins[i];
        counts[i] = c;
        // The total and the maximum cover only the bins read; maxCount starts at 0, so all-zero
        // bins leave it 0.
        totalCounts += c;
        if (c > maxCount)
            maxCount = c;
    }
}

namespace {

// The items of one data item and their science values, when the database has the row.
void readEmon(const DataInterpretation* hub, unsigned int id, const GseLib::TMPacket* packet,
              std::vector<GseLib::DataItem>& items, std::vector<GseLib::DataItem>& sciItems, std::string& units)
{
    const GseLib::TelemetryDatabase* db = hub->db();
    // Without a database or without the row, all three outputs are left untouched.
    if (!db || !db->hasRow(id))
        return;
    const GseLib::TmDatabaseRow& row = db->row(id);
    // The decode result is not checked: whatever items it leaves are converted below.
    hub->decodePacket(row, packet, items, true, nullptr);
    sciItems.reserve(items.size());
    for (const GseLib::DataItem& item : items) {
        GseLib::DataItem sci = item;
        // Each science item is a copy of its decoded item, so it keeps its time and offset; only
        // the value is converted through the row.
        sci.value = row.convertValue(item.toDouble(), Gse::Sci);
        sciItems.push_back(std::move(sci));
    }
    units = row.sciUnits;
}

} // namespace

SebHK::SebHK() = default;

SebHK::SebHK(std::shared_ptr<GseLib::TMPacket> packet)
{
    if (!packet)
        return;
    const DataInterpretation* hub = DataInterpretation::current();
    pktIndex = packet->index;
    rawTimestamp = packet->rawTimestamp();
    relativeTime = relativeTimeOf(*packet);
    // Rows 17 and 18 fill the A and B sets independently, so one can be empty while the other is
    // filled.
    readEmon(hub, 17, packet.get(), emonAItems, emonASciItems, emonAUnits);
    readEmon(hub, 18, packet.get(), emonBItems, emonBSciItems, emonBUnits);
    // A filament counts as on only when the raw value of its item is strictly above 0.
    isFilAOn = hub->getValue(105, packet.get(), Gse::Raw, nullptr, true, nullptr) > 0.0;
    isFilBOn = hub->getValue(102, packet.get(), Gse::Raw, nullptr, true, nullptr) > 0.0;
}

SebHK::SebHK(const SebHK& other) = default;
SebHK::SebHK(SebHK&& other) noexcept = default;
SebHK& SebHK::operator=(const SebHK& other) = default;
SebHK& SebHK::operator=(SebHK&& other) noexcept = default;
SebHK::~SebHK() = default;

LaserPulsesPacket::LaserPulsesPacket(std::shared_ptr<GseLib::TMPacket> packet)
{
    if (!packet)
        return;
    const DataInterpretation* hub = DataInterpretation::current();
    pktIndex = packet->index;
    rawTimestamp = packet->rawTimestamp();
    relativeTime = relativeTimeOf(*packet);
    DataItems items;
    // Pulse values and their sum are kept only when item 1087 decodes; otherwise the list stays
    // empty and the sum stays 0.
    if (hub->decodePacket(1087, packet.get(), items, true, nullptr)) {
        pulseValues.reserve(qsizetype(items.size()));
        for (const GseLib::DataItem& item : items) {
            const double v = item.toDouble();
            pulseValues.append(v);
            pulseValuesSum += v;
        }
    }
    // Each summary decodes its own item separately and reads 0.0 if nothing comes back.
    avgEnergy = firstDecodedValue(1089, packet.get());
    item1090Value = firstDecodedValue(1090, packet.get());
    item1091Value = firstDecodedValue(1091, packet.get());
    sdEnergy = firstDecodedValue(1092, packet.get());
}

LaserStatusPacket::LaserStatusPacket(std::shared_ptr<GseLib::TMPacket> packet)
{
    if (!packet)
        return;
    pktIndex = packet->index;
    rawTimestamp = packet->rawTimestamp();
    relativeTime = relativeTimeOf(*packet);
    // Unlike the other records, the status is read in science units rather than raw.
    statusValue = DataInterpretation::current()->getValue(1093, packet.get(), Gse::Sci, nullptr, true, nullptr);
}

GcHkPacket::GcHkPacket(const std::shared_ptr<GseLib::TMPacket>& packet)
{
    // Only the index is kept, and a null packet leaves it at -1.
    if (packet)
        pktIndex = packet->index;
}

} // namespace KorGse
