#include "core/Texts.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace t5170::text {

const QLocale& locale() {
    static const QLocale ru(QLocale::Russian, QLocale::Russia);
    return ru;
}

QString decimal(long long value) {
    return QString::number(value);
}

QString general(double value) {
    // NaN and infinities fall through to Qt's own text, since the digit layout below needs a
    // finite exponent.
    if (!std::isfinite(value))
        return QString::number(value);
    if (value == 0.0)
        return QStringLiteral("0"); // also -0.0
    // Round to 15 significant digits in scientific form (correctly rounded,
    // carries included), then lay the digits out in plain decimal ourselves:
    // Qt's own 'g' switches to exponents and groups thousands.
    const QString sci = QString::number(std::fabs(value), 'e', 14); // d.dddddddddddddde±XX
    const qsizetype ePos = sci.indexOf(QLatin1Char('e'));
    QString digits = sci.left(ePos);
    digits.remove(1, 1); // the point after the first digit
    const int exponent = sci.mid(ePos + 1).toInt();
    // One digit is always kept, so the fraction never ends in zero and a whole number gets no
    // separator.
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
        digits.chop(1);

    QString intPart;
    QString fraction;
    // exponent + 1 digits stand before the comma: for 1500, digits is "15" and intLen is 4, so two
    // zeros are padded to give "1500"; for 1.5, intLen is 1 and the digits split into "1" and "5".
    if (exponent >= 0) {
        const qsizetype intLen = exponent + 1;
        if (digits.size() <= intLen) {
            intPart = digits + QString(intLen - digits.size(), QLatin1Char('0'));
        } else {
            intPart = digits.left(intLen);
            fraction = digits.mid(intLen);
        }
    } else {
        // Below 1, -exponent - 1 zeros follow the comma: 0.0015 has exponent -3 and gives "0" and
        // "00" + "15", so the result is "0,0015".
        intPart = QStringLiteral("0");
        fraction = QString(-exponent - 1, QLatin1Char('0')) + digits;
    }
    QString result;
    if (value < 0)
        result += QLatin1Char('-');
    result += intPart;
    if (!fraction.isEmpty())
        result += locale().decimalPoint() + fraction;
    return result;
}

QString fourChar(double value) {
    // The cut is made on the finished text, without rounding, and the separator counts as one of
    // the four: 1.501 gives "1,501" and then "1,50".
    return general(value).left(4);
}

QString fixed(double value, int decimals) {
    // QString::number uses a point and no grouping whatever the locale, so only the point has to
    // be swapped for the comma.
    QString text = QString::number(value, 'f', decimals);
    text.replace(QLatin1Char('.'), locale().decimalPoint());
    return text;
}

QString roundedResistance(std::int32_t kOm) {
    // Values below 1000, including the instrument's -1 for no value, are shown as whole kilo-ohms.
    if (kOm < 1000)
        return decimal(kOm) + QLatin1Char(' ') + unitName(unitKOm);
    // Rounded half up on the integer itself, so that 1505 is 1,51 and not
    // the binary 1.50499...
    const long long exact = kOm;
    long long scale = 1;
    // scale becomes the smallest power of ten that leaves three digits: 1999 gives scale 10, so
    // (1999 + 5) / 10 * 10 = 2000; 266304 gives scale 1000 and rounds to 266000.
    while (exact / scale >= 1000)
        scale *= 10;
    const long long rounded = (exact + scale / 2) / scale * scale;
    // The unit is chosen after rounding, so 999999, which rounds to 1000000, moves to giga-ohms as
    // fixed(1.0, 2), that is "1,00 ГОм".
    const bool giga = rounded >= 1000000;
    const long long perUnit = giga ? 1000000 : 1000;
    // The decimals fill out three significant digits: one integer digit leaves two ("2,00"), three
    // leave none ("266").
    const int intDigits = static_cast<int>(decimal(rounded / perUnit).size());
    return fixed(static_cast<double>(rounded) / static_cast<double>(perUnit),
                 std::max(0, 3 - intDigits)) +
           QLatin1Char(' ') + unitName(giga ? unitGOm : unitMOm);
}

QString megaOhms(std::int32_t kOm) {
    return general(kOm / 1000.0);
}

QString exactResistance(std::int32_t kOm) {
    // Same thresholds as rangeResistance, but with no rounding and no added kilo-ohm; general()
    // keeps up to 15 significant digits.
    if (kOm < 1000)
        return decimal(kOm) + QLatin1Char(' ') + unitName(unitKOm);
    if (kOm < 1000000)
        return megaOhms(kOm) + QLatin1Char(' ') + unitName(unitMOm);
    return general(kOm / 1000000.0) + QLatin1Char(' ') + unitName(unitGOm);
}

QString dateNoZeros(const QDate& date) {
    // arg() on plain ints adds no padding, which is what drops the leading zeros.
    return QStringLiteral("%1.%2.%3").arg(date.day()).arg(date.month()).arg(date.year());
}

QString timeNoZeros(const QTime& time) {
    return QStringLiteral("%1:%2:%3").arg(time.hour()).arg(time.minute()).arg(time.second());
}

QString unitName(std::uint8_t unit) {
    switch (unit) {
    case unitKOm:
        return QStringLiteral("КОм");
    case unitMOm:
        return QStringLiteral("МОм");
    case unitGOm:
        return QStringLiteral("ГОм");
    default:
        return {};
    }
}

namespace {

// The kind's noun after "Измерение", by kind and place: the one table of them.
constexpr std::array<std::array<const char16_t*, 3>, 4> KindNouns{{
    {u"напряжения", u"напряжения", u"напряжения"},
    {u"сопротивления", u"сопротивления", u"сопротивления"},
    {u"Абсорбции", u"абсорбции", u"Абсорбции"},
    {u"поляризации", u"поляризации", u"Поляризации"},
}};

QString kindNoun(TIzmType kind, KindCase where) {
    // Rows are indexed by the kind's value and columns by KindCase in its declared order: Window,
    // LastRecord, SheetName. A kind beyond the four rows yields an empty noun, which the callers
    // turn into an empty text.
    const auto k = static_cast<std::size_t>(kind);
    if (k >= KindNouns.size())
        return {};
    return QString::fromUtf16(KindNouns[k][static_cast<std::size_t>(where)]);
}

} // namespace

QString kindCaption(TIzmType kind, KindCase where) {
    const QString noun = kindNoun(kind, where);
    return noun.isEmpty() ? QString() : QStringLiteral("Измерение ") + noun;
}

QString kindLetter(TIzmType kind) {
    static constexpr std::array<char, 4> letters{'u', 'r', 'a', 'p'};
    // at() checks the index, so a kind past the four letters throws std::out_of_range instead of
    // reading outside the array.
    return QString(QLatin1Char(letters.at(kind)));
}

std::optional<TIzmType> kindFromLetter(const QString& letter) {
    // The comparison is exact and case-sensitive: "r" gives izmR, while "R", an empty text or a
    // longer one gives no kind.
    for (const TIzmType kind : {izmU, izmR, izmAbs, izmPol})
        if (letter == kindLetter(kind))
            return kind;
    return std::nullopt;
}

QString measuringStatus(TIzmType kind) {
    const QString noun = kindNoun(kind, KindCase::Window);
    return noun.isEmpty() ? QString() : QStringLiteral("Идет измерение ") + noun;
}

QChar fromCp1251(std::uint8_t byte) {
    // Upper half of Windows-1251; 0x98 has no character and maps to U+0098 as
    // Windows itself does.
    static constexpr std::array<char16_t, 64> upper = {
        0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 80
        0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 88
        0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
        0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 98
        0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // A0
        0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // A8
        0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // B0
        0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // B8
    };
    // Bytes below 0x80 keep their value. 0xC0..0xFF are 64 letters in one run from U+0410, so only
    // 0x80..0xBF need the table, indexed by byte - 0x80.
    if (byte < 0x80)
        return QChar(byte);
    if (byte >= 0xC0) // А..я in order
        return QChar(static_cast<char16_t>(0x0410 + (byte - 0xC0)));
    return QChar(upper[byte - 0x80]);
}

} // namespace t5170::text

namespace t5170 {

RangedResistance rangeResistance(std::int32_t kOm) {
    RangedResistance r;
    if (kOm < 1000) {
        r.kOm = kOm;
        r.value = kOm;
        r.unit = unitKOm;
    } else if (kOm < 1000000) {
        // A multiple of 10 would lose its third significant digit in the
        // four-character text (1500 -> "1,5"); one kilo-ohm more keeps it
        // ("1,50") and never leaves the range (999990 -> 999991).
        r.kOm = (kOm % 10 == 0) ? kOm + 1 : kOm;
        // The value is kept in the range's unit: 1500 becomes kOm 1501 and value 1.501, which
        // fourChar shows as "1,50".
        r.value = r.kOm * 0.001;
        r.unit = unitMOm;
    } else {
        r.kOm = kOm;
        r.value = kOm * 0.000001;
        r.unit = unitGOm;
    }
    return r;
}

namespace {

QString rangedText(const QString& name, const RangedResistance& r, bool blankBeforeMOm) {
    switch (r.unit) {
    // Only the R label gets the leading blank, and only in mega-ohms; R2 never gets it.
    case unitMOm:
        return (blankBeforeMOm ? QStringLiteral(" ") : QString()) + name + QStringLiteral(" = ") +
               text::fourChar(r.value) + QStringLiteral(" МОм");
    case unitGOm:
        return name + QStringLiteral(" = ") + text::fourChar(r.value) + QStringLiteral(" ГОм");
    default:
        return name + QStringLiteral(" = ") + text::decimal(r.kOm) + QStringLiteral(" КОм");
    }
}

} // namespace

QString voltageLabel(std::int32_t volts) {
    return QStringLiteral("U = ") + text::decimal(volts) + QStringLiteral(" Вольт");
}

QString resistanceLabel(const RangedResistance& r) {
    return rangedText(QStringLiteral("R"), r, true);
}

QString resistance2Label(const RangedResistance& r) {
    return rangedText(QStringLiteral("R2"), r, false);
}

QString koefLabel(std::int32_t thousandths) {
    // 1500 thousandths gives 1.5 and "K = 1,5"; the 15-digit rounding in general() absorbs the
    // binary error of multiplying by 0.001.
    return QStringLiteral("K = ") + text::general(thousandths * 0.001);
}

std::optional<long long> wholeNumber(QStringView text) {
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    long long v = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        // Any character other than an ASCII digit, including a space, rejects the whole text, as
        // do an empty text and a lone sign.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // Any number this long is out of every range anyway; stop before
        // overflow, far beyond what an int holds.
        if (v < WholeNumberCap)
            v = v * 10 + (c.unicode() - '0');
    }
    // Past the cap, the remaining digits are still checked but no longer added, so v stays below
    // ten times the cap and negating it cannot overflow.
    return negative ? -v : v;
}

std::optional<long long> testVoltageFromText(const QString& text) {
    return wholeNumber(text);
}

} // namespace t5170
