/*
 * Computes tick positions and labels for the trend plot's axes. niceStep chooses the 1-2-5 step
 * that linearAxis and linearTicks use. logTicks picks whole decades, 1-2-5 mantissas or 1-9
 * mantissas, and falls back to linear ticks when those give too few. timeTicks walks calendar days
 * and months in the given zone, so ticks land on round local clock times and dates. Every label
 * goes through number, and Slack absorbs floating error when a value is tested against a tick.
 */
#include "trend/AxisTicks.h"

#include "core/Texts.h"
#include "trend/TrendData.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <cmath>

namespace t5170::trend {

namespace {

// Steps are never exact in binary; a value this close to a tick counts.
constexpr double Slack = 1e-9;

QString number(double value, int decimals) {
    // Built once, on first call: the program's locale without group separators.
    static const QLocale numbers = [] {
        QLocale l = text::locale();
        l.setNumberOptions(QLocale::OmitGroupSeparator);
        return l;
    }();
    if (value == 0)
        value = 0; // no "-0"
    // Negative decimals become 0. logTicks passes -e, so 100 gets no decimals and 0,01 gets two.
    return numbers.toString(value, 'f', std::max(0, decimals));
}

// Decimals that show a multiple of `step` exactly.
int decimalsOf(double step) {
    // Step 0,05 gives log10 −1,30, floor −2, so 2 decimals. Step 20 gives −1, which number clamps
    // to 0. Slack keeps a log10 of 0,1 that lands just under −1 from flooring to −2.
    return static_cast<int>(-std::floor(std::log10(step) + Slack));
}

} // namespace

double niceStep(double span, int maxTicks) {
    // A span that is zero, negative, NaN or infinite gets step 1. A maxTicks below 1 counts as 1.
    if (!(span > 0) || !std::isfinite(span))
        return 1;
    const double raw = span / std::max(1, maxTicks);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    // Span 7 with 5 ticks: raw 1,4 and power 1; 1 is too small and 2 fits, so the step is 2.
    for (const double m : {1.0, 2.0, 5.0})
        if (m * power >= raw * (1 - Slack))
            return m * power;
    // Raw above 5 × power, for example 6, gives 10.
    return 10 * power;
}

LinearAxis linearAxis(Range data, int maxTicks) {
    double lo = data.min, hi = data.max;
    if (!(hi > lo)) {
        // Equal or inverted ends get ±25 % of the value, at least ±0,25: 4..4 becomes 3..5, and
        // 0..0 becomes −0,25..0,25.
        const double half = std::max(std::abs(lo), 1.0) * 0.25;
        lo -= half;
        hi += half;
    } else {
        const double margin = (hi - lo) * 0.05;
        lo -= margin;
        hi += margin;
    }
    const double step = niceStep(hi - lo, maxTicks);
    // Ends are snapped outward to the step. Data 0..10 with 5 ticks gives a margin of 0,5, span
    // 11, raw 2,2, step 5, and the axis −5..15.
    return {std::floor(lo / step + Slack) * step, std::ceil(hi / step - Slack) * step, step};
}

std::vector<Tick> linearTicks(double min, double max, double step) {
    std::vector<Tick> out;
    if (!(step > 0) || !(max >= min))
        return out;
    const int decimals = decimalsOf(step);
    // Each tick is k × step for an integer k, so no error accumulates from repeated adding.
    for (double k = std::ceil(min / step - Slack); k * step <= max + step * Slack; ++k)
        out.push_back({k * step, number(k * step, decimals)});
    return out;
}

std::vector<Tick> logTicks(double min, double max, int maxTicks) {
    std::vector<Tick> out;
    if (!(min > 0) || !(max > min))
        return out;
    const double lo = std::log10(min), hi = std::log10(max);
    const int first = static_cast<int>(std::floor(lo + Slack));
    const int last = static_cast<int>(std::floor(hi + Slack));
    const auto within = [&](double v) { return v >= min * (1 - Slack) && v <= max * (1 + Slack); };
    // Decades only. Over 1..10⁶ with 4 ticks: first 0, last 6, every = ceil(7/4) = 2, so exponents
    // 0, 2, 4 and 6.
    if (hi - lo >= 3 - Slack) {
        const int every = std::max(1, static_cast<int>(std::ceil((last - first + 1.0) / maxTicks)));
        for (int e = first; e <= last; ++e)
            if (e % every == 0 && within(std::pow(10.0, e)))
                out.push_back({std::pow(10.0, e), number(std::pow(10.0, e), -e)});
        return out;
    }
    static constexpr std::array<double, 3> OneTwoFive{1, 2, 5};
    static constexpr std::array<double, 9> OneToNine{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const auto mantissas = [&](const auto& set) {
        std::vector<Tick> ticks;
        for (int e = first; e <= last; ++e)
            for (const double m : set) {
                const double v = m * std::pow(10.0, e);
                if (within(v))
                    ticks.push_back({v, number(v, -e)});
            }
        return ticks;
    };
    // Over 2..4 the 1-2-5 set yields only 2, so 1 to 9 is tried and gives 2, 3 and 4.
    out = mantissas(OneTwoFive);
    if (out.size() < 3)
        out = mantissas(OneToNine);
    if (out.size() < 3)
        out = linearTicks(min, max, niceStep(max - min, std::max(3, maxTicks)));
    return out;
}

namespace {

constexpr qint64 Day = 86400;

// Seconds that divide a day, then whole days, then months.
constexpr std::array<qint64, 17> ClockSteps{1,   2,   5,    10,   15,   30,    60,    120,  300,
                                            600, 900, 1800, 3600, 7200, 10800, 21600, 43200};
constexpr std::array<int, 5> DaySteps{1, 2, 5, 10, 15};
constexpr std::array<int, 5> MonthSteps{1, 2, 3, 6, 12};

QString dateText(const QDate& d) {
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

} // namespace

std::vector<Tick> timeTicks(double min, double max, int maxTicks, const QTimeZone& zone) {
    std::vector<Tick> out;
    if (!(max > min))
        return out;
    // At least two ticks are allowed.
    maxTicks = std::max(2, maxTicks);
    const double seconds = (max - min) / 1000;
    // The range is rounded inward to whole milliseconds.
    const QDateTime from =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::ceil(min)), zone);
    const QDateTime to = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(max)), zone);
    const auto add = [&](const QDateTime& at, const QString& label) {
        const auto ms = static_cast<double>(at.toMSecsSinceEpoch());
        if (ms >= min && ms <= max)
            out.push_back({ms, label});
    };

    // The smallest clock step that gives at most maxTicks ticks: 2 hours with 6 ticks rejects 900
    // s (8 ticks) and takes 1800 s (4 ticks).
    const auto clock = std::find_if(ClockSteps.begin(), ClockSteps.end(), [&](qint64 s) {
        return seconds / static_cast<double>(s) <= maxTicks;
    });
    if (clock != ClockSteps.end()) {
        const qint64 step = *clock;
        const QString format = step < 60 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
        QDate labelled; // the day whose date is written already
        for (QDate day = from.date(); day <= to.date(); day = day.addDays(1)) {
            qint64 s = 0;
            if (day == from.date())
                s = (from.time().msecsSinceStartOfDay() / 1000 + step - 1) / step * step;
            for (; s < Day; s += step) {
                const QDateTime at(day, QTime::fromMSecsSinceStartOfDay(static_cast<int>(s * 1000)),
                                   zone);
                if (at > to)
                    break;
                QString label = at.time().toString(format);
                // The date goes under the first tick of each day that lies within the range.
                if (labelled != day && at >= from) {
                    label += QLatin1Char('\n') + dateText(day);
                    labelled = day;
                }
                add(at, label);
            }
        }
        return out;
    }

    const double days = seconds / Day;
    const auto dayStep =
        std::find_if(DaySteps.begin(), DaySteps.end(), [&](int d) { return days / d <= maxTicks; });
    if (dayStep != DaySteps.end()) {
        // Counted from the first of the month, so steps fall on the same days each month.
        for (QDate day = from.date(); day <= to.date(); day = day.addDays(1))
            if ((day.day() - 1) % *dayStep == 0 && (*dayStep == 1 || day.day() + *dayStep <= 32))
                add(QDateTime(day, QTime(0, 0), zone), dateText(day));
        return out;
    }

    const double months = days / 30.4;
    // The search stops before the last step, so when 1, 2, 3 and 6 all give too many ticks it
    // returns the last element, 12, and the dereference is always valid.
    const int monthStep = *std::find_if(MonthSteps.begin(), MonthSteps.end() - 1,
                                        [&](int m) { return months / m <= maxTicks; });
    // Over about 120 months with 5 ticks, even yearly ticks give 10. years = ceil(120/12/5) = 2,
    // so only 1 January of even years is labelled.
    const int years = std::max(1, static_cast<int>(std::ceil(months / 12 / maxTicks)));
    // The walk starts on the first of from's month; add drops the ticks that fall before min.
    for (QDate day(from.date().year(), from.date().month(), 1); day <= to.date();
         day = day.addMonths(1)) {
        const bool onStep = months / monthStep <= maxTicks
                                ? (day.month() - 1) % monthStep == 0
                                : day.month() == 1 && day.year() % years == 0;
        if (onStep)
            add(QDateTime(day, QTime(0, 0), zone), dateText(day));
    }
    return out;
}

} // namespace t5170::trend
