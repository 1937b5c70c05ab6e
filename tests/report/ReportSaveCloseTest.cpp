// Saving, closing, showing and printing the report from the main window's
// menu and buttons.

#include "ReportHarness.h"
#include "sheet/EngineHooks.h"
#include "sheet/ui/SheetViewer.h"

#include <QCloseEvent>
#include <QFileInfo>

using namespace t5170;
using namespace t5170::testing;

namespace {

// A file that cannot be opened reads as empty bytes. A file that never existed therefore compares
// equal before and after a save that wrote nothing.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The engine's window and printing, recorded instead of shown.
class RecordingUi : public sheet::EngineUi {
public:
    // Counts of show and hide calls the report made on this engine window.
    int shows = 0, hides = 0;
    // Sheet count of each workbook handed to print, one entry per print call.
    std::vector<int> printedSheets;
    void show(std::shared_ptr<const sheet::Workbook>, const QString&) override { ++shows; }
    void hide() noexcept override { ++hides; }
    void changed(int, int, int) noexcept override {}
    void print(const sheet::Workbook& book, const QString&, const QString&) override {
        printedSheets.push_back(int(book.sheets.size()));
    }
};

} // namespace

// N2 starts a new report that has no file yet. Save then finds no file and falls back to the save
// dialog, which takes the queued name.
TEST_F(ReportWindow, SaveRightAfterCreateAsksForAName) {
    MainControls(*form).N2->trigger();
    const QString file = path(u8("цех1.xls"));
    dialogs.saveNames = {file};
    MainControls(*form).Save->trigger();

    EXPECT_EQ(dialogs.saveAsked, 1);
    EXPECT_EQ(status(), u8("Отчет сохранен"));
    EXPECT_EQ(MainControls(*form).LabRepName->text(), u8("цех1.xls"));
    EXPECT_TRUE(rep().HasFile);
    EXPECT_TRUE(rep().IsSaved);
    EXPECT_TRUE(rep().IsOpen);

    // A later Save writes to the same file without a dialog.
    feed(resultBytes(izmR, 500, 12345));
    MainControls(*form).ButAddTek->click();
    EXPECT_FALSE(rep().IsSaved);
    MainControls(*form).Save->trigger();
    EXPECT_EQ(dialogs.saveAsked, 1);
    EXPECT_TRUE(rep().IsSaved);
    Workbook saved(file);
    // Reading the added value back from the file shows the second Save wrote to the same file the
    // first one created.
    EXPECT_EQ(saved.text(1, 2, 4), u8("12,3"));
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(ReportWindow, SaveAsWritesTheFormatTheNameCallsFor) {
    const struct {
        const char* name;
        QByteArray magic;
    } cases[] = {
        {"отчет.xls", QByteArray::fromHex("d0cf11e0a1b11ae1")},
        {"отчет.xlsx", QByteArray("PK\x03\x04")},
    };
    // Both names are saved from one report in turn. The label follows each new name, and each file
    // starts with the signature bytes listed for its extension.
    MainControls(*form).N2->trigger();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.saveNames = {path(u8(c.name))};
        MainControls(*form).SaveaS->trigger();
        EXPECT_TRUE(fileBytes(path(u8(c.name))).startsWith(c.magic));
        EXPECT_EQ(MainControls(*form).LabRepName->text(), u8(c.name));
    }
}

TEST_F(ReportWindow, CancellingTheSaveDialogChangesNothing) {
    MainControls(*form).N2->trigger();
    form->setStatusText(u8("до"));
    // Two null names stand for two cancelled dialogs. Save on a report without a file opens the
    // dialog as well, hence two dialogs asked.
    dialogs.saveNames = {QString(), QString()};
    MainControls(*form).SaveaS->trigger();
    MainControls(*form).Save->trigger();
    EXPECT_EQ(dialogs.saveAsked, 2);
    EXPECT_EQ(status(), u8("до"));
    EXPECT_FALSE(rep().IsSaved);
    EXPECT_FALSE(rep().HasFile);
    // The report label keeps its no-report text because no file name was taken.
    EXPECT_EQ(MainControls(*form).LabRepName->text(), u8("нет"));
    EXPECT_TRUE(dialogs.errors.empty());
}

// Mend: a save that fails tells the operator, and changes nothing else.
TEST_F(ReportWindow, AFailedSaveIsReportedAndChangesNothing) {
    const QString first = path(u8("первый.xls"));
    const struct {
        const char* what;
        const char* fail; // call made to fail, or nullptr for a real failure
        QString saveAs;   // "" = Save to the report's own file
        bool hasFileBefore;
    } cases[] = {
        {"SaveAs refused", "SaveAs", path(u8("b.xls")), false},
        {"alerts refused before SaveAs", "DisplayAlerts", path(u8("b.xls")), false},
        {"SaveAs into a folder that does not exist", nullptr, path(u8("нет/b.xls")), false},
        {"SaveAs onto a folder", nullptr, dir.path(), false},
        {"Save refused", "Save", QString(), true},
    };
    // Each case creates a fresh report. The close at the end of the loop, answered No, leaves the
    // window ready for the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& p = failing();
        MainControls(*form).N2->trigger();
        // Only the Save case needs a file first. It is saved under `first`, and the record added
        // after that makes it unsaved again, so Save has work to do.
        if (c.hasFileBefore) {
            dialogs.saveNames = {first};
            MainControls(*form).SaveaS->trigger();
            ASSERT_TRUE(rep().HasFile);
        }
        feed(resultBytes(izmR, 500, 12345));
        MainControls(*form).ButAddTek->click();
        // Snapshots taken after the add and just before the failing save. The checks below compare
        // against these, so any change comes from the failed save alone.
        const QByteArray before = fileBytes(first);
        const QString name = MainControls(*form).LabRepName->text();
        form->setStatusText(u8("до"));
        dialogs.errors.clear();
        // Cases without a call to fail rely on the file system: a missing folder or a path that is
        // a folder cannot be written.
        if (c.fail)
            p.failAt(u8(c.fail));

        if (c.saveAs.isEmpty()) {
            MainControls(*form).Save->trigger();
        } else {
            dialogs.saveNames = {c.saveAs};
            MainControls(*form).SaveaS->trigger();
        }

        // Exactly one error box per failure. It carries the status text that was current when the
        // save was tried.
        EXPECT_EQ(dialogs.errors,
                  (std::vector<Box>{{u8("Ошибка"), u8("Невозможно сохранить отчет"), u8("до")}}));
        EXPECT_EQ(status(), u8("до"));
        EXPECT_EQ(MainControls(*form).LabRepName->text(), name);
        EXPECT_FALSE(rep().IsSaved);
        EXPECT_EQ(rep().HasFile, c.hasFileBefore);
        EXPECT_TRUE(rep().IsOpen);
        EXPECT_EQ(fileBytes(first), before);
        // The SaveAs target never appears on disk, not even partly written.
        EXPECT_FALSE(QFileInfo::exists(path(u8("b.xls"))));

        dialogs.answers = {false};
        MainControls(*form).Close->trigger();
    }
}

// Each case ends in a closed report whatever the answers. What differs is how many questions were
// asked and what reached the file.
TEST_F(ReportWindow, ClosingSavedAndModifiedReports) {
    const QString file = path(u8("r.xls"));
    const struct {
        const char* what;
        bool saveFirst; // saved under a name before the record is added
        bool modified;  // a record added after that
        std::deque<bool> answers;
        std::deque<QString> saveNames; // null: cancelled
        int questions;
        int recordsInFile; // -1: no file
    } cases[] = {
        {"saved: no question", true, false, {}, {}, 0, 0},
        {"modified, No: changes lost", true, true, {false}, {}, 1, 0},
        {"modified, Yes: saved to its file", true, true, {true}, {}, 1, 1},
        {"never saved, Yes, dialog cancelled", false, true, {true}, {QString()}, 1, -1},
        {"never saved, Yes, saved under a name", false, true, {true}, {file}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the file first keeps a file from an earlier case from passing the existence
        // check of a later one.
        QFile::remove(file);
        MainControls(*form).N2->trigger();
        if (c.saveFirst) {
            dialogs.saveNames = {file};
            MainControls(*form).SaveaS->trigger();
        }
        if (c.modified) {
            feed(resultBytes(izmU, 230));
            MainControls(*form).ButAddTek->click();
        }
        dialogs.questions.clear();
        dialogs.answers = c.answers;
        // Answers and names are queued per case. A null name in the queue cancels the save dialog.
        dialogs.saveNames = c.saveNames;

        MainControls(*form).Close->trigger();

        EXPECT_EQ(int(dialogs.questions.size()), c.questions);
        EXPECT_FALSE(rep().IsOpen);
        EXPECT_EQ(status(), u8("Отчет закрыт"));
        // After any close, all six report labels show the no-report text, the four value labels
        // are hidden and no application is held.
        EXPECT_EQ(reportTexts(), QStringList(6, u8("нет")));
        EXPECT_EQ(valueLabelsShown(), (std::vector<bool>{false, false, false, false}));
        EXPECT_FALSE(rep().application());
        if (c.recordsInFile < 0) {
            EXPECT_FALSE(QFileInfo::exists(file));
        } else {
            Workbook saved(file);
            // The sheet checked here is the izmU sheet, whose free row starts at 2. One saved
            // record therefore gives 3, and a save that lost the record gives 2.
            EXPECT_EQ(saved.freeRow(4), 2 + c.recordsInFile);
        }
        // Any dialog the test did not queue an answer for is listed here.
        EXPECT_TRUE(dialogs.unexpected.isEmpty()) << dialogs.unexpected.join(',').toStdString();
        EXPECT_TRUE(dialogs.errors.empty());
    }
}

// Yes to the close prompt tries Save, which is made to fail. The error is shown, yet the close
// still runs to the end and quits the application once.
TEST_F(ReportWindow, AFailedSaveInTheClosePromptIsToldAndTheCloseGoesOn) {
    auto& p = failing();
    MainControls(*form).N2->trigger();
    dialogs.saveNames = {path(u8("r.xls"))};
    MainControls(*form).SaveaS->trigger();
    feed(resultBytes(izmU, 230));
    MainControls(*form).ButAddTek->click();
    p.failAt(u8("Save"));
    dialogs.answers = {true};

    MainControls(*form).Close->trigger();

    EXPECT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors.at(0).text, u8("Невозможно сохранить отчет"));
    EXPECT_FALSE(rep().IsOpen);
    EXPECT_EQ(status(), u8("Отчет закрыт"));
    EXPECT_EQ(p.count(u8("Quit")), 1);
}

// A failing call during the close is swallowed. The report is still closed, the status says so,
// the application is quit once and both handles are released.
TEST_F(ReportWindow, AFailingCloseStillClosesAndEndsTheApplication) {
    for (const char* call : {"DisplayAlerts", "Close"}) {
        SCOPED_TRACE(call);
        auto& p = failing();
        MainControls(*form).N2->trigger();
        p.failAt(u8(call));
        dialogs.answers = {false};
        dialogs.errors.clear();
        MainControls(*form).Close->trigger();
        EXPECT_FALSE(rep().IsOpen);
        EXPECT_EQ(status(), u8("Отчет закрыт"));
        EXPECT_EQ(reportTexts(), QStringList(6, u8("нет")));
        EXPECT_TRUE(dialogs.errors.empty()); // silent, as before
        EXPECT_EQ(p.count(u8("Quit")), 1);
        EXPECT_FALSE(rep().application());
        EXPECT_FALSE(rep().workbook());
    }
}

// Without a report, Save, Save as, Show and Print only set the open-a-report-first status, while
// Close leaves the status as it was.
TEST_F(ReportWindow, CommandsWithoutAReport) {
    auto& p = failing();
    const struct {
        const char* what;
        std::function<void()> run;
        const char* status;
    } cases[] = {
        {"Save", [&] { MainControls(*form).Save->trigger(); }, "Сначало откройте отчет"},
        {"Save as", [&] { MainControls(*form).SaveaS->trigger(); }, "Сначало откройте отчет"},
        {"Show", [&] { MainControls(*form).ButShow->click(); }, "Сначало откройте отчет"},
        {"Print", [&] { MainControls(*form).ButtonPrint->click(); }, "Сначало откройте отчет"},
        {"Close", [&] { MainControls(*form).Close->trigger(); }, "до"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        form->setStatusText(u8("до"));
        c.run();
        EXPECT_EQ(status(), u8(c.status));
    }
    // No engine call, save dialog, question, error box or top-level box is made by any of these
    // commands.
    EXPECT_EQ(p.callCount(), 0);
    EXPECT_EQ(dialogs.saveAsked, 0);
    EXPECT_TRUE(dialogs.questions.empty());
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_TRUE(topLevel.empty());
    EXPECT_EQ(reportTexts(), QStringList(6, u8("нет")));
}

TEST_F(ReportWindow, CreateWhileModifiedAsksAndClosesTheOldReportFirst) {
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        auto& p = failing();
        MainControls(*form).N2->trigger();
        feed(resultBytes(izmU, 230));
        MainControls(*form).ButAddTek->click();
        dialogs.questions.clear();
        dialogs.answers = {answer};
        dialogs.saveNames = {path(u8("old.xls"))};

        MainControls(*form).N2->trigger();

        EXPECT_EQ(dialogs.questions.size(), 1u);
        EXPECT_EQ(QFileInfo::exists(path(u8("old.xls"))), answer);
        const QStringList calls = p.calls();
        const qsizetype quit = calls.indexOf(u8("Quit"));
        ASSERT_GE(quit, 0);
        // The old application's Quit is followed directly by the last creation of a new one. The
        // old report is gone before the new one starts.
        EXPECT_EQ(calls.lastIndexOf(u8("create(\"Excel.Application\")")), quit + 1);
        EXPECT_TRUE(rep().IsOpen);
        EXPECT_FALSE(rep().IsSaved);
        EXPECT_FALSE(rep().HasFile);
        // The new report begins empty: every sheet's next row is 2 and the first data cell of the
        // izmU sheet is blank.
        EXPECT_EQ(rep().NextRow, (std::array<int, 4>{2, 2, 2, 2}));
        EXPECT_TRUE(cell(izmU, 2, 1).isEmpty());
        EXPECT_EQ(status(), u8("Отчет создан"));
        dialogs.answers = {false};
        MainControls(*form).Close->trigger();
        // Removing old.xls keeps the next iteration's existence check independent of this one.
        QFile::remove(path(u8("old.xls")));
    }
}

TEST_F(ReportWindow, ShowAndHideAcrossReports) {
    auto& p = failing();
    // Keeps only the visibility settings the report sent to the engine, in order.
    auto visibleCalls = [&] {
        QStringList v;
        for (const QString& c : p.calls())
            if (c.startsWith(u8("Visible")))
                v << c;
        return v;
    };
    MainControls(*form).N2->trigger();
    MainControls(*form).ButShow->click();
    EXPECT_EQ(MainControls(*form).ButShow->text(), u8("Спрятать"));
    EXPECT_TRUE(rep().IsVisible);
    MainControls(*form).ButShow->click();
    EXPECT_EQ(MainControls(*form).ButShow->text(), u8("Просмотреть"));
    EXPECT_FALSE(rep().IsVisible);
    EXPECT_EQ(visibleCalls(), (QStringList{u8("Visible=true"), u8("Visible=false")}));

    // Shown, closed, another report: the state is the window's, not the report's.
    MainControls(*form).ButShow->click();
    dialogs.answers = {false};
    MainControls(*form).Close->trigger();
    // After the close, the button and IsVisible still read as shown. The next report's first press
    // therefore hides (Visible=false) before the second one shows it.
    EXPECT_EQ(MainControls(*form).ButShow->text(), u8("Спрятать"));
    EXPECT_TRUE(rep().IsVisible);
    dialogs.openNames = {fixture(u8("empty-report.xls"))};
    MainControls(*form).Open->trigger();
    MainControls(*form).ButShow->click();
    EXPECT_EQ(MainControls(*form).ButShow->text(), u8("Просмотреть"));
    MainControls(*form).ButShow->click();
    EXPECT_EQ(MainControls(*form).ButShow->text(), u8("Спрятать"));
    EXPECT_EQ(visibleCalls(),
              (QStringList{u8("Visible=true"), u8("Visible=false"), u8("Visible=true"),
                           u8("Visible=false"), u8("Visible=true")}));
    // Never switched back on.
    EXPECT_EQ(p.count(u8("DisplayAlerts=true")), 0);
    EXPECT_GT(p.count(u8("DisplayAlerts=false")), 0);
}

TEST_F(ReportWindow, ShowAndPrintFailuresReachTheTopLevelErrorBox) {
    const struct {
        const char* call;
        QPushButton* const MainControls::*button;
    } cases[] = {
        {"Visible", &MainControls::ButShow},
        {"PrintOut", &MainControls::ButtonPrint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        auto& p = failing();
        MainControls(*form).N2->trigger();
        p.failAt(u8(c.call));
        topLevel.clear();

        (MainControls(*form).*(c.button))->click();

        // A failing show or print reaches exactly one top-level box with the default caption and
        // some text. The report stays open and counts as hidden.
        ASSERT_EQ(topLevel.size(), 1u);
        EXPECT_EQ(topLevel[0].caption, defaultCaption());
        EXPECT_FALSE(topLevel[0].text.isEmpty());
        EXPECT_EQ(MainControls(*form).ButShow->text(), u8("Просмотреть"));
        EXPECT_FALSE(rep().IsVisible);
        EXPECT_TRUE(rep().IsOpen);
        EXPECT_TRUE(dialogs.errors.empty());
        dialogs.answers = {false};
        MainControls(*form).Close->trigger();
    }
}

TEST_F(ReportWindow, PrintGoesThroughTheEnginesPrinting) {
    auto ui = std::make_shared<RecordingUi>();
    sheet::setEngineUiFactory([ui] { return ui; });
    MainControls(*form).N2->trigger();
    MainControls(*form).ButtonPrint->click();
    // The factory is cleared right after printing. The later show still reaches `ui`, so the
    // report got its engine window when it was created.
    sheet::setEngineUiFactory({});
    // One print, of a workbook with four sheets. Printing changes neither the status nor the
    // window.
    EXPECT_EQ(ui->printedSheets, std::vector<int>{4});
    EXPECT_TRUE(topLevel.empty());
    EXPECT_TRUE(rep().IsOpen);
    EXPECT_EQ(status(), u8("Отчет создан")); // nothing in the window changes

    MainControls(*form).ButShow->click();
    EXPECT_EQ(ui->shows, 1);
}

// The viewer is the program's own window: its close box does what
// "Спрятать" does, so the next press shows it again.
TEST_F(ReportWindow, ClosingTheViewerByItsCloseBoxIsHide) {
    auto ui = std::make_shared<sheet::WidgetEngineUi>();
    sheet::setEngineUiFactory([ui] { return ui; });
    MainControls(*form).N2->trigger();
    sheet::setEngineUiFactory({});
    // Two rounds check that showing works again after the operator closed the viewer by its close
    // box.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        MainControls(*form).ButShow->click();
        ASSERT_NE(ui->viewer(), nullptr);
        EXPECT_TRUE(ui->viewer()->isVisible());
        EXPECT_EQ(MainControls(*form).ButShow->text(), u8("Спрятать"));
        EXPECT_TRUE(rep().IsVisible);

        // close() returns true, so the viewer accepts the close, and the report takes it as a
        // hide.
        EXPECT_TRUE(ui->viewer()->close());
        EXPECT_FALSE(ui->viewer()->isVisible());
        EXPECT_EQ(MainControls(*form).ButShow->text(), u8("Просмотреть"));
        EXPECT_FALSE(rep().IsVisible);
    }
    // Hidden by the button, the window is not closed by the operator: the
    // caption follows the button alone.
    MainControls(*form).ButShow->click();
    // Hidden by the button rather than by the close box, the viewer is shown again by the next
    // press.
    MainControls(*form).ButShow->click();
    EXPECT_FALSE(ui->viewer()->isVisible());
    EXPECT_EQ(MainControls(*form).ButShow->text(), u8("Просмотреть"));
    MainControls(*form).ButShow->click();
    EXPECT_TRUE(ui->viewer()->isVisible());
    EXPECT_EQ(MainControls(*form).ButShow->text(), u8("Спрятать"));
    EXPECT_TRUE(topLevel.empty());
    dialogs.answers = {false};
    MainControls(*form).Close->trigger();
    // Closing the report hides the viewer too.
    EXPECT_FALSE(ui->viewer()->isVisible());
}

TEST_F(ReportWindow, ClosingTheWindowClosesTheReportFirst) {
    auto& p = failing();
    MainControls(*form).N2->trigger();
    feed(resultBytes(izmU, 230));
    MainControls(*form).ButAddTek->click();
    dialogs.answers = {false};
    // Closing the main window first runs the report's close, with its question about the unsaved
    // record and one Quit.
    form->close();
    EXPECT_EQ(dialogs.questions.size(), 1u);
    EXPECT_FALSE(rep().IsOpen);
    EXPECT_EQ(p.count(u8("Quit")), 1);
}

// A failed add while the close prompt is open closes the report under it;
// the close then goes on without touching what is gone.
TEST_F(ReportWindow, AFailedAddDuringTheSaveDialogOfTheClose) {
    auto& p = failing();
    MainControls(*form).N2->trigger();
    feed(resultBytes(izmU, 230));
    MainControls(*form).ButAddTek->click();
    dialogs.answers = {true};
    // Runs while the save dialog of the close prompt is open. It stops the engine's calls with
    // p.die(), then feeds a byte that makes the program add a record, and that add fails.
    dialogs.whileSaveDialog = [&] {
        p.die();
        feed(QByteArray(1, char(0x5E)));
    };
    dialogs.saveNames = {path(u8("late.xls"))};

    MainControls(*form).Close->trigger();

    EXPECT_FALSE(rep().IsOpen);
    EXPECT_EQ(status(), u8("Отчет закрыт"));
    // The only error shown is the failed add. The save that follows writes no file and raises
    // nothing more, even at top level.
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].text, u8("Невозможно добавить запись в отчет"));
    EXPECT_FALSE(QFileInfo::exists(path(u8("late.xls"))));
    EXPECT_TRUE(topLevel.empty());
}
