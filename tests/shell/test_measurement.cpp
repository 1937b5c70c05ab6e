// Measurement control: the test voltage leaving ComTekE, the start button,
// and one measurement end to end against the simulator.

#define QTEST_QPA_MOUSE_HANDLING
#include "ShellFixture.h"

#include "core/Texts.h"

#include <QLineEdit>
#include <QMenuBar>

using namespace t5170;
using namespace t5170::testing;

namespace {

// Every test starts with the program connected, the window shown and active, the first voltage
// report in ComTekE and an empty simulator log. receivedNoPolls then holds only the non-poll bytes
// the test itself causes.
class Measurement : public WithInstrument {
protected:
    void SetUp() override {
        WithInstrument::SetUp();
        startProgram();
        showActive();
        ASSERT_TRUE(waitConnected());
        // The connect burst and the first test-voltage report are through.
        ASSERT_TRUE(
            QTest::qWaitFor([this] { return !ui().ComTekE->currentText().isEmpty(); }, 3000));
        settle();
        sim.clearLog();
    }
    // Types into ComTekE as the operator does, replacing what it showed.
    void type(const QString& text) {
        // Focus is set with a mouse reason and awaited, because key clicks go to the focus widget.
        // Select-all then Delete empties the box, so the keys that follow give exactly the given
        // text.
        ui().ComTekE->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([this] { return ui().ComTekE->hasFocus(); }, 1000));
        ui().ComTekE->lineEdit()->selectAll();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        QTest::keyClicks(QApplication::focusWidget(), text);
        ASSERT_EQ(ui().ComTekE->currentText(), text);
    }
    // Tab goes to whatever widget has focus, leaving ComTekE the way an operator would.
    void pressTab() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); }
};

// Leaving the box by Tab sends 0x6B and then the voltage, low byte first: 777 is 0x0309, so the
// bytes are 09 03. A leading plus sign is accepted, and the message panel stays empty.
TEST_F(Measurement, AcceptedVoltageGoesOutWhenTheFocusMovesOn) {
    const struct {
        const char* text;
        QByteArray wire;
    } cases[] = {
        {"2500", bytes({0x6B, 0xC4, 0x09})},
        {"50", bytes({0x6B, 0x32, 0x00})}, // typed exactly: no completion to "500"
        {"1000", bytes({0x6B, 0xE8, 0x03})},
        {"+777", bytes({0x6B, 0x09, 0x03})},
        {"100", bytes({0x6B, 0x64, 0x00})}, // a list entry, typed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sim.clearLog();
        // The status is cleared each round, so any message written by the check is caught.
        main().setStatusText(QString());
        type(QString::fromUtf8(c.text));
        pressTab();
        EXPECT_FALSE(ui().ComTekE->hasFocus());
        settle();
        EXPECT_EQ(receivedNoPolls(), c.wire);
        EXPECT_EQ(panel(0), QString());
    }
}

// The accepted range is 50 to 2500 inclusive: 49, 2501, negative values and 0 are out of range.
// Empty text, letters and a decimal fraction count as wrongly entered. In every case the focus
// stays in the box.
TEST_F(Measurement, RefusedVoltageSendsNothingAndKeepsTheFocus) {
    const QString outOfRange = QStringLiteral("Измерительное напряжение вне диапазона");
    const QString incorrect = QStringLiteral("Измерительное напряжение введено неверно");
    const struct {
        const char* text;
        const QString& message;
    } cases[] = {
        {"49", outOfRange}, {"2501", outOfRange}, {"-100", outOfRange}, {"0", outOfRange},
        {"", incorrect},    {"abc", incorrect},   {"12.5", incorrect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sim.clearLog();
        type(QString::fromUtf8(c.text));
        pressTab();
        EXPECT_EQ(panel(0), c.message);
        EXPECT_TRUE(ui().ComTekE->hasFocus());
        // Nothing is queued at once and nothing is received 120 ms later, so the refusal is
        // checked both in the channel and at the simulator.
        EXPECT_EQ(main().session().channel().queuedBytes(), 0);
        QTest::qWait(120);
        EXPECT_EQ(receivedNoPolls(), QByteArray());
    }
}

// Neither deactivating the window nor opening and closing the combo's own list counts as leaving
// the box. The invalid text goes unchecked, the "-" status survives and nothing is sent.
TEST_F(Measurement, LosingActivationOrOpeningAMenuIsNoExit) {
    type(QStringLiteral("abc"));
    main().setStatusText(QStringLiteral("-"));
    // Another window of the desktop becomes active.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(panel(0), QStringLiteral("-"));
    other.close();
    main().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main()));
    // The list of the box itself opens and closes.
    ui().ComTekE->showPopup();
    QTest::qWait(50);
    ui().ComTekE->hidePopup();
    QTest::qWait(50);
    EXPECT_EQ(panel(0), QStringLiteral("-"));
    EXPECT_EQ(main().session().channel().queuedBytes(), 0);
    EXPECT_EQ(receivedNoPolls(), QByteArray());
}

// When the disconnect tick disables the focused box, no validation message is written. Panel 0
// shows the disconnect text, and still shows it 100 ms later.
TEST_F(Measurement, DisablingTheFocusedBoxIsNoExit) {
    type(QStringLiteral("abc"));
    main().setStatusText(QStringLiteral("-"));
    sim.setAnswerPolls(false); // the next tick disables ComTekE under the focus
    ASSERT_TRUE(QTest::qWaitFor([this] { return !ui().ComTekE->isEnabled(); }, 3000));
    EXPECT_EQ(panel(0), QStringLiteral("Подключите прибор"));
    QTest::qWait(100);
    EXPECT_EQ(panel(0), QStringLiteral("Подключите прибор"));
}

// Each case checks a radio through a member pointer into MainControls and re-enables start, since
// the handler disables it. It then expects one code byte, from 0x57 for voltage up to 0x5A for
// polarization.
TEST_F(Measurement, StartSendsTheCodeOfTheCheckedKind) {
    const struct {
        QRadioButton* const MainControls::*radio;
        TIzmType kind;
        const char* status;
        int code;
    } cases[] = {
        {&MainControls::RadIzmU, izmU, "Идет измерение напряжения", 0x57},
        {&MainControls::RadIzmR, izmR, "Идет измерение сопротивления", 0x58},
        {&MainControls::RadIzmAbs, izmAbs, "Идет измерение Абсорбции", 0x59},
        {&MainControls::RadIzmPol, izmPol, "Идет измерение поляризации", 0x5A},
    };
    sim.setMeasureDurationMs(60000); // no result during the test
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        (ui().*c.radio)->setChecked(true);
        ui().ButtonStart->setEnabled(true);
        sim.clearLog();
        main().ButtonStartClick();
        EXPECT_FALSE(ui().ButtonStart->isEnabled());
        EXPECT_EQ(panel(0), QString::fromUtf8(c.status));
        EXPECT_EQ(main().StartKind, c.kind);
        settle();
        EXPECT_EQ(receivedNoPolls(), bytes({c.code}));
    }
}

// All four radios are made non-exclusive, so the checked one can be cleared. Start then only
// disables the button: StartKind stays izmPol, the status stays "-" and nothing is sent.
TEST_F(Measurement, StartWithNoKindCheckedOnlyDisablesTheButton) {
    main().StartKind = izmPol;
    for (QRadioButton* r : {ui().RadIzmU, ui().RadIzmR, ui().RadIzmAbs, ui().RadIzmPol})
        r->setAutoExclusive(false), r->setChecked(false);
    main().setStatusText(QStringLiteral("-"));
    main().ButtonStartClick();
    EXPECT_FALSE(ui().ButtonStart->isEnabled());
    EXPECT_EQ(panel(0), QStringLiteral("-"));
    EXPECT_EQ(main().StartKind, izmPol);
    settle();
    EXPECT_EQ(receivedNoPolls(), QByteArray());
}

// With the port closed by hand, start ends with the not-open message and the button disabled.
TEST_F(Measurement, StartOnAClosedPortEndsWithPortNotOpen) {
    main().session().channel().ClosePort();
    ui().ButtonStart->setEnabled(true);
    main().ButtonStartClick();
    EXPECT_EQ(panel(0), QStringLiteral("COM порт не открыт"));
    EXPECT_FALSE(ui().ButtonStart->isEnabled());
}

// The mouse click takes the focus from the box, and the 3000 V check refuses and keeps the focus.
// The click's start therefore does not happen, and the button stays enabled.
TEST_F(Measurement, ClickOnStartAfterARefusedVoltageIsNotCarriedOut) {
    sim.setMeasureDurationMs(60000);
    type(QStringLiteral("3000"));
    QTest::mouseClick(ui().ButtonStart, Qt::LeftButton);
    EXPECT_EQ(panel(0), QStringLiteral("Измерительное напряжение вне диапазона"));
    EXPECT_TRUE(ui().ComTekE->hasFocus());
    EXPECT_TRUE(ui().ButtonStart->isEnabled());
    QTest::qWait(150);
    EXPECT_EQ(receivedNoPolls(), QByteArray());
    // Corrected, the same click goes ahead: the voltage first, then the start.
    type(QStringLiteral("2000"));
    QTest::mouseClick(ui().ButtonStart, Qt::LeftButton);
    // After correcting to 2000, which is 0x07D0, the voltage bytes go out before the resistance
    // start code 0x58.
    EXPECT_TRUE(waitReceived(bytes({0x6B, 0xD0, 0x07, 0x58})));
}

// The road of one measurement: resistance, 1000 V typed, start pressed.
TEST_F(Measurement, OneMeasurementEndToEnd) {
    // The earlier result is a voltage of 100. It is awaited and settled, then the log is cleared,
    // so its bytes are not counted.
    TFormMain& m = main();
    // An earlier result, to see it move down.
    sim.sendRaw(bytes({0x5D, 0x5F, 0x63, 0x64, 0x00, 0x5E}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.session().TekResult.U == 100; }, 3000));
    settle();
    sim.clearLog();

    sim.setMeasureDurationMs(300);
    // The next result carries U 1000 and RkOm 2500000, which the checks below read back.
    sim.setNextResult({1000, 2500000, 0, 0});
    MainControls(m).RadIzmR->click();
    type(QStringLiteral("1000"));
    QTest::mouseClick(MainControls(m).ButtonStart, Qt::LeftButton);
    EXPECT_FALSE(MainControls(m).ButtonStart->isEnabled());
    EXPECT_EQ(panel(0), QStringLiteral("Идет измерение сопротивления"));
    EXPECT_EQ(m.StartKind, izmR);

    ASSERT_TRUE(QTest::qWaitFor([&] { return MainControls(m).ButtonStart->isEnabled(); }, 5000));
    EXPECT_EQ(panel(0), QStringLiteral("Измерение завершено"));
    // Exactly these non-poll bytes are sent: the voltage, the start code and one further byte. The
    // simulator counts no missing acknowledgements.
    EXPECT_TRUE(waitReceived(bytes({0x6B, 0xE8, 0x03, 0x58, 0x5C})));
    EXPECT_EQ(receivedNoPolls(), bytes({0x6B, 0xE8, 0x03, 0x58, 0x5C}));

    EXPECT_EQ(MainControls(m).LabTekType->text(), QStringLiteral("Измерение сопротивления"));
    EXPECT_EQ(MainControls(m).LabTekU->text(), QStringLiteral("U = 1000 Вольт"));
    // 2500000 kilo-ohms is shown as 2,5 ГОм. The earlier voltage result moved to the previous
    // group with its R hidden.
    EXPECT_EQ(MainControls(m).LabTekR->text(), QStringLiteral("R = 2,5 ГОм"));
    EXPECT_FALSE(MainControls(m).LabTekR->isHidden());
    EXPECT_TRUE(MainControls(m).LabTekR2->isHidden());
    EXPECT_EQ(m.session().TekResult.RkOm, 2500000);
    EXPECT_EQ(m.session().PrevResult.Kind, izmU);
    EXPECT_EQ(MainControls(m).LabPrevType->text(), QStringLiteral("Измерение напряжения"));
    EXPECT_EQ(MainControls(m).LabPrevU->text(), QStringLiteral("U = 100 Вольт"));
    EXPECT_TRUE(MainControls(m).LabPrevR->isHidden());
    EXPECT_EQ(sim.missingAcks(), 0u);
}

TEST_F(Measurement, KeyboardAlone) {
    // Tab walks the controls; arrows pick the kind; space presses the button.
    TFormMain& m = main();
    sim.setMeasureDurationMs(60000);
    MainControls(m).RadIzmR->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return MainControls(m).RadIzmR->hasFocus(); }, 1000));
    // Down from RadIzmR moves the focus and the check together to RadIzmAbs.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_TRUE(MainControls(m).RadIzmAbs->isChecked());
    EXPECT_TRUE(MainControls(m).RadIzmAbs->hasFocus());
    pressTab();
    EXPECT_TRUE(MainControls(m).ComTekE->hasFocus());
    MainControls(m).ComTekE->lineEdit()->selectAll();
    // Select-all then typing replaces the preset with 500. Tab sends it as F4 01 and moves the
    // focus on to CheckAutoAdd.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("500"));
    pressTab();
    EXPECT_TRUE(MainControls(m).CheckAutoAdd->hasFocus());
    pressTab();
    EXPECT_TRUE(MainControls(m).CheckPeriod->hasFocus());
    pressTab();
    EXPECT_TRUE(MainControls(m).ButtonStart->hasFocus());
    // Space on the focused start button sends the absorption code 0x59 after the voltage bytes.
    QTest::keyClick(MainControls(m).ButtonStart, Qt::Key_Space);
    EXPECT_TRUE(waitReceived(bytes({0x6B, 0xF4, 0x01, 0x59})));
}

} // namespace
