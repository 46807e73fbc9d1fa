// SPDX-License-Identifier: BSD-3-Clause
// The formats a CCSDS mission defined by its data reads: the check column of
// its packet-type lines, the CCSDS time codes (CUC and CDS, with any layout a
// row may give), and an archive read by its cache with the checks and types
// of those lines. The input is split at its first 0x00 byte: the lines
// before it, the archive after it; the time fields are read from the archive
// bytes with layouts taken from the first bytes. Nothing may crash or read
// out of bounds; no packet handed out fails its check or lacks the fixed bits.
#include "fuzzconfig.h"
#include "fuzzquiet.h"
#include "ccsdslib/ccsdsmissioncache.h"
#include "ccsdslib/ccsdstimedecoders.h"
#include "ccsdslib/packetcheck.h"
#include "gselib/database/tmclock.h"
#include "gselib/database/tmdatabaserow.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/packets/ccsdspacket.h"

#include <QDir>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

const char* scratchPath()
{
    return FuzzConfig::scratchArchive("fuzz_ccsds");
}

void decodeTimes(const uint8_t* data, size_t size)
{
    static CcsdsGse::CucTimeDecoder cuc;
    static CcsdsGse::CdsTimeDecoder cds;
    static const auto clock = [] {
        auto c = std::make_shared<GseLib::TMClock>();
        c->setEpoch(QStringLiteral("1958-01-01T00:00:00Z"));
        return c;
    }();
    if (size < 6)
        return;
    const GseLib::CcsdsPacket packet(data, int(size), 0, nullptr);
    for (const GseLib::Decoder* d :
         {static_cast<const GseLib::Decoder*>(&cuc), static_cast<const GseLib::Decoder*>(&cds)}) {
        GseLib::TmDatabaseRow row;
        row.decodeType = std::uint32_t(d->type());
        row.offsets = {std::uint32_t(data[0] % 64)};
        row.decodeIds = {row.offsets[0], data[1] % 8u, data[2] % 8u, 0};
        for (bool withClock : {false, true}) {
            row.clock = withClock ? clock : nullptr;
            GseLib::DataItems items;
            const bool ok = d->decode(row, &packet, items, nullptr);
            if (ok != !items.empty() || items.size() > 1)
                __builtin_trap();
            if (ok && (!std::isfinite(std::get<double>(items[0].value)) ||
                       std::uint64_t(items[0].offset) + std::uint64_t(items[0].count) > size))
                __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuiet::silence();
    FuzzConfig::plainInterpretation();
    size_t split = 0;
    while (split < size && data[split] != 0)
        ++split;
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(split));
    const uint8_t* archive = data + std::min(size, split + 1);
    const size_t archiveSize = size - std::min(size, split + 1);

    QStringList lines;
    for (const QByteArray& line : text.split('\n'))
        lines << QString::fromUtf8(line);
    CcsdsGse::PacketChecks checks;
    checks.loadLines(lines);
    GseLib::PacketTypes& types = GseLib::DataInterpretation::current()->packetTypes;
    types.load(lines, nullptr);
    for (auto it = types.cbegin(); it != types.cend(); ++it)
        (void)checks.of(it.key());

    decodeTimes(archive, archiveSize);

    if (!FuzzConfig::replaceFile(scratchPath(), archive, archiveSize))
        std::abort();
    CcsdsGse::CcsdsMissionCache cache;
    cache.setMessageStream(FuzzQuiet::nullFile());
    cache.setPacketChecks(checks);
    cache.setOpenAs(GseLib::TelemetryCache::OpenAs::Finished);
    cache.changeFile(scratchPath(), true);
    for (size_t i = 0; i < cache.count(); ++i) {
        const GseLib::TMPacketPtr p = cache.get(unsigned(i));
        const uint8_t* b = p->bytes->data();
        if ((b[0] & 0xF0) != 0 || !CcsdsGse::checkHolds(checks.of(p->apid()), b, p->totalLength()))
            __builtin_trap();
        (void)p->unixTime();
        (void)p->relativeTime();
    }
    return 0;
}
