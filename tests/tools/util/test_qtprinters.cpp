// SPDX-License-Identifier: BSD-3-Clause
// Failures print Qt texts as text in every test program, without an include
// of the printers (the test build gives every program them).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

TEST(QtPrinters, FailuresShowTextsNotTheirBytes)
{
    EXPECT_EQ(::testing::PrintToString(QString("Skipped")), "\"Skipped\"");
    EXPECT_EQ(::testing::PrintToString(QStringList{"a", "b"}), "{ \"a\", \"b\" }");
    EXPECT_EQ(::testing::PrintToString(QByteArray("A\0\x7F\"\\b", 6)), "\"A\\x00\\x7F\\\"\\\\b\"");
}
