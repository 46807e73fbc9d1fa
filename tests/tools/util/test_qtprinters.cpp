// SPDX-License-Identifier: BSD-3-Clause
// Failures print Qt texts as text, and damage records as their kind and
// bytes, in every test program, without an include of the printers (the test
// build gives every program them).
#include "gselib/packets/damagedstretch.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

TEST(QtPrinters, FailuresShowTextsNotTheirBytes)
{
    EXPECT_EQ(::testing::PrintToString(QString("Skipped")), "\"Skipped\"");
    EXPECT_EQ(::testing::PrintToString(QStringList{"a", "b"}), "{ \"a\", \"b\" }");
    EXPECT_EQ(::testing::PrintToString(QByteArray("A\0\x7F\"\\b", 6)), "\"A\\x00\\x7F\\\"\\\\b\"");
    using Kind = GseLib::DamagedStretch::Kind;
    EXPECT_EQ(::testing::PrintToString(std::vector<GseLib::DamagedStretch>{{130, 150, Kind::CheckFailed, 5}}),
              "{ check_failed [130 - 150] before 5 }");
}
