// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// Decode types are claimed by the libraries that bring the decoders. Each
// library lists its decoders' numbers in a table of its own, beside the
// classes, and files the table here from its own source
// (GSE_REGISTER_DECODE_TYPES). Every decoder returns its row's number from
// type(), so a new decoder takes a number that no filed table holds: the hub
// would otherwise replace one decoder by the other at load time ("Replaced
// decoder type"), the winner depending on plugin order. The one clash check,
// decodeTypeClashes(), runs over every filed table in the library's tests.
#include <span>
#include <string>
#include <vector>

namespace GseLib {

struct DecodeTypeRow
{
    int type;
    const char* className;
};

// One library's rows, under the name of who makes the decoders.
struct DecodeTypeTable
{
    const char* owner;
    std::span<const DecodeTypeRow> rows;
};

// Positive (the hub's table refuses negative types and 0 is no decoder) and
// each number once: what a library asserts of its own table when it compiles.
constexpr bool decodeTypesDistinct(std::span<const DecodeTypeRow> rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].type <= 0)
            return false;
        for (std::size_t j = i + 1; j < rows.size(); ++j)
            if (rows[j].type == rows[i].type)
                return false;
    }
    return true;
}

// A number that two rows claim, each named "owner class".
struct DecodeTypeClash
{
    int type;
    std::string first;
    std::string second;
};

// Every pair of rows, in one table or across tables, that claims one number,
// and every row whose number is not positive (second empty), in table order.
std::vector<DecodeTypeClash> decodeTypeClashes(std::span<const DecodeTypeTable> tables);

class DecodeTypeRegistry
{
public:
    static void add(const DecodeTypeTable& table);
    // Every filed table, in the order they were filed.
    static std::vector<DecodeTypeTable> tables();
    // The filed table of an owner; rows empty when none was filed.
    static DecodeTypeTable table(const char* owner);
};

struct DecodeTypeRegistration
{
    explicit DecodeTypeRegistration(const DecodeTypeTable& table) { DecodeTypeRegistry::add(table); }
};

} // namespace GseLib

// Row and constant makers for a library's X-macro list X(Class, number, ...).
#define GSE_DECODE_TYPE_CONSTANT(Class, number, ...) inline constexpr int Class = number;
#define GSE_DECODE_TYPE_ROW(Class, number, ...) GseLib::DecodeTypeRow{number, #Class},

// In a library's own namespace: its DecodeType constants and its DECODE_TYPES
// rows from its list, each number once (checked when it compiles).
#define GSE_DECODE_TYPE_TABLE(list)                                                                                    \
    namespace DecodeType {                                                                                             \
    list(GSE_DECODE_TYPE_CONSTANT)                                                                                     \
    }                                                                                                                  \
    inline constexpr GseLib::DecodeTypeRow DECODE_TYPES[] = {list(GSE_DECODE_TYPE_ROW)};                               \
    static_assert(GseLib::decodeTypesDistinct(DECODE_TYPES), "each decode type once");

// In the library's own source: files its table under the owner's name.
#define GSE_REGISTER_DECODE_TYPES(owner, rows)                                                                         \
    namespace {                                                                                                        \
    const GseLib::DecodeTypeRegistration registerDecodeTypes##owner(GseLib::DecodeTypeTable{#owner, rows});            \
    }
