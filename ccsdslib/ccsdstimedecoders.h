// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The CCSDS time codes, without their P-field, as decoders of the ccsds
// mission: its hub files them (decode types 15 and 16) at every decoder load,
// so only a ccsds archive reads them, and its table joins the library's clash
// check of decode numbers. Their items are timed by the rule of every time
// decoder (GenericDecoding::decodeTimeField): the row's clock gives the epoch,
// and without one the value counts seconds since the code's own zero. A row
// whose DECODE_ID2 or DECODE_ID3 gives a layout the code does not have
// decodes nothing, rather than reading other bytes as time.
#include "ccsdslib/ccsdsdecodetypes.h"
#include "gselib/interpretation/datainterpretation.h"

#include <memory>

namespace GseLib {
class BytesTimes;
}

namespace CcsdsGse {

// "CUC": DECODE_ID2 coarse octets (1 to 4) of whole seconds, then DECODE_ID3
// fine octets (0 to 3) of binary fractions of a second, all big-endian.
class CucTimeDecoder : public GseLib::Decoder
{
public:
    int type() const override { return DecodeType::CucTimeDecoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
    // A layout the code has.
    bool readsBytesAlone(const GseLib::TmDatabaseRow& row) const override;
    bool firstValue(const GseLib::TmDatabaseRow& row, const std::uint8_t* data, std::uint64_t length,
                    double& value) const override;
    // The offset and the octets of the code; 0 for a layout the decoder refuses.
    std::uint64_t fieldEnd(const GseLib::TmDatabaseRow& row, std::uint32_t offset) const override;
};

// "CDS": DECODE_ID2 octets of days (2 or 3), 4 octets of milliseconds of the
// day, then DECODE_ID3 octets of microseconds of the millisecond (0 or 2),
// all big-endian.
class CdsTimeDecoder : public GseLib::Decoder
{
public:
    int type() const override { return DecodeType::CdsTimeDecoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
    // A layout the code has.
    bool readsBytesAlone(const GseLib::TmDatabaseRow& row) const override;
    bool firstValue(const GseLib::TmDatabaseRow& row, const std::uint8_t* data, std::uint64_t length,
                    double& value) const override;
    // The offset and the octets of the code; 0 for a layout the decoder refuses.
    std::uint64_t fieldEnd(const GseLib::TmDatabaseRow& row, std::uint32_t offset) const override;
};

// The times of a type whose time item is a CUC or CDS row read from its packets' bytes, with the code's layout, place
// and clock rule taken once from the row: a packet's time is the value firstValue gives (NaN where the field does not
// lie in the packet), its relative time that less t0. None for another decoder, or a layout the code lacks.
std::unique_ptr<GseLib::BytesTimes> codeBytesTimes(const GseLib::Decoder& decoder, const GseLib::TmDatabaseRow& row,
                                                   double t0);

} // namespace CcsdsGse
