// From the instrument to the report file and back: the simulator on a real
// pseudo-terminal, the main window polling it, a measurement added by itself,
// the report saved, closed, opened again and its last record shown.

#include "PtySimulator.h"
#include "ReportHarness.h"

using namespace t5170;
using namespace t5170::testing;

namespace {

// The simulator starts before the form, so the settings text can name its pty as the port.
// Measurements answer at once, and setup waits until the window sees the instrument.
class ReportWithInstrument : public ReportWindow {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(sim.start());
        sim.setMeasureDurationMs(0);
        // Settings in the INI form with CRLF line ends: auto-add on and the simulator's device as
        // the port.
        makeForm(QStringLiteral("[Main]\r\nAutoAdd=1\r\n[Connection]\r\nComPort=%1\r\n")
                     .arg(sim.devicePath()));
        ASSERT_TRUE(form->session().channel().PortOpen);
        ASSERT_TRUE(waitFor([this] { return form->session().DeviceConnected; }, 5000));
    }

    sim::PtySimulator sim;
};

} // namespace

// The same round trip runs for both file formats. The result {1000, 1234, 2500000, 1500} should
// read back as 1000 V, "1,23" МОм, "2,5" ГОм and coefficient "1,5".
TEST_F(ReportWithInstrument, AMeasurementTravelsToTheFileAndBack) {
    for (const char* ext : {".xls", ".xlsx"}) {
        SCOPED_TRACE(ext);
        MainControls(*form).N2->trigger();
        ASSERT_TRUE(rep().IsOpen);
        sim.setNextResult({1000, 1234, 2500000, 1500});
        MainControls(*form).RadIzmAbs->setChecked(true);
        ASSERT_TRUE(waitFor([this] { return MainControls(*form).ButtonStart->isEnabled(); }, 5000));
        MainControls(*form).ButtonStart->click();
        // With auto-add on, the measurement's arrival alone moves the absorption counter from 2 to
        // 3.
        ASSERT_TRUE(waitFor([this] { return rep().NextRow[izmAbs] == 3; }, 5000));
        EXPECT_EQ(rep().NextRow, (std::array<int, 4>{2, 2, 3, 2}));

        // The date and time cells are compared with the session's own timestamp, since the
        // instrument's measurement time is not fixed.
        const QDateTime when = form->session().TekResult.Time;
        const QString date = when.date().toString(u8("dd.MM.yyyy"));
        const QString time = when.time().toString(u8("HH:mm:ss"));
        const char* cells[] = {"1000", "1,23", "МОм", "2,5", "ГОм", "1,5"};
        EXPECT_EQ(cell(izmAbs, 2, 1).toText(), date);
        EXPECT_EQ(cell(izmAbs, 2, 2).toText(), time);
        for (int c = 3; c <= 8; ++c)
            EXPECT_EQ(cell(izmAbs, 2, c).toText(), u8(cells[c - 3])) << c;
        EXPECT_EQ(MainControls(*form).LabRepRecR->text(), u8(" R = 1,23 МОм"));

        const QString file = path(u8("цех") + u8(ext));
        dialogs.saveNames = {file};
        MainControls(*form).SaveaS->trigger();
        ASSERT_TRUE(rep().IsSaved);
        // Closing right after a successful save asks no question and clears the record labels to
        // "нет".
        MainControls(*form).Close->trigger();
        EXPECT_TRUE(dialogs.questions.empty());
        EXPECT_EQ(MainControls(*form).LabRepRecType->text(), u8("нет"));

        dialogs.openNames = {file};
        // Reopening restores the last record's labels from the file itself, and the absorption
        // counter resumes at 3.
        MainControls(*form).Open->trigger();
        ASSERT_TRUE(rep().IsOpen);
        EXPECT_EQ(MainControls(*form).LabRepName->text(), u8("цех") + u8(ext));
        EXPECT_EQ(MainControls(*form).LabRepRecType->text(), u8("Измерение абсорбции"));
        EXPECT_EQ(valueTexts(), (QStringList{u8("U = 1000 Вольт"), u8("R = 1,23 МОм"),
                                             u8("R2 = 2,5 ГОм"), u8("K = 1,5")}));
        EXPECT_EQ(valueLabelsShown(), (std::vector<bool>{true, true, true, true}));
        EXPECT_EQ(MainControls(*form).LabRepRecDate->text(), date);
        EXPECT_EQ(MainControls(*form).LabRepRecTime->text(), time);
        EXPECT_EQ(rep().NextRow, (std::array<int, 4>{2, 2, 3, 2}));
        EXPECT_TRUE(dialogs.errors.empty());
        EXPECT_TRUE(topLevel.empty());
        // Closing at the end lets the next format start with no report open.
        MainControls(*form).Close->trigger();
    }
}

// Mend: a complete-result code from the instrument before any result was
// received adds nothing, also on the wire.
TEST_F(ReportWithInstrument, ACompleteCodeBeforeAnyResultAddsNoRow) {
    MainControls(*form).N2->trigger();
    ASSERT_FALSE(form->session().TekResult.Valid);
    const quint64 polls = sim.pollsAnswered();
    sim.sendRaw(QByteArray(1, char(0x5E)));
    // Two more ticks: the code has certainly been decoded.
    ASSERT_TRUE(waitFor([&] { return sim.pollsAnswered() >= polls + 2; }, 5000));
    EXPECT_EQ(rep().NextRow, (std::array<int, 4>{2, 2, 2, 2}));
    EXPECT_TRUE(cell(izmU, 2, 1).isEmpty());
    EXPECT_EQ(MainControls(*form).LabRepRecType->text(), u8("нет"));
    EXPECT_TRUE(dialogs.errors.empty());
}

// With auto-add off, the finished measurement only updates the latest-result labels, and the add
// button then writes it to the resistance sheet on demand.
TEST_F(ReportWithInstrument, AutoAddOffAddsNothingAndTheButtonsAddOnDemand) {
    MainControls(*form).CheckAutoAdd->setChecked(false);
    MainControls(*form).N2->trigger();
    sim.setNextResult({500, 999, 0, 0});
    MainControls(*form).RadIzmR->setChecked(true);
    MainControls(*form).ButtonStart->click();
    // Waits for both the valid flag and the label text, so the check below does not run before the
    // result has been shown.
    ASSERT_TRUE(waitFor(
        [this] {
            return form->session().TekResult.Valid &&
                   MainControls(*form).LabTekR->text() == u8("R = 999 КОм");
        },
        5000));
    ASSERT_TRUE(waitFor([this] { return MainControls(*form).ButtonStart->isEnabled(); }, 5000));
    EXPECT_EQ(rep().NextRow[izmR], 2);
    EXPECT_TRUE(MainControls(*form).ButAddTek->isEnabled());
    MainControls(*form).ButAddTek->click();
    EXPECT_EQ(rep().NextRow[izmR], 3);
    EXPECT_EQ(cell(izmR, 2, 4).toText(), u8("999"));
    EXPECT_EQ(cell(izmR, 2, 5).toText(), u8("КОм"));
}
