// SPDX-License-Identifier: BSD-3-Clause
// The time resolver's base behaviour: a t0 fallback ignored and estimated as
// 0, t0's times read off the t0 packet once there is one, ground times
// relative to the t0 packet's, and the spacecraft-clock table's entry
// (start, Unix time, rate) for a clock value.
#include "gselib/packets/timeresolver.h"

#include "gselib/packets/packetcolumns.h"

#include <QFile>
#include <QStringList>
#include <QTextStream>
#include <tuple>

namespace GseLib {

TimeResolver::TimeResolver() = default;
TimeResolver::~TimeResolver() = default;

// Ignored here, so the T0 estimate stays 0.
void TimeResolver::setT0Fallback(double) {}

std::unique_ptr<TimeResolver::State> TimeResolver::saveState() const
{
    // Nothing to save. restoreState ignores whatever it is given.
    return nullptr;
}

void TimeResolver::restoreState(const State&) {}

double TimeResolver::unixTimeOfT0Estimate() const
{
    return 0.0;
}

unsigned long long TimeResolver::unixOffset() const
{
    return 0;
}

bool TimeResolver::watches(int) const
{
    // Every packet type is watched.
    return true;
}

void TimeResolver::notePacket(const TMPacket&) {}

void TimeResolver::notePackets(const Noted* packets, size_t n)
{
    // One loan, made before the loop, serves the whole block.
    PacketLoan loan(PacketLoan::Made::Heap, true);
    for (size_t i = 0; i < n; ++i) {
        // Each raw packet is described as a CCSDS record and loaded with its index. The packets
        // are passed to notePacket one at a time, in array order.
        const PacketColumns::Record r{packets[i].data, packets[i].length, 0, -1, 0, PacketColumns::Kind::Ccsds};
        notePacket(*loan.load(r, packets[i].index, this));
    }
}

BytesTimes::~BytesTimes() = default;

void BytesTimes::timesOfBlock(size_t n, const uint8_t* const* data, const uint64_t* length, double* unixTimes,
                              double* relativeTimes) const
{
    // The data and length arrays and both output arrays must each hold n entries.
    for (size_t k = 0; k < n; ++k)
        std::tie(unixTimes[k], relativeTimes[k]) = times(data[k], length[k]);
}

std::unique_ptr<BytesTimes> TimeResolver::bytesTimes(int) const
{
    // Null means there are no byte-level times for this type.
    return nullptr;
}

std::pair<double, double> TimeResolver::times(const TMPacket* packet) const
{
    const double first = unixTime(packet);
    return {first, relativeTime(packet)};
}

double TimeResolver::unixTimeOfT0() const
{
    const TMPacketPtr t0 = t0Packet();
    // With no T0 packet, the estimate is used instead, which is 0 here.
    return t0 ? t0->unixTime() : unixTimeOfT0Estimate();
}

uint32_t TimeResolver::ticksOfT0() const
{
    const TMPacketPtr t0 = t0Packet();
    return t0 ? t0->rawTimestamp() : 0;
}

double TimeResolver::groundRelativeTime(const TMPacket* packet) const
{
    // For example, a T0 packet at 100 s 500 ms and a packet at 102 s 250 ms give 1.75 s.
    auto ground = [](const TMPacket* p) { return p->groundSeconds + p->groundMs / 1000.0; };
    const TMPacketPtr t0 = t0Packet();
    return t0 ? ground(packet) - ground(t0.get()) : ground(packet);
}

std::tuple<double, double, double> getSclkEntry(const QString& path, double clock)
{
    // This entry is returned when the file cannot be opened or no table line starts at or before
    // clock.
    std::tuple<double, double, double> entry(0.0, 946727936.0, 1.0);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entry;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // Only a '#' in the very first column marks a comment line.
        if (line.startsWith(QLatin1Char('#')))
            continue;
        // The fields are split on single spaces, so two spaces in a row make an empty part and the
        // line is skipped.
        const QStringList parts = line.trimmed().split(QLatin1Char(' '));
        if (parts.size() != 3)
            continue;
        bool ok[3];
        const double start = parts[0].toDouble(&ok[0]);
        const double unix = parts[1].toDouble(&ok[1]);
        const double rate = parts[2].toDouble(&ok[2]);
        if (!ok[0] || !ok[1] || !ok[2])
            continue; // not a table line
        // With starts in ascending order, the result is the last line whose start is at most
        // clock. For example, starts 0, 1000 and 5000 with clock 3000 give the 1000 line.
        if (start > clock)
            break;
        entry = std::make_tuple(start, unix, rate);
    }
    return entry;
}

} // namespace GseLib
