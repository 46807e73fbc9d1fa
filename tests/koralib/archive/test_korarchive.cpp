// SPDX-License-Identifier: BSD-3-Clause
// Generated first-instrument archives read end to end: every packet's Unix and
// relative time, synchronisation, correction count and ip_, the records of
// each packet, and the summed scans with their queries and mass transform,
// all against the generator's own expectations (expected.json).
#include "koralib/koradefinitions.h"

#include "conversion/compositetransform.h"
#include "gselib/database/dactable.h"
#include "koralib/archive/koratimeresolver.h"
#include "koralib/archive/korpacketrecords.h"
#include "koralib/archive/kortelemetrycache.h"
#include "koralib/masscal/masscal.h"
#include "koralib/scans/scandata.h"
#include "support/streamcapture.h"
#include "tests/gselib/packets/ondemandreads.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cmath>
#include <cstring>

using KorGse::KorTelemetryCache;
using KorGse::ScanData;

namespace {

// The generated set, with an archive of 1,500 packets in bulk/.
struct WithBulk : KoraTest::Definitions
{
    // The bulk archive built here is the one ObjectsMadeWhenAskedReadAsObjectsKept reads as
    // bulk/tm.tlm, alongside archive A.
    WithBulk() : Definitions(1500) {}
};

// Every test reaches the generated definitions and expected.json through defs; stderrText holds
// what the latest read() printed.
class KorArchive : public KoraTest::SharedSuite<WithBulk>
{
protected:
    // Reads an archive into a fresh cache (the invalid-header line goes to a capture).
    std::unique_ptr<KorTelemetryCache> read(const char* which)
    {
        // A new cache on every call means no packets carry over between reads; the static
        // KorTelemetryCache::ip_ does carry over, and IpFollowsTheLastSebHousekeepingPacket
        // depends on that.
        auto cache = std::make_unique<KorTelemetryCache>();
        // The capture has to exist before changeFile runs, so that anything printed while reading
        // is caught and not sent to the real stderr.
        TestSupport::StderrCapture err;
        cache->changeFile(defs->archive(which).toStdString(), true);
        // Each read overwrites this, so only the messages of the latest archive remain.
        stderrText = err.text();
        return cache;
    }

    QString stderrText;
};

// Checks one archive's times packet by packet against expected.json, each to within 1e-5 s, and
// then checks the resolver-wide sync flag and correction count once.
void expectTimes(const KorTelemetryCache& cache, const QJsonObject& expected, const char* which)
{
    const QJsonArray packets = expected.value("packets").toArray();
    // An ASSERT inside a void helper returns only from the helper, so a count mismatch skips the
    // packet loop and never indexes past the cache.
    ASSERT_EQ(cache.count(), size_t(packets.size())) << which;
    for (qsizetype i = 0; i < packets.size(); ++i) {
        const QJsonObject e = packets[i].toObject();
        const auto p = cache.get(unsigned(i));
        EXPECT_EQ(p->type(), e.value("type").toInt()) << which << " packet " << i;
        EXPECT_NEAR(p->unixTime(), e.value("unixTime").toDouble(), 1e-5) << which << " packet " << i;
        EXPECT_NEAR(p->relativeTime(), e.value("relativeTime").toDouble(), 1e-5) << which << " packet " << i;
        // Unix time of tick 0 on the packet's clock, that is, the packet's time with its own tick
        // count taken out.
        EXPECT_NEAR(p->unixTimeFromTicks(0), e.value("tick0").toDouble(), 1e-5) << which << " packet " << i;
    }
    const GseLib::TimeResolver* r = cache.timeResolver();
    EXPECT_EQ(r->isSynced(), expected.value("isSynced").toBool()) << which;
    EXPECT_EQ(r->correctedCount(), expected.value("correctedCount").toInt()) << which;
}

// Where the cache's times differ, bit for bit, from a resolver handed every
// packet whole (the resolver watches a few types and is shown the others).
std::string timesOfEveryPacketHanded(const KorTelemetryCache& cache)
{
    const GseLib::TimeResolver* r = cache.timeResolver();
    KorGse::KoraTimeResolver whole;
    // The fallback is copied first so that packets before any time packet resolve against the same
    // T0 estimate in both resolvers.
    whole.setT0Fallback(r->unixTimeOfT0Estimate());
    // Packets are handed over in index order, which is the order the cache's own resolver saw them
    // in while reading.
    for (unsigned i = 0; i < cache.count(); ++i)
        whole.handlePacket(cache.get(i));
    if (whole.correctedCount() != r->correctedCount() || whole.isSynced() != r->isSynced())
        return "corrections or synchronisation";
    // Compared by packet index rather than by pointer; a missing t0 packet maps to -1, so two
    // missing ones count as agreeing.
    const auto indexOf = [](const GseLib::TMPacketPtr& p) { return p ? p->index : -1; };
    if (indexOf(whole.t0Packet()) != indexOf(r->t0Packet()))
        return "t0";
    for (unsigned i = 0; i < cache.count(); ++i) {
        const GseLib::TMPacketPtr p = cache.get(i);
        const double a[] = {p->unixTime(), p->relativeTime(), p->unixTimeFromTicks(0)};
        const double b[] = {whole.unixTime(p.get()), whole.relativeTime(p.get()), whole.unixTime(p.get(), 0)};
        // memcmp on the raw doubles catches a difference in the last bit, and also 0.0 against
        // -0.0, which EXPECT_DOUBLE_EQ's 4-ULP tolerance would let pass.
        if (std::memcmp(a, b, sizeof a) != 0)
            return "packet " + std::to_string(i);
    }
    return "";
}

// Fills only the ScanStatus fields that expected.json gives for a scan; every other field keeps
// the value ScanStatus is constructed with.
KorGse::ScanStatus statusFrom(const QJsonObject& s)
{
    KorGse::ScanStatus st;
    st.pauseTimesMs[2] = s.value("ionizationMs").toDouble();
    st.setDacValue[2] = s.value("setDac2").toDouble();
    st.regDacValue[6] = s.value("regDac6").toDouble();
    st.rfAmpMon = s.value("rfAmpMon").toDouble();
    st.setDacValue[13] = s.value("setDac13").toDouble();
    st.setDacValue[15] = s.value("setDac15").toDouble();
    st.binTimeReadback = s.value("binTimeUs").toDouble();
    // The JSON number is narrowed to 16 bits for the phase-cycle readback.
    st.phaseCycleRdbk = uint16_t(s.value("phaseCycle").toInt());
    st.relativeTime = s.value("relativeTime").toDouble();
    return st;
}

} // namespace

TEST_F(KorArchive, TimesAcrossResetsMatchTheGeneratorsClock)
{
    // Every expectation comes from the generator's output, so the test stops here if the
    // definitions were not generated.
    ASSERT_TRUE(defs->generated);
    const auto cache = read("A");
    expectTimes(*cache, defs->archiveExpected("A"), "A");
    // The header with its top bit set was looked up as type 154 and refused.
    EXPECT_TRUE(stderrText.contains("Invalid header - type: 154")) << stderrText.toStdString();
}

TEST_F(KorArchive, WithoutTimePacketsTheFolderDateIsTickZero)
{
    ASSERT_TRUE(defs->generated);
    const auto cache = read("B");
    const QJsonObject b = defs->archiveExpected("B");
    expectTimes(*cache, b, "B");
    // With no time packet to synchronise on, the resolver's T0 estimate must be exactly the
    // generator's fallback value.
    EXPECT_DOUBLE_EQ(cache->timeResolver()->unixTimeOfT0Estimate(), b.value("fallback").toDouble());
}

TEST_F(KorArchive, IpFollowsTheLastSebHousekeepingPacket)
{
    ASSERT_TRUE(defs->generated);
    const auto cache = read("A");
    // ip_ is a static member, so its value outlives the cache that set it.
    EXPECT_DOUBLE_EQ(KorTelemetryCache::ip_, defs->archiveExpected("A").value("ip").toDouble());
    // An archive without type 22 keeps it; B has one, so read A again after B.
    read("B");
    // The cache from read("B") is thrown away; only its effect on ip_ matters. Reading A once more
    // must bring the value back to A's.
    const auto again = read("A");
    EXPECT_DOUBLE_EQ(KorTelemetryCache::ip_, defs->archiveExpected("A").value("ip").toDouble());
}

TEST_F(KorArchive, RecordsOfEveryPacket)
{
    ASSERT_TRUE(defs->generated);
    const auto cache = read("A");
    const QJsonArray packets = defs->archiveExpected("A").value("packets").toArray();
    int checked = 0;
    // The loop is bounded by both lengths so the cache is never indexed past its end; equal counts
    // are checked in the time tests.
    for (qsizetype i = 0; i < packets.size() && size_t(i) < cache->count(); ++i) {
        const QJsonObject e = packets[i].toObject();
        // Only packets that the generator gave a "record" entry are decoded and checked.
        if (!e.contains("record"))
            continue;
        const QJsonObject r = e.value("record").toObject();
        const auto p = cache->get(unsigned(i));
        ++checked;
        // The record class is chosen by the expected type, not by the type the cache reports.
        switch (e.value("type").toInt()) {
        case 26: {
            const KorGse::SciDataPacket s(p);
            EXPECT_EQ(s.startBin, r.value("startBin").toInt()) << i;
            EXPECT_EQ(s.numBins, r.value("numBins").toInt()) << i;
            EXPECT_EQ(s.endBin, r.value("endBin").toInt()) << i;
            EXPECT_DOUBLE_EQ(s.rfAmp, r.value("rfAmp").toDouble()) << i;
            EXPECT_DOUBLE_EQ(s.rfAmpDac, r.value("rfAmpDac").toDouble()) << i;
            EXPECT_DOUBLE_EQ(s.auxAmpDac, r.value("auxAmpDac").toDouble()) << i;
            EXPECT_DOUBLE_EQ(s.totalCounts, r.value("totalCounts").toDouble()) << i;
            EXPECT_DOUBLE_EQ(s.maxCount, r.value("maxCount").toDouble()) << i;
            // A science segment's relative time is compared with the packet-level expected time,
            // not with a field of the record.
            EXPECT_NEAR(s.relativeTime, e.value("relativeTime").toDouble(), 1e-5) << i;
            break;
        }
        case 22: {
            const KorGse::SebHK h(p);
            // The record must carry its packet's position in the archive.
            EXPECT_EQ(h.pktIndex, i);
            EXPECT_EQ(h.isFilAOn, r.value("isFilAOn").toBool()) << i;
            EXPECT_EQ(h.isFilBOn, r.value("isFilBOn").toBool()) << i;
            const QJsonArray a = r.value("emonA").toArray();
            ASSERT_EQ(h.emonASciItems.size(), size_t(a.size())) << i;
            for (qsizetype k = 0; k < a.size(); ++k)
                EXPECT_DOUBLE_EQ(h.emonASciItems[size_t(k)].toDouble(), a[k].toDouble()) << i;
            // Exactly one EMON B item is expected, whatever length the JSON array has.
            ASSERT_EQ(h.emonBSciItems.size(), 1u) << i;
            EXPECT_DOUBLE_EQ(h.emonBSciItems[0].toDouble(), r.value("emonB").toArray()[0].toDouble()) << i;
            EXPECT_EQ(h.emonAUnits, r.value("emonAUnits").toString().toStdString());
            EXPECT_EQ(h.emonBUnits, r.value("emonBUnits").toString().toStdString());
            break;
        }
        case 15: {
            const KorGse::LaserPulsesPacket l(p);
            const QJsonArray v = r.value("pulseValues").toArray();
            ASSERT_EQ(l.pulseValues.size(), v.size()) << i;
            for (qsizetype k = 0; k < v.size(); ++k)
                EXPECT_EQ(l.pulseValues[k], v[k].toDouble()) << i;
            EXPECT_EQ(l.pulseValuesSum, r.value("pulseValuesSum").toDouble()) << i;
            EXPECT_EQ(l.avgEnergy, r.value("avgEnergy").toDouble()) << i;
            EXPECT_EQ(l.item1090Value, r.value("item1090Value").toDouble()) << i;
            EXPECT_EQ(l.item1091Value, r.value("item1091Value").toDouble()) << i;
            EXPECT_EQ(l.sdEnergy, r.value("sdEnergy").toDouble()) << i;
            break;
        }
        case 16: {
            const KorGse::LaserStatusPacket l(p);
            EXPECT_EQ(l.pktIndex, i);
            EXPECT_DOUBLE_EQ(l.statusValue, r.value("statusValue").toDouble()) << i;
            break;
        }
        default:
            break;
        }
    }
    EXPECT_GE(checked, 15); // records of types 15, 16, 22 and 26
    // Packet 11 is read as a GcHkPacket without checking its type; only the index it records is
    // compared.
    const KorGse::GcHkPacket gc(cache->get(11));
    EXPECT_EQ(gc.pktIndex, 11);
}

TEST_F(KorArchive, SummedScansWithTheirQueriesAndMassAxis)
{
    ASSERT_TRUE(defs->generated);
    const auto cache = read("A");
    // A calibration with one entry, keyed by the expected phase cycle; its fit takes a0 and a1,
    // with 0 as the third coefficient.
    const QJsonObject cal = defs->expected.value("massCal").toObject();
    KorGse::MassCal massCal;
    massCal.setControlMode(KorGse::MassCal::ControlMode(cal.value("control_mode").toInt()));
    massCal.addMassCalEntry(cal.value("phase_cycle").toInt());
    massCal[cal.value("phase_cycle").toInt()].fit.change(cal.value("a0").toDouble(), cal.value("a1").toDouble(), 0.0);

    const QJsonArray packets = defs->archiveExpected("A").value("packets").toArray();
    int scans = 0;
    for (qsizetype i = 0; i < packets.size() && size_t(i) < cache->count(); ++i) {
        const QJsonObject e = packets[i].toObject();
        // Only packets with a "scan" entry in expected.json are built into scans.
        if (!e.contains("scan"))
            continue;
        ++scans;
        const QJsonObject x = e.value("scan").toObject();
        QList<KorGse::ScanStatus> statuses;
        for (const QJsonValue& s : x.value("statuses").toArray())
            statuses.append(statusFrom(s.toObject()));
        // Each scan is built from a single packet together with the statuses listed for it.
        const ScanData scan(cache->get(unsigned(i)), statuses, false, KORA::PacketTime);
        const QJsonArray segs = x.value("segments").toArray();
        ASSERT_EQ(scan.segments.size(), size_t(segs.size())) << "packet " << i;
        EXPECT_EQ(scan.numScans, x.value("numScans").toInt()) << i;
        EXPECT_EQ(scan.sciDataPktVersion, uint32_t(x.value("version").toInt())) << i;
        EXPECT_EQ(scan.scanStatuses.size(), qsizetype(x.value("numScans").toInt())) << i;
        // A scan built from one packet must report exactly that packet's index.
        EXPECT_EQ(scan.packetIndexes(), QList<int>{int(i)});
        double total = 0.0;
        for (qsizetype k = 0; k < segs.size(); ++k) {
            const QJsonObject s = segs[k].toObject();
            const KorGse::SciDataPacket& got = scan.segments[size_t(k)];
            EXPECT_EQ(got.startBin, s.value("startBin").toInt()) << i << " segment " << k;
            EXPECT_EQ(got.numBins, s.value("numBins").toInt()) << i << " segment " << k;
            EXPECT_EQ(got.endBin, s.value("endBin").toInt()) << i << " segment " << k;
            EXPECT_DOUBLE_EQ(got.rfAmp, s.value("rfAmp").toDouble()) << i;
            EXPECT_DOUBLE_EQ(got.rfAmpDac, s.value("rfAmpDac").toDouble()) << i;
            const QJsonArray counts = s.value("counts").toArray();
            double sum = 0.0;
            for (qsizetype j = 0; j < counts.size(); ++j) {
                // Bins are compared exactly; the expected counts are summed at the same time, so
                // totalCounts is checked against the JSON and not against the decoder itself.
                EXPECT_EQ(got.counts[size_t(j)], counts[j].toDouble()) << i << " segment " << k << " bin " << j;
                sum += counts[j].toDouble();
            }
            EXPECT_DOUBLE_EQ(got.totalCounts, sum) << i;
            total += sum;
        }
        // ionCount(0, 0) must equal the counts of all segments added together.
        EXPECT_DOUBLE_EQ(scan.ionCount(0, 0), total) << i;
        QList<uint32_t> tics;
        for (const QJsonValue& t : x.value("ticList").toArray())
            tics.append(uint32_t(t.toDouble()));
        EXPECT_EQ(scan.ticList(), tics) << i;
        // Only the lengths of the TIC and SIC lists are compared, not their values.
        EXPECT_EQ(scan.scanTics.size(), x.value("scanTics").toArray().size()) << i;
        EXPECT_EQ(scan.mbcSics.size(), x.value("mbcSics").toArray().size()) << i;
        const QJsonArray cfs = x.value("cFactors").toArray();
        ASSERT_EQ(scan.cFactors.size(), cfs.size()) << i;
        for (qsizetype k = 0; k < cfs.size(); ++k)
            EXPECT_EQ(scan.cFactors[k], cfs[k].toDouble()) << i;
        const double ctic = x.value("correctedTic").toDouble();
        // The tolerance is relative with a floor: for a corrected TIC of 5e6 it is 5e-3, and for
        // anything up to 1 it is 1e-9.
        EXPECT_NEAR(scan.correctedTotalIonCount(100.0, 100.0, -68.0, -0.0992), ctic, 1e-9 * std::max(1.0, ctic)) << i;
        EXPECT_DOUBLE_EQ(scan.rfAmpEnd(), x.value("rfAmpEnd").toDouble()) << i;
        EXPECT_DOUBLE_EQ(scan.rfAmpDACEnd(), x.value("rfAmpDacEnd").toDouble()) << i;
        // Each massSamples entry is a [bin, mass] pair; the transform from bin to mass must map
        // the first value to the second.
        const auto toMass = scan.getTransform(ScanData::BIN, ScanData::MASS, massCal);
        for (const QJsonValue& v : x.value("massSamples").toArray()) {
            const QJsonArray pt = v.toArray();
            EXPECT_NEAR(toMass->apply(pt[0].toDouble()), pt[1].toDouble(), 1e-9) << i << " bin " << pt[0].toDouble();
        }
    }
    // Archive A must hold at least 8 scans, so an empty loop cannot pass.
    EXPECT_GE(scans, 8);
}

TEST_F(KorArchive, DacTableOfTheDefinitions)
{
    ASSERT_TRUE(defs->generated);
    // The table comes from the data interpretation currently loaded, that is, the one the
    // generated definitions set up.
    const GseLib::DacTable& table = *GseLib::DataInterpretation::current()->dacTable;
    const QJsonArray rows = defs->expected.value("dac").toArray();
    EXPECT_EQ(table.rowCount(), rows.size());
    EXPECT_TRUE(table.filePath.endsWith("KOR_DAC_Conversions.txt")) << table.filePath.toStdString();
    for (const QJsonValue& v : rows) {
        const QJsonObject r = v.toObject();
        const GseLib::DacTableRow& row = table.row(r.value("id").toInt());
        // The row name is stored as bytes, so the expected string is converted to Latin-1 before
        // comparing.
        EXPECT_EQ(row.name, r.value("name").toString().toLatin1());
        EXPECT_EQ(row.bits, r.value("bits").toInt());
        EXPECT_EQ(row.isSigned, r.value("signed").toBool());
    }
    // Signed 12 bits: 0x0FFF is -1, then (count - offset) / scale.
    EXPECT_DOUBLE_EQ(table.row(8).toValue(0x0FFF), -1.0 / 8.0);
    // Worked example: (-1 + 16) / 0.5 = 30, which implies an offset of -16 and a scale of 0.5 for
    // row 15.
    EXPECT_DOUBLE_EQ(table.row(15).toValue(0x0FFF), (-1.0 + 16.0) / 0.5);
}

// The generated archives, intact and damaged, whole and followed: a cache that
// makes packet objects only when asked reads as one that keeps them all, and
// every item's bulk road (engineering values) equals its per-packet road.
TEST_F(KorArchive, ObjectsMadeWhenAskedReadAsObjectsKept)
{
    ASSERT_TRUE(defs->generated);
    GseLib::TelemetryDatabase* db = GseLib::DataInterpretation::current()->db();
    std::vector<uint32_t> ids;
    // Every row the database already holds is compared, besides the probe rows added below.
    for (const auto& [id, row] : db->rows())
        ids.push_back(id);
    // Rows of every type that read the packets' bytes, indexes and times.
    std::vector<int> types;
    for (int t = 0; t < 256; ++t)
        types.push_back(t);
    // Probe rows are added to the live database and removed again at the end, so later tests see
    // the database as it was.
    const std::vector<uint32_t> probes = OnDemandReads::addProbeRows(types);
    ids.insert(ids.end(), probes.begin(), probes.end());
    // Both archive A and the bulk archive are checked, each read from the folder that holds its
    // tm.meta.
    for (const QString& path : {defs->archive("A"), defs->dir.filePath("bulk/tm.tlm")}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray intact = f.readAll();
        // Bursts of random bytes, bytes hit and the last packet cut short.
        QByteArray damaged = intact;
        // The fixed seed repeats the same damage and read steps on every run; the steps draw from
        // the same generator after the damage, so they depend on it too.
        QRandomGenerator rng(7);
        for (int i = 0; i < 6; ++i) {
            // Each burst is 1 to 39 bytes long, since the upper bound is exclusive; six bursts are
            // inserted and six single bytes are overwritten.
            QByteArray burst(rng.bounded(1, 40), '\0');
            for (char& c : burst)
                c = char(rng.bounded(256));
            damaged.insert(rng.bounded(int(damaged.size())), burst);
            damaged[rng.bounded(int(damaged.size()))] = char(rng.bounded(256));
        }
        // The last 7 bytes are dropped, so the final packet ends short.
        damaged.chop(7);
        const QString folder = QFileInfo(path).absolutePath(); // beside its tm.meta
        for (const QByteArray& bytes : {intact, damaged}) {
            std::vector<qsizetype> steps;
            // Offsets start at 0 and advance by gaps of 1 to 599 bytes; the final entry is the
            // full size, so every byte is eventually made available.
            for (qsizetype at = 0; at < bytes.size(); at += rng.bounded(1, 600))
                steps.push_back(at);
            steps.push_back(bytes.size());
            for (const bool follow : {false, true}) {
                // A null pointer reads the bytes in one go; otherwise readInto gets the list of
                // growing end offsets.
                const std::vector<qsizetype>* ends = follow ? &steps : nullptr;
                const std::string what = path.toStdString() + (bytes == intact ? ", intact" : ", damaged") +
                                         (ends ? ", followed" : ", whole");
                // lazy keeps the default object policy, while kept is told to hold every packet
                // object.
                KorTelemetryCache lazy, kept;
                kept.setObjectsOnDemand(false);
                // Separate file names stop the two caches from reading the same file.
                OnDemandReads::readInto(lazy, folder + "/lazy.tlm", bytes, ends);
                OnDemandReads::readInto(kept, folder + "/kept.tlm", bytes, ends);
                ASSERT_GT(lazy.count(), 20u) << what;
                // Comparing all items must still leave lazy holding fewer than half as many
                // objects as it has packets.
                EXPECT_LT(lazy.objectsHeld(), lazy.count() / 2) << what;
                // Engineering values of every row, probes included, must match in both caches.
                EXPECT_EQ(OnDemandReads::difference(lazy, kept, ids, Gse::Eng), "") << what;
                EXPECT_EQ(timesOfEveryPacketHanded(lazy), "") << what;
            }
        }
        // The temporary copies are deleted once both byte sets of this archive have been checked.
        QFile::remove(folder + "/lazy.tlm");
        QFile::remove(folder + "/kept.tlm");
    }
    for (const uint32_t id : probes)
        db->removeRow(id);
}
