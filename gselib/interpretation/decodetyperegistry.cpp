// SPDX-License-Identifier: BSD-3-Clause
// The filed decode-type tables and the clash check over them.
#include "gselib/interpretation/decodetyperegistry.h"

#include <cstring>

namespace GseLib {

namespace {

// Built on first use: tables are filed by other objects' construction.
std::vector<DecodeTypeTable>& filed()
{
    // Holds copies of the tables; their owner and rows still point at each library's static data.
    static std::vector<DecodeTypeTable> tables;
    return tables;
}

std::string nameOf(const DecodeTypeTable& table, const DecodeTypeRow& row)
{
    // Owner "Generic" and class "Foo" give "Generic Foo".
    return std::string(table.owner) + " " + row.className;
}

} // namespace

// Flattens every row of every table into one list, then compares each pair once. A number claimed
// by three rows gives three clashes: first with second, first with third, second with third.
std::vector<DecodeTypeClash> decodeTypeClashes(std::span<const DecodeTypeTable> tables)
{
    struct Claim
    {
        const DecodeTypeTable* table;
        const DecodeTypeRow* row;
    };
    std::vector<Claim> claims;
    for (const DecodeTypeTable& table : tables)
        for (const DecodeTypeRow& row : table.rows)
            claims.push_back({&table, &row});
    std::vector<DecodeTypeClash> clashes;
    for (std::size_t i = 0; i < claims.size(); ++i) {
        const Claim& a = claims[i];
        // A non-positive row is reported once on its own, and also in any pair it shares.
        if (a.row->type <= 0)
            clashes.push_back({a.row->type, nameOf(*a.table, *a.row), std::string()});
        for (std::size_t j = i + 1; j < claims.size(); ++j) {
            const Claim& b = claims[j];
            if (b.row->type == a.row->type)
                clashes.push_back({a.row->type, nameOf(*a.table, *a.row), nameOf(*b.table, *b.row)});
        }
    }
    return clashes;
}

void DecodeTypeRegistry::add(const DecodeTypeTable& table)
{
    // No check for a repeated owner: both copies are kept, and table() returns the first one
    // filed.
    filed().push_back(table);
}

std::vector<DecodeTypeTable> DecodeTypeRegistry::tables()
{
    return filed();
}

DecodeTypeTable DecodeTypeRegistry::table(const char* owner)
{
    for (const DecodeTypeTable& t : filed())
        if (std::strcmp(t.owner, owner) == 0)
            return t;
    // An unknown owner gets a table under the given name with an empty row span.
    return {owner, {}};
}

} // namespace GseLib
