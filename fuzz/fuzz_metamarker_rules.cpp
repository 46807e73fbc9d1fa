// SPDX-License-Identifier: BSD-3-Clause
// Arbitrary bytes as a meta-marker rule file: validated, loaded by the
// meta-marker cache (which validates it again) and run over a small archive of
// markers and message lines; every object of its "meta_markers" array is also
// made into a generator directly, valid or not, as a file changed between
// validation and loading would be. Nothing may crash, hang or grow without bound.
#include "fuzzquiet.h"
#include "gselib/packets/telemetrycache.h"
#include "gselib/packets/telemetryfile.h"
#include "gselib/packets/timeresolver.h"
#include "gselib/packets/tompacket.h"
#include "korafuzzhub.h"
#include "koralib/markers/metamarkercache.h"
#include "koralib/markers/metamarkergenerator.h"
#include "koralib/markers/metamarkerrules.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace KoraFuzzHub;

// Path of the folder that setUp makes once per process; each run's rule file is written to its
// MetaMarkerRules subfolder, where the cache looks for it.
std::string g_folder;

// Fixed scale of 10000 ticks per second, always synced and with no t0 packet, so 35000 ticks reads
// as 3.5 s for both unix and relative time.
class TickResolver : public GseLib::TimeResolver
{
public:
    void reset() override {}
    double ticksToSeconds(long long ticks) const override { return ticks / 10000.0; }
    long long secondsToTicks(double s) const override { return static_cast<long long>(s * 10000.0); }
    double unixTime(const GseLib::TMPacket* p) const override { return p->rawTimestamp() / 10000.0; }
    double unixTime(const GseLib::TMPacket*, long long ticks) const override { return ticks / 10000.0; }
    double relativeTime(const GseLib::TMPacket* p) const override { return p->rawTimestamp() / 10000.0; }
    double relativeTime(const GseLib::TMPacket*, long long ticks) const override { return ticks / 10000.0; }
    long long correctedCount() const override { return 0; }
    bool isSynced() const override { return true; }
    bool handlePacket(const GseLib::TMPacketPtr&) override { return true; }
    GseLib::TMPacketPtr t0Packet() const override { return nullptr; }
};

// Packet layout: type, a zero byte, the data length in two big-endian bytes (only its low 16
// bits), the ticks in four big-endian bytes, the data, then four zero bytes. A 72-byte marker
// therefore starts 9, 0, 0, 72. The packet's index is the cache's current count, so packets are
// numbered in order of appending.
void add(GseLib::TelemetryCache* cache, int type, const std::string& data, uint32_t ticks)
{
    std::vector<uint8_t> b{uint8_t(type), 0, uint8_t(data.size() >> 8), uint8_t(data.size())};
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(ticks >> s));
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), 4, 0);
    cache->appendPacket(
        std::make_shared<GseLib::TomPacket>(b.data(), int(b.size()), int(cache->count()), cache->timeResolver()));
}

// 72 zero bytes with the id big-endian at offsets 6 to 9 and "mark" at 10 to 13; id 100 puts 0, 0,
// 0, 100 at offsets 6 to 9.
std::string marker(uint32_t id)
{
    std::string d(72, '\0');
    for (int k = 0; k < 4; ++k)
        d[size_t(6 + k)] = char(id >> (24 - 8 * k));
    d.replace(10, 4, "mark");
    return d;
}

// The hub (with a message row) and the configuration of the whole run.
void setUp()
{
    // The hub, folder and shared cache are built on the first run only and kept for every later
    // one; the cache is never deleted.
    static bool done = false;
    if (done)
        return;
    done = true;
    g_folder = makeFolder("fuzz_mmr");
    const QString dir = QString::fromStdString(g_folder);
    QDir().mkpath(dir + "/MetaMarkerRules");
    writeText(dir + "/db.txt",
              DB_HEADER + "MSG\tTEXT\ttext\t900\t8\t7\t0\t0\t\t\t%s\t%s\t\t\t\t\t%s\t\t\t\t\t\t\t\t\t\t\t1\n");
    writeText(dir + "/tm_packet_types.txt", "8,TEXT,false,-1,-1\n9,M,false,0,128\n22,SEB,false,0,64\n");
    writeText(dir + "/dac.txt", "# dac\n13\t13\tRF\t16\t0xFFFF\t0\t0\t1\n");
    installHub(dir);

    // Ticks rise from 10000 to 70000 (1.0 s to 7.0 s). The markers include ids 0 and 0xFFFFFFFF,
    // and one type-9 packet is only 5 bytes, shorter than a marker. One text packet has a CR LF
    // line and the last has no closing NUL.
    auto* cache = new GseLib::TelemetryCache(new TickResolver);
    GseLib::TelemetryFile::setSharedCache(cache);
    add(cache, 8, std::string("boot\n1.5: SEB Test = 1\nHeater Test = 1 = 0\n") + '\0', 10000);
    add(cache, 9, marker(100), 20000);
    add(cache, 9, marker(50000), 30000);
    add(cache, 22, std::string(16, '\0'), 35000);
    add(cache, 8, std::string("Pump ON\nGC EBT = 1\nx\r\n") + '\0', 40000);
    add(cache, 9, marker(0xFFFFFFFFu), 50000);
    add(cache, 9, std::string(5, '\x07'), 55000);
    add(cache, 8, std::string("12: pump off\nSEB Test = 0"), 60000);
    add(cache, 9, marker(7), 70000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuiet::silence();
    setUp();
    const QString path = QString::fromStdString(g_folder) + "/MetaMarkerRules/rules.json";
    writeText(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));

    // The verdict is discarded; the cache below validates the same file again on its own.
    KorGse::isValidMetamarkerRuleFile(QFileInfo(path));
    {
        KorGse::MetaMarkerCache cache; // validates and loads the folder
        // Queries run at each marker's start time and at 4.0 s, the exact time of the second text
        // packet.
        cache.refresh();
        const QList<KorGse::MetaMarker> all = cache.getMetaMarkers();
        for (const KorGse::MetaMarker& m : all)
            (void)cache.getMetaMarkers(m.startRelativeTimeInSecs);
        (void)cache.getMetaMarkers(4.0);
    }

    // Every rule object, valid or not, straight into a generator.
    const QJsonArray rules = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)))
                                 .object()
                                 .value(QStringLiteral("meta_markers"))
                                 .toArray();
    // The generators read the same packets setUp put in the shared cache.
    GseLib::TelemetryCache* shared = GseLib::TelemetryFile::sharedCache();
    int n = 0;
    for (const QJsonValue& v : rules) {
        // At most 64 rule objects per input, so a huge array cannot make one run slow; a value
        // that is not an object becomes an empty object.
        if (++n > 64)
            break;
        KorGse::JsonBasedMetaMarkerGenerator gen(v.toObject());
        // Every packet is ingested with 7.0, the time of the last packet (70000 ticks).
        for (size_t i = 0; i < shared->count(); ++i)
            gen.ingestPkt(shared->get(unsigned(i)), 7.0);
        (void)gen.metaMarkers();
        // Each start condition is matched against packet 0, the first text packet.
        for (const QJsonValue& c : v.toObject().value(QStringLiteral("start_conditions")).toArray())
            (void)KorGse::extractMatchedMessage(shared->get(0), c.toObject());
    }
    return 0;
}
