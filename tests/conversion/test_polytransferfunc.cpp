// SPDX-License-Identifier: BSD-3-Clause
// Polynomial and rational transfer functions: evaluation, orders, and the
// text forms that definitions and editors exchange.
#include "conversion/polytransferfunc.h"
#include "conversion/rationaltransferfunc.h"
#include "conversion/saturatingcast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Used below to show that a NaN coefficient still raises the order, and that an order-0 polynomial
// never touches its input.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The three-number constructor always yields eight coefficients, and its order is the highest
// index among the three whose value is not 0. The list constructor keeps the list's own length.
TEST(PolyTransferFunc, ConstructorsDeriveOrderFromCoefficients)
{
    const PolyTransferFunc identity(0.0, 1.0, 0.0);
    EXPECT_EQ(identity.order(), 1);
    EXPECT_EQ(identity.coefficients().size(), 8u);
    // The identity returns every input exactly, with no rounding from a zero a0 or a2.
    for (double x : {-3.5, 0.0, 1.0, 12345.678})
        EXPECT_EQ(identity.apply(x), x);

    EXPECT_EQ(PolyTransferFunc(1.0, 0.0, 0.0).order(), 0);
    EXPECT_EQ(PolyTransferFunc(1.0, 0.0, 2.0).order(), 2);
    EXPECT_EQ(PolyTransferFunc(1.0, kNaN, 0.0).order(), 1); // NaN counts as not 0

    // apply(kNaN) gives 7 and not NaN, so evaluation stops at the order: multiplying the zero
    // higher coefficients by NaN would make the sum NaN.
    const PolyTransferFunc constant(std::vector<double>{7.0, 0.0, 0.0, 0.0});
    EXPECT_EQ(constant.order(), 0);
    EXPECT_EQ(constant.apply(99.0), 7.0);
    EXPECT_EQ(constant.apply(kNaN), 7.0);

    const PolyTransferFunc line(std::vector<double>{5.0, 2.0, 0.0});
    EXPECT_EQ(line.order(), 1);
    EXPECT_EQ(line.coefficients().size(), 3u); // a list is not extended to eight
    // 5 + 2 * 3 = 11.
    EXPECT_EQ(line.apply(3.0), 11.0);

    const PolyTransferFunc cubic(std::vector<double>{1.0, 0.0, 0.0, 2.0});
    EXPECT_EQ(cubic.order(), 3);
    // 1 + 2 * (-2)^3 = 1 - 16 = -15.
    EXPECT_EQ(cubic.apply(-2.0), -15.0);

    // A default-constructed polynomial has eight zero coefficients and order 0, so it maps every
    // input to 0.
    const PolyTransferFunc deflt;
    EXPECT_EQ(deflt.order(), 0);
    EXPECT_EQ(deflt.coefficients(), std::vector<double>(8, 0.0));
    EXPECT_EQ(deflt.apply(5.0), 0.0);
}

TEST(PolyTransferFunc, TextFormRoundTrips)
{
    // The text form is the order, then coefficients K1 up to K(order+1), all separated by tabs.
    // Higher coefficients are not written.
    EXPECT_EQ(PolyTransferFunc(0.0, 1.0, 0.0).asString(), "1\t0\t1");

    // The text "2\t1\t0\t3" gives order 2 and coefficients 1, 0, 3. The text constructor still
    // sizes the list to eight. At x = 2: 1 + 0 + 3 * 4 = 13.
    const PolyTransferFunc fromText(QStringLiteral("2\t1\t0\t3"));
    EXPECT_EQ(fromText.order(), 2);
    EXPECT_EQ(fromText.apply(2.0), 13.0);
    EXPECT_EQ(fromText.coefficients().size(), 8u);
    EXPECT_EQ(fromText.asString(), "2\t1\t0\t3");

    // Qt's 'g' format with 8 significant digits.
    const PolyTransferFunc precise(std::vector<double>{1.0 / 3.0, 123456789.0, -1e-10});
    // With eight significant digits, 123456789 is written as 1.2345679e+08.
    EXPECT_EQ(precise.asString(), "2\t0.33333333\t1.2345679e+08\t-1e-10");

    // Reading the text back keeps only the written digits, so 123456789 comes back as 123456790.
    PolyTransferFunc copy;
    copy.change(precise.asString());
    EXPECT_EQ(copy.order(), 2);
    EXPECT_DOUBLE_EQ(copy.coefficients()[0], 0.33333333);
    EXPECT_DOUBLE_EQ(copy.coefficients()[1], 123456790.0);
    EXPECT_DOUBLE_EQ(copy.coefficients()[2], -1e-10);

    // The equation and description texts are fixed strings and do not follow the order.
    EXPECT_EQ(PolyTransferFunc().equationAsString(), "y = K8 * x^7 + K7 * x^6 ... K2 * x + K1");
    EXPECT_EQ(PolyTransferFunc().description(), "Polynomial");
}

TEST(PolyTransferFunc, ChangeReadsOnlyWhatTheListHolds)
{
    // Coefficients above the new order keep their values but take no part.
    PolyTransferFunc f(1.0, 2.0, 3.0);
    // The order is 0, so only K1 is replaced. K2 and K3 keep 2 and 3, but apply stops before them.
    f.change(QStringLiteral("0\t9"));
    EXPECT_EQ(f.order(), 0);
    EXPECT_EQ(f.coefficients()[0], 9.0);
    EXPECT_EQ(f.coefficients()[1], 2.0);
    EXPECT_EQ(f.coefficients()[2], 3.0);
    EXPECT_EQ(f.apply(10.0), 9.0);

    // Missing and unparsable fields read as 0.
    f.change(QStringLiteral("2\t4\tabc"));
    EXPECT_EQ(f.order(), 2);
    EXPECT_EQ(f.apply(2.0), 4.0);

    // An order that is not an int reads as 0.
    f.change(QStringLiteral("x\t6"));
    EXPECT_EQ(f.order(), 0);
    EXPECT_EQ(f.apply(1.0), 6.0);
    // 4000000000 does not fit an int, so it reads as order 0 rather than being clamped to 7.
    f.change(QStringLiteral("4000000000\t6"));
    EXPECT_EQ(f.order(), 0);

    // Orders the list cannot hold are clamped to [0, size - 1]; the list never grows.
    PolyTransferFunc eight;
    // Order 9 is clamped to 7 on an eight-element list, so only the fields 1 to 8 are read and 9
    // and 10 are ignored. At x = 1 the sum is 1 + ... + 8 = 36.
    eight.change(QStringLiteral("9\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10"));
    EXPECT_EQ(eight.order(), 7);
    EXPECT_EQ(eight.coefficients().size(), 8u);
    EXPECT_EQ(eight.coefficients()[7], 8.0);
    EXPECT_EQ(eight.apply(1.0), 36.0);

    // A negative order clamps to 0.
    eight.change(QStringLiteral("-3\t5"));
    EXPECT_EQ(eight.order(), 0);
    EXPECT_EQ(eight.apply(2.0), 5.0);

    PolyTransferFunc two(std::vector<double>{0.0, 1.0});
    // On a two-element list, order 5 clamps to 1 and fills both elements from the fields 1 and 2;
    // the fields 3 and 4 are dropped. At x = 3: 1 + 2 * 3 = 7.
    two.change(QStringLiteral("5\t1\t2\t3\t4"));
    EXPECT_EQ(two.order(), 1);
    EXPECT_EQ(two.coefficients(), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(two.apply(3.0), 7.0);
    EXPECT_EQ(two.asString(), "1\t1\t2");
}

TEST(PolyTransferFunc, EmptyListConvertsToZero)
{
    // With no coefficients there is nothing to return, so apply gives 0. The text still writes a 0
    // for K1.
    PolyTransferFunc empty{std::vector<double>{}};
    EXPECT_EQ(empty.order(), 0);
    EXPECT_EQ(empty.apply(42.0), 0.0);
    EXPECT_EQ(empty.asString(), "0\t0");
    // change cannot add elements, so the list stays empty whatever order the text gives.
    empty.change(QStringLiteral("3\t1\t2\t3\t4"));
    EXPECT_TRUE(empty.coefficients().empty());
    EXPECT_EQ(empty.order(), 0);
    EXPECT_EQ(empty.apply(42.0), 0.0);

    // RawToDouble with an empty list also gives 0.
    const RawToDouble raw{std::vector<double>{}};
    EXPECT_EQ(raw.apply(1065353216.0), 0.0);
}

TEST(ADC2VoltsTransferFunc, IsAPolynomialWithItsOwnTexts)
{
    // The line that the generic maker builds from K1 = 2 and K2 = 5.
    const ADC2VoltsTransferFunc volts(-0.5 * 2.0 * 5.0, 2.0 * 5.0 / 65536.0, 0.0);
    EXPECT_EQ(volts.order(), 1);
    EXPECT_DOUBLE_EQ(volts.apply(32768.0), 0.0);
    EXPECT_DOUBLE_EQ(volts.apply(65536.0), 5.0);
    EXPECT_EQ(volts.equationAsString(), "V = K1 * (K2 * (x - 32768)) / 65536");
    EXPECT_EQ(volts.description(), "ADC to Volts");
    // The slope 0.000152587890625 is written with eight significant digits as 0.00015258789.
    EXPECT_EQ(volts.asString(), "1\t-5\t0.00015258789");

    ADC2VoltsTransferFunc changed(std::vector<double>{0.0, 1.0});
    // Order 1 with K1 = 3 and K2 = 2. At x = 1 the result is 3 + 2 = 5.
    changed.change(QStringLiteral("1\t3\t2"));
    EXPECT_EQ(changed.apply(1.0), 5.0);
    EXPECT_EQ(ADC2VoltsTransferFunc().order(), 0);
}

TEST(RawToDouble, ReinterpretsTheLow32BitsAsAFloat)
{
    // The raw input is first truncated to an integer, and its low 32 bits are read as a float.
    // That float is the x of the polynomial.
    const RawToDouble f(std::vector<double>{0.0, 1.0});
    EXPECT_EQ(f.order(), 1);
    EXPECT_EQ(f.apply(1065353216.0), 1.0);                // bits of 1.0f
    EXPECT_EQ(f.apply(1065353216.75), 1.0);               // truncated toward zero
    EXPECT_EQ(f.apply(3225419776.0), -3.0);               // bits of -3.0f
    EXPECT_EQ(f.apply(4294967296.0 + 1065353216.0), 1.0); // high bits dropped
    EXPECT_TRUE(std::isnan(f.apply(2143289344.0)));       // a float NaN pattern

    const RawToDouble scaled(std::vector<double>{1.0, 2.0, 0.5});
    // Three coefficients give order 2 with no explicit order argument.
    EXPECT_EQ(scaled.apply(1073741824.0), 7.0); // x' = 2: 1 + 4 + 2

    // Order 0 never looks at the raw value.
    const RawToDouble constant(std::vector<double>{4.0});
    EXPECT_EQ(constant.apply(kNaN), 4.0);
    EXPECT_EQ(constant.apply(1e300), 4.0);
}

// reinterpretRaw truncates with saturation to a 64-bit integer before it keeps the low 32 bits.
// NaN becomes 0, and the infinities and values beyond range become the int64 limits.
TEST(RawToDouble, OutOfRangeRawValuesAreDefined)
{
    // NaN truncates to 0; values beyond 64 bits saturate.
    EXPECT_EQ(RawToDouble::reinterpretRaw(kNaN), 0.0);
    EXPECT_TRUE(std::isnan(RawToDouble::reinterpretRaw(1e30))); // INT64_MAX: low bits all ones
    EXPECT_EQ(RawToDouble::reinterpretRaw(-1e30), 0.0);         // INT64_MIN: low bits zero
    EXPECT_TRUE(std::isnan(RawToDouble::reinterpretRaw(kInf)));
    EXPECT_EQ(RawToDouble::reinterpretRaw(-kInf), 0.0);
    // -1 is in range and truncates to -1, whose low 32 bits are all set.
    EXPECT_TRUE(std::isnan(RawToDouble::reinterpretRaw(-1.0))); // 0xFFFFFFFF
}

TEST(RawToDouble, HasNoTextForm)
{
    // asString returns an empty string, and change leaves the coefficients and the order as they
    // were.
    RawToDouble f(std::vector<double>{0.0, 1.0});
    EXPECT_EQ(f.asString(), "");
    f.change(QStringLiteral("0\t5"));
    EXPECT_EQ(f.order(), 1);
    EXPECT_EQ(f.apply(1065353216.0), 1.0);

    // The text constructor ignores its text: the result is eight zeros and order 0.
    const RawToDouble fromText(QStringLiteral("1\t2\t3"));
    EXPECT_EQ(fromText.coefficients(), std::vector<double>(8, 0.0));
    EXPECT_EQ(fromText.order(), 0);
    EXPECT_EQ(fromText.apply(1065353216.0), 0.0);

    EXPECT_EQ(f.equationAsString(), "x = *(float *)&raw_value\ny = K8 * x^7 + K7 * x^6 ... K2 * x + K1");
    EXPECT_EQ(f.description(), "Raw to double");
}

// The cast truncates toward zero. NaN gives 0, and any value outside the target type clamps to
// that type's minimum or maximum.
TEST(SaturatingCast, DefinedForEveryDouble)
{
    using nr::truncateSaturating;
    EXPECT_EQ(truncateSaturating<int>(kNaN), 0);
    EXPECT_EQ(truncateSaturating<int>(-2.9), -2);
    // 2147483647.9 truncates to INT_MAX exactly, with no overflow.
    EXPECT_EQ(truncateSaturating<int>(2147483647.9), 2147483647);
    EXPECT_EQ(truncateSaturating<int>(2147483648.0), std::numeric_limits<int>::max());
    // -2147483648.9 truncates to INT_MIN, which is in range.
    EXPECT_EQ(truncateSaturating<int>(-2147483648.9), std::numeric_limits<int>::min());
    EXPECT_EQ(truncateSaturating<int>(-kInf), std::numeric_limits<int>::min());
    // 9.3e18 lies above INT64_MAX, which is about 9.22e18, so it saturates.
    EXPECT_EQ(truncateSaturating<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(truncateSaturating<std::int64_t>(-9.3e18), std::numeric_limits<std::int64_t>::min());
    // -2^62 is exact in a double and within range, so it comes back unchanged.
    EXPECT_EQ(truncateSaturating<std::int64_t>(-4611686018427387904.0), -4611686018427387904LL);
    // -0.5 truncates to 0, which fits unsigned. -7 lies below the range and clamps to 0.
    EXPECT_EQ(truncateSaturating<unsigned>(-0.5), 0u);
    EXPECT_EQ(truncateSaturating<unsigned>(-7.0), 0u);
    EXPECT_EQ(truncateSaturating<unsigned>(5e9), std::numeric_limits<unsigned>::max());
}

// apply divides a numerator polynomial by a denominator polynomial, each with its lowest power
// first. The default is numerator {0, 1} over 1, which is why its text has no "/" part.
TEST(RationalTransferFunc, EvaluatesNumeratorOverDenominator)
{
    const RationalTransferFunc identity;
    EXPECT_EQ(identity.apply(-7.25), -7.25);
    EXPECT_EQ(identity.asString(), "2\t0\t1");

    // (1 + 2 * 3) / 4 = 1.75.
    const RationalTransferFunc f({1.0, 2.0}, {4.0});
    EXPECT_EQ(f.apply(3.0), 1.75);
    // (1 + 0 + 4) / (0 + 2) = 2.5.
    EXPECT_EQ(RationalTransferFunc({1.0, 0.0, 1.0}, {0.0, 1.0}).apply(2.0), 2.5);
    // With only a numerator given, the denominator is 1, so the constant 3 comes back.
    EXPECT_EQ(RationalTransferFunc({3.0}).apply(100.0), 3.0);

    // Plain IEEE division; empty lists evaluate to 0.
    EXPECT_EQ(RationalTransferFunc({1.0}, {0.0}).apply(5.0), kInf);
    // Both lists are empty, so the result is 0 / 0, which is NaN.
    EXPECT_TRUE(std::isnan(RationalTransferFunc({}, {}).apply(5.0)));
    EXPECT_EQ(RationalTransferFunc({}, {2.0}).apply(5.0), 0.0);

    EXPECT_EQ(identity.equationAsString(), "Rational transfer function");
    EXPECT_EQ(identity.description(), "Rational");
}

TEST(RationalTransferFunc, TextForm)
{
    RationalTransferFunc f;
    // The text has a count and values for the numerator, then "/", then a count and values for the
    // denominator.
    f.change(QStringLiteral("2\t1\t2/1\t4"));
    EXPECT_EQ(f.numerator(), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(f.denominator(), (std::vector<double>{4.0}));
    EXPECT_EQ(f.asString(), "2\t1\t2/1\t4");

    // Without "/" the denominator is 1, and the text has no "/" part.
    f.change(QStringLiteral("1\t5"));
    EXPECT_EQ(f.numerator(), (std::vector<double>{5.0}));
    EXPECT_EQ(f.denominator(), (std::vector<double>{1.0}));
    EXPECT_EQ(f.asString(), "1\t5");

    // Only the part up to a second "/" is the denominator.
    f.change(QStringLiteral("1\t2/1\t4/1\t8"));
    EXPECT_EQ(f.denominator(), (std::vector<double>{4.0}));

    // printf's "%.8g".
    const RationalTransferFunc precise({1.0 / 3.0, 1e9, -0.0}, {2.0, 1e-5});
    // The value -0.0 is written as "-0", and 1e9 as "1e+09".
    EXPECT_EQ(precise.asString(), "3\t0.33333333\t1e+09\t-0/2\t2\t1e-05");
    RationalTransferFunc back;
    back.change(precise.asString());
    EXPECT_EQ(back.numerator().size(), 3u);
    EXPECT_DOUBLE_EQ(back.numerator()[0], 0.33333333);
    // The denominator values were exact in eight digits, so they round-trip unchanged.
    EXPECT_EQ(back.denominator(), (std::vector<double>{2.0, 1e-5}));

    // A denominator of one coefficient that is not 1 is written.
    EXPECT_EQ(RationalTransferFunc({1.0}, {2.0}).asString(), "1\t1/1\t2");
    EXPECT_EQ(RationalTransferFunc({1.0}, {1.0, 0.0}).asString(), "1\t1/2\t1\t0");
}

TEST(RationalTransferFunc, ChangeCountIsBoundedByTheText)
{
    RationalTransferFunc f;
    // A count far beyond the fields present reads only what is there.
    f.change(QStringLiteral("4000000000\t1"));
    EXPECT_EQ(f.numerator(), (std::vector<double>{1.0}));
    // The count 3 asks for more values than stand before the "/". Reading stops at the slash,
    // giving {1, 2}.
    f.change(QStringLiteral("3\t1\t2/5\t4"));
    EXPECT_EQ(f.numerator(), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(f.denominator(), (std::vector<double>{4.0}));

    // Unparsable counts are 0; unparsable values are 0.
    f.change(QStringLiteral("x\t1"));
    EXPECT_TRUE(f.numerator().empty());
    EXPECT_EQ(f.apply(3.0), 0.0);
    // A negative count also yields an empty numerator.
    f.change(QStringLiteral("-2\t1\t1"));
    EXPECT_TRUE(f.numerator().empty());
    f.change(QStringLiteral("2\tfoo\t3"));
    EXPECT_EQ(f.numerator(), (std::vector<double>{0.0, 3.0}));
    // An empty string resets the denominator to {1} as well as emptying the numerator.
    f.change(QString());
    EXPECT_TRUE(f.numerator().empty());
    EXPECT_EQ(f.denominator(), (std::vector<double>{1.0}));
}

TEST(ADC2OhmsTransferFunc, IsARationalWithItsOwnTexts)
{
    // The divider that the generic maker builds from K1 = 0 and K2 = 10000.
    const ADC2OhmsTransferFunc ohms({-(0.0 * 10000.0), 10000.0}, {65536.0, -1.0});
    EXPECT_EQ(ohms.apply(32768.0), 10000.0);
    EXPECT_EQ(ohms.equationAsString(), "K2 * (x - K1) / (65536 - x)");
    EXPECT_EQ(ohms.description(), "ADC to Ohms");
    EXPECT_EQ(ohms.asString(), "2\t-0\t10000/2\t65536\t-1");
    // The default is the identity. A lone numerator {2} over the default denominator 1 is the
    // constant 2.
    EXPECT_EQ(ADC2OhmsTransferFunc().apply(3.0), 3.0);
    EXPECT_EQ(ADC2OhmsTransferFunc({2.0}).apply(3.0), 2.0);
}

} // namespace
