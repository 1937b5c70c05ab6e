#pragma once
// Where an axis puts its labelled ticks and what they say: round steps of 1,
// 2 or 5 on linear axes, decades or 1-2-5 within them on the log axis, and
// round clock times with the date once per day on the time axis. Numbers
// are written as the program writes them: decimal comma, no grouping.

#include <QString>
#include <QTimeZone>

#include <vector>

namespace t5170::trend {

struct Range;

struct Tick {
    double value = 0;
    // Time ticks: the time, and under it ("\n") the date where a day begins.
    QString label;
    bool operator==(const Tick&) const = default;
};

// 1, 2 or 5 times a power of ten: the smallest such step that cuts `span`
// into at most `maxTicks` parts.
double niceStep(double span, int maxTicks);

// A linear axis around `data`: a margin of 5 % of the span either side (a
// single value gets a span of its own), both ends on the step.
struct LinearAxis {
    double min = 0;
    double max = 0;
    double step = 1;
};
LinearAxis linearAxis(Range data, int maxTicks);
// Every multiple of `step` within [min, max].
std::vector<Tick> linearTicks(double min, double max, double step);

// Over three decades or more: powers of ten (every second, third... when
// they would be more than `maxTicks`). Under three: 1, 2 and 5 of each
// decade, 1 to 9 when that gives fewer than three, and round linear steps
// when even that does.
std::vector<Tick> logTicks(double min, double max, int maxTicks);

// Milliseconds since the epoch, [min, max]: round seconds, minutes, hours,
// days or months in `zone`, at most `maxTicks` of them. Each tick names its
// time; the first of each day adds that day's date. Ticks of a day or more
// name the date alone.
std::vector<Tick> timeTicks(double min, double max, int maxTicks,
                            const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace t5170::trend
