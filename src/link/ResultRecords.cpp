/*
 * Turns decoded instrument events into changes of two result records, the latest and the previous
 * one. applyToResults picks its branch from the event's type at compile time and reports whether
 * that event touched the records. makeResult feeds a fixed sequence of events through that same
 * rule, starting with the begin event, so its record comes out stamped and valid.
 */
#include "link/ResultRecords.h"

#include "core/Texts.h"

#include <type_traits>

namespace t5170 {

bool applyToResults(const Event& event, TIzmResult& latest, TIzmResult& previous,
                    const QDateTime& now) {
    return std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ev::ResultBegin>) {
                // The copy comes before the stamp, so the previous record keeps the old latest
                // one's time and validity.
                previous = latest;
                latest.Time = now;
                latest.Valid = true;
            } else if constexpr (std::is_same_v<E, ev::Kind>) {
                latest.Kind = e.kind;
            } else if constexpr (std::is_same_v<E, ev::Voltage>) {
                latest.U = e.volts;
            } else if constexpr (std::is_same_v<E, ev::Resistance>) {
                // The ranged value and unit come from rangeResistance, while the raw kilo-ohm
                // value is kept as sent.
                const RangedResistance r = rangeResistance(e.kOm);
                latest.RkOm = r.kOm;
                latest.RkOmSent = e.kOm;
                latest.R = r.value;
                latest.RUnit = r.unit;
            } else if constexpr (std::is_same_v<E, ev::Resistance2>) {
                const RangedResistance r = rangeResistance(e.kOm);
                latest.R2kOm = r.kOm;
                latest.R2kOmSent = e.kOm;
                latest.R2 = r.value;
                latest.R2Unit = r.unit;
            } else if constexpr (std::is_same_v<E, ev::Koef>) {
                latest.Koef = e.thousandths;
            } else {
                // Events such as a poll answer or a settings answer return false and leave both
                // records as they were.
                return false;
            }
            return true;
        },
        event);
}

TIzmResult makeResult(TIzmType kind, std::uint16_t volts, std::int32_t kOm, std::int32_t kOm2,
                      std::uint16_t koef, const QDateTime& at) {
    TIzmResult latest;
    // The previous record is only a scratch target for the begin event and is dropped.
    TIzmResult previous;
    for (const Event& e :
         {Event{ev::ResultBegin{}}, Event{ev::Kind{kind}}, Event{ev::Voltage{volts}},
          Event{ev::Resistance{kOm}}, Event{ev::Resistance2{kOm2}}, Event{ev::Koef{koef}}})
        applyToResults(e, latest, previous, at);
    return latest;
}

} // namespace t5170
