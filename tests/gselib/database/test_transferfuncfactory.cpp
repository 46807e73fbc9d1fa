// SPDX-License-Identifier: BSD-3-Clause
#include "gselib/database/transferfuncfactory.h"

#include "conversion/polytransferfunc.h"
#include "support/logcapture.h"
#include "tools/util/pluginmanager.h"

#include <QPluginLoader>
#include <QPointer>
#include <QStaticPlugin>
#include <gtest/gtest.h>

// Two makers of this test, registered as static plugins after the library's own.
// They borrow the generic maker's metadata record; the class name that the
// plugin manager and the factory see comes from the object.
class FakeMakerA : public QObject, public TransferFuncMakerInterface
{
    Q_OBJECT
    Q_INTERFACES(TransferFuncMakerInterface)
public:
    // Id 0 is also offered by the generic maker, and 201 and 203 by FakeMakerB, so this set gives
    // the duplicate and fallback cases of the tests below.
    std::unordered_set<int> ids() override { return {0, 200, 201, 203}; }
    std::shared_ptr<TransferFunc> makeTransferFunc(int type, const std::vector<double>&, const std::string&,
                                                   const std::string&) override
    {
        // Type 0 only counts if this maker is asked first; with the generic maker loaded ahead of
        // it, the tests show this 100 never comes out.
        if (type == 0)
            return std::make_shared<PolyTransferFunc>(100.0, 0.0, 0.0);
        if (type == 201)
            return std::make_shared<PolyTransferFunc>(7.0, 0.0, 0.0);
        return nullptr; // 200 and 203: offered, but not made
    }
};

// Keeps the arguments of its last call, so a test can check that the factory passes name, folder
// and coefficients through unchanged.
class FakeMakerB : public QObject, public TransferFuncMakerInterface
{
    Q_OBJECT
    Q_INTERFACES(TransferFuncMakerInterface)
public:
    std::unordered_set<int> ids() override { return {201, 202, 203}; }
    std::shared_ptr<TransferFunc> makeTransferFunc(int type, const std::vector<double>& k, const std::string& name,
                                                   const std::string& folder) override
    {
        lastName = name;
        lastFolder = folder;
        lastCoefficients = k;
        if (type == 201)
            return std::make_shared<PolyTransferFunc>(8.0, 0.0, 0.0);
        if (type == 203)
            return std::make_shared<PolyTransferFunc>(9.0, 0.0, 0.0);
        return nullptr;
    }
    std::string lastName, lastFolder;
    std::vector<double> lastCoefficients;
};

// Qt's generated entry for the generic maker's static plugin; its record is copied below so that
// the fakes carry that plugin's metadata.
extern const QStaticPlugin qt_static_plugin_GenericTransferFuncMaker();

namespace {

template <typename T>
QObject* fakeInstance()
{
    // QPointer turns null when its object is deleted, so every call returns the same object until
    // a delete, and the next call after that makes a new one.
    static QPointer<QObject> object;
    if (!object)
        object = new T;
    return object;
}

struct RegisterFakes
{
    RegisterFakes()
    {
        // Each fake gets a copy of the generic record with only the instance function replaced,
        // and is then registered with Qt; this runs during static initialisation, before any test.
        for (QtPluginInstanceFunction f : {&fakeInstance<FakeMakerA>, &fakeInstance<FakeMakerB>}) {
            QStaticPlugin p = qt_static_plugin_GenericTransferFuncMaker();
            p.instance = f;
            qRegisterStaticPluginFunction(p);
        }
    }
} registerFakes;

TransferFuncFactory& factory()
{
    // One factory serves the whole process, so makers loaded by one test are still there in the
    // next test of the same process.
    return *TransferFuncFactory::instance();
}

} // namespace

// Must run before any load in this process: ctest runs each test in its own process.
TEST(TransferFuncFactory, BeforeTheFirstLoadEveryTypeIsTheIdentity)
{
    // Skips rather than fails when the process already loaded makers.
    if (!factory().makers().empty())
        GTEST_SKIP() << "an earlier test of this process loaded makers";
    TestSupport::LogCapture log;
    // With no makers, type 0 gives a function that returns its input, with one warning.
    auto f = factory().makeTransferFunc(0, {}, "", "");
    ASSERT_TRUE(f);
    EXPECT_DOUBLE_EQ(f->apply(-3.5), -3.5);
    EXPECT_EQ(log.texts("transfer_func", WARN), QStringList{"Unsupported sci eq type: 0"});
    EXPECT_EQ(factory().ids().size(), 0u);
}

TEST(TransferFuncFactory, MakersInLoadOrderWithDuplicateIds)
{
    QObject owner;
    PluginManager manager(&owner);
    // Only class names starting with Fake, or exactly GenericTransferFuncMaker, pass, so other
    // static plugins stay out.
    manager.setClassFilters({QRegularExpression("^Fake"), QRegularExpression("^GenericTransferFuncMaker$")});
    manager.loadPlugins(QStringList{});

    TestSupport::LogCapture log;
    factory().loadTransferFuncPlugins(&manager);
    // Makers keep the manager's order: the generic plugin first, then the fakes in registration
    // order.
    ASSERT_EQ(factory().makers().size(), 3u); // generic, A, B
    // The union of ids: 14 from the generic maker, plus 200, 201 and 203 new from A, plus 202 new
    // from B.
    EXPECT_EQ(factory().ids().size(), 14u + 4u);
    // 0 (generic and A), 201 and 203 (A and B): one warning per id that a later maker offers again.
    QStringList warnings = log.texts("transfer_func", WARN);
    warnings.sort();
    EXPECT_EQ(warnings, (QStringList{"Duplicate transfer func id: 0", "Duplicate transfer func id: 201",
                                     "Duplicate transfer func id: 203"}));
    const QStringList debug = log.texts("transfer_func", DEBUG);
    EXPECT_EQ(debug.filter("Loading transfer funcs from plugin: ").size(), 3);
    // The class name comes from the object, while 1.0.0 and the Qt version come from the borrowed
    // metadata; the patch number is written as 0.
    EXPECT_TRUE(debug.contains("Loading transfer funcs from plugin: FakeMakerB VERSION=1.0.0 QT_VERSION=" +
                               QStringLiteral("%1.%2.0").arg(QT_VERSION_MAJOR).arg(QT_VERSION_MINOR)));
    // Each maker's own count, duplicates included: 14, then A's four ids, then B's three.
    EXPECT_EQ(debug.filter("Num IDs: ").join('|'), "Num IDs: 14|Num IDs: 4|Num IDs: 3");
    EXPECT_EQ(debug.last(), "Total transfer func IDs loaded: 18");

    log.clear();
    EXPECT_DOUBLE_EQ(factory().makeTransferFunc(0, {}, "", "")->apply(5), 5.0);        // the generic maker is first
    EXPECT_DOUBLE_EQ(factory().makeTransferFunc(201, {}, "", "")->apply(5), 7.0);      // A before B
    // A offers 203 but returns null, so the factory goes on to B, which returns 9 and keeps the
    // arguments.
    EXPECT_DOUBLE_EQ(factory().makeTransferFunc(203, {1.5}, "n", "d")->apply(5), 9.0); // A makes none: B
    auto* b = qobject_cast<FakeMakerB*>(fakeInstance<FakeMakerB>());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->lastName, "n");
    EXPECT_EQ(b->lastFolder, "d");
    EXPECT_EQ(b->lastCoefficients, std::vector<double>{1.5});
    // Falling back from A to B raises no warning; only a type that no maker builds does.
    EXPECT_TRUE(log.texts("transfer_func", WARN).isEmpty());

    // Offered but made by nobody, and offered by nobody: the identity with a warning.
    EXPECT_DOUBLE_EQ(factory().makeTransferFunc(202, {}, "", "")->apply(5), 5.0);
    EXPECT_DOUBLE_EQ(factory().makeTransferFunc(200, {}, "", "")->apply(5), 5.0);
    EXPECT_DOUBLE_EQ(factory().makeTransferFunc(999, {}, "", "")->apply(5), 5.0);
    EXPECT_EQ(log.texts("transfer_func", WARN),
              (QStringList{"Unsupported sci eq type: 202", "Unsupported sci eq type: 200",
                           "Unsupported sci eq type: 999"}));
}

TEST(TransferFuncFactory, ReloadMirrorsTheManager)
{
    QObject owner;
    PluginManager all(&owner);
    all.setClassFilters({QRegularExpression("^Fake")});
    all.loadPlugins(QStringList{});
    // Only the two fakes pass this filter, so the generic maker is not loaded.
    factory().loadTransferFuncPlugins(&all);
    ASSERT_EQ(factory().makers().size(), 2u);
    // A comes before B, so this is A's function, with constant term 7.
    auto made = factory().makeTransferFunc(201, {}, "", "");

    PluginManager genericOnly(&owner);
    genericOnly.setClassFilters({QRegularExpression("^GenericTransferFuncMaker$")});
    genericOnly.loadPlugins(QStringList{});
    // Loading again replaces every maker rather than adding to the list.
    factory().loadTransferFuncPlugins(&genericOnly);
    EXPECT_EQ(factory().makers().size(), 1u);
    EXPECT_EQ(factory().ids().size(), 14u);
    EXPECT_EQ(factory().ids().count(201), 0u);
    // The factory hands out shared pointers, so a function stays usable after its maker is
    // dropped.
    EXPECT_DOUBLE_EQ(made->apply(0), 7.0); // functions made earlier stay valid

    TestSupport::LogCapture log;
    // A null manager clears all makers; the only debug line is the zero total.
    factory().loadTransferFuncPlugins(nullptr);
    EXPECT_TRUE(factory().makers().empty());
    EXPECT_EQ(log.texts("transfer_func", DEBUG), QStringList{"Total transfer func IDs loaded: 0"});
}

TEST(TransferFuncFactory, MakerWhosePluginObjectIsGoneIsNotAsked)
{
    QObject owner;
    PluginManager manager(&owner);
    manager.setClassFilters({QRegularExpression("^FakeMakerA$")});
    manager.loadPlugins(QStringList{});
    factory().loadTransferFuncPlugins(&manager);
    ASSERT_EQ(factory().makers().size(), 1u);

    // Deleting the plugin object nulls the QPointer; the factory then skips A and falls back to
    // the identity with a warning.
    delete fakeInstance<FakeMakerA>();
    TestSupport::LogCapture log;
    EXPECT_DOUBLE_EQ(factory().makeTransferFunc(201, {}, "", "")->apply(2), 2.0);
    EXPECT_EQ(log.texts("transfer_func", WARN), QStringList{"Unsupported sci eq type: 201"});
    // Leaves the process-wide factory empty for any later test in this process.
    factory().loadTransferFuncPlugins(nullptr);
}

#include "test_transferfuncfactory.moc"
