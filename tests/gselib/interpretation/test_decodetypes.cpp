// SPDX-License-Identifier: BSD-3-Clause
// The decode-type tables the libraries file against the decoders their makers
// really make: each maker makes exactly its rows, each class at its own number,
// and a load of every built-in maker into one hub replaces no decoder. The one
// clash check over the filed tables is pinned too.
#include "gselib/interpretation/decodetyperegistry.h"

#include "ccsdslib/ccsdsmission.h"
#include "gselib/interpretation/datainterpretation.h"
#include "gselib/interpretation/testplugin/testplugindecodetypes.h"
#include "koralib/archive/koradatai.h"
#include "plugins/genericdecoder/genericdecodermaker.h"
#include "support/logcapture.h"
#include "tolvalib/tolvadecoder/tolvadecodermaker.h"
#include "tools/util/pluginmanager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cxxabi.h>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

using GseLib::DecodeTypeRegistry;
using GseLib::DecodeTypeRow;
using GseLib::DecodeTypeTable;

namespace {

using Decoders = std::vector<std::shared_ptr<const GseLib::Decoder>>;

Decoders adopt(const std::vector<GseLib::Decoder*>& made)
{
    return Decoders(made.begin(), made.end());
}

// A mission's hub files its own decoders; what the hub holds is what it made.
template <class Hub>
Decoders hubDecoders()
{
    Hub hub;
    TestSupport::LogCapture log;
    hub.populateCustomDecoders();
    EXPECT_EQ(log.count("Replaced decoder type"), 0);
    Decoders out;
    for (const auto& d : hub.decoderTable())
        if (d)
            out.push_back(d);
    return out;
}

// The class name without its namespaces.
std::string className(const GseLib::Decoder& d)
{
    int status = 0;
    char* full = abi::__cxa_demangle(typeid(d).name(), nullptr, nullptr, &status);
    std::string name = status == 0 && full ? full : typeid(d).name();
    std::free(full);
    const std::size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// The filed rows of a maker, in ascending type.
std::vector<DecodeTypeRow> rowsOf(const char* owner)
{
    const DecodeTypeTable table = DecodeTypeRegistry::table(owner);
    std::vector<DecodeTypeRow> rows(table.rows.begin(), table.rows.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.type < b.type; });
    return rows;
}

// Every filed row but those of the hubs of other missions.
std::vector<DecodeTypeRow> rowsOfAKoraLoad()
{
    std::vector<DecodeTypeRow> rows;
    for (const DecodeTypeTable& t : DecodeTypeRegistry::tables())
        if (std::string(t.owner) != "CcsdsDataInterpretation")
            rows.insert(rows.end(), t.rows.begin(), t.rows.end());
    return rows;
}

} // namespace

TEST(DecodeTypes, EachMakerMakesItsRowsEachClassAtItsNumber)
{
    struct Maker
    {
        const char* owner;
        Decoders (*make)();
    };
    const Maker makers[] = {
        {"GenericDecoderMaker", [] { return adopt(GenericDecoderMaker().makeDecoders()); }},
        {"TolvaDecoderMaker", [] { return adopt(TolvaDecoderMaker().makeDecoders()); }},
        {"KorDataInterpretation", hubDecoders<KorGse::KorDataInterpretation>},
        {"CcsdsDataInterpretation", hubDecoders<CcsdsGse::CcsdsDataInterpretation>},
    };
    for (const Maker& m : makers) {
        Decoders made = m.make();
        std::sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a->type() < b->type(); });
        const std::vector<DecodeTypeRow> rows = rowsOf(m.owner);
        ASSERT_FALSE(rows.empty()) << m.owner << " files its table";
        ASSERT_EQ(made.size(), rows.size()) << m.owner;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_NE(made[i], nullptr) << m.owner << " " << rows[i].className;
            EXPECT_EQ(made[i]->type(), rows[i].type) << m.owner << " " << rows[i].className;
            EXPECT_EQ(className(*made[i]), rows[i].className) << m.owner << " type " << rows[i].type;
        }
    }
    EXPECT_EQ(KorGse::KorDataInterpretationImpl::DECODER_COUNT, int(rowsOf("KorDataInterpretation").size()));
}

// As a definitions load of the first instrument files them: its own decoders,
// then every static decoder plugin of the library. A plugin decoder with a
// number outside the tables, or one sharing a number, shows here.
TEST(DecodeTypes, ALoadOfEveryBuiltInMakerReplacesNoDecoder)
{
    QObject owner;
    PluginManager manager{&owner};
    manager.loadPlugins(QStringList{});
    KorGse::KorDataInterpretation hub;
    TestSupport::LogCapture log;
    hub.loadDecoderPlugins(&manager);
    EXPECT_EQ(log.count("Replaced decoder type"), 0) << log.texts().join("\n").toStdString();
    EXPECT_EQ(log.count("Refused decoder type"), 0);

    const auto& table = hub.decoderTable();
    std::size_t filed = 0;
    for (const auto& d : table)
        filed += d ? 1 : 0;
    const std::vector<DecodeTypeRow> rows = rowsOfAKoraLoad();
    EXPECT_EQ(filed, rows.size());
    for (const DecodeTypeRow& row : rows) {
        ASSERT_LT(std::size_t(row.type), table.size()) << row.className;
        ASSERT_NE(table[std::size_t(row.type)], nullptr) << row.className;
        EXPECT_EQ(className(*table[std::size_t(row.type)]), row.className) << row.type;
    }
}

// The one clash check over every table the library's parts filed: the four
// decoder libraries, once each, and no number claimed twice.
TEST(DecodeTypes, TheFiledTablesShareNoNumber)
{
    std::vector<std::string> owners;
    for (const DecodeTypeTable& t : DecodeTypeRegistry::tables())
        owners.push_back(t.owner);
    std::sort(owners.begin(), owners.end());
    EXPECT_EQ(owners, (std::vector<std::string>{"CcsdsDataInterpretation", "GenericDecoderMaker",
                                                "KorDataInterpretation", "TolvaDecoderMaker"}));
    const std::vector<DecodeTypeTable> tables = DecodeTypeRegistry::tables();
    for (const GseLib::DecodeTypeClash& c : GseLib::decodeTypeClashes(tables))
        ADD_FAILURE() << "decode type " << c.type << " claimed by " << c.first << " and " << c.second;
}

// The test plugin's own numbers are free in the library; the two it replaces
// are the first instrument's, and the clash check says exactly those.
TEST(DecodeTypes, TheTestPluginReplacesOnlyTheFirstInstrumentsNumbersItMeansTo)
{
    std::vector<DecodeTypeTable> tables = DecodeTypeRegistry::tables();
    tables.push_back({"TestPlugin", TestPluginDecodeType::ROWS});
    std::vector<std::string> said;
    for (const GseLib::DecodeTypeClash& c : GseLib::decodeTypeClashes(tables))
        said.push_back(std::to_string(c.type) + " " + c.first + " / " + c.second);
    EXPECT_EQ(said, (std::vector<
                        std::string>{"203 KorDataInterpretation AggregatedSciPacketDecoder / TestPlugin PluginOverride",
                                     "204 KorDataInterpretation GcPacketDecoder / TestPlugin ByteSumDecoder"}));
}

TEST(DecodeTypes, TheClashCheckNamesEverySharedOrUnusableNumber)
{
    static constexpr DecodeTypeRow generic[] = {{1, "A"}, {100, "B"}};
    static constexpr DecodeTypeRow other[] = {{2, "C"}, {100, "D"}};
    static constexpr DecodeTypeRow twice[] = {{5, "E"}, {5, "F"}};
    static constexpr DecodeTypeRow zero[] = {{0, "G"}};
    static constexpr DecodeTypeRow negative[] = {{-3, "H"}};
    // A library asserts the same of its own table, so a number twice there does not compile.
    static_assert(GseLib::decodeTypesDistinct(generic));
    static_assert(!GseLib::decodeTypesDistinct(twice));
    const struct
    {
        const char* name;
        std::vector<DecodeTypeTable> tables;
        std::vector<std::string> clashes;
        bool distinct; // decodeTypesDistinct of the first table
    } cases[] = {
        {"apart", {{"a", generic}, {"b", {other, 1}}}, {}, true},
        {"across two tables", {{"a", generic}, {"b", other}}, {"100 a B / b D"}, true},
        {"within one table", {{"a", twice}}, {"5 a E / a F"}, false},
        {"type 0", {{"a", zero}}, {"0 a G / "}, false},
        {"a negative type", {{"a", negative}, {"b", generic}}, {"-3 a H / "}, false},
        {"no tables", {}, {}, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> said;
        for (const GseLib::DecodeTypeClash& k : GseLib::decodeTypeClashes(c.tables))
            said.push_back(std::to_string(k.type) + " " + k.first + " / " + k.second);
        EXPECT_EQ(said, c.clashes) << c.name;
        if (!c.tables.empty()) {
            EXPECT_EQ(GseLib::decodeTypesDistinct(c.tables.front().rows), c.distinct) << c.name;
        }
    }
}
