/*
 * Turns typed command lines into calls on a PtySimulator and returns the text to show, each reply
 * ending in a newline or empty. execute splits the line into words, matches the first word
 * case-insensitively and checks the word count for each command; anything unmatched or malformed
 * gets the same "? line (try help)" reply. status and log only read the simulator's settings,
 * counters and received-byte log, while the set commands reply with status so the new values are
 * visible at once. quit and exit only set quit_ and leave stopping to the caller; plug reuses the
 * link path given at construction.
 */
#include "Console.h"

#include "Cp1251.h"
#include "PtySimulator.h"

#include <QStringList>

#include <limits>
#include <optional>

namespace t5170::sim {

namespace {

// Names indexed by measurement kind number, in the same order as the letters u, r, a, p that
// kindFromKey maps to 0 through 3.
const char* const kindNames[kindCount] = {"voltage", "resistance", "absorption", "polarization"};

std::optional<int> kindFromKey(const QString& key) {
    static const QString keys = QStringLiteral("urap");
    // Only a single character counts; it is lowercased and its position in "urap" is the kind,
    // e.g. "R" gives 1, while "x" or "ra" give nothing.
    const int k = key.size() == 1 ? static_cast<int>(keys.indexOf(key.at(0).toLower())) : -1;
    return k >= 0 ? std::optional<int>(k) : std::nullopt;
}

// A decimal (or 0x-prefixed hexadecimal) number within [lo, hi].
std::optional<qint64> number(const QString& text, qint64 lo, qint64 hi) {
    bool ok = false;
    // Base 0 lets Qt pick the base from the prefix, so 0x10 reads as 16; a value outside [lo, hi]
    // is rejected the same way as text that does not parse.
    const qint64 v = text.toLongLong(&ok, 0);
    if (!ok || v < lo || v > hi)
        return std::nullopt;
    return v;
}

// Each word becomes exactly one byte: an optional 0x prefix in either case, then one or two hex
// digits. "0x7" gives 07 and "1F" gives 1F, while "123" or a bare "0x" make the whole list fail.
std::optional<QByteArray> hexBytes(const QStringList& words) {
    QByteArray out;
    for (QString w : words) {
        if (w.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            w = w.mid(2);
        bool ok = false;
        const uint v = w.toUInt(&ok, 16);
        if (!ok || w.size() > 2)
            return std::nullopt;
        out.append(static_cast<char>(v));
    }
    return out;
}

QString hex(const QByteArray& bytes) {
    // Uppercase hex pairs separated by spaces, e.g. bytes 0x67 and 0x0a print as "67 0A".
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace

// Keeps a reference to the simulator, which must outlive the console, and the link path passed to
// start on each plug.
Console::Console(PtySimulator& sim, QString linkPath) : sim_(sim), linkPath_(std::move(linkPath)) {}

QString Console::help() {
    return QStringLiteral(
        "commands:\n"
        "  off | on              switch the instrument off (silent) or on\n"
        "  key u|r|a|p           start a measurement on the instrument's keys\n"
        "                        (voltage, resistance, absorption, polarization)\n"
        "  fail                  the next measurement ends with 0x67\n"
        "  result U R [R2 K]     fix the next result: volts, kOm, kOm2, koef (1/1000)\n"
        "  measure MS            measurement duration in ms (0 = at once)\n"
        "  seed N                reseed the result generator\n"
        "  set serial N | letter C | voltage V | delay S | ustart V | flags N\n"
        "      | abs FIRST TOTAL | pol FIRST TOTAL\n"
        "  raw HEX HEX ...       send bytes to the PC as they are\n"
        "  split on|off          write every message in pieces\n"
        "  unplug | plug         pull the cable out / put a new one in\n"
        "  status                state and counters\n"
        "  log [clear]           bytes received from the PC\n"
        "  quit                  end the simulator\n");
}

QString Console::execute(const QString& line) {
    // Words are split on single spaces with empty parts skipped, so runs of spaces are fine but a
    // tab stays inside a word. Only the command word is lowercased; arguments such as on, off and
    // clear must be typed in lowercase.
    const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w.isEmpty())
        return {};
    const QString cmd = w.at(0).toLower();
    // Shared reply for unknown commands, wrong word counts and bad values; it echoes the trimmed
    // input.
    const auto bad = [&] { return QStringLiteral("? %1 (try help)\n").arg(line.trimmed()); };

    if (cmd == QLatin1String("help"))
        return help();
    if (cmd == QLatin1String("off") || cmd == QLatin1String("on")) {
        // off makes the simulated instrument stop answering polls; if that ends a running
        // measurement, the simulator also stops its timer.
        sim_.setAnswerPolls(cmd == QLatin1String("on"));
        return QStringLiteral("instrument %1\n").arg(cmd);
    }
    if (cmd == QLatin1String("fail")) {
        sim_.failNextMeasurement();
        return QStringLiteral("the next measurement fails\n");
    }
    if (cmd == QLatin1String("key") && w.size() == 2) {
        const auto kind = kindFromKey(w.at(1));
        if (!kind)
            return bad();
        // A key press is not passed on while the instrument is off or a measurement is running;
        // the reply says so instead.
        if (!sim_.answersPolls() || sim_.measuring())
            return QStringLiteral("busy or off: key ignored\n");
        sim_.startFromKeys(*kind);
        return QStringLiteral("%1 measurement started\n").arg(QLatin1String(kindNames[*kind]));
    }
    if (cmd == QLatin1String("result") && (w.size() == 3 || w.size() == 5)) {
        // U and K must fit 16 bits unsigned and R, R2 signed 32 bits; with only U and R given, R2
        // and K are 0. E.g. "result 1000 -1" fixes U=1000, R=-1, R2=0, K=0.
        constexpr qint64 i32min = std::numeric_limits<qint32>::min();
        constexpr qint64 i32max = std::numeric_limits<qint32>::max();
        const auto u = number(w.at(1), 0, 65535);
        const auto r = number(w.at(2), i32min, i32max);
        // The 0 defaults convert to engaged optionals, so the check below only fails on words
        // actually given.
        const auto r2 = w.size() == 5 ? number(w.at(3), i32min, i32max) : qint64{0};
        const auto k = w.size() == 5 ? number(w.at(4), 0, 65535) : qint64{0};
        if (!u || !r || !r2 || !k)
            return bad();
        sim_.setNextResult({static_cast<quint16>(*u), static_cast<qint32>(*r),
                            static_cast<qint32>(*r2), static_cast<quint16>(*k)});
        return QStringLiteral("next result fixed\n");
    }
    if (cmd == QLatin1String("measure") && w.size() == 2) {
        // The upper bound is one day in ms (24*3600*1000 = 86400000), which fits the int passed
        // on; 0 makes the result come at once.
        const auto ms = number(w.at(1), 0, qint64{24} * 3600 * 1000);
        if (!ms)
            return bad();
        sim_.setMeasureDurationMs(static_cast<int>(*ms));
        return QStringLiteral("measurement takes %1 ms\n").arg(*ms);
    }
    if (cmd == QLatin1String("seed") && w.size() == 2) {
        bool ok = false;
        // Any text that parses as an unsigned 64-bit number is accepted, with the same prefix
        // rules as number().
        const quint64 seed = w.at(1).toULongLong(&ok, 0);
        if (!ok)
            return bad();
        sim_.setSeed(seed);
        return QStringLiteral("seeded\n");
    }
    if (cmd == QLatin1String("set") && w.size() >= 3) {
        const QString what = w.at(1).toLower();
        // The letter must be one character with a CP1251 byte; other forms of set letter end in
        // the final bad() reply, since no numeric branch below handles letter.
        if (what == QLatin1String("letter") && w.size() == 3 && w.at(2).size() == 1) {
            const auto b = cp1251FromChar(w.at(2).at(0));
            if (!b)
                return bad();
            sim_.setLetter(*b);
            return status();
        }
        // Every other set key takes a 16-bit first value and, for abs and pol, an 8-bit second;
        // each branch below also checks its own word count.
        const auto a = number(w.at(2), 0, 65535);
        const auto second = w.size() == 4 ? number(w.at(3), 0, 255) : std::optional<qint64>{};
        if (!a || (w.size() == 4 && !second))
            return bad();
        const bool pair = w.size() == 4;
        const auto b = static_cast<quint8>(second.value_or(0));
        const auto v16 = static_cast<quint16>(*a);
        const bool one = w.size() == 3;
        // Byte-sized settings refuse values above 255 instead of truncating them, e.g. "set delay
        // 300" is rejected while "set serial 300" is accepted.
        const bool byte = *a <= 255;
        if (what == QLatin1String("serial") && one)
            sim_.setSerialNumber(v16);
        else if (what == QLatin1String("voltage") && one)
            sim_.setTestVoltage(v16);
        else if (what == QLatin1String("ustart") && one)
            sim_.setStartVoltage(v16);
        else if (what == QLatin1String("delay") && one && byte)
            sim_.setDelay(static_cast<quint8>(*a));
        else if (what == QLatin1String("flags") && one && byte)
            sim_.setFlags(static_cast<quint8>(*a));
        else if (what == QLatin1String("abs") && pair && byte)
            sim_.setAbsTimes(static_cast<quint8>(*a), b);
        else if (what == QLatin1String("pol") && pair && byte)
            sim_.setPolTimes(static_cast<quint8>(*a), b);
        else
            return bad();
        // A settings change replies with the full status so the result can be checked at once.
        return status();
    }
    if (cmd == QLatin1String("raw") && w.size() >= 2) {
        // Every word after raw must be valid; one bad word rejects the whole command and nothing
        // is sent.
        const auto bytes = hexBytes(w.mid(1));
        if (!bytes)
            return bad();
        sim_.sendRaw(*bytes);
        return QStringLiteral("sent %1\n").arg(hex(*bytes));
    }
    // Only lowercase on or off are accepted; any other word is a bad command.
    if (cmd == QLatin1String("split") && w.size() == 2 &&
        (w.at(1) == QLatin1String("on") || w.at(1) == QLatin1String("off"))) {
        sim_.setSplitWrites(w.at(1) == QLatin1String("on"));
        return QStringLiteral("split writes %1\n").arg(w.at(1));
    }
    if (cmd == QLatin1String("unplug")) {
        sim_.unplug();
        return QStringLiteral("unplugged\n");
    }
    if (cmd == QLatin1String("plug")) {
        if (sim_.isPlugged())
            return QStringLiteral("already plugged in\n");
        // Creates a new pty through start with the stored link path; the reply shows the new
        // device path and the link, if there is one.
        if (!sim_.start(linkPath_))
            return QStringLiteral("cannot create the pty\n");
        return QStringLiteral("device %1%2\n")
            .arg(sim_.devicePath(),
                 linkPath_.isEmpty() ? QString() : QStringLiteral(" link ") + linkPath_);
    }
    if (cmd == QLatin1String("status"))
        return status();
    if (cmd == QLatin1String("log")) {
        // Only the exact word clear empties the log; log followed by anything else still prints
        // it.
        if (w.size() == 2 && w.at(1) == QLatin1String("clear")) {
            sim_.clearLog();
            return QStringLiteral("log cleared\n");
        }
        return log();
    }
    if (cmd == QLatin1String("quit") || cmd == QLatin1String("exit")) {
        // Only sets quit_ and returns no text; the simulator itself is not stopped here.
        quit_ = true;
        return {};
    }
    return bad();
}

// Six lines built from the simulator's settings and counters: device and power state, instrument
// settings, flag bits with test times, timing, then the two counter lines.
QString Console::status() const {
    const Settings& s = sim_.settings();
    const Counters& c = sim_.counters();
    QString state = sim_.answersPolls() ? QStringLiteral("on") : QStringLiteral("off");
    // currentKind is set only while a measurement runs, and then adds its kind to the power state.
    if (const auto kind = sim_.core().currentKind())
        state += QStringLiteral(", measuring %1").arg(QLatin1String(kindNames[*kind]));
    QString out;
    out += QStringLiteral("device %1 (%2)%3, instrument %4\n")
               .arg(sim_.devicePath(),
                    sim_.isPlugged() ? QStringLiteral("plugged in") : QStringLiteral("unplugged"),
                    sim_.linkPath().isEmpty() ? QString()
                                              : QStringLiteral(", link ") + sim_.linkPath(),
                    state);
    out += QStringLiteral("serial %1%2, test voltage %3 V, delay %4 s, start voltage %5 V\n")
               .arg(charFromCp1251(s.letter))
               .arg(s.serialNumber)
               .arg(s.testVoltage)
               .arg(s.delay)
               .arg(s.startVoltage);
    // flags prints as two hex digits; bit 0 chooses the step (set: scale, clear: 50 V) and bit 2
    // the backlight, e.g. flags 5 prints "0x05 (step scale, backlight on)".
    out += QStringLiteral("flags 0x%1 (step %2, backlight %3), absorption %4/%5 s, polarization "
                          "%6/%7 min\n")
               .arg(s.flags, 2, 16, QLatin1Char('0'))
               .arg(s.flags & 1 ? QStringLiteral("scale") : QStringLiteral("50 V"),
                    s.flags & 4 ? QStringLiteral("on") : QStringLiteral("off"))
               .arg(s.absFirst)
               .arg(s.absTotal)
               .arg(s.polFirst)
               .arg(s.polTotal);
    out += QStringLiteral("measurement %1 ms, split writes %2\n")
               .arg(sim_.measureDurationMs())
               .arg(sim_.splitWrites() ? QStringLiteral("on") : QStringLiteral("off"));
    out += QStringLiteral("polls %1, requests %2, settings written %3, measurements %4 "
                          "(results %5, failures %6, ignored starts %7)\n")
               .arg(c.pollsAnswered)
               .arg(c.requestsAnswered)
               .arg(c.settingsWritten)
               .arg(c.measurementsDone)
               .arg(c.resultsSent)
               .arg(c.failuresSent)
               .arg(c.startsIgnored);
    out += QStringLiteral("acks %1, missing acks %2%3, unexpected acks %4, unknown bytes %5, "
                          "dropped %6, received %7\n")
               .arg(c.acksReceived)
               .arg(c.missingAcks)
               .arg(sim_.ackPending() ? QStringLiteral(" (one pending)") : QString())
               .arg(c.unexpectedAcks)
               .arg(c.unknownBytes)
               .arg(sim_.bytesDropped())
               .arg(sim_.received().size());
    return out;
}

QString Console::log() const {
    // One line per read, newest 50 reads, times relative to the first byte kept.
    const auto& entries = sim_.received();
    if (entries.empty())
        return QStringLiteral("nothing received\n");
    std::vector<QString> lines;
    const qint64 t0 = entries.front().ms;
    // Consecutive entries with the same millisecond form one line; each read stamps all its bytes
    // with one time, though two reads in the same millisecond also merge. E.g. bytes 01 02 at t0
    // and 03 twelve ms later give "        0 ms  01 02" and "       12 ms  03".
    for (std::size_t i = 0; i < entries.size();) {
        const qint64 ms = entries[i].ms;
        QString line = QStringLiteral("%1 ms ").arg(ms - t0, 9);
        for (; i < entries.size() && entries[i].ms == ms; ++i)
            line +=
                QLatin1Char(' ') +
                QString::number(entries[i].byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        lines.push_back(line + QLatin1Char('\n'));
    }
    QString out;
    // All lines are built first and only the last 50 are returned, so times stay relative to the
    // oldest logged byte, not to the first line shown.
    const std::size_t from = lines.size() > 50 ? lines.size() - 50 : 0;
    for (std::size_t i = from; i < lines.size(); ++i)
        out += lines[i];
    return out;
}

} // namespace t5170::sim
