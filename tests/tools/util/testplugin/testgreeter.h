// SPDX-License-Identifier: BSD-3-Clause
#pragma once
// The interfaces that the plugin manager's test plugins implement.
#include <QObject>
#include <QString>

// Plain abstract classes with virtual destructors, so a plugin object can be used and deleted
// through either interface.
class TestGreeterInterface
{
public:
    virtual ~TestGreeterInterface() = default;
    virtual QString greet() const = 0;
};

class TestCounterInterface
{
public:
    virtual ~TestCounterInterface() = default;
    virtual int count() const = 0;
};

// These IID texts must match the IID in each plugin's metadata for its object to cast to the
// interface.
#define TestGreeterInterface_iid "org.praxa.test.TestGreeterInterface"
#define TestCounterInterface_iid "org.praxa.test.TestCounterInterface"
// Ties each interface to its IID so qobject_cast can find it on plugin objects.
Q_DECLARE_INTERFACE(TestGreeterInterface, TestGreeterInterface_iid)
Q_DECLARE_INTERFACE(TestCounterInterface, TestCounterInterface_iid)
