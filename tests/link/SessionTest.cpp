// The instrument session against the simulator on a real pseudo-terminal,
// without a window: connecting and losing the instrument, the poll tick held
// while a command goes out, results and measurements, and the instrument's
// settings. What the session publishes is recorded as text, in order.

#include "PtySimulator.h"
#include "SimLog.h"
#include "TestData.h"
#include "Wait.h"
#include "link/InstrumentSession.h"
#include "link/Protocol.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

using namespace t5170;
using namespace t5170::testing;
using Log = std::vector<std::string>;

namespace {

std::string hex(const QByteArray& b) {
    return b.toHex(' ').toStdString();
}

// The fields an answer or a write carries, e.g. "delay=5 scale=1".
std::string show(const InstrumentSettings& s) {
    std::string out;
    const auto put = [&](const char* name, const std::optional<int>& v) {
        if (!v)
            return;
        if (!out.empty())
            out += ' ';
        out += name + ('=' + std::to_string(*v));
    };
    put("delay", s.delay);
    put("light", s.lightIndex);
    put("scale", s.scaleIndex);
    put("start", s.startVoltage);
    put("absFirst", s.absFirst);
    put("absTotal", s.absTotal);
    put("polFirst", s.polFirst);
    put("polTotal", s.polTotal);
    return out;
}

std::string fieldText(ResultField f, const TIzmResult& r) {
    switch (f) {
    case ResultField::Kind:
        return "Kind=" + std::to_string(r.Kind);
    case ResultField::Voltage:
        return "Voltage=" + std::to_string(r.U);
    case ResultField::Resistance:
        return "Resistance=" + std::to_string(r.RkOm);
    case ResultField::Resistance2:
        return "Resistance2=" + std::to_string(r.R2kOm);
    case ResultField::Koef:
        return "Koef=" + std::to_string(r.Koef);
    }
    return "?";
}

// Every signal of the session, in the order it came. The records a signal
// carries are kept as they were at that moment.
class Recorder : public QObject {
public:
    explicit Recorder(InstrumentSession& s) {
        connect(&s, &InstrumentSession::connectionChanged, this,
                [this](bool on) { log.push_back(on ? "connected" : "lost"); });
        connect(&s, &InstrumentSession::notAnswered, this,
                [this] { log.push_back("notAnswered"); });
        connect(&s, &InstrumentSession::passDone, this, [this] { log.push_back("pass"); });
        connect(&s, &InstrumentSession::resultBegan, this,
                [this](const TIzmResult& latest, const TIzmResult& previous) {
                    log.push_back("began");
                    began.push_back({latest, previous});
                });
        connect(&s, &InstrumentSession::resultChanged, this,
                [this](ResultField f, const TIzmResult& latest) {
                    log.push_back(fieldText(f, latest));
                });
        connect(&s, &InstrumentSession::resultEnded, this, [this](const TIzmResult& r) {
            log.push_back("ended");
            ended.push_back(r);
        });
        connect(&s, &InstrumentSession::resultCompleted, this, [this](const TIzmResult& r) {
            log.push_back("completed");
            completed.push_back(r);
        });
        connect(&s, &InstrumentSession::measurementFinished, this,
                [this] { log.push_back("finished"); });
        connect(&s, &InstrumentSession::measurementFailed, this,
                [this] { log.push_back("failed"); });
        connect(&s, &InstrumentSession::serialLetterReported, this,
                [this](const QString& l) { log.push_back("letter:" + l.toStdString()); });
        connect(&s, &InstrumentSession::serialNumberReported, this,
                [this](int n) { log.push_back("number:" + std::to_string(n)); });
        connect(&s, &InstrumentSession::testVoltageReported, this,
                [this](int v) { log.push_back("testVoltage:" + std::to_string(v)); });
        connect(&s, &InstrumentSession::settingsRead, this,
                [this](const InstrumentSettings& a) { log.push_back("settings:" + show(a)); });
    }

    void clear() {
        log.clear();
        began.clear();
        ended.clear();
        completed.clear();
    }
    int count(const std::string& entry) const {
        return static_cast<int>(std::count(log.begin(), log.end(), entry));
    }
    // The log without these entries.
    Log without(std::initializer_list<const char*> drop) const {
        Log out;
        for (const std::string& e : log)
            if (std::none_of(drop.begin(), drop.end(), [&](const char* d) { return e == d; }))
                out.push_back(e);
        return out;
    }
    // The log from the first `entry` on (empty if it never came).
    Log from(const std::string& entry) const {
        return Log(std::find(log.begin(), log.end(), entry), log.end());
    }
    // The log before the first `entry` (all of it if it never came).
    Log before(const std::string& entry) const {
        return Log(log.begin(), std::find(log.begin(), log.end(), entry));
    }
    bool hasEntryStarting(const std::string& prefix) const {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    }

    struct Began {
        TIzmResult latest, previous;
    };
    Log log;
    std::vector<Began> began;
    std::vector<TIzmResult> ended;
    std::vector<TIzmResult> completed;
};

class Session : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.start()); }

    bool waitConnected(int ms = 5000) {
        return waitFor([this] { return session.DeviceConnected; }, ms);
    }
    // Opens the simulator's port and waits for the instrument and the answers
    // to the connect requests; the records and the wire start empty.
    void connectInstrument() {
        ASSERT_TRUE(session.open(sim.devicePath()));
        ASSERT_TRUE(waitConnected());
        ASSERT_TRUE(waitFor([this] { return rec.hasEntryStarting("testVoltage:"); }, 3000));
        settle();
        rec.clear();
        sim.clearLog();
    }
    // Every byte queued is on the wire and the simulator has read it.
    void settle() {
        ASSERT_TRUE(waitFor([this] { return session.channel().queuedBytes() == 0; }, 3000));
        runFor(30);
    }
    bool waitLogged(const std::string& entry, int times = 1, int ms = 3000) {
        return waitFor([&] { return rec.count(entry) >= times; }, ms);
    }
    // Waits for `n` more passes than have been logged so far.
    bool waitPasses(int n, int ms = 5000) { return waitLogged("pass", rec.count("pass") + n, ms); }
    QByteArray receivedNoPolls() const { return withoutPolls(receivedBytes(sim)); }
    bool waitReceived(const QByteArray& seq, int ms = 3000) {
        return waitFor([&] { return receivedNoPolls().contains(seq); }, ms);
    }

    // Declared first so that the session goes before its device.
    sim::PtySimulator sim;
    InstrumentSession session;
    Recorder rec{session};
};

// ---- connecting and losing the instrument ----

TEST_F(Session, FreshSessionHoldsNothingAndDoesNotPoll) {
    EXPECT_EQ(session.ReadTimer->interval(), 500);
    EXPECT_FALSE(session.ReadTimer->isActive());
    EXPECT_FALSE(session.channel().PortOpen);
    EXPECT_FALSE(session.DeviceConnected);
    EXPECT_EQ(session.TekResult, TIzmResult{});
    EXPECT_EQ(session.PrevResult, TIzmResult{});
    EXPECT_TRUE(session.serialLetter().isEmpty());
    EXPECT_FALSE(session.serialNumber().has_value());
}

TEST_F(Session, FirstAnswerConnectsOnceThenAsksForSerialLetterAndVoltage) {
    sim.setSerialNumber(4321);
    sim.setLetter(0xC1); // "Б" in Windows-1251
    sim.setTestVoltage(2500);
    ASSERT_TRUE(session.open(sim.devicePath()));
    EXPECT_TRUE(session.channel().PortOpen);
    EXPECT_TRUE(session.ReadTimer->isActive());
    ASSERT_TRUE(waitConnected());
    ASSERT_TRUE(waitLogged("testVoltage:2500"));
    ASSERT_TRUE(waitPasses(2));

    // Before the first answer every pass is unanswered, without a loss:
    // nothing was connected. The first pass runs before any poll has gone.
    const Log beforeConnect = rec.without({"pass"});
    const auto firstConnect = std::find(beforeConnect.begin(), beforeConnect.end(), "connected");
    ASSERT_NE(firstConnect, beforeConnect.end());
    EXPECT_GE(firstConnect - beforeConnect.begin(), 1);
    EXPECT_TRUE(std::all_of(beforeConnect.begin(), firstConnect,
                            [](const std::string& e) { return e == "notAnswered"; }));
    EXPECT_EQ(Log(firstConnect, beforeConnect.end()),
              (Log{"connected", "number:4321", "letter:Б", "testVoltage:2500"}));
    EXPECT_EQ(session.serialLetter(), QStringLiteral("Б"));
    EXPECT_EQ(session.serialNumber(), 4321);

    // The three requests go out once, right after the poll that was answered
    // and before the next one.
    settle();
    const QByteArray log = receivedBytes(sim);
    const qsizetype burst = log.indexOf(bytes({0x68, 0x69, 0x6A}));
    ASSERT_GE(burst, 1) << hex(log);
    EXPECT_EQ(log.mid(0, burst), QByteArray(burst, 0x55)) << hex(log);
    ASSERT_GT(log.size(), burst + 3) << hex(log);
    EXPECT_EQ(static_cast<quint8>(log.at(burst + 3)), 0x55) << hex(log);
    EXPECT_EQ(log.count(bytes({0x68})), 1) << hex(log);
    EXPECT_EQ(withoutPolls(log), bytes({0x68, 0x69, 0x6A}));
}

TEST_F(Session, EveryPassWithoutAnAnswerIsToldAndTheLossOnce) {
    ASSERT_NO_FATAL_FAILURE(connectInstrument());
    sim.setAnswerPolls(false);
    ASSERT_TRUE(waitLogged("lost"));
    ASSERT_TRUE(waitPasses(3));
    // The first pass without an answer tells the loss; all of them tell that
    // the instrument did not answer. Before it, only answered passes.
    const Log lost = rec.from("lost");
    ASSERT_GE(lost.size(), 7u);
    EXPECT_EQ(Log(lost.begin(), lost.begin() + 7),
              (Log{"lost", "notAnswered", "pass", "notAnswered", "pass", "notAnswered", "pass"}));
    for (std::size_t i = 1; i < lost.size(); ++i)
        EXPECT_EQ(lost[i], i % 2 ? "notAnswered" : "pass") << i;
    for (const std::string& e : rec.before("lost"))
        EXPECT_EQ(e, "pass");
    EXPECT_FALSE(session.DeviceConnected);
    EXPECT_TRUE(session.ReadTimer->isActive());
    EXPECT_TRUE(session.channel().PortOpen);

    // Switched on again: connected once more, with the connect requests.
    rec.clear();
    sim.clearLog();
    sim.setAnswerPolls(true);
    ASSERT_TRUE(waitConnected());
    EXPECT_TRUE(waitReceived(bytes({0x68, 0x69, 0x6A})));
    EXPECT_EQ(rec.count("connected"), 1);
    EXPECT_EQ(rec.count("lost"), 0);
}

// A USB adapter pulled out and plugged in again behind the same name.
TEST(SessionReplug, UnpluggedLosesTheInstrumentAndPluggedInConnectsItAgain) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("t5170"));
    sim::PtySimulator sim;
    InstrumentSession session;
    Recorder rec(session);
    sim.setSerialNumber(777);
    ASSERT_TRUE(sim.start(link));
    ASSERT_TRUE(session.open(link));
    ASSERT_TRUE(waitFor([&] { return rec.count("number:777") == 1; }, 5000));
    ASSERT_TRUE(session.DeviceConnected);
    rec.clear();

    sim.unplug();
    ASSERT_TRUE(waitFor([&] { return !session.channel().PortOpen; }, 3000));
    EXPECT_FALSE(session.DeviceConnected);
    EXPECT_EQ(rec.count("lost"), 1);
    EXPECT_TRUE(session.ReadTimer->isActive());
    EXPECT_EQ(session.serialNumber(), 777); // what it last reported stays
    // Passes go on, each unanswered, the loss told only once.
    const int passes = rec.count("pass");
    ASSERT_TRUE(waitFor([&] { return rec.count("pass") >= passes + 3; }, 5000));
    EXPECT_EQ(rec.count("lost"), 1);
    EXPECT_EQ(rec.count("connected"), 0);
    // After the loss (and the rest of the pass it fell in, if it did), every
    // pass tells that nothing answered.
    Log after = rec.from("lost");
    after.erase(after.begin());
    if (!after.empty() && after.front() == "pass")
        after.erase(after.begin());
    ASSERT_GE(after.size(), 4u);
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i], i % 2 ? "pass" : "notAnswered") << i;

    sim.clearLog();
    rec.clear();
    ASSERT_TRUE(sim.start(link));
    ASSERT_TRUE(
        waitFor([&] { return session.DeviceConnected; }, 3 * TComChannel::ReopenIntervalMs + 3000));
    EXPECT_TRUE(session.channel().PortOpen);
    EXPECT_EQ(rec.count("connected"), 1);
    EXPECT_EQ(rec.count("lost"), 0);
    ASSERT_TRUE(waitFor([&] { return rec.count("number:777") == 1; }, 3000));
    const QByteArray wire = receivedBytes(sim);
    EXPECT_TRUE(wire.startsWith(bytes({0x55}))) << hex(wire);
    EXPECT_TRUE(withoutPolls(wire).startsWith(bytes({0x68, 0x69, 0x6A}))) << hex(wire);
}

// ---- the poll tick while a command is still going out ----

// The tick is held until the last byte has left and then runs one pass, so
// no pass judges the connection by a poll that is still queued behind the
// command. The channel runs on the test's clock, so a byte leaves only when
// the test lets it, and the test places the ticks itself at every byte of
// the command.
class TickDuringCommand : public Session {
protected:
    void SetUp() override {
        Session::SetUp();
        // A started measurement gives no result while the test runs: after
        // the command only polls go out.
        sim.setMeasureDurationMs(10 * 60 * 1000);
        ASSERT_NO_FATAL_FAILURE(connectInstrument());
        session.ReadTimer->stop(); // the test places every tick
        settle();
        session.channel().setClock([this] { return now_; });
        QObject::connect(&session.channel(), &TComChannel::byteSent, &session, [this] {
            ++sent_;
            if (sent_ == tickAtByte_)
                // Posted as the timer's tick is: it comes after the byte has
                // left, ahead of whatever the channel's callbacks post.
                QMetaObject::invokeMethod(
                    &session, [this] { tick(); }, Qt::QueuedConnection);
        });
    }

    // Lets the next queued byte leave and waits until it has.
    bool step() {
        const int before = sent_;
        now_ += TComChannel::GapTicks;
        session.channel().pump();
        return waitFor([&] { return sent_ > before; }, 3000);
    }
    bool sendAll() {
        while (session.channel().queuedBytes() > 0)
            if (!step())
                return false;
        return true;
    }
    // Waits until the instrument's answer to the last poll is in the
    // receive buffer, where the next pass finds it.
    bool answerArrived() {
        TComChannel& ch = session.channel();
        return waitFor(
            [&] {
                ch.DrainReceived();
                std::vector<Event> events;
                decode(ch.RxBuf.data(), static_cast<std::size_t>(ch.RxCount), events);
                return std::any_of(events.begin(), events.end(), [](const Event& e) {
                    return std::holds_alternative<ev::PollAnswer>(e);
                });
            },
            3000);
    }

    void tick() { session.ReadTimerTimer(); }
    // A tick where the timer's own would fall: the bytes before it have
    // gone and the answer to the last poll is back.
    bool regularTick() {
        if (!sendAll() || !answerArrived())
            return false;
        tick();
        return true;
    }

    std::int64_t now_ = 0;
    int sent_ = 0;
    int tickAtByte_ = -1;
};

struct Command {
    const char* name;
    QByteArray wire;
    std::function<void(InstrumentSession&)> issue;
};

TEST_F(TickDuringCommand, HeldUntilTheCommandHasLeftThenOnePassAndOnlyPollsFollow) {
    InstrumentSettings written;
    written.delay = 12;
    written.lightIndex = 0;
    written.scaleIndex = 1;
    written.startVoltage = 2000;
    written.absFirst = 30;
    written.absTotal = 30;
    written.polFirst = 10;
    written.polTotal = 10;
    const Command commands[] = {
        {"settings write",
         bytes({0x6D, 0x0C, 0x71, 0x01, 0x6F, 0xD0, 0x07, 0x73, 0x1E, 0x1E, 0x75, 0x0A, 0x0A}),
         [&](InstrumentSession& s) { s.writeSettings(written); }},
        {"settings request", bytes({0x6C, 0x6E, 0x70, 0x72, 0x74}),
         [](InstrumentSession& s) { s.RequestSettings(); }},
        {"test voltage and start", bytes({0x6B, 0x09, 0x03, 0x58}),
         [](InstrumentSession& s) {
             s.setTestVoltage(777);
             s.startMeasurement(izmR);
         }},
    };
    const QByteArray polls(3, static_cast<char>(code::Poll));
    for (const Command& c : commands) {
        const int n = static_cast<int>(c.wire.size());
        // The tick falls after `phase` bytes of the command have left.
        for (int phase = 0; phase < n; ++phase) {
            SCOPED_TRACE(::testing::Message() << c.name << ", tick after byte " << phase);
            // The poll before the command is answered; the answer waits.
            ASSERT_TRUE(sendAll());
            ASSERT_TRUE(answerArrived());
            sim.clearLog();
            rec.clear();
            const int sentBefore = sent_;

            c.issue(session);
            ASSERT_EQ(session.channel().queuedBytes(), n);
            for (int i = 0; i < phase; ++i)
                ASSERT_TRUE(step());
            tick();
            EXPECT_EQ(rec.count("pass"), 0) << "held while bytes are queued";
            // The timer's next tick at the worst moment: as the last byte of
            // the command leaves, before any poll queued behind it could.
            tickAtByte_ = sentBefore + n;
            while (sent_ < sentBefore + n)
                ASSERT_TRUE(step());
            tickAtByte_ = -1;
            // The held pass runs and queues its poll.
            ASSERT_TRUE(waitFor([&] { return session.channel().queuedBytes() > 0; }, 3000));
            EXPECT_EQ(rec.count("pass"), 1) << "one pass for both held ticks";
            ASSERT_TRUE(regularTick());
            ASSERT_TRUE(regularTick());
            ASSERT_TRUE(sendAll());

            ASSERT_TRUE(
                waitFor([&] { return int(sim.received().size()) == sent_ - sentBefore; }, 3000));
            EXPECT_EQ(hex(receivedBytes(sim)), hex(c.wire + polls))
                << "one pass for the held ticks";
            // Every pass found the answer to its poll: no loss, no reconnect
            // asking for the test voltage again.
            EXPECT_EQ(rec.count("pass"), 3);
            EXPECT_EQ(rec.count("notAnswered"), 0);
            EXPECT_EQ(rec.count("lost"), 0);
            EXPECT_EQ(rec.count("connected"), 0);
            EXPECT_FALSE(rec.hasEntryStarting("testVoltage:"));
            EXPECT_TRUE(session.DeviceConnected);
        }
    }
}

// A held pass that runs just before the timer's next tick would be due: the
// timer starts over, so that tick does not come while the pass's poll is
// still on its way or its answer has not had time to come back.
TEST_F(TickDuringCommand, HeldPassStartsTheTimerIntervalOver) {
    ASSERT_TRUE(sendAll());
    ASSERT_TRUE(answerArrived());
    rec.clear();
    session.ReadTimer->start();
    session.writeSettings(InstrumentSettings{});
    const int n = session.channel().queuedBytes();
    ASSERT_EQ(n, 13);
    tick();
    for (int i = 1; i < n; ++i)
        ASSERT_TRUE(step());
    // Late in the timer's interval (its own ticks meanwhile are held too).
    ASSERT_TRUE(waitFor([&] { return session.ReadTimer->remainingTime() <= 150; }, 2000));
    // Runs right after the held pass, both posted when the last byte left.
    int remainingAfterPass = -1;
    session.channel().whenSent([&] {
        QMetaObject::invokeMethod(
            &session, [&] { remainingAfterPass = session.ReadTimer->remainingTime(); },
            Qt::QueuedConnection);
    });
    ASSERT_TRUE(step());
    ASSERT_TRUE(waitFor([&] { return remainingAfterPass >= 0; }, 2000));
    session.ReadTimer->stop();
    EXPECT_EQ(session.channel().queuedBytes(), 1) << "the held pass's poll";
    EXPECT_GT(remainingAfterPass, 300);
    EXPECT_EQ(rec.log, (Log{"pass"}));
    EXPECT_TRUE(session.DeviceConnected);
}

// ---- results and measurements ----

class Connected : public Session {
protected:
    void SetUp() override {
        Session::SetUp();
        ASSERT_NO_FATAL_FAILURE(connectInstrument());
    }
};

// One measurement of each kind, started by the session, in a row: the
// signals in order, the records they carry and the acknowledgement. A kind
// that carries fewer codes keeps the earlier result's other fields.
TEST_F(Connected, MeasurementOfEachKindPublishesItsResultInOrder) {
    struct Case {
        TIzmType kind;
        sim::Result sent;
        Log published;
        // The expected record, but for its time.
        TIzmType recKind;
        std::int32_t u, rkOm;
        std::uint8_t rUnit;
        double r;
        std::int32_t r2kOm;
        std::uint8_t r2Unit;
        double r2;
        std::int32_t koef;
    };
    const Case cases[] = {
        {izmAbs,
         {1000, 1234, 1000000, 1500},
         {"began", "Kind=2", "Voltage=1000", "Resistance=1234", "Resistance2=1000000", "Koef=1500",
          "ended", "completed", "finished"},
         izmAbs,
         1000,
         1234,
         unitMOm,
         1.234,
         1000000,
         unitGOm,
         1.0,
         1500},
        // 0x55 0x00 as the voltage's data bytes: no poll answer.
        {izmU,
         {85, 7, 8, 9},
         {"began", "Kind=0", "Voltage=85", "ended", "completed", "finished"},
         izmU,
         85,
         1234,
         unitMOm,
         1.234,
         1000000,
         unitGOm,
         1.0,
         1500},
        {izmR,
         {2500, 999, 5, 6},
         {"began", "Kind=1", "Voltage=2500", "Resistance=999", "ended", "completed", "finished"},
         izmR,
         2500,
         999,
         unitKOm,
         999.0,
         1000000,
         unitGOm,
         1.0,
         1500},
        // A multiple of ten in mega-ohms is one kilo-ohm more.
        {izmPol,
         {500, 2500000, 5000, 2000},
         {"began", "Kind=3", "Voltage=500", "Resistance=2500000", "Resistance2=5001", "Koef=2000",
          "ended", "completed", "finished"},
         izmPol,
         500,
         2500000,
         unitGOm,
         2.5,
         5001,
         unitMOm,
         5.001,
         2000},
    };
    sim.setMeasureDurationMs(100);
    TIzmResult previous; // the session has no result yet
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind));
        settle();
        rec.clear();
        sim.clearLog();
        sim.setNextResult(c.sent);
        const QDateTime before = QDateTime::currentDateTime();
        session.startMeasurement(c.kind);
        ASSERT_TRUE(waitLogged("finished", 1, 5000));
        const QDateTime after = QDateTime::currentDateTime();
        EXPECT_TRUE(waitReceived(bytes({startCode(c.kind), 0x5C})));
        settle();
        EXPECT_EQ(receivedNoPolls(), bytes({startCode(c.kind), 0x5C}));

        EXPECT_EQ(rec.without({"pass"}), c.published);
        ASSERT_EQ(rec.completed.size(), 1u);
        const TIzmResult& r = rec.completed[0];
        EXPECT_EQ(r.Kind, c.recKind);
        EXPECT_EQ(r.U, c.u);
        EXPECT_EQ(r.RkOm, c.rkOm);
        EXPECT_EQ(r.RUnit, c.rUnit);
        EXPECT_DOUBLE_EQ(r.R, c.r);
        EXPECT_EQ(r.R2kOm, c.r2kOm);
        EXPECT_EQ(r.R2Unit, c.r2Unit);
        EXPECT_DOUBLE_EQ(r.R2, c.r2);
        EXPECT_EQ(r.Koef, c.koef);
        EXPECT_TRUE(r.Valid);
        EXPECT_GE(r.Time, before);
        EXPECT_LE(r.Time, after);
        // The record as published is what the session holds; the one before
        // it moved to the previous record whole.
        EXPECT_EQ(session.TekResult, r);
        EXPECT_EQ(session.PrevResult, previous);
        ASSERT_EQ(rec.began.size(), 1u);
        EXPECT_EQ(rec.began[0].previous, previous);
        EXPECT_EQ(rec.began[0].latest.Time, r.Time);
        ASSERT_EQ(rec.ended.size(), 1u);
        EXPECT_EQ(rec.ended[0], r);
        EXPECT_EQ(session.channel().RxCount, 0);
        EXPECT_TRUE(session.DeviceConnected);
        EXPECT_EQ(rec.count("lost"), 0);
        previous = r;
    }
    EXPECT_EQ(sim.missingAcks(), 0u);
    EXPECT_FALSE(sim.ackPending());
}

TEST_F(Connected, EndWithoutAValidResultIsNoCompleteResult) {
    sim.sendRaw(bytes({0x5E}));
    ASSERT_TRUE(waitLogged("ended"));
    ASSERT_TRUE(waitPasses(1));
    EXPECT_EQ(rec.without({"pass"}), (Log{"ended"}));
    ASSERT_EQ(rec.ended.size(), 1u);
    EXPECT_FALSE(rec.ended[0].Valid);
    EXPECT_TRUE(rec.completed.empty());
    EXPECT_EQ(session.TekResult, TIzmResult{});
}

TEST_F(Connected, TwoResultBeginsInARowCopyTheLatestIntoThePrevious) {
    sim.sendRaw(bytes({0x5D, 0x60, 0x63, 0xF4, 0x01, 0x64, 0xE7, 0x03, 0x00, 0x00, 0x5E}));
    ASSERT_TRUE(waitLogged("completed"));
    const TIzmResult first = session.TekResult;
    ASSERT_EQ(first.RkOm, 999);
    rec.clear();
    sim.sendRaw(bytes({0x5D, 0x5D}));
    ASSERT_TRUE(waitLogged("began", 2));
    EXPECT_EQ(rec.without({"pass"}), (Log{"began", "began"}));

    // Both hold the first result's values, each with the time of its 0x5D.
    TIzmResult expectPrev = first;
    expectPrev.Time = session.PrevResult.Time;
    EXPECT_EQ(session.PrevResult, expectPrev);
    TIzmResult expectTek = first;
    expectTek.Time = session.TekResult.Time;
    EXPECT_EQ(session.TekResult, expectTek);
    EXPECT_GE(session.PrevResult.Time, first.Time);
    EXPECT_GE(session.TekResult.Time, session.PrevResult.Time);
    ASSERT_EQ(rec.began.size(), 2u);
    EXPECT_EQ(rec.began[0].previous, first);
    EXPECT_EQ(rec.began[1].previous, session.PrevResult);
}

TEST_F(Connected, FinishedIsAcknowledgedEachTimeAndAFailureIsNot) {
    // The instrument's own end of a measurement, twice.
    sim.sendRaw(bytes({0x5B}));
    ASSERT_TRUE(waitLogged("finished"));
    EXPECT_TRUE(waitReceived(bytes({0x5C})));
    sim.sendRaw(bytes({0x5B}));
    ASSERT_TRUE(waitLogged("finished", 2));
    EXPECT_TRUE(waitReceived(bytes({0x5C, 0x5C})));
    settle();
    EXPECT_EQ(receivedNoPolls(), bytes({0x5C, 0x5C}));
    EXPECT_EQ(rec.without({"pass"}), (Log{"finished", "finished"}));

    // A measurement that fails: told, the records untouched, nothing sent
    // back.
    sim.sendRaw(bytes({0x5D, 0x5F, 0x63, 0x64, 0x00, 0x5E}));
    ASSERT_TRUE(waitLogged("completed"));
    const TIzmResult tek = session.TekResult;
    const TIzmResult prev = session.PrevResult;
    settle();
    rec.clear();
    sim.clearLog();
    sim.failNextMeasurement();
    sim.setMeasureDurationMs(100);
    session.startMeasurement(izmR);
    ASSERT_TRUE(waitLogged("failed", 1, 5000));
    ASSERT_TRUE(waitPasses(2));
    settle();
    EXPECT_EQ(rec.without({"pass"}), (Log{"failed"}));
    EXPECT_EQ(session.TekResult, tek);
    EXPECT_EQ(session.PrevResult, prev);
    EXPECT_EQ(receivedNoPolls(), bytes({0x58}));
    EXPECT_TRUE(session.DeviceConnected);
}

TEST_F(Connected, TestVoltageGoesOutLowByteFirst) {
    const struct {
        int volts;
        QByteArray wire;
    } cases[] = {
        {MinTestVoltage, bytes({0x6B, 0x32, 0x00})},
        {MaxTestVoltage, bytes({0x6B, 0xC4, 0x09})},
        {777, bytes({0x6B, 0x09, 0x03})},
        {1000, bytes({0x6B, 0xE8, 0x03})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volts);
        sim.clearLog();
        session.setTestVoltage(c.volts);
        settle();
        EXPECT_EQ(hex(receivedNoPolls()), hex(c.wire));
        EXPECT_EQ(sim.testVoltage(), c.volts);
    }
}

// ---- the instrument's settings ----

TEST_F(Connected, EachSettingsAnswerCarriesOnlyItsOwnFields) {
    sim.setDelay(7);
    sim.setStartVoltage(1800);
    sim.setFlags(0x01);
    sim.setAbsTimes(20, 45);
    sim.setPolTimes(2, 9);
    session.RequestSettings();
    ASSERT_TRUE(waitFor([&] { return rec.without({"pass"}).size() >= 5; }, 5000));
    settle();
    EXPECT_EQ(receivedNoPolls(), bytes({0x6C, 0x6E, 0x70, 0x72, 0x74}));
    EXPECT_EQ(rec.without({"pass"}),
              (Log{"settings:delay=7", "settings:start=1800", "settings:light=0 scale=1",
                   "settings:absFirst=20 absTotal=45", "settings:polFirst=2 polTotal=9"}));

    // The flags: bit 0 the voltage step, bit 2 the backlight; the other bits
    // mean nothing.
    const struct {
        int bits;
        const char* read;
    } flags[] = {
        {0x00, "settings:light=0 scale=0"}, {0x01, "settings:light=0 scale=1"},
        {0x04, "settings:light=1 scale=0"}, {0x05, "settings:light=1 scale=1"},
        {0xFE, "settings:light=1 scale=0"}, {0xFA, "settings:light=0 scale=0"},
    };
    QByteArray answers;
    Log expected;
    for (const auto& f : flags) {
        answers += bytes({0x70, f.bits});
        expected.push_back(f.read);
    }
    rec.clear();
    sim.sendRaw(answers);
    ASSERT_TRUE(waitFor([&] { return rec.without({"pass"}).size() >= expected.size(); }, 3000));
    EXPECT_EQ(rec.without({"pass"}), expected);
}

TEST_F(Connected, WriteSendsThirteenBytesInOrderAndTheInstrumentTakesThem) {
    const auto settings = [](std::optional<int> delay, std::optional<int> light,
                             std::optional<int> scale, std::optional<int> start,
                             std::optional<int> abs1, std::optional<int> absAll,
                             std::optional<int> pol1, std::optional<int> polAll) {
        InstrumentSettings s;
        s.delay = delay;
        s.lightIndex = light;
        s.scaleIndex = scale;
        s.startVoltage = start;
        s.absFirst = abs1;
        s.absTotal = absAll;
        s.polFirst = pol1;
        s.polTotal = polAll;
        return s;
    };
    const struct {
        const char* name;
        InstrumentSettings s;
        QByteArray wire;
    } cases[] = {
        {"all set", settings(12, 0, 1, 2000, 30, 30, 10, 10),
         bytes({0x6D, 0x0C, 0x71, 0x01, 0x6F, 0xD0, 0x07, 0x73, 0x1E, 0x1E, 0x75, 0x0A, 0x0A})},
        {"both flags", settings(255, 1, 1, 2500, 15, 60, 1, 10),
         bytes({0x6D, 0xFF, 0x71, 0x05, 0x6F, 0xC4, 0x09, 0x73, 0x0F, 0x3C, 0x75, 0x01, 0x0A})},
        {"backlight only", settings(5, 1, 0, 1000, 15, 60, 1, 10),
         bytes({0x6D, 0x05, 0x71, 0x04, 0x6F, 0xE8, 0x03, 0x73, 0x0F, 0x3C, 0x75, 0x01, 0x0A})},
        {"boxes without a selection", settings(3, -1, -1, 500, 1, 2, 3, 4),
         bytes({0x6D, 0x03, 0x71, 0x00, 0x6F, 0xF4, 0x01, 0x73, 0x01, 0x02, 0x75, 0x03, 0x04})},
        {"nothing set", InstrumentSettings{},
         bytes({0x6D, 0x00, 0x71, 0x00, 0x6F, 0x00, 0x00, 0x73, 0x00, 0x00, 0x75, 0x00, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto listed = settingsWriteBytes(c.s);
        EXPECT_EQ(hex(QByteArray(reinterpret_cast<const char*>(listed.data()), 13)), hex(c.wire));
        sim.clearLog();
        const quint64 taken = sim.counters().settingsWritten;
        session.writeSettings(c.s);
        settle();
        EXPECT_EQ(hex(receivedNoPolls()), hex(c.wire));
        EXPECT_EQ(sim.counters().settingsWritten, taken + 5);

        // Read back, the instrument reports what was written.
        rec.clear();
        session.RequestSettings();
        ASSERT_TRUE(waitFor([&] { return rec.without({"pass"}).size() >= 5; }, 5000));
        const auto at = [&](int i) { return static_cast<int>(static_cast<quint8>(c.wire[i])); };
        EXPECT_EQ(rec.without({"pass"}),
                  (Log{"settings:delay=" + std::to_string(at(1)),
                       "settings:start=" + std::to_string(at(5) | at(6) << 8),
                       "settings:light=" + std::to_string(at(3) >> 2 & 1) +
                           " scale=" + std::to_string(at(3) & 1),
                       "settings:absFirst=" + std::to_string(at(8)) +
                           " absTotal=" + std::to_string(at(9)),
                       "settings:polFirst=" + std::to_string(at(11)) +
                           " polTotal=" + std::to_string(at(12))}));
    }
}

} // namespace
