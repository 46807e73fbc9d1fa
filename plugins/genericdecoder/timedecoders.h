// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Generic decoders of time fields of fixed width (decode types 8, 28, 14, 9,
// 10, 21, 12): seconds with optional fractions, or nanoseconds, converted by
// the row's clock (its epoch) when it names one. The row that is its packet
// type's time data item takes its item times from the field itself, never
// from the packet. Made by GenericDecoderMaker and called by the hub's decode
// road; decodeTimeField() is the road of every time decoder, those a
// mission's library brings (the CCSDS time codes of ccsdslib) among them.
#include "plugins/genericdecoder/genericdecodetypes.h"
#include "gselib/interpretation/datainterpretation.h"

#include <cstdint>

namespace GenericDecoding {

// A time field as read: what the row's clock is given (whole seconds, the
// count below the second and its ticks per second, 0 for none) and the value
// without a clock.
struct TimeReading
{
    long long seconds = 0;
    long long subTicks = 0;
    long long ticksPerSecond = 0;
    double count = 0.0;
};

// Reads a field from its first byte; the row gives a layout where it varies.
using TimeFieldReader = TimeReading (*)(const std::uint8_t* field, const GseLib::TmDatabaseRow& row);

// The field of `width` bytes at the row's first offset, read by `read` and
// appended as one item timed as the time decoders' rule says; false, with
// nothing appended, when the row has no offset or the packet does not hold it.
bool decodeTimeField(const GseLib::Decoder& decoder, const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet,
                     std::uint64_t width, TimeFieldReader read, GseLib::DataItems& items);

// The value decodeTimeField gives its item, read from the packet of `length`
// readable bytes at `data` alone; false where the field does not lie in it.
bool timeFieldValue(const GseLib::TmDatabaseRow& row, const std::uint8_t* data, std::uint64_t length,
                    std::uint64_t width, TimeFieldReader read, double& value);

// A time read otherwise (from other items) appended as decodeTimeField
// appends a field's, with no place in the packet.
bool appendTimeReading(const GseLib::Decoder& decoder, const GseLib::TmDatabaseRow& row, const GseLib::TMPacket& packet,
                       const TimeReading& reading, GseLib::DataItems& items);

} // namespace GenericDecoding

// "TIME40": u32 seconds, big-endian.
class Time40Decoder : public GseLib::Decoder
{
public:
    ~Time40Decoder() override = default;
    int type() const override { return GseLib::DecodeType::Time40Decoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
};

// "RTIME40": u32 seconds, little-endian.
class RTime40Decoder : public GseLib::Decoder
{
public:
    ~RTime40Decoder() override = default;
    int type() const override { return GseLib::DecodeType::RTime40Decoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
};

// "TIME41": u32 seconds, u8 fraction of 1/256 s.
class Time41Decoder : public GseLib::Decoder
{
public:
    ~Time41Decoder() override = default;
    int type() const override { return GseLib::DecodeType::Time41Decoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
};

// "TIME42": u32 seconds, u16 fraction of 1/65536 s.
class Time42Decoder : public GseLib::Decoder
{
public:
    ~Time42Decoder() override = default;
    int type() const override { return GseLib::DecodeType::Time42Decoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
};

// "TIME44": u32 seconds, u32 microseconds.
class Time44Decoder : public GseLib::Decoder
{
public:
    ~Time44Decoder() override = default;
    int type() const override { return GseLib::DecodeType::Time44Decoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
};

// "TIMENS": u64 nanoseconds.
class TimeNsDecoder : public GseLib::Decoder
{
public:
    ~TimeNsDecoder() override = default;
    int type() const override { return GseLib::DecodeType::TimeNsDecoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
};

// "TIME12": u8 seconds, u16 fraction of 1/65536 s.
class Time12Decoder : public GseLib::Decoder
{
public:
    ~Time12Decoder() override = default;
    int type() const override { return GseLib::DecodeType::Time12Decoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
};
