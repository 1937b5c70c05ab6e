#pragma once
// What the simulated instrument has received from the program, as bytes.

#include "PtySimulator.h"

#include <QByteArray>

namespace t5170::testing {

// Everything the instrument has received, in order.
inline QByteArray receivedBytes(const sim::PtySimulator& s) {
    QByteArray b;
    for (const auto& e : s.received())
        b.append(static_cast<char>(e.byte));
    return b;
}

// The same without the polls; only for sequences that hold no 0x55.
inline QByteArray withoutPolls(QByteArray b) {
    b.removeIf([](char c) { return static_cast<quint8>(c) == 0x55; });
    return b;
}

} // namespace t5170::testing
