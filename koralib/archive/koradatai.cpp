// SPDX-License-Identifier: BSD-3-Clause
#include "koralib/archive/koradatai.h"

#include "gselib/database/dactable.h"
#include "gselib/database/telemetrydatabase.h"
#include "gselib/database/tmdatabaserow.h"
#include "gselib/packets/tmpacket.h"
#include "tools/logger/log.h"
#include "tools/util/bytes.h"
#include "tools/util/tools.h"

#include <QFile>

#include <iostream>
#include <limits>

namespace KorGse {

KorDataInterpretationFactory::~KorDataInterpretationFactory() = default;

std::unique_ptr<GseLib::DataInterpretation> KorDataInterpretationFactory::make()
{
    // Each call returns a new hub that the caller owns.
    return std::make_unique<KorDataInterpretation>();
}

KorDataInterpretation::~KorDataInterpretation() = default;

void KorDataInterpretation::populateCustomDecoders()
{
    using namespace KorDataInterpretationImpl;
// Both list forms expand to addDecoder(new Class), so decoders are filed in the list's order,
// derived ones included.
#define KORA_ADD_DECODER(Class) addDecoder(new Class);
#define KORA_ADD_DERIVED_DECODER(Class, Base) addDecoder(new Class);
    KORA_DECODER_LIST(KORA_ADD_DECODER, KORA_ADD_DERIVED_DECODER)
#undef KORA_ADD_DERIVED_DECODER
#undef KORA_ADD_DECODER
    LOG_INFO("koradatainterp", "Loaded KORA decoders");
}

void KorDataInterpretation::populateDacTable(GseLib::DacTable& table, const QString& path)
{
    QFile file(path);
    // On failure the table keeps no path and no entries.
    if (!Tools::openPlainFile(file))
        return;
    table.filePath = path;
    table.read(file, path);
}

namespace KorDataInterpretationImpl {

DecoderFrame::DecoderFrame(const DbRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                           const char* signature)
    : row_(row), packet_(packet), items_(items), signature_(signature), data_(packet)
{
    // Rows with fewer than four decode ids keep length 0, so readField and readFieldLE return 0
    // for them.
    if (row.decodeIds.size() >= 4) {
        offset_ = row.decodeIds[0];
        length_ = uint32_t(row.decodeIds[1]);
        mask_ = row.decodeIds[2];
        // The low 32 bits are read as a signed value: 0xFFFFFFFF gives -1, which means a left
        // shift by one.
        shift_ = int(uint32_t(row.decodeIds[3]));
    }
}

bool DecoderFrame::overrun(uint64_t offset, uint64_t length) const
{
    std::cout << signature_ << ' ' << row_.key << ' ' << row_.dataId << " Out of bounds: "
              << "off(" << offset << ") + len(" << length << ") > dataLength(" << dataLength() << ")" << std::endl;
    // This always returns false, so fits() fails after printing the line.
    return false;
}

void DecoderFrame::takeTimes()
{
    // The packet's times are read once per frame and reused by every later item.
    if (timesTaken_)
        return;
    timesTaken_ = true;
    // Without a time resolver both times stay 0, and items carry only their time offset.
    if (packet_ && packet_->timeResolver) {
        unixTime_ = packet_->unixTime();
        relativeTime_ = packet_->relativeTime();
    }
}

void DecoderFrame::appendAtTicks(uint64_t offset, double value, long long ticks)
{
    GseLib::DataItem& item = items_.emplace_back();
    if (packet_ && packet_->timeResolver) {
        // The times come from the given ticks, not from the frame's cached packet times.
        item.unixTime = packet_->unixTimeFromTicks(ticks);
        item.relativeTime = packet_->relativeTimeFromTicks(ticks);
    }
    // For example, data-area offset 12 becomes item offset 20.
    item.offset = itemOffset(offset);
    item.count = int32_t(length_);
    item.value = value;
}

void DecoderFrame::appendSummary(double value, double timeOffset)
{
    takeTimes();
    GseLib::DataItem& item = items_.emplace_back();
    item.unixTime = unixTime_ + timeOffset;
    item.relativeTime = relativeTime_ + timeOffset;
    // An offset and count of -1 mark an item that stands for several samples.
    item.offset = -1;
    item.count = -1;
    item.value = value;
}

double extractMaifTimestampSecs(const unsigned char* p)
{
    // This reads two little-endian bytes from p[3], unmasked and unshifted; for example, 64000
    // gives 2.0 seconds.
    return Bytes::decodeSimpleLE(p, 3, 2, 0xFFFF, 0) / 32000.0;
}

unsigned getMaifFpgaVersion(const unsigned char* p)
{
    // This needs a current hub whose database row 831 has at least four decode ids.
    const DbRow& row = GseLib::DataInterpretation::current()->db()->row(831u);
    const unsigned long v = Bytes::decodeSimple(p, unsigned(row.decodeIds[0]), unsigned(row.decodeIds[1]),
                                                row.decodeIds[2], int(uint32_t(row.decodeIds[3])));
    // For example, a field value of 0x1234 gives version 0x12.
    return unsigned((v >> 8) & 0xFF);
}

} // namespace KorDataInterpretationImpl

} // namespace KorGse

// The first instrument's decoders join the clash check of decode numbers.
GSE_REGISTER_DECODE_TYPES(KorDataInterpretation, KorGse::DECODE_TYPES)
