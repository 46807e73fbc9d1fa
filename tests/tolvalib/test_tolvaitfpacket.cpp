// SPDX-License-Identifier: BSD-3-Clause
// ITF transfer frames against the frame set of scripts/gen_tolva.py
// (frames.json): each frame's packets, its one warning (whole text), the
// bytes written back with pads and checksum, the checksum and the description;
// frames built by append match the Python images byte for byte and parse back.
#include "tolvalib/tolvaitfpacket.h"

#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "tolvagenerated.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <gtest/gtest.h>

using TolvaGse::TolvaCcsdsPacket;
using TolvaGse::TolvaItfPacket;
using TolvaTest::hex;

namespace {

// Runs the generator into a temporary directory only on the first call and keeps the parsed object
// in a function-local static, so both frame tests read the same data and the script runs once per
// process; the directory can go when the lambda returns because the JSON is already in memory.
QJsonObject frames()
{
    static const QJsonObject doc = [] {
        TestSupport::TempDir dir;
        QJsonObject d;
        TolvaTest::generate(dir.path(), "frames.json", d);
        return d;
    }();
    return doc;
}

// Copies the packet's shared byte vector into a QByteArray for comparing and hex printing; it
// dereferences p.bytes without a check, so it is only given packets that hold bytes.
QByteArray image(const TolvaCcsdsPacket& p)
{
    return QByteArray(reinterpret_cast<const char*>(p.bytes->data()), qsizetype(p.bytes->size()));
}

// Collects what goes to Qt's warning channel while it lives.
class WarningCapture
{
public:
    // Installs the capturing handler and keeps the one it replaced; the static list is cleared
    // here, so each capture starts empty and a new capture wipes whatever an earlier one
    // collected.
    WarningCapture() : previous_(qInstallMessageHandler(&WarningCapture::handle)) { lines().clear(); }
    // Puts the replaced handler back, so warnings raised after the capture's scope go where they
    // went before it.
    ~WarningCapture() { qInstallMessageHandler(previous_); }
    // A function-local static because handle is passed as a plain function pointer and cannot
    // capture any state.
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        // Only QtWarningMsg is kept; other message types are dropped here and are not passed on to
        // the previous handler.
        if (type == QtWarningMsg)
            lines() << text;
    }
    QtMessageHandler previous_;
};

} // namespace

TEST(TolvaItf, FramesParseWriteAndDescribeAsGenerated)
{
    const QJsonArray cases = frames().value("frames").toArray();
    // A lower bound, so that an empty or cut-short generation fails instead of passing with no
    // cases.
    ASSERT_GE(cases.size(), 18);
    for (const QJsonValue& v : cases) {
        const QJsonObject c = v.toObject();
        const std::string name = c.value("name").toString().toStdString();
        // Made before the frame is parsed, so the warnings raised by the constructor are the ones
        // collected for this case.
        WarningCapture warnings;
        const TolvaItfPacket frame(hex(c.value("bytes")));
        const QJsonArray packets = c.value("packets").toArray();
        ASSERT_EQ(frame.packets().size(), packets.size()) << name;
        for (qsizetype i = 0; i < packets.size(); ++i)
            EXPECT_EQ(image(frame.packets()[i]).toHex(), packets[i].toString().toLatin1()) << name << " " << i;
        // A JSON null for "warning" means the frame must parse with no warning at all; otherwise
        // exactly that one whole text is expected.
        const QStringList want =
            c.value("warning").isNull() ? QStringList() : QStringList{c.value("warning").toString()};
        EXPECT_EQ(WarningCapture::lines(), want) << name;

        // The rewritten image carries the pads and the recomputed checksum, so for some frames it
        // differs from the input bytes.
        EXPECT_EQ(frame.toByteArray().toHex(), c.value("rewritten").toString().toLatin1()) << name;
        EXPECT_EQ(frame.checksum(), c.value("checksum").toInt()) << name;
        EXPECT_EQ(TolvaItfPacket::toString(hex(c.value("bytes"))), c.value("text").toString()) << name;
    }
}

TEST(TolvaItf, AppendBuildsThePythonFramesWhichParseBack)
{
    int built = 0;
    for (const QJsonValue& v : frames().value("frames").toArray()) {
        const QJsonObject c = v.toObject();
        // Only frames that list the packets they were built from take part; the count at the end
        // checks that exactly four did.
        if (!c.contains("built"))
            continue;
        ++built;
        const std::string name = c.value("name").toString().toStdString();
        TolvaItfPacket frame;
        for (const QJsonValue& p : c.value("built").toArray())
            frame.append(TolvaCcsdsPacket(hex(p)));
        EXPECT_EQ(frame.len(), c.value("built_len").toInt()) << name;
        const QByteArray bytes = frame.toByteArray();
        EXPECT_EQ(bytes.toHex(), c.value("bytes").toString().toLatin1()) << name;

        // The capture starts after building, so it sees only what parsing the built bytes raises,
        // and a clean round trip must raise nothing.
        WarningCapture warnings;
        const TolvaItfPacket back(bytes);
        ASSERT_EQ(back.packets().size(), frame.packets().size()) << name;
        for (qsizetype i = 0; i < back.packets().size(); ++i)
            EXPECT_EQ(image(back.packets()[i]), image(frame.packets()[i])) << name;
        EXPECT_TRUE(WarningCapture::lines().isEmpty()) << name;
    }
    EXPECT_EQ(built, 4);
}

TEST(TolvaItf, NewFrameHeaderAndChecksum)
{
    const TolvaItfPacket frame;
    EXPECT_EQ(frame.toByteArray().toHex(), frames().value("new_frame").toString().toLatin1());
    // An empty default frame has checksum 0x0400 and virtual channel 4, and its bytes match the
    // generator's new_frame image.
    EXPECT_EQ(frame.checksum(), 0x0400);
    EXPECT_EQ(frame.sync(), TolvaItfPacket::SYNC);
    EXPECT_EQ(frame.vc(), 4);
    EXPECT_TRUE(frame.packets().isEmpty());
}

TEST(TolvaItf, ShortHeaderIsExtendedByAppendAndSharedWithTheBytes)
{
    // Five bytes: the header reads len 0; append first makes it 10 bytes long.
    auto bytes = GseLib::makePacketBytes(5);
    const uint8_t head[5] = {0xFE, 0xFA, 0x30, 0xC8, 0x04};
    std::copy(head, head + 5, bytes->begin());
    WarningCapture warnings;
    // The frame wraps the five-byte vector instead of copying it, which is why headerBytes()
    // compares equal to the same shared pointer.
    TolvaItfPacket frame(bytes);
    EXPECT_EQ(WarningCapture::lines(), QStringList{"Invalid ITF Message Length:  0"});
    EXPECT_EQ(frame.headerBytes(), bytes);

    const QByteArray odd = QByteArray::fromHex("0ae7c000000a0000000100112233445566");
    // The copy shares the header vector but keeps its own packet list, so after the append it
    // reads the new length 22 from the shared bytes yet lists no packets.
    const TolvaItfPacket copy = frame; // shares the header
    frame.append(TolvaCcsdsPacket(odd));
    ASSERT_EQ(bytes->size(), 10u);
    EXPECT_EQ((*bytes)[7], 4 + 18); // 17 bytes and the pad
    EXPECT_EQ(copy.len(), 22);
    EXPECT_TRUE(copy.packets().isEmpty());

    // Parsing the written frame gives back the 17-byte packet without its pad byte.
    const TolvaItfPacket back(frame.toByteArray());
    ASSERT_EQ(back.packets().size(), 1);
    EXPECT_EQ(image(back.packets()[0]), odd);
}

// A packet taken out of a parsed frame gets a time resolver of its own, so its unix and relative
// times agree.
TEST(TolvaItf, PacketsParsedFromAFrameTimeThemselves)
{
    const QByteArray p = QByteArray::fromHex("0ae7c000000900000064800000010203");
    TolvaItfPacket frame;
    frame.append(TolvaCcsdsPacket(p));
    const TolvaItfPacket back(frame.toByteArray());
    ASSERT_EQ(back.packets().size(), 1);
    // 100 s after 2010 and half a second.
    EXPECT_DOUBLE_EQ(back.packets()[0].unixTime(), 1262304100.5);
    EXPECT_DOUBLE_EQ(back.packets()[0].relativeTime(), 1262304100.5);
}
