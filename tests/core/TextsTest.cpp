// Texts the operator sees: numbers, ranges of a resistance, labels.

#include "core/Texts.h"

#include <QStringDecoder>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace t5170;

namespace {

// Switches the default locale for one test and puts it back.
class DefaultLocale {
public:
    // saved_ is initialized as a default QLocale before this body runs, so it captures the default
    // that was in force before setDefault; the destructor restores it.
    explicit DefaultLocale(const QLocale& l) { QLocale::setDefault(l); }
    ~DefaultLocale() { QLocale::setDefault(saved_); }
    // Copying is deleted, because each copy would restore the default again when it is destroyed.
    DefaultLocale(const DefaultLocale&) = delete;
    DefaultLocale& operator=(const DefaultLocale&) = delete;

private:
    QLocale saved_;
};

} // namespace

TEST(Texts, GeneralTextIsPlainDecimalWithComma) {
    struct Case {
        double value;
        const char* text;
    };
    // text::general gives at most 15 significant digits, a comma, no group separator and never an
    // exponent. For example, 1/3 gives "0,333333333333333", 123456789012345678 is rounded to 15
    // digits and padded with zeros, and -0.0 prints without a sign.
    const Case cases[] = {
        {1501 * 0.001, "1,501"}, // nearest double lies below 1.501
        {1.501, "1,501"},
        {2.0, "2"},
        {1.5, "1,5"},
        {0.1 + 0.2, "0,3"},
        {1.0 / 3.0, "0,333333333333333"},
        {2.0 / 3.0, "0,666666666666667"},
        {65535 * 0.001, "65,535"},
        {999999 * 0.001, "999,999"},
        {123456789 * 0.000001, "123,456789"},
        {2147483647 * 0.000001, "2147,483647"},
        {1234567.891, "1234567,891"}, // no group separator
        {1e15, "1000000000000000"},
        {1e20, "100000000000000000000"},
        {123456789012345678.0, "123456789012346000"}, // 15 significant digits
        {9.9999999999999999, "10"},
        {0.001, "0,001"},
        {1e-5, "0,00001"}, // never an exponent
        {1.25e-10, "0,000000000125"},
        {-2.5, "-2,5"},
        {-1000.0, "-1000"},
        {0.0, "0"},
        {-0.0, "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::general(c.value), QString::fromUtf8(c.text)) << c.value;
}

TEST(Texts, RussianWhateverTheDefaultLocale) {
    // The guard lives until the end of the test, so English is the default for every check below
    // and is put back afterwards.
    const DefaultLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(text::general(1.5), QStringLiteral("1,5"));
    EXPECT_EQ(text::general(12345.5), QStringLiteral("12345,5"));
    // 1500 kOm is stored as 1501, which is 1.501 MOm; its four characters give "1,50", and the
    // mega-ohm label starts with a space.
    EXPECT_EQ(resistanceLabel(rangeResistance(1500)), QStringLiteral(" R = 1,50 МОм"));
    EXPECT_EQ(text::locale().decimalPoint(), QStringLiteral(","));
}

TEST(Texts, FourCharacterText) {
    // fourChar keeps the first four characters of the general text: 1.001 gives "1,001", cut to
    // "1,00"; 999.999 is cut to "999,", keeping the trailing comma.
    EXPECT_EQ(text::fourChar(1.001), QStringLiteral("1,00"));
    EXPECT_EQ(text::fourChar(999.999), QStringLiteral("999,"));
    EXPECT_EQ(text::fourChar(2.5), QStringLiteral("2,5")); // shorter: used whole
    EXPECT_EQ(text::fourChar(1.0), QStringLiteral("1"));
    EXPECT_EQ(text::fourChar(2147.483647), QStringLiteral("2147"));
}

TEST(Texts, ResistanceRangesAndLabels) {
    struct Case {
        std::int32_t received;
        std::int32_t stored;
        std::uint8_t unit;
        double value;
        const char* r;
        const char* r2;
    };
    // Below 1000 the value stays in kilo-ohms, equal to the count and negatives included. From
    // 1000 to 999999 it is in mega-ohms, and from 1000000 in giga-ohms. Only the mega-ohm R label
    // starts with a space; the R2 label never does. The stored count gains 1 for 1000, 1500 and
    // 999990, but 1001, 1234 and 999999 are kept.
    const Case cases[] = {
        {0, 0, unitKOm, 0.0, "R = 0 КОм", "R2 = 0 КОм"},
        {999, 999, unitKOm, 999.0, "R = 999 КОм", "R2 = 999 КОм"},
        {-1, -1, unitKOm, -1.0, "R = -1 КОм", "R2 = -1 КОм"},
        {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
         unitKOm, -2147483648.0, "R = -2147483648 КОм", "R2 = -2147483648 КОм"},
        {1000, 1001, unitMOm, 1.001, " R = 1,00 МОм", "R2 = 1,00 МОм"},
        {1001, 1001, unitMOm, 1.001, " R = 1,00 МОм", "R2 = 1,00 МОм"},
        {1234, 1234, unitMOm, 1.234, " R = 1,23 МОм", "R2 = 1,23 МОм"},
        {1500, 1501, unitMOm, 1.501, " R = 1,50 МОм", "R2 = 1,50 МОм"},
        {999990, 999991, unitMOm, 999.991, " R = 999, МОм", "R2 = 999, МОм"},
        {999999, 999999, unitMOm, 999.999, " R = 999, МОм", "R2 = 999, МОм"},
        {1000000, 1000000, unitGOm, 1.0, "R = 1 ГОм", "R2 = 1 ГОм"},
        {1000010, 1000010, unitGOm, 1.00001, "R = 1,00 ГОм", "R2 = 1,00 ГОм"},
        {2500000, 2500000, unitGOm, 2.5, "R = 2,5 ГОм", "R2 = 2,5 ГОм"},
        {123456789, 123456789, unitGOm, 123.456789, "R = 123, ГОм", "R2 = 123, ГОм"},
        {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
         unitGOm, 2147.483647, "R = 2147 ГОм", "R2 = 2147 ГОм"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        // A RangedResistance carries the stored count, the unit, and the value expressed in that
        // unit.
        const RangedResistance r = rangeResistance(c.received);
        EXPECT_EQ(r.kOm, c.stored);
        EXPECT_EQ(r.unit, c.unit);
        EXPECT_DOUBLE_EQ(r.value, c.value);
        EXPECT_EQ(resistanceLabel(r), QString::fromUtf8(c.r));
        EXPECT_EQ(resistance2Label(r), QString::fromUtf8(c.r2));
    }
}

TEST(Texts, MegaOhmAdjustmentKeepsEveryValueInItsRange) {
    // The steps of 10 visit every multiple of ten in the mega-ohm band, and each one is stored
    // plus 1. For example, 1000 becomes 1.001, giving "1,00", and 999990 becomes 999.991, giving
    // "999,".
    for (std::int32_t k = 1000; k < 1000000; k += 10) {
        const RangedResistance r = rangeResistance(k);
        ASSERT_EQ(r.unit, unitMOm) << k;
        ASSERT_EQ(r.kOm, k + 1) << k;
        // Three significant digits: "d,dd", "dd,d" or "ddd,".
        const QString four = text::fourChar(r.value);
        ASSERT_EQ(four.size(), 4) << k;
        ASSERT_TRUE(four.contains(QLatin1Char(','))) << k;
    }
}

TEST(Texts, VoltageAndCoefficientLabels) {
    EXPECT_EQ(voltageLabel(1000), QStringLiteral("U = 1000 Вольт"));
    EXPECT_EQ(voltageLabel(85), QStringLiteral("U = 85 Вольт"));
    EXPECT_EQ(voltageLabel(65535), QStringLiteral("U = 65535 Вольт"));
    struct Case {
        std::int32_t thousandths;
        const char* text;
    };
    // The label divides the count by 1000 and uses general formatting: 65535 gives "65,535", and
    // 1000 gives "1" with no comma.
    const Case cases[] = {{1000, "K = 1"},      {1500, "K = 1,5"}, {65535, "K = 65,535"},
                          {1, "K = 0,001"},     {0, "K = 0"},      {1234, "K = 1,234"},
                          {12345, "K = 12,345"}}; // not cut to four characters
    for (const auto& c : cases)
        EXPECT_EQ(koefLabel(c.thousandths), QString::fromUtf8(c.text)) << c.thousandths;
}

TEST(Texts, KindsAndUnits) {
    struct Case {
        TIzmType kind;
        const char* caption;
        const char* status;
        const char* lastRecord; // the report group's newest record
        const char* sheet;      // the report's tab
        const char* letter;
    };
    // Each place keeps its own capitals.
    const Case cases[] = {
        {izmU, "Измерение напряжения", "Идет измерение напряжения", "Измерение напряжения",
         "Измерение напряжения", "u"},
        {izmR, "Измерение сопротивления", "Идет измерение сопротивления", "Измерение сопротивления",
         "Измерение сопротивления", "r"},
        {izmAbs, "Измерение Абсорбции", "Идет измерение Абсорбции", "Измерение абсорбции",
         "Измерение Абсорбции", "a"},
        {izmPol, "Измерение поляризации", "Идет измерение поляризации", "Измерение поляризации",
         "Измерение Поляризации", "p"},
    };
    // Each kind must also round-trip from its letter back to the kind.
    for (const auto& c : cases) {
        EXPECT_EQ(text::kindCaption(c.kind), QString::fromUtf8(c.caption));
        EXPECT_EQ(text::measuringStatus(c.kind), QString::fromUtf8(c.status));
        EXPECT_EQ(text::kindCaption(c.kind, text::KindCase::LastRecord),
                  QString::fromUtf8(c.lastRecord));
        EXPECT_EQ(text::kindCaption(c.kind, text::KindCase::SheetName), QString::fromUtf8(c.sheet));
        EXPECT_EQ(text::kindLetter(c.kind), QString::fromLatin1(c.letter));
        EXPECT_EQ(text::kindFromLetter(QString::fromLatin1(c.letter)), c.kind);
    }
    // A value outside the four kinds gives an empty caption.
    EXPECT_EQ(text::kindCaption(static_cast<TIzmType>(7)), QString());
    // Letters are matched exactly and by case, so "R", "rr", "u " and the empty text give no kind.
    for (const char* other : {"", "R", "x", "rr", "u "})
        EXPECT_EQ(text::kindFromLetter(QString::fromLatin1(other)), std::nullopt) << other;
    EXPECT_EQ(text::unitName(unitKOm), QStringLiteral("КОм"));
    EXPECT_EQ(text::unitName(unitMOm), QStringLiteral("МОм"));
    EXPECT_EQ(text::unitName(unitGOm), QStringLiteral("ГОм"));
}

TEST(Texts, DatesAndTimesWithoutLeadingZeros) {
    EXPECT_EQ(text::dateNoZeros(QDate(2026, 12, 8)), QStringLiteral("8.12.2026"));
    EXPECT_EQ(text::dateNoZeros(QDate(2026, 3, 1)), QStringLiteral("1.3.2026"));
    EXPECT_EQ(text::timeNoZeros(QTime(9, 5, 3)), QStringLiteral("9:5:3"));
    EXPECT_EQ(text::timeNoZeros(QTime(0, 0, 0)), QStringLiteral("0:0:0"));
    // Milliseconds are dropped, not rounded: 23:59:59.999 gives "23:59:59".
    EXPECT_EQ(text::timeNoZeros(QTime(23, 59, 59, 999)), QStringLiteral("23:59:59"));
    // The 32-bit minimum, passed as a 64-bit value, is printed in full with its sign.
    EXPECT_EQ(text::decimal(-2147483648LL), QStringLiteral("-2147483648"));
}

TEST(Texts, SerialLetterFromWindows1251) {
    EXPECT_EQ(text::fromCp1251(0x41), QChar(u'A'));
    EXPECT_EQ(text::fromCp1251(0xC0), QChar(u'А'));
    EXPECT_EQ(text::fromCp1251(0xFF), QChar(u'я'));
    EXPECT_EQ(text::fromCp1251(0xA8), QChar(u'Ё'));
    EXPECT_EQ(text::fromCp1251(0xB8), QChar(u'ё'));
    EXPECT_EQ(text::fromCp1251(0xB9), QChar(u'№'));
    // The whole code page against Qt's own converter, where Qt has one.
    QStringDecoder cp1251("windows-1251");
    // Debian's Qt converts through ICU, which knows the code page.
    ASSERT_TRUE(cp1251.isValid()) << "Qt has no Windows-1251 converter";
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98) // no character in the code page
            continue;
        const char c = static_cast<char>(b);
        // Each byte is decoded on its own, and Qt must return exactly one character before the two
        // results are compared.
        const QString qt = cp1251.decode(QByteArrayView(&c, 1));
        ASSERT_EQ(qt.size(), 1) << b;
        EXPECT_EQ(text::fromCp1251(static_cast<std::uint8_t>(b)), qt.at(0)) << b;
    }
}

TEST(TestVoltageText, WholeNumberWithOptionalSignOnly) {
    const struct {
        const char* text;
        std::optional<long long> value;
    } cases[] = {
        {"2500", 2500}, {"+50", 50},   {"-100", -100}, {"0049", 49}, {"", {}},    {"abc", {}},
        {"-", {}},      {"10 00", {}}, {" 100", {}},   {"100 ", {}}, {"1e3", {}}, {"1000,0", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testVoltageFromText(QString::fromUtf8(c.text)), c.value) << c.text;
    // However long, a number stays a number: it is out of range, not incorrect.
    const auto huge = testVoltageFromText(QStringLiteral("99999999999999999999999"));
    ASSERT_TRUE(huge.has_value());
    // The 23-digit text yields a value, and that value is above the 2500 maximum.
    EXPECT_GT(*huge, 2500);
}
