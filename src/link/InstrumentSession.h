#pragma once
// The instrument on its serial port, without widgets: the channel and its
// receive buffer, the latest and the previous result, the connection state,
// the 500 ms poll and what the instrument is asked and told. Windows, the
// journal, series and command-line tools subscribe to its signals.

#include "core/Clock.h"
#include "core/Measurement.h"
#include "link/Protocol.h"
#include "link/TComChannel.h"

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QTimer;

namespace t5170 {

// The instrument's own settings. An answer to one of the five requests fills
// only its own fields (the flags both indexes, the times both of theirs); a
// write takes them all.
struct InstrumentSettings {
    std::optional<int> delay;              // seconds
    std::optional<int> lightIndex;         // flags bit 2
    std::optional<int> scaleIndex;         // flags bit 0
    std::optional<int> startVoltage;       // volts
    std::optional<int> absFirst, absTotal; // seconds
    std::optional<int> polFirst, polTotal; // minutes
};

// The five write commands in the instrument's expected order: delay, flags,
// start voltage, absorption times, polarization times (13 bytes). A one-byte
// value is the low byte of the value; a field not set is sent as 0.
std::array<std::uint8_t, 13> settingsWriteBytes(const InstrumentSettings& s);

// The test voltage the instrument accepts, in volts.
inline constexpr int MinTestVoltage = 50;
inline constexpr int MaxTestVoltage = 2500;

// A field of the latest result that a code has just set.
enum class ResultField { Kind, Voltage, Resistance, Resistance2, Koef };

class InstrumentSession : public QObject {
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 500;

    explicit InstrumentSession(QObject* parent = nullptr);
    ~InstrumentSession() override;

    // Opens the port (closing it first if open) and starts polling when it
    // opened. A failure is told by the channel's openFailed().
    bool open(const QString& portName);
    // OpenPort with the result kept in PortOpen; polling is not touched.
    bool openPort(const QString& portName);
    // Closes the port on purpose: no reopening, DeviceConnected cleared.
    void closePort();
    // Enables ReadTimer; a timer already running keeps its count.
    void startPolling();

    TComChannel& channel() { return *Channel; }
    const TComChannel& channel() const { return *Channel; }

    // Timer handler: receive and decode, then poll. A tick that falls while
    // bytes are still queued is held until the last of them has left and then
    // runs once, from the event loop; ticks meanwhile are taken into it. A
    // tick that falls while a pass is running (a receiver opened a message
    // box) waits for it.
    void ReadTimerTimer();
    // One receive-and-decode pass: each event is applied to the records,
    // then published.
    void DecodeReceived();

    // The start code of a measurement of this kind.
    void startMeasurement(TIzmType kind);
    // The test-voltage command (0x6B, low byte, high byte); the caller has
    // checked the range.
    void setTestVoltage(int volts);
    // The five requests for the instrument's settings; each answer comes on
    // a later tick as settingsRead().
    void RequestSettings();
    // The five write commands of writeSettingsBytes().
    void writeSettings(const InstrumentSettings& s);
    void sendByte(std::uint8_t byte) { Channel->SendByte(byte); }
    // Runs `done` once every byte queued so far has gone out or was dropped.
    void whenSent(std::function<void()> done) { Channel->whenSent(std::move(done)); }

    // The instrument's serial letter and number as it last reported them;
    // kept when it is unplugged.
    const QString& serialLetter() const { return serialLetter_; }
    std::optional<int> serialNumber() const { return serialNumber_; }

    // State the protocol keeps.
    TComChannel* Channel = nullptr; // child of this
    TIzmResult TekResult;
    TIzmResult PrevResult;
    bool DeviceConnected = false;
    bool PollAnswered = false;
    QTimer* ReadTimer = nullptr; // child of this

Q_SIGNALS:
    // The first answer to a poll after none (the requests for the serial
    // letter and number and the test voltage have been queued), and the loss
    // of the instrument: a pass without an answer or the port closed.
    void connectionChanged(bool connected);
    // A pass ended without an answer to the last poll. Every such pass, not
    // only the first: the window shows the disconnected state each time.
    void notAnswered();
    // A pass is over (decode, then the poll queued).
    void passDone();

    // 0x5D: the latest result moved to the previous one and a new one began.
    void resultBegan(const t5170::TIzmResult& latest, const t5170::TIzmResult& previous);
    // A code set one field of the latest result.
    void resultChanged(t5170::ResultField field, const t5170::TIzmResult& latest);
    // 0x5E, with or without a valid latest result.
    void resultEnded(const t5170::TIzmResult& latest);
    // 0x5E with a valid latest result: a complete result. Follows resultEnded.
    void resultCompleted(const t5170::TIzmResult& result);
    // 0x5B (acknowledged right after) and 0x67.
    void measurementFinished();
    void measurementFailed();

    void serialLetterReported(const QString& letter);
    void serialNumberReported(int number);
    void testVoltageReported(int volts);
    // An answer to one of the settings requests; only its own fields are set.
    void settingsRead(const t5170::InstrumentSettings& answer);

private:
    void runPass();
    void holdTickUntilSent();
    void runHeldTick();
    void applyEvent(const Event& event);
    void deviceAnswered();
    void setDisconnected();

    QString serialLetter_;
    std::optional<int> serialNumber_;
    bool decoding_ = false;
    bool tickHeld_ = false; // a tick waits for the queued bytes to leave
};

} // namespace t5170
