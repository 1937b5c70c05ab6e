#include "link/InstrumentSession.h"

#include "core/Texts.h"
#include "link/ResultRecords.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <variant>

namespace t5170 {

namespace {

template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

std::uint8_t lowByte(int v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}

} // namespace

std::array<std::uint8_t, 13> settingsWriteBytes(const InstrumentSettings& s) {
    // A box with no selection counts as its first item.
    const int flags =
        std::max(s.lightIndex.value_or(0), 0) * 4 + std::max(s.scaleIndex.value_or(0), 0);
    const int start = s.startVoltage.value_or(0);
    return {code::SetDelay,
            lowByte(s.delay.value_or(0)),
            code::SetFlags,
            lowByte(flags),
            code::SetStartVoltage,
            lowByte(start),
            lowByte(start >> 8),
            code::SetAbsTimes,
            lowByte(s.absFirst.value_or(0)),
            lowByte(s.absTotal.value_or(0)),
            code::SetPolTimes,
            lowByte(s.polFirst.value_or(0)),
            lowByte(s.polTotal.value_or(0))};
}

InstrumentSession::InstrumentSession(QObject* parent)
    : QObject(parent), Channel(new TComChannel(this)), ReadTimer(new QTimer(this)) {
    ReadTimer->setObjectName(QStringLiteral("ReadTimer"));
    ReadTimer->setInterval(PollIntervalMs);
    connect(ReadTimer, &QTimer::timeout, this, &InstrumentSession::ReadTimerTimer);
    connect(Channel, &TComChannel::portClosed, this, &InstrumentSession::setDisconnected);
    // The port came back by itself: polling goes on, and the instrument's
    // first answer connects it as usual.
    connect(Channel, &TComChannel::reopened, this, &InstrumentSession::startPolling);
}

InstrumentSession::~InstrumentSession() = default;

bool InstrumentSession::open(const QString& portName) {
    DeviceConnected = false;
    if (!openPort(portName))
        return false;
    ReadTimer->start();
    return true;
}

bool InstrumentSession::openPort(const QString& portName) {
    Channel->PortOpen = Channel->OpenPort(portName);
    return Channel->PortOpen;
}

void InstrumentSession::closePort() {
    Channel->ClosePort();
}

void InstrumentSession::startPolling() {
    if (!ReadTimer->isActive())
        ReadTimer->start();
}

// ---- receiving ----

void InstrumentSession::ReadTimerTimer() {
    // A message box opened during a pass runs its own event loop, in which
    // this timer keeps firing; such a tick waits for the pass to finish. A
    // tick already held for the wire takes in the ticks that fall after it.
    if (decoding_ || tickHeld_)
        return;
    // While a command is still going out, the poll would queue behind it and
    // the next pass would take its missing answer for a lost instrument. The
    // instrument was made for a sender that blocks until a command has gone
    // out; here the pass waits for the queue to empty instead.
    if (Channel->queuedBytes() > 0) {
        tickHeld_ = true;
        holdTickUntilSent();
        return;
    }
    runPass();
}

void InstrumentSession::holdTickUntilSent() {
    // Not run from inside the channel's pump, which calls back in the middle
    // of moving its queue on: the pass sends bytes and its receivers may open
    // message boxes. It goes through the event loop, which looks at the queue
    // again.
    Channel->whenSent([this] {
        QMetaObject::invokeMethod(
            this, [this] { runHeldTick(); }, Qt::QueuedConnection);
    });
}

void InstrumentSession::runHeldTick() {
    if (!tickHeld_)
        return;
    if (Channel->queuedBytes() > 0) { // more was queued in the meantime
        holdTickUntilSent();
        return;
    }
    tickHeld_ = false;
    ReadTimerTimer();
    // The held pass ran late, maybe just before the timer's next tick, and
    // its poll has only just been queued. The timer starts its interval over
    // from here, so that the next pass, like any other, comes a whole interval
    // after the poll it judges the connection by. (Holding the next tick only
    // until that poll has left would not do: its answer needs time to come
    // back.)
    if (ReadTimer->isActive())
        ReadTimer->start();
}

void InstrumentSession::runPass() {
    decoding_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{decoding_};
    DecodeReceived();
    Channel->SendByte(code::Poll);
    Q_EMIT passDone();
}

void InstrumentSession::DecodeReceived() {
    PollAnswered = false;
    Channel->DrainReceived();
    std::vector<Event> events;
    const std::size_t used =
        decode(Channel->RxBuf.data(), static_cast<std::size_t>(Channel->RxCount), events);
    // Bytes of a code whose data has not all arrived stay for the next pass;
    // everything before it is acted upon exactly once.
    Channel->consume(static_cast<int>(used));
    for (const Event& e : events)
        applyEvent(e);
    if (!PollAnswered) {
        setDisconnected();
        Q_EMIT notAnswered();
    }
}

void InstrumentSession::applyEvent(const Event& event) {
    // The result records first; the receivers then see what they hold.
    applyToResults(event, TekResult, PrevResult, QDateTime::currentDateTime());
    const auto changed = [this](ResultField f) { Q_EMIT resultChanged(f, TekResult); };
    std::visit(Overloaded{
                   [this](const ev::PollAnswer&) { deviceAnswered(); },
                   [this](const ev::Finished&) {
                       Q_EMIT measurementFinished();
                       Channel->SendByte(code::FinishedAck);
                   },
                   [this](const ev::Failed&) { Q_EMIT measurementFailed(); },
                   [this](const ev::ResultBegin&) { Q_EMIT resultBegan(TekResult, PrevResult); },
                   [this](const ev::ResultComplete&) {
                       Q_EMIT resultEnded(TekResult);
                       if (TekResult.Valid)
                           Q_EMIT resultCompleted(TekResult);
                   },
                   [&](const ev::Kind&) { changed(ResultField::Kind); },
                   [&](const ev::Voltage&) { changed(ResultField::Voltage); },
                   [&](const ev::Resistance&) { changed(ResultField::Resistance); },
                   [&](const ev::Resistance2&) { changed(ResultField::Resistance2); },
                   [&](const ev::Koef&) { changed(ResultField::Koef); },
                   [this](const ev::SerialNumber& n) {
                       serialNumber_ = n.number;
                       Q_EMIT serialNumberReported(n.number);
                   },
                   [this](const ev::SerialLetter& l) {
                       const QChar c = text::fromCp1251(l.raw);
                       serialLetter_ = c.isNull() ? QString() : QString(c);
                       Q_EMIT serialLetterReported(serialLetter_);
                   },
                   [this](const ev::TestVoltage& v) { Q_EMIT testVoltageReported(v.volts); },
                   [this](const ev::Delay& d) {
                       InstrumentSettings s;
                       s.delay = d.seconds;
                       Q_EMIT settingsRead(s);
                   },
                   [this](const ev::StartVoltage& v) {
                       InstrumentSettings s;
                       s.startVoltage = v.volts;
                       Q_EMIT settingsRead(s);
                   },
                   [this](const ev::Flags& f) {
                       InstrumentSettings s;
                       s.scaleIndex = f.bits & 0x01;
                       s.lightIndex = (f.bits >> 2) & 0x01;
                       Q_EMIT settingsRead(s);
                   },
                   [this](const ev::AbsTimes& t) {
                       InstrumentSettings s;
                       s.absFirst = t.first;
                       s.absTotal = t.total;
                       Q_EMIT settingsRead(s);
                   },
                   [this](const ev::PolTimes& t) {
                       InstrumentSettings s;
                       s.polFirst = t.first;
                       s.polTotal = t.total;
                       Q_EMIT settingsRead(s);
                   },
               },
               event);
}

void InstrumentSession::deviceAnswered() {
    PollAnswered = true;
    if (DeviceConnected)
        return;
    // Serial number, its letter and the test voltage; the answers come on
    // later ticks.
    Channel->SendByte(code::SerialNumber);
    Channel->SendByte(code::SerialLetter);
    Channel->SendByte(code::TestVoltage);
    DeviceConnected = true;
    Q_EMIT connectionChanged(true);
}

void InstrumentSession::setDisconnected() {
    if (!DeviceConnected)
        return;
    DeviceConnected = false;
    Q_EMIT connectionChanged(false);
}

// ---- what the instrument is told ----

void InstrumentSession::startMeasurement(TIzmType kind) {
    Channel->SendByte(startCode(kind));
}

void InstrumentSession::setTestVoltage(int volts) {
    Channel->SendByte(code::SetTestVoltage);
    Channel->SendByte(lowByte(volts));
    Channel->SendByte(lowByte(volts >> 8));
}

void InstrumentSession::RequestSettings() {
    for (std::uint8_t c :
         {code::Delay, code::StartVoltage, code::Flags, code::AbsTimes, code::PolTimes})
        Channel->SendByte(c);
}

void InstrumentSession::writeSettings(const InstrumentSettings& s) {
    for (std::uint8_t b : settingsWriteBytes(s))
        Channel->SendByte(b);
}

} // namespace t5170
