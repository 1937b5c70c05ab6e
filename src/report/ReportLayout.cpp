/*
 * Holds the report workbook's fixed sheet layout. It also converts between dates, day-count
 * serials and the short date and time texts that records use. The sheet table is indexed directly
 * by a kind's value, so sheetSpec and everything that binds sheets depend on its entries keeping
 * that order.
 */
#include "report/ReportLayout.h"

#include "core/Texts.h"
#include "sheet/Formats.h"

#include <cmath>

namespace t5170::report {

namespace {

// Date, time, voltage, resistance and its unit: five columns, so a record on this sheet holds
// three values after its date and time.
constexpr ColumnSpec ResistanceColumns[] = {
    {"Дата", 10}, {"Время", 8}, {"Напряжение", 15}, {"Сопротивление", 15}, {"Размерность", 12},
};

// Shared by two kinds; columns 6 to 8 hold the second resistance, its unit and the coefficient.
constexpr ColumnSpec TwoResistanceColumns[] = {
    {"Дата", 10},        {"Время", 8},
    {"Напряжение", 15},  {"Сопротивление 1", 15},
    {"Размерность", 12}, {"Сопротивление 2", 15},
    {"Размерность", 12}, {"Коэффициент", 12},
};

constexpr ColumnSpec VoltageColumns[] = {
    {"Дата", 10},
    {"Время", 8},
    {"Напряжение", 15},
};

// An entry's index is the kind's value, and its position must equal that kind's place in
// LayoutOrder, counted from 1.
constexpr SheetSpec Sheets[] = {
    {4, VoltageColumns},
    {1, ResistanceColumns},
    {2, TwoResistanceColumns},
    {3, TwoResistanceColumns},
};

} // namespace

QString sheetName(TIzmType kind) {
    return text::kindCaption(kind, text::KindCase::SheetName);
}

const SheetSpec& sheetSpec(TIzmType kind) {
    // The kind must be one of the four kinds in the table; the value is used as an index
    // unchecked.
    return Sheets[kind];
}

QString UnitText(std::uint8_t code) {
    return code <= unitGOm ? text::unitName(code) : QStringLiteral("Error");
}

QString fileNameOf(const QString& path) {
    // lastIndexOf gives -1 for a missing separator, so the larger result is the last separator of
    // either kind: for "C:\a/b.xls" cut is 4 and the result is "b.xls".
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
    return cut < 0 ? path : path.mid(cut + 1);
}

double dateSerial(const QDate& date) {
    return static_cast<double>(sheet::automationEpoch().daysTo(date));
}

std::optional<QDateTime> fromSerial(double serial) {
    // Beyond the year 9999 and before year 100 nothing is a report date.
    if (!std::isfinite(serial) || serial < -657434.0 || serial > 2958466.0)
        return std::nullopt;
    const long long seconds = std::llround(serial * 86400.0);
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Integer division truncates toward zero, so a negative remainder is moved into the previous
    // day: serial -0.25 gives -21600 seconds, then days -1 and a time of 18:00.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    return QDateTime(sheet::automationEpoch().addDays(days),
                     QTime(0, 0).addSecs(static_cast<int>(rest)));
}

std::optional<QDate> parseShortDate(const QString& text) {
    const QDate d = text::locale().toDate(text.trimmed(), QStringLiteral("d.M.yyyy"));
    if (!d.isValid())
        return std::nullopt;
    return d;
}

QString shortDateText(const QDate& date) {
    return text::locale().toString(date, QStringLiteral("dd.MM.yyyy"));
}

QString longTimeText(const QTime& time) {
    return text::locale().toString(time, QStringLiteral("HH:mm:ss"));
}

} // namespace t5170::report
