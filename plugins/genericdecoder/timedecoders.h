// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Generic decoders of time fields (decode types 8, 28, 14, 9, 10, 21, 12 of
// fixed width; 15 and 16, the CCSDS time codes, of the widths their rows
// give): seconds with optional fractions, nanoseconds, or days with
// milliseconds, converted by the row's clock (its epoch) when it names one. The row that is its packet type's time data
// item takes its item times from the field itself, never from the packet.
// Made by GenericDecoderMaker and called by the hub's decode road.
#include "plugins/genericdecoder/genericdecodetypes.h"
#include "gselib/interpretation/datainterpretation.h"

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

// "CUC": the CCSDS unsegmented time code without its P-field: DECODE_ID2
// coarse octets (1 to 4) of whole seconds, then DECODE_ID3 fine octets (0 to
// 3) of binary fractions of a second, all big-endian. The clock's epoch
// makes it Unix time; without a clock, the seconds since that epoch.
class CucTimeDecoder : public GseLib::Decoder
{
public:
    ~CucTimeDecoder() override = default;
    int type() const override { return GseLib::DecodeType::CucTimeDecoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
};

// "CDS": the CCSDS day segmented time code without its P-field: DECODE_ID2
// octets of days (2 or 3), 4 octets of milliseconds of the day, then
// DECODE_ID3 octets of microseconds of the millisecond (0 or 2), big-endian.
// The clock's epoch makes it Unix time; without a clock, the seconds since
// that epoch.
class CdsTimeDecoder : public GseLib::Decoder
{
public:
    ~CdsTimeDecoder() override = default;
    int type() const override { return GseLib::DecodeType::CdsTimeDecoder; }
    QString name() const override;
    bool decode(const GseLib::TmDatabaseRow& row, const GseLib::TMPacket* packet, GseLib::DataItems& items,
                const GseLib::CurrentValueTable* cvt) const override;
};
