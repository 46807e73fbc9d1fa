// SPDX-License-Identifier: BSD-3-Clause
// Laser decoders called directly on a laser pulses packet of 60 pulses: the
// per-pulse decoders (items/s) and the summaries (pulses/s), each call
// appending to a list that is cleared, not freed, between calls.
#include "gselib/database/tmdatabaserow.h"
#include "gselib/packets/packetarena.h"
#include "gselib/packets/timeresolver.h"
#include "gselib/packets/tompacket.h"
#include "koralib/archive/koradatai.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace KorGse::KorDataInterpretationImpl;

// A linear clock, so the figures are the decoders' own.
class LinearResolver : public GseLib::TimeResolver
{
public:
    // Ticks are milliseconds and Unix time starts at 1.7e9 s: 1,500 ticks give 1.5 s relative and
    // 1.7e9+1.5 Unix. It never syncs to or keeps any packet.
    void reset() override {}
    double ticksToSeconds(long long ticks) const override { return double(ticks) / 1000.0; }
    long long secondsToTicks(double s) const override { return (long long)(s * 1000.0); }
    double unixTime(const GseLib::TMPacket*) const override { return 1.7e9; }
    double unixTime(const GseLib::TMPacket*, long long ticks) const override { return 1.7e9 + ticksToSeconds(ticks); }
    double relativeTime(const GseLib::TMPacket*) const override { return 0.0; }
    double relativeTime(const GseLib::TMPacket*, long long ticks) const override { return ticksToSeconds(ticks); }
    long long correctedCount() const override { return 0; }
    bool isSynced() const override { return true; }
    bool handlePacket(const GseLib::TMPacketPtr&) override { return false; }
    GseLib::TMPacketPtr t0Packet() const override { return nullptr; }
};

// Sets both the packet's size and the items credited per call.
constexpr int PULSES = 60;

struct Input
{
    // Declared before packet, so it is built first and destroyed after the packet that holds its
    // address.
    LinearResolver resolver;
    std::unique_ptr<GseLib::TomPacket> packet;
    GseLib::TmDatabaseRow row;

    Input()
    {
        // 4 + 16×60 = 964 data bytes; the buffer adds the 8-byte header and 4 more bytes, 976 in
        // all.
        const int dataLength = 4 + 16 * PULSES;
        auto bytes = GseLib::makePacketBytes(size_t(8 + dataLength + 4));
        auto& b = *bytes;
        b[0] = 15;
        // 964 is 0x03C4: b[2]=0x03, b[3]=0xC4.
        b[2] = uint8_t(dataLength >> 8);
        b[3] = uint8_t(dataLength);
        b[8] = 0;
        // The pulse count 60 at D[0..1], packet bytes 8-9.
        b[9] = PULSES;
        for (int i = 0; i < PULSES; ++i) {
            // Record i starts at packet byte 12+16i, after the header and the 4-byte head.
            const size_t r = size_t(8 + 4 + 16 * i);
            // e.g. pulse 3 has clock 1,150, at record bytes 2-3.
            const unsigned clock = 1000u + 50u * unsigned(i);
            b[r + 2] = uint8_t(clock >> 8);
            b[r + 3] = uint8_t(clock);
            // Bits 12-13 hold i%4, bits 14-15 i%3, the low bits 100+i: e.g. pulse 5 gives 0x9069,
            // at record bytes 6-7.
            const unsigned word = (unsigned(i % 4) << 12) | (unsigned(i % 3) << 14) | unsigned(100 + i);
            b[r + 6] = uint8_t(word >> 8);
            b[r + 7] = uint8_t(word);
        }
        packet = std::make_unique<GseLib::TomPacket>(bytes, 0, &resolver);
        row.key = "LAS:ENERGY";
        row.dataId = 1;
        row.packetType = 15;
        // Offset 10 in the data is record 0's byte 6, the word above; mask 0x0FFF keeps its 100+i
        // part.
        row.decodeIds = {10, 2, 0x0FFF, 0};
    }
};

template <class D>
void decodePulses(benchmark::State& state)
{
    // A static local in a function template, so each decoder type builds its own Input once and
    // keeps it across runs.
    static Input in;
    const D decoder;
    GseLib::DataItems items;
    for (auto _ : state) {
        items.clear();
        decoder.decode(in.row, in.packet.get(), items, nullptr);
        benchmark::DoNotOptimize(items.data());
    }
    // 60 items a call for every decoder, the summaries included.
    state.SetItemsProcessed(int64_t(state.iterations()) * PULSES);
}

BENCHMARK_TEMPLATE(decodePulses, LaserPulseRegsDecoder);
BENCHMARK_TEMPLATE(decodePulses, LaserPulseTimeDecoder);
BENCHMARK_TEMPLATE(decodePulses, LaserEnergyUvEtuDecoder);
BENCHMARK_TEMPLATE(decodePulses, LaserEnergyUvEtuCalibratedDecoder);
BENCHMARK_TEMPLATE(decodePulses, LaserEnergyUvFlightDecoder);
BENCHMARK_TEMPLATE(decodePulses, LaserEnergyUvFlightSpareDecoder);
// Summaries: items processed are the pulses summarised.
BENCHMARK_TEMPLATE(decodePulses, LaserEnergyUvEtuAvgDecoder);
BENCHMARK_TEMPLATE(decodePulses, LaserEnergyUvFlightMinDecoder);
BENCHMARK_TEMPLATE(decodePulses, LaserEnergyUvFlightMaxDecoder);
BENCHMARK_TEMPLATE(decodePulses, LaserEnergyUvFlightSpareStdDevDecoder);

} // namespace

BENCHMARK_MAIN();
