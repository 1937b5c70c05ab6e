// The main window: its controls as created, start-up from the configuration
// file, the connection states and the decoder's effects on the controls
// against the simulator, and shutdown.

#define QTEST_QPA_MOUSE_HANDLING
#include "ShellFixture.h"

#include "CaptionCheck.h"

#include "config/Conset.h"
#include "config/Setting.h"
#include "core/Texts.h"
#include "shell/TApplication.h"

#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

#include <stdexcept>

using namespace t5170;
using namespace t5170::testing;

namespace {

// The placeholder text that the value labels of the measurement and report groups show until
// something fills them; it is compared with LabPrevType after the first result of a run.
const QString None = QStringLiteral("нет");

// ---- the window as created ----

class Created : public ShellTest {
protected:
    // Writes the configuration before startProgram, so the window is built while reading a ComPort
    // that lies under the test directory and names no device.
    void SetUp() override {
        ShellTest::SetUp();
        // A port that cannot open: nothing polls, the window shows its
        // initial state.
        writeIni("[Connection]\nComPort=" +
                 dir.filePath(QStringLiteral("no-such-device")).toUtf8() + "\n");
        startProgram();
    }
};

// Exactly one error box is expected, because the failed open is told once at start-up. The read
// timer is left stopped, and the panels and the disabled start button show the disconnected state.
TEST_F(Created, PortThatCannotOpenIsToldOnceAndNothingPolls) {
    EXPECT_EQ(boxes, (std::vector<Box>{{QStringLiteral("Ошибка"),
                                        QStringLiteral("Невозможно открыть COM порт")}}));
    EXPECT_FALSE(main().session().channel().PortOpen);
    EXPECT_FALSE(main().session().ReadTimer->isActive());
    EXPECT_FALSE(main().session().DeviceConnected);
    EXPECT_EQ(panel(0), QStringLiteral("Подключите прибор"));
    EXPECT_EQ(panel(1), QStringLiteral("Отключ"));
    EXPECT_FALSE(ui().ButtonStart->isEnabled());
}

// Each listed label must show its caption or the placeholder and must be visible. The value labels
// that only a decoded result fills, and LabPerOstel, start hidden.
TEST_F(Created, InitialTextsAndStates) {
    TFormMain& m = main();
    EXPECT_EQ(m.windowTitle(), QString::fromUtf8("Мегаомметр Т5170  ООО \"НОРДИ\""));
    EXPECT_FALSE(m.windowIcon().isNull());
    EXPECT_FALSE(m.isVisible());

    const struct {
        QLabel* label;
        const char* text;
    } labels[] = {
        {MainControls(m).Label14, "Последнее измерение:"},
        {MainControls(m).LabTekType, "нет"},
        {MainControls(m).Label23, "Время измерения:"},
        {MainControls(m).LabTekTime, "нет"},
        {MainControls(m).Label26, "Предыдущее измерение:"},
        {MainControls(m).LabPrevType, "нет"},
        {MainControls(m).Label32, "Время измерения:"},
        {MainControls(m).LabPrevTime, "нет"},
        {MainControls(m).Label1, "Название отчета :"},
        {MainControls(m).LabRepName, "нет"},
        {MainControls(m).Labeltp, "Тип отчета:"},
        {MainControls(m).LabReportType, "нет"},
        {MainControls(m).Labelcr, "Дата создания:"},
        {MainControls(m).LabReportDate, "нет"},
        {MainControls(m).Label7, "Последняя запись:"},
        {MainControls(m).LabRepRecType, "нет"},
        {MainControls(m).Label12, "Дата записи:"},
        {MainControls(m).LabRepRecDate, "нет"},
        {MainControls(m).Label21, "Время записи:"},
        {MainControls(m).LabRepRecTime, "нет"},
        {MainControls(m).Label15, "Измерительное напряжение:"},
    };
    for (const auto& l : labels) {
        EXPECT_EQ(l.label->text(), QString::fromUtf8(l.text))
            << l.label->objectName().toStdString();
        EXPECT_FALSE(l.label->isHidden()) << l.label->objectName().toStdString();
    }
    for (QLabel* l :
         {MainControls(m).LabTekU, MainControls(m).LabTekR, MainControls(m).LabTekR2,
          MainControls(m).LabTekKoef, MainControls(m).LabPrevU, MainControls(m).LabPrevR,
          MainControls(m).LabPrevR2, MainControls(m).LabPrevKoef, MainControls(m).LabRepRecU,
          MainControls(m).LabRepRecR, MainControls(m).LabRepRecR2, MainControls(m).LabRepRecK,
          MainControls(m).LabPerOstel})
        EXPECT_TRUE(l->isHidden()) << l->objectName().toStdString();

    EXPECT_EQ(MainControls(m).GroupTek->title(), QStringLiteral("Последнее измерение"));
    EXPECT_EQ(MainControls(m).GroupPrev->title(), QStringLiteral("Предыдущий измерение"));
    EXPECT_EQ(MainControls(m).GroupRep->title(), QStringLiteral("Отчет"));
    EXPECT_EQ(MainControls(m).GroupIzm->title(), QStringLiteral("Выбор измерения"));

    // The expected text, enabled state and checked state of each button. The add buttons and
    // ButtonStart start disabled, and resistance and AutoAdd start checked, the same defaults the
    // configuration tests expect when there is no file.
    const struct {
        QAbstractButton* button;
        const char* text;
        bool enabled;
        bool checked;
    } buttons[] = {
        {MainControls(m).ButAddTek, "Добавить в отчет", false, false},
        {MainControls(m).ButAddPrev, "Добавить в отчет", false, false},
        {MainControls(m).ButShow, "Просмотреть", true, false},
        {MainControls(m).ButtonPrint, "Распечатать", true, false},
        {MainControls(m).RadIzmR, "Измерение сопротивления", true, true},
        {MainControls(m).RadIzmAbs, "Измерение абсорбции", true, false},
        {MainControls(m).RadIzmPol, "Измерение поляризации", true, false},
        {MainControls(m).RadIzmU, "Измерение напряжения", true, false},
        {MainControls(m).CheckAutoAdd, "Результат добавлять в отчет", true, true},
        {MainControls(m).CheckPeriod, "Периодические измерения", true, false},
        {MainControls(m).ButtonStart, "Начать измерение", false, false},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.button->objectName().toStdString());
        EXPECT_EQ(b.button->text(), QString::fromUtf8(b.text));
        EXPECT_EQ(b.button->isEnabled(), b.enabled);
        EXPECT_EQ(b.button->isChecked(), b.checked);
        EXPECT_TRUE(b.button->accessibleName().isEmpty()); // the caption speaks for it
    }

    // The voltage box is editable and empty at first. Its list holds the five preset voltages from
    // highest to lowest, and Label15 is its buddy, so the caption belongs to the box.
    EXPECT_TRUE(MainControls(m).ComTekE->isEditable());
    EXPECT_TRUE(MainControls(m).ComTekE->isEnabled());
    EXPECT_EQ(MainControls(m).ComTekE->currentText(), QString());
    QStringList items;
    for (int i = 0; i < MainControls(m).ComTekE->count(); ++i)
        items << MainControls(m).ComTekE->itemText(i);
    EXPECT_EQ(items, (QStringList{"2500", "1000", "500", "250", "100"}));
    EXPECT_EQ(MainControls(m).Label15->buddy(), MainControls(m).ComTekE);

    // Neither series timer runs before a start.
    EXPECT_FALSE(m.TimerPeriod->isActive());
    EXPECT_FALSE(m.TimerFullPerIzm->isActive());

    // The dialogs exist, hidden, after the main window.
    ASSERT_NE(w.settings, nullptr);
    // Both dialogs must exist before they are used. The main window hands out the same settings
    // form object that the test holds.
    ASSERT_NE(w.connect, nullptr);
    EXPECT_EQ(m.settingsForm(), w.settings);
    EXPECT_FALSE(w.settings->isVisible());
    EXPECT_FALSE(w.connect->isVisible());
}

// Four panels. Panel 0 holds messages, left-aligned; panel 1 holds the connection word; panels 2
// and 3 are empty at first and are later filled with the letter and the serial number. All panels
// but the first are centred, and each is a child of the status bar.
TEST_F(Created, StatusBarPanels) {
    TFormMain& m = main();
    const struct {
        const char* text;
        Qt::Alignment align;
    } panels[] = {
        {"Подключите прибор", Qt::AlignLeft | Qt::AlignVCenter},
        {"Отключ", Qt::AlignCenter},
        {"", Qt::AlignCenter},
        {"", Qt::AlignCenter},
    };
    for (int i = 0; i < TFormMain::PanelCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.panelText(i), QString::fromUtf8(panels[i].text));
        EXPECT_EQ(m.panel(i)->alignment(), panels[i].align);
        EXPECT_EQ(m.panel(i)->parentWidget(), MainControls(m).StatusBar);
    }
    // Widths are read only after the window is shown and exposed, because layout sizes are not
    // settled before then.
    m.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m));
    // 50, 20 and 50 pixels, a pixel or two more where the font needs them
    // for the texts; the message panel has the rest of the 674.
    const int widths[] = {550, 50, 20, 50};
    for (int i = 1; i < TFormMain::PanelCount; ++i) {
        EXPECT_GE(m.panel(i)->width(), widths[i]) << i;
        EXPECT_LE(m.panel(i)->width(), widths[i] + 4) << i;
    }
    // Panel 0 gets what remains. 674 minus 50, 20 and 50 leaves 554; the status bar's margins and
    // the slack allowed to the other panels bring it to between 525 and 550.
    EXPECT_GE(m.panel(0)->width(), 525);
    EXPECT_LE(m.panel(0)->width(), 550);
}

// The client area is the window height without the menu bar. It must stay 674 by 459 through a
// resize, a maximize request and the widest texts.
TEST_F(Created, FixedClientAreaThatNothingResizes) {
    TFormMain& m = main();
    m.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m));
    const auto clientArea = [&] { return QSize(m.width(), m.height() - m.menuBar()->height()); };
    EXPECT_EQ(clientArea(), QSize(674, 459));
    m.resize(900, 700);
    // Maximizing must not stick: the window has to leave the maximized state within a second and
    // keep its size. The minimum and maximum sizes are equal, and the window has no maximize
    // button.
    m.showMaximized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m.isMaximized(); }, 1000));
    QTest::qWait(50);
    EXPECT_EQ(clientArea(), QSize(674, 459));
    EXPECT_EQ(m.minimumSize(), m.maximumSize());
    EXPECT_FALSE(m.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // Nothing is cut off, also with the longest texts the decoder writes.
    MainControls(m).LabTekType->setText(text::kindCaption(izmR));
    MainControls(m).LabPrevType->setText(text::kindCaption(izmPol));
    MainControls(m).LabTekU->setText(voltageLabel(65535));
    MainControls(m).LabTekU->show();
    MainControls(m).LabTekTime->setText(QStringLiteral("23:59:59"));
    MainControls(m).ButtonStart->setEnabled(true);
    QApplication::processEvents();
    // The names of any squeezed controls are joined into the message, so a failure says which
    // controls they are; an empty string means none.
    EXPECT_EQ(squeezedControls(m).join(u"; ").toStdString(), "");
    for (QLabel* l : {MainControls(m).LabTekType, MainControls(m).LabPrevType,
                      MainControls(m).LabTekU, MainControls(m).LabTekTime})
        EXPECT_GE(l->width(), l->sizeHint().width()) << l->objectName().toStdString();
    EXPECT_EQ(clientArea(), QSize(674, 459));
    // Every control fits inside the window.
    for (QWidget* c : m.findChildren<QWidget*>()) {
        if (!c->isVisible() || qobject_cast<QMenu*>(c) || c->isWindow())
            continue;
        const QRect r(c->mapTo(&m, QPoint(0, 0)), c->size());
        EXPECT_TRUE(m.rect().contains(r)) << c->objectName().toStdString();
    }
}

// The bar in order: the report menu; Настройка as a plain action with no submenu; the journal menu
// with its two items; and the help menu.
TEST_F(Created, MenuBar) {
    TFormMain& m = main();
    const QList<QAction*> bar = MainControls(m).MainMenu->actions();
    ASSERT_EQ(bar.size(), 4);
    EXPECT_EQ(bar[0]->text(), QStringLiteral("Отчет"));
    EXPECT_EQ(bar[0]->menu(), MainControls(m).N1);
    EXPECT_EQ(bar[1], MainControls(m).Natroyka);
    EXPECT_EQ(MainControls(m).Natroyka->text(), QStringLiteral("Настройка"));
    EXPECT_EQ(MainControls(m).Natroyka->menu(), nullptr); // an item of the bar itself
    EXPECT_EQ(bar[2]->menu(), MainControls(m).MenuJournal);
    EXPECT_EQ(MainControls(m).MenuJournal->title(), QStringLiteral("Журнал"));
    ASSERT_EQ(MainControls(m).MenuJournal->actions().size(), 2);
    EXPECT_EQ(MainControls(m).MenuJournal->actions()[0]->text(),
              QStringLiteral("Журнал измерений…"));
    EXPECT_EQ(MainControls(m).MenuJournal->actions()[1]->text(), QStringLiteral("График…"));
    EXPECT_EQ(bar[3]->menu(), MainControls(m).N9);
    EXPECT_EQ(MainControls(m).N9->title(), QStringLiteral("Справка"));

    // The report menu items are compared as objectName=text pairs, so a renamed, missing or
    // reordered action fails the test.
    QStringList report;
    for (QAction* a : MainControls(m).N1->actions())
        report << a->objectName() + QLatin1Char('=') + a->text();
    EXPECT_EQ(report, (QStringList{"N2=Создать", "Open=Открыть", "Save=Сохранить",
                                   "SaveaS=Сохранить как ...", "Close=Закрыть"}));
    ASSERT_EQ(MainControls(m).N9->actions().size(), 1);
    EXPECT_EQ(MainControls(m).N9->actions()[0], MainControls(m).N11);
    EXPECT_EQ(MainControls(m).N11->text(), QStringLiteral("О программе"));

    // "О программе" does nothing: no box, no change.
    const QString before = panel(0);
    const std::size_t boxesBefore = boxes.size();
    // Triggering the item and processing events must change neither the message panel, nor the box
    // count, nor the settings dialog's visibility.
    MainControls(m).N11->trigger();
    QApplication::processEvents();
    EXPECT_EQ(panel(0), before);
    EXPECT_EQ(boxes.size(), boxesBefore);
    EXPECT_FALSE(w.settings->isVisible());
}

// ---- start-up from the configuration file ----

TEST_F(ShellTest, KindKeysApplyInOrderSoTheLaterTrueKeyWins) {
    // Each row gives the lines of [Main] and the expected states. IzmU=1 then IzmR=1 leaves R
    // checked; IzmU=1 then IzmR=0 leaves U; IzmAbs=1 then IzmPol=1 leaves Pol. All four set to 0
    // leave no kind checked. An empty section keeps the defaults R and AutoAdd. The last row shows
    // that key names match regardless of case.
    const struct {
        const char* main;
        bool u, r, abs, pol, autoAdd, period;
    } cases[] = {
        {"", false, true, false, false, true, false},
        {"IzmU=1\nIzmR=1\n", false, true, false, false, true, false},
        {"IzmU=1\nIzmR=0\n", true, false, false, false, true, false},
        {"IzmAbs=1\nIzmPol=1\n", false, false, false, true, true, false},
        {"IzmU=0\nIzmR=0\nIzmAbs=0\nIzmPol=0\n", false, false, false, false, true, false},
        {"AutoAdd=0\nPeriod=1\n", false, true, false, false, false, true},
        {"izmabs=1\nIZMR=0\n", false, false, true, false, true, false},
    };
    // Each case writes a fresh file with an empty ComPort and starts the program again from it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.main);
        writeIni(QByteArray("[Main]\n") + c.main + "[Connection]\nComPort=\n");
        startProgram();
        EXPECT_EQ(ui().RadIzmU->isChecked(), c.u);
        EXPECT_EQ(ui().RadIzmR->isChecked(), c.r);
        EXPECT_EQ(ui().RadIzmAbs->isChecked(), c.abs);
        EXPECT_EQ(ui().RadIzmPol->isChecked(), c.pol);
        EXPECT_EQ(ui().CheckAutoAdd->isChecked(), c.autoAdd);
        EXPECT_EQ(ui().CheckPeriod->isChecked(), c.period);
        // Nothing runs because of the Period key alone.
        EXPECT_FALSE(main().TimerPeriod->isActive());
    }
}

// ComNumber=0 is ignored: the port name comes from ComPort, and the port box of the settings
// dialog shows that same name.
TEST_F(ShellTest, PortFromComPortAndTheDialogShowsItWhateverComNumberSays) {
    writeIni("[Connection]\nComPort=COM3\nComNumber=0\n");
    startProgram();
    EXPECT_EQ(main().ComPortName, QStringLiteral("COM3"));
    EXPECT_EQ(w.settings->ComboCom->currentText(), QStringLiteral("COM3"));
}

// With no configuration file, the port falls back to COM1 and the kind and check boxes take their
// defaults. Starting alone creates no file.
TEST_F(ShellTest, NoFileMeansCom1AndNothingWritten) {
    startProgram();
    EXPECT_EQ(main().ComPortName, QStringLiteral("COM1"));
    EXPECT_TRUE(ui().RadIzmR->isChecked());
    EXPECT_TRUE(ui().CheckAutoAdd->isChecked());
    EXPECT_FALSE(ui().CheckPeriod->isChecked());
    EXPECT_FALSE(QFile::exists(iniPath()));
}

// ---- shutdown ----

TEST_F(ShellTest, ClosingWritesTheMainKeysAndOnlyThose) {
    // The file holds a comment line, the Connection section and an unknown key. After closing,
    // these lines stay as they were, IzmR is rewritten in place, and the five Main keys that were
    // missing are appended in the order IzmU, IzmAbs, IzmPol, AutoAdd, Period.
    const QByteArray before = "; the operator's notes\n"
                              "[Connection]\n"
                              "ComPort=" +
                              dir.filePath(QStringLiteral("missing")).toUtf8() +
                              "\n"
                              "ComNumber=4\n"
                              "[Main]\n"
                              "IzmR=1\n"
                              "Unknown=keep\n";
    writeIni(before);
    startProgram();
    // The controls are changed after start, so the written values can only come from their state
    // at close: Pol checked, AutoAdd off, Period on.
    ui().RadIzmPol->setChecked(true);
    ui().CheckAutoAdd->setChecked(false);
    ui().CheckPeriod->setChecked(true);
    main().show();
    EXPECT_TRUE(main().close());
    EXPECT_EQ(readIni(), "; the operator's notes\n"
                         "[Connection]\n"
                         "ComPort=" +
                             dir.filePath(QStringLiteral("missing")).toUtf8() +
                             "\n"
                             "ComNumber=4\n"
                             "[Main]\n"
                             "IzmR=0\n"
                             "Unknown=keep\n"
                             "IzmU=0\n"
                             "IzmAbs=0\n"
                             "IzmPol=1\n"
                             "AutoAdd=0\n"
                             "Period=1\n");
    // Closing also closes the port and leaves the session disconnected.
    EXPECT_FALSE(main().session().channel().PortOpen);
    EXPECT_FALSE(main().session().DeviceConnected);
}

// From an empty file, closing writes only the Main section, with its six keys in a fixed order. No
// Connection section appears, although COM1 was tried.
TEST_F(ShellTest, FirstRunLeavesTheMainSectionOnly) {
    writeIni(""); // empty file: COM1 is tried, the rest defaults
    startProgram();
    main().close();
    EXPECT_EQ(readIni(), "[Main]\nIzmU=0\nIzmR=1\nIzmAbs=0\nIzmPol=0\nAutoAdd=1\nPeriod=0\n");
}

TEST_F(ShellTest, UnwritableFileIsToldAndTheWindowStillCloses) {
    // A configuration path below a regular file: unwritable even for root.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString path = blocker.fileName() + QStringLiteral("/t5170.INI");
    // The windows are created again with that path. The boxes left from creation are cleared, so
    // only the box from closing is counted.
    w = createWindows(path);
    boxes.clear();
    main().show();
    // close() still returns true and the window hides. The failure gives one error box that names
    // the path, and the port is closed anyway.
    EXPECT_TRUE(main().close());
    EXPECT_FALSE(main().isVisible());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Ошибка"));
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Не удалось записать настройки")));
    EXPECT_TRUE(boxes[0].text.contains(path));
    EXPECT_FALSE(main().session().channel().PortOpen);
}

// ---- an error escaping a handler ----

TEST_F(ShellTest, EscapedErrorIsShownAndTheProgramGoesOn) {
    // guarded runs each callable and catches what escapes it. A standard exception's message is
    // shown under the caption T5170, and the callable after the two throws still runs.
    guarded([] { throw std::runtime_error("сбой обработчика"); });
    guarded([] { throw 42; }); // not a standard error: shown with an empty text
    bool ranAfter = false;
    guarded([&] { ranAfter = true; });
    EXPECT_TRUE(ranAfter);
    EXPECT_EQ(boxes,
              (std::vector<Box>{{QStringLiteral("T5170"), QStringLiteral("сбой обработчика")},
                                {QStringLiteral("T5170"), QString()}}));
}

// ---- connection states against the simulator ----

TEST_F(WithInstrument, ConnectsAnnouncesAndAsksForSerialLetterAndVoltage) {
    // The simulator is set up before start, so its replies after connecting carry these values.
    sim.setSerialNumber(4321);
    sim.setLetter(0xC1); // "Б" in Windows-1251
    sim.setTestVoltage(2500);
    startProgram();
    EXPECT_TRUE(boxes.empty());
    // The port is open and polling has begun before any answer arrives; the connected state is
    // awaited separately.
    EXPECT_TRUE(main().session().channel().PortOpen);
    EXPECT_TRUE(main().session().ReadTimer->isActive());
    ASSERT_TRUE(waitConnected());
    EXPECT_EQ(panel(0), QStringLiteral("Прибор подключен"));
    EXPECT_EQ(panel(1), QStringLiteral("Подкл"));
    EXPECT_EQ(w.settings->LabInformCon->text(), QStringLiteral("Прибор подключен"));
    EXPECT_TRUE(ui().ButtonStart->isEnabled());
    EXPECT_TRUE(ui().ComTekE->isEnabled());

    // The letter and the serial number arrive after the connected state, so the test waits for
    // both panels. Each value is also shown in the settings dialog.
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return !panel(3).isEmpty() && !panel(2).isEmpty(); }, 3000));
    EXPECT_EQ(panel(3), QStringLiteral("4321"));
    EXPECT_EQ(panel(2), QStringLiteral("Б"));
    EXPECT_EQ(w.settings->LabSerNum->text(), QStringLiteral("4321"));
    EXPECT_EQ(w.settings->LabSerLet->text(), QStringLiteral("Б"));
    // The voltage box shows the test voltage that the simulator reports.
    ASSERT_TRUE(QTest::qWaitFor([this] { return ui().ComTekE->currentText() == "2500"; }, 3000));
}

// When polls go unanswered, the disconnected panels return and panels 2 and 3 are cleared. The
// start button and the voltage box are disabled, yet the type label of the last result is kept.
TEST_F(WithInstrument, EveryTickWithoutAnAnswerShowsTheDisconnectedState) {
    startProgram();
    ASSERT_TRUE(waitConnected());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !panel(3).isEmpty(); }, 3000));
    const QString type = ui().LabTekType->text();

    sim.setAnswerPolls(false);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !main().session().DeviceConnected; }, 3000));
    EXPECT_EQ(panel(0), QStringLiteral("Подключите прибор"));
    EXPECT_EQ(panel(1), QStringLiteral("Отключ"));
    EXPECT_EQ(panel(2), QString());
    EXPECT_EQ(panel(3), QString());
    EXPECT_FALSE(ui().ButtonStart->isEnabled());
    EXPECT_FALSE(ui().ComTekE->isEnabled());
    EXPECT_EQ(ui().LabTekType->text(), type);
    // The polls go on; a message written meanwhile is replaced on the next tick.
    main().setStatusText(QStringLiteral("что-то"));
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return panel(0) == QStringLiteral("Подключите прибор"); }, 2000));

    // Once the simulator answers again, the connected state returns and start is enabled again.
    sim.setAnswerPolls(true);
    ASSERT_TRUE(waitConnected());
    EXPECT_TRUE(ui().ButtonStart->isEnabled());
}

// After the unplug, the write failure is told only once even though ticks continue. The read timer
// stays active, and each tick leaves "COM порт не открыт" in panel 0.
TEST_F(WithInstrument, UnpluggedPortIsToldAndEveryTickEndsWithPortNotOpen) {
    startProgram();
    ASSERT_TRUE(waitConnected());
    sim.unplug();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !boxes.empty(); }, 5000));
    EXPECT_EQ(boxes[0], (Box{QStringLiteral("Ошибка"), QStringLiteral("Ошибка записи в \"Com\"")}));
    EXPECT_FALSE(main().session().channel().PortOpen);
    EXPECT_TRUE(main().session().ReadTimer->isActive());
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return panel(0) == QStringLiteral("COM порт не открыт"); }, 2000));
    EXPECT_EQ(panel(1), QStringLiteral("Отключ"));
    EXPECT_FALSE(ui().ButtonStart->isEnabled());
    EXPECT_EQ(boxes.size(), 1u);
}

// The instrument behind a fixed name, as a udev rule names a USB adapter.
class WithAdapter : public WithInstrument {
protected:
    // Calls ShellTest::SetUp directly, then starts the simulator at linkPath and writes a
    // configuration naming that path, so the program opens the fixed name.
    void SetUp() override {
        ShellTest::SetUp();
        ASSERT_TRUE(sim.start(linkPath()));
        writeIni(iniText());
    }
    QString linkPath() const { return dir.filePath(QStringLiteral("t5170")); }
    QByteArray iniText() const override {
        return "[Connection]\nComPort=" + linkPath().toUtf8() + "\n";
    }
};

// Pulled out in the middle of a series and plugged in again: the series stops
// and says why, the port opens again by itself without a word, the usual
// connect follows and a measurement goes through.
TEST_F(WithAdapter, PulledOutDuringASeriesAndPluggedInAgainMeasuresAgain) {
    startProgram();
    ASSERT_TRUE(waitConnected());
    TFormMain& m = main();
    // A minute-long measurement keeps the first step of the series running when the unplug comes.
    sim.setMeasureDurationMs(60'000); // the series' first measurement is still running
    MainControls(m).RadIzmR->click();
    MainControls(m).CheckPeriod->setChecked(true);
    // Starts a periodic resistance series by calling the click handler directly.
    m.ButtonStartClick();
    ASSERT_TRUE(m.Series.isRunning());

    // The box is modal for the operator: the series has stopped before it
    // opens, or its timers would go on behind it.
    bool runningWhenTold = true;
    // The handler records whether the series was still running when the box would open. The flag
    // starts true, so only a call from the handler can clear it.
    setErrorBoxHandler([&](QWidget*, const QString& caption, const QString& text) {
        runningWhenTold = m.Series.isRunning();
        boxes.push_back({caption, text});
    });
    sim.unplug();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !boxes.empty(); }, 5000));
    EXPECT_EQ(boxes[0], (Box{QStringLiteral("Ошибка"), QStringLiteral("Ошибка записи в \"Com\"")}));
    EXPECT_FALSE(runningWhenTold);
    // Both series timers stop, LabPerOstel shows the reason and start is disabled. The channel is
    // then expected to be reopening the port on its own.
    EXPECT_FALSE(m.Series.isRunning());
    EXPECT_FALSE(m.TimerPeriod->isActive());
    EXPECT_FALSE(m.TimerFullPerIzm->isActive());
    EXPECT_FALSE(MainControls(m).LabPerOstel->isHidden());
    EXPECT_EQ(MainControls(m).LabPerOstel->text(),
              QStringLiteral("Серия прервана: прибор отключен"));
    EXPECT_FALSE(MainControls(m).ButtonStart->isEnabled());
    ASSERT_TRUE(m.session().channel().isReopening());

    // The log is cleared and a short measurement with a known result is prepared before the
    // simulator returns at the same path.
    sim.clearLog();
    sim.setMeasureDurationMs(200);
    sim.setNextResult({500, 1234, 0, 0});
    ASSERT_TRUE(sim.start(linkPath()));
    // Reopen attempts come every ReopenIntervalMs, so the wait allows three of them plus three
    // seconds for the connect. No second box may appear.
    ASSERT_TRUE(waitConnected(3 * TComChannel::ReopenIntervalMs + 3000));
    // After the reopen, the program sends these bytes again, as it does on a fresh connect.
    EXPECT_TRUE(waitReceived(bytes({0x68, 0x69, 0x6A})));
    EXPECT_EQ(panel(0), QStringLiteral("Прибор подключен"));
    EXPECT_EQ(boxes.size(), 1u);
    // Still saying why the series ended, until the next start.
    EXPECT_EQ(MainControls(m).LabPerOstel->text(),
              QStringLiteral("Серия прервана: прибор отключен"));

    // A single measurement this time; settle runs after the unchecking and before the start.
    MainControls(m).CheckPeriod->setChecked(false);
    settle();
    m.ButtonStartClick();
    // Starting again hides the interruption message at once.
    EXPECT_TRUE(MainControls(m).LabPerOstel->isHidden());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.session().TekResult.RkOm == 1234; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return MainControls(m).ButtonStart->isEnabled(); }, 5000));
    // 1234 kilo-ohms is shown as 1,23 mega-ohms, with a decimal comma and a leading space in the
    // text.
    EXPECT_EQ(MainControls(m).LabTekR->text(), QStringLiteral(" R = 1,23 МОм"));
}

// ---- the decoder's effects ----

TEST_F(WithInstrument, WorkedExampleOnTheLabels) {
    startProgram();
    ASSERT_TRUE(waitConnected());
    sim.sendRaw(bytes({0x5D, 0x61, 0x63, 0xE8, 0x03, 0x64, 0xD2, 0x04, 0x00, 0x00, 0x65, 0x40, 0x42,
                       0x0F, 0x00, 0x66, 0xDC, 0x05, 0x5E}));
    // The frame counts as fully decoded once Koef reaches 1500; only then are the labels read.
    ASSERT_TRUE(QTest::qWaitFor([this] { return main().session().TekResult.Koef == 1500; }, 3000));
    TFormMain& m = main();
    EXPECT_EQ(MainControls(m).LabTekType->text(), QStringLiteral("Измерение Абсорбции"));
    EXPECT_EQ(MainControls(m).LabTekU->text(), QStringLiteral("U = 1000 Вольт"));
    EXPECT_EQ(MainControls(m).LabTekR->text(), QStringLiteral(" R = 1,23 МОм"));
    EXPECT_EQ(MainControls(m).LabTekR2->text(), QStringLiteral("R2 = 1 ГОм"));
    // Koef 1500, the value awaited above, is shown as 1,5, that is, a thousandth of it with a
    // decimal comma.
    EXPECT_EQ(MainControls(m).LabTekKoef->text(), QStringLiteral("K = 1,5"));
    for (QLabel* l : {MainControls(m).LabTekU, MainControls(m).LabTekR, MainControls(m).LabTekR2,
                      MainControls(m).LabTekKoef})
        EXPECT_FALSE(l->isHidden()) << l->objectName().toStdString();
    // The time label is compared with the result's own time passed through timeNoZeros, so the
    // check does not depend on the clock.
    EXPECT_EQ(MainControls(m).LabTekTime->text(),
              text::timeNoZeros(m.session().TekResult.Time.time()));
    EXPECT_EQ(MainControls(m).LabPrevType->text(), None); // the first result of the run
    // No report is open: the add buttons stay disabled.
    EXPECT_FALSE(MainControls(m).ButAddTek->isEnabled());
    EXPECT_FALSE(MainControls(m).ButAddPrev->isEnabled());

    // A voltage result hides the resistance labels but keeps their texts.
    sim.sendRaw(bytes({0x5D, 0x5F, 0x63, 0x55, 0x00, 0x5E}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.session().TekResult.Kind == izmU; }, 3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return m.session().TekResult.U == 85; }, 3000));
    EXPECT_EQ(MainControls(m).LabTekU->text(), QStringLiteral("U = 85 Вольт"));
    EXPECT_FALSE(MainControls(m).LabTekU->isHidden());
    EXPECT_TRUE(MainControls(m).LabTekR->isHidden());
    EXPECT_TRUE(MainControls(m).LabTekR2->isHidden());
    EXPECT_TRUE(MainControls(m).LabTekKoef->isHidden());
    EXPECT_EQ(MainControls(m).LabTekR->text(), QStringLiteral(" R = 1,23 МОм"));
    // The absorption result moved down whole.
    EXPECT_EQ(MainControls(m).LabPrevType->text(), QStringLiteral("Измерение Абсорбции"));
    EXPECT_EQ(MainControls(m).LabPrevR->text(), QStringLiteral(" R = 1,23 МОм"));
    EXPECT_FALSE(MainControls(m).LabPrevKoef->isHidden());
}

// After a full resistance result, a second begin code follows directly. Each previous label must
// end with the text and visibility of its current counterpart, hidden ones included.
TEST_F(WithInstrument, TwoResultBeginsInARowCopyTheLatestIntoThePrevious) {
    startProgram();
    ASSERT_TRUE(waitConnected());
    TFormMain& m = main();
    sim.sendRaw(bytes({0x5D, 0x60, 0x63, 0xF4, 0x01, 0x64, 0xE7, 0x03, 0x00, 0x00, 0x5E}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.session().TekResult.RkOm == 999; }, 3000));
    sim.sendRaw(bytes({0x5D, 0x5D}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.session().PrevResult.Valid; }, 3000));
    QTest::qWait(600); // both codes are decoded by now, in one pass or two

    const std::pair<QLabel*, QLabel*> pairs[] = {
        {MainControls(m).LabTekType, MainControls(m).LabPrevType},
        {MainControls(m).LabTekU, MainControls(m).LabPrevU},
        {MainControls(m).LabTekR, MainControls(m).LabPrevR},
        {MainControls(m).LabTekR2, MainControls(m).LabPrevR2},
        {MainControls(m).LabTekKoef, MainControls(m).LabPrevKoef}};
    for (const auto& [tek, prev] : pairs) {
        SCOPED_TRACE(prev->objectName().toStdString());
        EXPECT_EQ(prev->text(), tek->text());
        EXPECT_EQ(prev->isHidden(), tek->isHidden());
    }
    // 999 kilo-ohms stays in КОм with no decimals, and R2 is hidden in both groups.
    EXPECT_EQ(MainControls(m).LabTekR->text(), QStringLiteral("R = 999 КОм"));
    EXPECT_EQ(MainControls(m).LabPrevU->text(), QStringLiteral("U = 500 Вольт"));
    EXPECT_TRUE(MainControls(m).LabPrevR2->isHidden());
}

// Start is disabled by hand before each code, so its re-enabling shows the code was handled. One
// code ends a measurement and writes the end message; the other writes the failure message.
TEST_F(WithInstrument, EndAndFailureOfAMeasurement) {
    startProgram();
    ASSERT_TRUE(waitConnected());
    settle();
    TFormMain& m = main();
    MainControls(m).ButtonStart->setEnabled(false);
    sim.sendRaw(bytes({0x5B}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return MainControls(m).ButtonStart->isEnabled(); }, 3000));
    EXPECT_EQ(panel(0), QStringLiteral("Измерение завершено"));

    MainControls(m).ButtonStart->setEnabled(false);
    sim.sendRaw(bytes({0x67}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return MainControls(m).ButtonStart->isEnabled(); }, 3000));
    EXPECT_EQ(panel(0), QStringLiteral("Ошибка измерения"));
}

// Both combos are set to index 0 first, so a change shows the report was applied. The wait is on
// CSpinPolFull, and the other values are checked after it.
TEST_F(WithInstrument, SettingsReportsFillTheDialog) {
    startProgram();
    ASSERT_TRUE(waitConnected());
    TFormSettings& s = *w.settings;
    s.ComboScale->setCurrentIndex(0);
    s.ComboLight->setCurrentIndex(0);
    sim.sendRaw(
        bytes({0x6C, 0x05, 0x6E, 0xE8, 0x03, 0x70, 0x05, 0x72, 0x0F, 0x3C, 0x74, 0x01, 0x0A}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.CSpinPolFull->value() == 10; }, 3000));
    EXPECT_EQ(s.CSpinTimeDelay->value(), 5);
    EXPECT_EQ(s.CSpinUStart->value(), 1000);
    EXPECT_EQ(s.ComboScale->currentText(), QStringLiteral("Шкала"));
    EXPECT_EQ(s.ComboLight->currentText(), QStringLiteral("Включена"));
    EXPECT_EQ(s.CSpinAbs1->value(), 15);
    EXPECT_EQ(s.CSpinAbsFull->value(), 60);
    EXPECT_EQ(s.CSpinPol1->value(), 1);

    // Bit 2 without bit 0: "50 Вольт" and "Включена"; the other bits are ignored.
    sim.sendRaw(bytes({0x70, 0xFE}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.ComboScale->currentIndex() == 0; }, 3000));
    EXPECT_EQ(s.ComboLight->currentText(), QStringLiteral("Включена"));
    // A value with only bit 0 set turns the light combo back to index 0 and leaves the scale at
    // Шкала.
    sim.sendRaw(bytes({0x70, 0x01}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.ComboLight->currentIndex() == 0; }, 3000));
    EXPECT_EQ(s.ComboScale->currentText(), QStringLiteral("Шкала"));
}

// Without setTestVoltage the simulator reports 1000. A later report replaces typed text without
// the focus leaving the box and without the range check that applies to typing.
TEST_F(WithInstrument, TestVoltageReportReplacesWhatWasTyped) {
    startProgram();
    ASSERT_TRUE(waitConnected());
    // The answer to the connect burst's request comes first.
    ASSERT_TRUE(QTest::qWaitFor([this] { return ui().ComTekE->currentText() == "1000"; }, 3000));
    ui().ComTekE->setEditText(QStringLiteral("123"));
    sim.sendRaw(bytes({0x6A, 0x10, 0x27})); // 10000 V: shown though outside 50..2500
    ASSERT_TRUE(QTest::qWaitFor([this] { return ui().ComTekE->currentText() == "10000"; }, 3000));
}

} // namespace
