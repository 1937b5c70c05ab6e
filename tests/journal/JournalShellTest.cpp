// The journal wired into the main window and the report: every complete
// result with its instrument, series and place in a report; the report's
// life; the start-up boxes; a full disk; the recovery question and both of
// its answers; the journal window.
#include "PlainSql.h"
#include "core/Texts.h"
#include "journal/JournalCsv.h"
#include "journal/ui/JournalWindow.h"
#include "link/ResultRecords.h"
#include "shell/JournalRecorder.h"

#include "ReportHarness.h"
#include "RussianText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace t5170;
using namespace t5170::journal;
using t5170::testing::latinWords;
using t5170::testing::MainControls;
using t5170::testing::plainColumn;
using t5170::testing::resultBytes;
using t5170::testing::Workbook;

namespace {

// Returns the one-byte packet that result() feeds right after a result's bytes; the tests expect a
// result in the journal only once this byte has followed it.
QByteArray complete() {
    return QByteArray(1, char(0x5E));
}

// Builds an instrument packet: a fixed byte, the 16-bit number low byte first, a second fixed
// byte, then the letter as one CP1251 byte. For example, 4711 is 0x1267, so 0x67 then 0x12 follow
// the first byte.
QByteArray serial(quint16 number, char letterCp1251) {
    QByteArray b;
    b.append(char(0x68));
    b.append(static_cast<char>(number & 0xFF));
    b.append(static_cast<char>(number >> 8));
    b.append(char(0x69));
    b.append(letterCp1251);
    return b;
}

} // namespace

// The report's window with the journal beside its configuration file.
class JournalShell : public t5170::testing::ReportWindow {
protected:
    // The base SetUp builds the form, and attach() needs *form, so it must run after.
    void SetUp() override {
        ReportWindow::SetUp();
        attach();
    }
    // The recorder was built on *form, so it is dropped before the base fixture's teardown rather
    // than left for the member destructor.
    void TearDown() override {
        recorder.reset();
        ReportWindow::TearDown();
    }
    // The journal lies in the fixture's folder beside t5170.INI; entries(), restart() and the
    // window all open this one path.
    QString journalPath() const { return path(QStringLiteral("t5170.journal.sqlite")); }
    // make_unique builds the new recorder before the assignment destroys the old one, so callers
    // drop the old recorder first (crash() does) to avoid two recorders on one file.
    void attach() { recorder = std::make_unique<JournalRecorder>(*form, journalPath()); }
    // The program ends without its shutdown: what the writer has is on the
    // disk, nothing else happens.
    void crash() {
        // The flush is the one orderly step: every queued write reaches the file, so the next
        // start finds what the writer had and nothing the shutdown would add.
        recorder->journal()->flush();
        // Recorder before form, for the same reason as in TearDown.
        recorder.reset();
        form.reset();
    }
    // The next start, with the same configuration file and journal.
    void restart() {
        // Rebuilds the form from the configuration text on disk, as a fresh start of the program
        // would.
        QFile ini(path(QStringLiteral("t5170.INI")));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        makeForm(QString::fromUtf8(ini.readAll()));
        // Old questions and errors are cleared so that a test counts only what the new start asks;
        // tests set dialogs.answers after restart() and before afterShown().
        dialogs.questions.clear();
        dialogs.errors.clear();
        attach();
    }
    // One measurement's bytes, then the completion byte; the defaults zero the values a kind does
    // not use, so izmU needs only its volts.
    void result(TIzmType kind, quint16 volts, qint32 kOm = 0, qint32 kOm2 = 0, quint16 koef = 0) {
        feed(resultBytes(kind, volts, kOm, kOm2, koef));
        feed(complete());
    }
    // The Reader opens the file on its own, so the writer is flushed first; entries come oldest
    // first, from offset 0, up to a million of them.
    std::vector<Entry> entries() {
        recorder->journal()->flush();
        Reader r(journalPath());
        return r.page({}, {Column::Date, Qt::AscendingOrder}, 0, 1000000);
    }
    std::unique_ptr<JournalRecorder> recorder;
};

TEST_F(JournalShell, EveryCompleteResultWithItsInstrumentAndPlace) {
    ASSERT_TRUE(recorder->journal());
    // Every result after this packet carries "Щ" 4711 until the next serial packet, which changes
    // it to "А" 12 before the polarization result.
    feed(serial(4711, char(0xD9))); // "Щ"
    result(izmU, 230);              // no report open
    MainControls(*form).CheckAutoAdd->setChecked(false);
    // The report is open but auto-add is off, so the next result is journalled without a place and
    // keeps reportId 0.
    rep().CreateReport();
    result(izmR, 500, 1500); // report open, no auto-add
    MainControls(*form).CheckAutoAdd->setChecked(true);
    result(izmAbs, 1000, 1234, 1000000, 1234); // auto-added: row 2 of absorption
    feed(serial(12, char(0xC0)));              // "А"
    result(izmPol, 2500, 5000, 6000, 1200);    // auto-added: row 2 of polarization
    // ButAddPrev adds PrevResult, which after the polarization result is the absorption one; row 2
    // of that sheet is taken, so it goes to row 3.
    MainControls(*form).ButAddPrev->click();   // the absorption result again: row 3

    const auto got = entries();
    ASSERT_EQ(got.size(), 4u);
    const TIzmType kinds[] = {izmU, izmR, izmAbs, izmPol};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(got[i].result.Kind, kinds[i]);
    EXPECT_EQ(got[0].device, (Device{QStringLiteral("Щ"), 4711}));
    EXPECT_EQ(got[3].device, (Device{QStringLiteral("А"), 12}));
    EXPECT_EQ(got[3].result, form->session().TekResult);
    // PrevResult is the result before TekResult, here the absorption one, journalled third.
    EXPECT_EQ(got[2].result, form->session().PrevResult);
    // Both have reportId 0: the first came with no report open, the second with a report open but
    // auto-add off.
    EXPECT_EQ(got[0].reportId, 0);
    EXPECT_EQ(got[1].reportId, 0);
    EXPECT_EQ(got[3].reportName, QStringLiteral("новый отчет"));
    EXPECT_EQ(got[3].sheet, int(izmPol));
    EXPECT_EQ(got[3].row, 2);
    // The last place it went.
    EXPECT_EQ(got[2].sheet, int(izmAbs));
    EXPECT_EQ(got[2].row, 3);
    // The window's texts are the main window's.
    EXPECT_EQ(cellText(got[3], Column::R),
              MainControls(*form).LabTekR->text().section(QStringLiteral(" = "), 1));
    EXPECT_EQ(cellText(got[3], Column::K),
              MainControls(*form).LabTekKoef->text().section(QStringLiteral(" = "), 1));

    // The queued name answers the save dialog that SaveClick opens.
    dialogs.saveNames.push_back(path(QStringLiteral("цех.xls")));
    rep().SaveClick();
    rep().CloseClick();
    recorder->journal()->flush();
    // report_log has one row per event in seq order; COALESCE turns a NULL row into "", so rowless
    // events end in ":". The two "added::2" are the absorption and polarization sheets, each
    // starting at row 2.
    EXPECT_EQ(plainColumn(journalPath(),
                          QStringLiteral("SELECT event || ':' || path || ':' || COALESCE(row, '') "
                                         "FROM report_log ORDER BY seq")),
              (QVariantList{"created::", "added::2", "added::2", "added::3",
                            "saved:" + path(QStringLiteral("цех.xls")) + ":", "closed::"}));
}

// A result before any seriesStarted is journalled with no series.
TEST_F(JournalShell, ASeriesNumbersItsResults) {
    result(izmR, 500, 100);
    // The window's series signals are emitted by hand after each result; seriesStep tags the
    // result just completed with its index within the current series.
    Q_EMIT form->seriesStarted();
    for (int step = 1; step <= 3; ++step) {
        result(izmR, 500, 100 + step);
        Q_EMIT form->seriesStep(form->session().TekResult, step);
    }
    // A second seriesStarted gives a new series id, and the index starts again at 1.
    Q_EMIT form->seriesStarted();
    result(izmR, 500, 200);
    Q_EMIT form->seriesStep(form->session().TekResult, 1);
    const auto got = entries();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_FALSE(got[0].series);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(got[i].series);
        EXPECT_EQ(got[i].series->index, i);
        EXPECT_EQ(got[i].series->id, got[1].series->id);
    }
    ASSERT_TRUE(got[4].series);
    EXPECT_NE(got[4].series->id, got[1].series->id);
    EXPECT_EQ(got[4].series->index, 1);
}

TEST_F(JournalShell, StartUpBoxesAndMeasuringWithoutAJournal) {
    // A damaged file: one box naming where it went, a fresh journal.
    crash();
    {
        // 8192 bytes that SQLite cannot read as a database replace the journal.
        QFile f(journalPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(8192, '\x7F'));
    }
    // The WAL and shared-memory files are removed as well, so nothing left from the old journal is
    // replayed over the damaged file.
    QFile::remove(journalPath() + QStringLiteral("-wal"));
    QFile::remove(journalPath() + QStringLiteral("-shm"));
    restart();
    ASSERT_TRUE(recorder->journal());
    // afterShown shows the start-up boxes; topLevel records each one with its text.
    recorder->afterShown();
    ASSERT_EQ(topLevel.size(), 1u);
    EXPECT_EQ(topLevel[0].text, QStringLiteral("Журнал измерений поврежден и сохранен как ") +
                                    recorder->outcome().movedTo +
                                    QStringLiteral("\nНачат новый журнал."));
    // movedTo names where the damaged file was put aside, and that file must exist.
    EXPECT_TRUE(QFileInfo::exists(recorder->outcome().movedTo));
    EXPECT_TRUE(dialogs.questions.empty());

    // A folder without write permission: one box, then measuring and the
    // report as ever.
    crash();
    // With the journal removed, the next attach has to create a file, which the read-only folder
    // forbids.
    QFile::remove(journalPath());
    {
        QFile ini(path(QStringLiteral("t5170.INI")));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        // makeForm directly, not restart(), so that the chmod falls between the form and the
        // recorder.
        makeForm(QString::fromUtf8(ini.readAll()));
    }
    // Mode 0555 leaves read and execute but no write, so the journal cannot be created: journal()
    // is null and the window's action is disabled.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    attach();
    EXPECT_FALSE(recorder->journal());
    EXPECT_FALSE(MainControls(*form).JournalShow->isEnabled());
    recorder->afterShown();
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    ASSERT_EQ(topLevel.size(), 1u);
    EXPECT_EQ(topLevel[0].text,
              QStringLiteral("Журнал измерений недоступен\n") + journalPath() +
                  QStringLiteral("\nнет права записи в папку\nПрограмма работает без журнала: "
                                 "результаты не сохраняются на диск, восстановление после сбоя "
                                 "недоступно."));
    // Without a journal, the report and auto-add still work.
    rep().CreateReport();
    MainControls(*form).CheckAutoAdd->setChecked(true);
    result(izmR, 500, 1500);
    // 1500 kilo-ohms shows as "1,50 МОм".
    EXPECT_EQ(MainControls(*form).LabTekR->text(), QStringLiteral(" R = 1,50 МОм"));
    EXPECT_EQ(cell(izmR, 2, 3).toText(), QStringLiteral("500"));
    // Restoring the folder's mode creates no file, because the recorder tried to open the journal
    // only in attach().
    EXPECT_FALSE(QFileInfo::exists(journalPath()));
    // Measuring adds no second box.
    EXPECT_EQ(topLevel.size(), 1u);
}

TEST_F(JournalShell, AFullDiskIsToldOnceAndTheReportGoesOn) {
    Journal& j = *recorder->journal();
    rep().CreateReport();
    MainControls(*form).CheckAutoAdd->setChecked(true);
    result(izmU, 100);
    // Flushed first so that page_count counts the pages already written.
    j.flush();
    // The cap is the file's current page count, so writes that need another page fail; the box
    // text below shows this is told as a full disk.
    j.setPageLimit(
        plainColumn(journalPath(), QStringLiteral("PRAGMA page_count")).value(0).toInt());
    // 150 polarization results outgrow the cap; waitFor allows up to 10 seconds for the one box.
    for (int i = 0; i < 150; ++i)
        result(izmPol, 2500, 5000 + i, 6000, 1200);
    ASSERT_TRUE(t5170::testing::waitFor([&] { return !topLevel.empty(); }, 10000));
    // 150 more results after the box, with 600 ms for the writer to fail again; there is still one
    // box.
    for (int i = 0; i < 150; ++i)
        result(izmR, 1000, 100 + i);
    t5170::testing::runFor(600);
    ASSERT_EQ(topLevel.size(), 1u);
    EXPECT_TRUE(topLevel[0].text.startsWith(QStringLiteral("Не удалось записать в журнал")));
    EXPECT_TRUE(topLevel[0].text.contains(QStringLiteral("\nдиск заполнен\n")))
        << topLevel[0].text.toStdString();
    EXPECT_TRUE(topLevel[0].text.endsWith(
        QStringLiteral("при сбое программы до этого они будут потеряны.")));
    // latinWords is empty: no untranslated library message reaches the operator.
    EXPECT_EQ(latinWords(topLevel[0].text), QStringList()) << topLevel[0].text.toStdString();
    // The report has every row.
    EXPECT_EQ(rep().NextRow[izmPol], 152);
    EXPECT_EQ(rep().NextRow[izmR], 152);
    EXPECT_EQ(cell(izmR, 151, 4).toText(), QStringLiteral("249"));

    // A limit of 0 lifts the cap, and the queued writes go through; pending() reaching 0 means all
    // were written.
    j.setPageLimit(0);
    ASSERT_TRUE(t5170::testing::waitFor([&] { return j.pending() == 0; }, 10000));
    // 301 = 1 voltage + 150 polarization + 150 resistance results: none was lost while the disk
    // was full, and each has its 'added' event.
    EXPECT_EQ(entries().size(), 301u);
    EXPECT_EQ(plainColumn(journalPath(),
                          QStringLiteral("SELECT COUNT(*) FROM report_log WHERE event = 'added'"))
                  .value(0)
                  .toInt(),
              301);
}

TEST_F(JournalShell, RecoveryOfANeverSavedReport) {
    rep().CreateReport();
    MainControls(*form).CheckAutoAdd->setChecked(true);
    result(izmR, 500, 1500);
    result(izmU, 230);
    result(izmAbs, 1000, 1234, 1000000, 1234);
    result(izmR, 1000, 999);
    // Kept so the end can show that recovery journals nothing new.
    const auto before = entries();
    // Texts of columns 1 to 9 of every used row, sheet by sheet in the order R, U, absorption.
    const auto rowTexts = [&] {
        QStringList t;
        for (TIzmType kind : {izmR, izmU, izmAbs})
            for (int row = 2; row < rep().NextRow[kind]; ++row)
                for (int column = 1; column <= 9; ++column)
                    t << cell(kind, row, column).toText();
        return t;
    };
    const QStringList written = rowTexts();
    // Four rows (two resistance, one voltage, one absorption) of nine cells each.
    ASSERT_EQ(written.size(), 4 * 9);
    crash();

    restart();
    // Answers are used in order; true is "Да".
    dialogs.answers = {true};
    recorder->afterShown();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].text,
              QStringLiteral("Программа была завершена аварийно. В отчете «новый отчет» "
                             "остались несохраненные записи: 4. Восстановить их?"));
    // A report that never had a file comes back as a new, unsaved report with no file.
    ASSERT_TRUE(rep().IsOpen);
    EXPECT_FALSE(rep().HasFile);
    EXPECT_FALSE(rep().IsSaved);
    // Two resistance rows (2 and 3) make NextRow 4; the voltage and absorption sheets have one row
    // each, so 3.
    EXPECT_EQ(rep().NextRow[izmR], 4);
    EXPECT_EQ(rep().NextRow[izmU], 3);
    EXPECT_EQ(rep().NextRow[izmAbs], 3);
    // The same cells, dates and times included, as the first time.
    EXPECT_EQ(rowTexts(), written);
    EXPECT_EQ(cell(izmR, 3, 4).toText(), QStringLiteral("999"));
    // The last one recovered shows as the report's last record.
    EXPECT_EQ(MainControls(*form).LabRepRecR->text(), QStringLiteral("R = 999 КОм"));

    // Saved now: nothing left to ask about.
    dialogs.saveNames.push_back(path(QStringLiteral("восстановлен.xlsx")));
    // After saving, the records count as saved, so the next start neither asks nor opens a report.
    rep().SaveClick();
    crash();
    restart();
    recorder->afterShown();
    EXPECT_TRUE(dialogs.questions.empty());
    EXPECT_FALSE(rep().IsOpen);
    // Nothing journalled twice.
    EXPECT_EQ(entries().size(), before.size());
}

TEST_F(JournalShell, RecoveryReopensTheFileAndNoLeavesItAlone) {
    const QString xls = fixture(QStringLiteral("report-three-kinds.xls"));
    // The file's bytes as they were, to prove that neither answer writes to the file.
    const QByteArray original = [&] {
        QFile f(xls);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    rep().OpenReport(xls);
    ASSERT_TRUE(rep().IsOpen);
    // The fixture's first free resistance row, where the journalled results were placed.
    const int freeRow = rep().NextRow[izmR];
    MainControls(*form).CheckAutoAdd->setChecked(true);
    result(izmR, 2500, 123456);
    result(izmR, 2500, 654321);
    crash();

    // "Нет": the file is not touched, the records stay, the question is not
    // asked again.
    restart();
    // "Нет": no report is opened, and at the next start nothing is asked, while both entries stay
    // in the journal.
    dialogs.answers = {false};
    recorder->afterShown();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_TRUE(dialogs.questions[0].text.contains(QStringLiteral("«report-three-kinds.xls»")));
    EXPECT_TRUE(dialogs.questions[0].text.contains(QStringLiteral("записи: 2.")));
    EXPECT_FALSE(rep().IsOpen);
    crash();
    restart();
    recorder->afterShown();
    EXPECT_EQ(dialogs.questions.size(), 0u);
    EXPECT_EQ(entries().size(), 2u);
    QFile f(xls);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), original);
    f.close();

    // Again, with "Да": the file opened the ordinary way, the rows after its
    // own, nothing written until the operator saves.
    rep().OpenReport(xls);
    // One new result in the reopened file, so the recovery question below covers only this one
    // record.
    result(izmR, 2500, 111111);
    crash();
    restart();
    dialogs.answers = {true};
    recorder->afterShown();
    ASSERT_TRUE(rep().IsOpen);
    EXPECT_TRUE(rep().HasFile);
    EXPECT_FALSE(rep().IsSaved);
    // The one recovered row is written at freeRow, after the file's own rows.
    EXPECT_EQ(rep().NextRow[izmR], freeRow + 1);
    EXPECT_EQ(cell(izmR, freeRow, 4).toText(), QStringLiteral("111"));
    // Recovery changes only the open report; the file on disk stays as it was until SaveClick.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), original);
    f.close();
    rep().SaveClick();
    rep().CloseReport();
    // Read back after closing: the saved file now ends one row later and holds the recovered row.
    Workbook book(xls);
    EXPECT_EQ(book.freeRow(1), freeRow + 1);
    EXPECT_EQ(book.text(1, freeRow, 4), QStringLiteral("111"));

    // A file gone meanwhile: a new report gets the records.
    rep().OpenReport(xls);
    result(izmR, 2500, 222222);
    crash();
    // The file is removed after the crash; answering "Да" then puts the record into a new report,
    // from row 2.
    ASSERT_TRUE(QFile::remove(xls));
    restart();
    dialogs.answers = {true};
    recorder->afterShown();
    ASSERT_TRUE(rep().IsOpen);
    EXPECT_FALSE(rep().HasFile);
    EXPECT_EQ(rep().NextRow[izmR], 3);
    EXPECT_EQ(cell(izmR, 2, 4).toText(), QStringLiteral("222"));
}

TEST_F(JournalShell, TheJournalWindow) {
    // Alternating resistance and voltage results (100, 101, 102 volts), then one polarization
    // result: 7 entries.
    for (int i = 0; i < 3; ++i) {
        result(izmR, 500, 1500 + i);
        result(izmU, 100 + i);
    }
    result(izmPol, 2500, 5000, 6000, 1200);
    recorder->journal()->flush();
    ASSERT_TRUE(MainControls(*form).JournalShow->isEnabled());
    // The action makes the recorder create and show the window; window() then returns it.
    MainControls(*form).JournalShow->trigger();
    JournalWindow* w = recorder->window();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Журнал измерений"));
    EXPECT_TRUE(w->statusText().contains(journalPath()));
    EXPECT_TRUE(w->statusText().contains(form->iniPath()));
    JournalModel& m = w->model();
    // Each query runs on the model's reader thread.
    const auto settled = [&] { return t5170::testing::waitFor([&] { return !m.busy(); }, 10000); };
    ASSERT_TRUE(settled());
    QStringList titles;
    for (int c = 0; c < m.columnCount(); ++c)
        titles << m.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(titles,
              (QStringList{"Дата", "Время", "Измерение", "U", "R", "R2", "K", "Прибор", "Отчет"}));
    ASSERT_EQ(m.rowCount(), 7);
    // Newest first, with the main window's texts.
    EXPECT_EQ(m.data(m.index(0, 2), Qt::DisplayRole).toString(), text::kindCaption(izmPol));
    EXPECT_EQ(m.data(m.index(0, 4), Qt::DisplayRole).toString(),
              MainControls(*form).LabTekR->text().section(QStringLiteral(" = "), 1));
    EXPECT_EQ(m.data(m.index(0, 5), Qt::DisplayRole).toString(),
              MainControls(*form).LabTekR2->text().section(QStringLiteral(" = "), 1));
    // Newest first, row 1 is the last voltage result, 102 volts.
    EXPECT_EQ(m.data(m.index(1, 3), Qt::DisplayRole).toString(), QStringLiteral("102 Вольт"));

    // The kind filter, then all again.
    w->kindBox()->setCurrentIndex(w->kindBox()->findText(text::kindCaption(izmU)));
    // Changing the kind starts a new query; the old rows stay until its rows arrive.
    EXPECT_EQ(m.rowCount(), 7) << "the rows shown stay until the new ones are there";
    ASSERT_TRUE(settled());
    ASSERT_EQ(m.rowCount(), 3);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(m.entry(r).result.Kind, izmU);
    // A text that matches nothing leaves no rows, and export is disabled.
    w->textEdit()->setText(QStringLiteral("нет такого"));
    w->applyFilter();
    ASSERT_TRUE(settled());
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_FALSE(w->exportButton()->isEnabled());
    w->textEdit()->clear();
    // Index 0 shows every kind, as the count of 7 below shows.
    w->kindBox()->setCurrentIndex(0);
    w->applyFilter();
    ASSERT_TRUE(settled());
    ASSERT_EQ(m.rowCount(), 7);
    // Sorted by U, smallest first.
    w->table()->sortByColumn(int(Column::U), Qt::AscendingOrder);
    ASSERT_TRUE(settled());
    EXPECT_EQ(m.entry(0).result.U, 100);
    EXPECT_EQ(m.entry(6).result.U, 2500);

    // "Добавить в отчет": the selected rows, oldest first, whatever the order shown.
    w->table()->sortByColumn(int(Column::Date), Qt::DescendingOrder);
    ASSERT_TRUE(settled());
    rep().CreateReport();
    QItemSelectionModel* sel = w->table()->selectionModel();
    for (int r : {1, 3, 5}) // the three voltage results, newest first
        sel->select(m.index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(w->addButton()->isEnabled());
    w->addButton()->click();
    // Added oldest first from row 2, so 100 is in row 2 and NextRow becomes 5.
    EXPECT_EQ(rep().NextRow[izmU], 5);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cell(izmU, 2 + i, 3).toText(), QString::number(100 + i));
    recorder->journal()->flush();
    // The add changes the journal; the model reads it again, and row 1 now carries the report's
    // name.
    ASSERT_TRUE(t5170::testing::waitFor(
        [&] { return m.entry(1).reportName == QStringLiteral("новый отчет"); }, 5000));
    // Read again with their report, and still the operator's selection.
    const QModelIndexList kept = sel->selectedRows();
    ASSERT_EQ(kept.size(), 3);
    for (const QModelIndex& i : kept)
        EXPECT_EQ(m.entry(i.row()).result.Kind, izmU);

    // "Экспорт в CSV…": the rows shown.
    w->kindBox()->setCurrentIndex(w->kindBox()->findText(text::kindCaption(izmR)));
    const QString csv = path(QStringLiteral("журнал.csv"));
    ASSERT_TRUE(settled());
    // The provider takes the place of the save dialog and returns the path.
    w->setSaveNameProvider([&] { return std::optional<QString>(csv); });
    QSignalSpy exported(w, &JournalWindow::exported);
    w->exportButton()->click();
    ASSERT_TRUE(exported.wait(10000));
    // An empty text in the signal means the export succeeded; the error case below carries the
    // reason there.
    EXPECT_EQ(exported.at(0).at(0).toString(), QString());
    EXPECT_EQ(w->messageText(), QStringLiteral("Записей: 3"));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // The file ends in a newline, so splitting leaves an empty last piece.
    ASSERT_EQ(lines.size(), 5); // header, three rows, the empty rest
    // Newest first: 1502 kilo-ohms is written as "1,502" and 1500 as "1,5", every digit and no
    // trailing zeros, with R2 and K empty.
    EXPECT_TRUE(lines[1].contains(";500;1,502;;;")) << lines[1].toStdString();
    EXPECT_TRUE(lines[3].contains(";500;1,5;;;")) << lines[3].toStdString();
}

// The main window raises a multiple of 10 kilo-ohms by one to keep its
// third digit (1500 -> "1,50"); the journal's raw values are what the
// instrument sent: the CSV every digit of it, the hover text too, and the
// rounded cell rounds the sent value.
TEST_F(JournalShell, TheJournalKeepsTheKiloOhmsTheInstrumentSent) {
    // One sent value and what each view shows for it.
    struct Case {
        qint32 kOm;
        const char* shown; // the main window's label, after " = "
        const char* csv;   // R, МОм
        const char* cell;
        const char* exact; // the hover text; none for "no value"
    };
    // For example, 999990 is written "999,99" but its rounded cell is "1,00 ГОм"; -1 is no value:
    // an empty CSV field and "нет значения" in the cell.
    const Case cases[] = {
        {999, "999 КОм", "0,999", "999 КОм", "999 КОм"},
        {1000, "1,00 МОм", "1", "1,00 МОм", "1 МОм"},
        {1500, "1,50 МОм", "1,5", "1,50 МОм", "1,5 МОм"},
        {1501, "1,50 МОм", "1,501", "1,50 МОм", "1,501 МОм"},
        {266304, "266, МОм", "266,304", "266 МОм", "266,304 МОм"},
        {999990, "999, МОм", "999,99", "1,00 ГОм", "999,99 МОм"},
        {999999, "999, МОм", "999,999", "1,00 ГОм", "999,999 МОм"},
        {1000000, "1 ГОм", "1000", "1,00 ГОм", "1 ГОм"},
        {2147483647, "2147 ГОм", "2147483,647", "2150 ГОм", "2147,483647 ГОм"},
        {-1, "-1 КОм", "", "нет значения", ""},
        {0, "0 КОм", "0", "0 КОм", "0 КОм"},
    };
    constexpr int n = int(std::size(cases));
    // R2 is the next case's value, so that R and R2 never agree by chance.
    const auto r2Of = [&](int i) -> const Case& { return cases[(i + 1) % n]; };
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].kOm);
        // Absorption results carry both R and R2, so each case is checked in both columns.
        result(izmAbs, 1000, cases[i].kOm, r2Of(i).kOm, 1000);
        EXPECT_EQ(MainControls(*form).LabTekR->text().section(QStringLiteral(" = "), 1),
                  QString::fromUtf8(cases[i].shown));
        EXPECT_EQ(MainControls(*form).LabTekR2->text().section(QStringLiteral(" = "), 1),
                  QString::fromUtf8(r2Of(i).shown));
    }

    const auto got = entries();
    ASSERT_EQ(got.size(), std::size_t(n));
    // mid(3) skips the three-byte UTF-8 byte-order mark; what is left is a header line, n entries
    // and an empty piece after the last newline.
    const QList<QByteArray> lines = csvBytes(got).mid(3).split('\n'); // after the BOM
    ASSERT_EQ(lines.size(), n + 2); // header, the entries, the empty rest
    MainControls(*form).JournalShow->trigger();
    ASSERT_TRUE(recorder->window());
    JournalModel& m = recorder->window()->model();
    // Oldest first, so model row i is case i; the id check below confirms it.
    recorder->window()->table()->sortByColumn(int(Column::Date), Qt::AscendingOrder);
    ASSERT_TRUE(t5170::testing::waitFor([&] { return !m.busy() && m.rowCount() == n; }, 10000));
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].kOm);
        const QStringList fields =
            QString::fromUtf8(lines[i + 1].trimmed()).split(QLatin1Char(';'));
        // Nine fields, as the window has nine columns; 4 is R and 5 is R2 in МОм.
        ASSERT_EQ(fields.size(), 9);
        EXPECT_EQ(fields[4], QString::fromUtf8(cases[i].csv));
        EXPECT_EQ(fields[5], QString::fromUtf8(r2Of(i).csv));
        ASSERT_EQ(m.entry(i).id, got[std::size_t(i)].id);
        const auto shown = [&](Column c, int role) {
            return m.data(m.index(i, int(c)), role).toString();
        };
        EXPECT_EQ(shown(Column::R, Qt::DisplayRole), QString::fromUtf8(cases[i].cell));
        EXPECT_EQ(shown(Column::R, Qt::ToolTipRole), QString::fromUtf8(cases[i].exact));
        EXPECT_EQ(shown(Column::R2, Qt::DisplayRole), QString::fromUtf8(r2Of(i).cell));
        EXPECT_EQ(shown(Column::R2, Qt::ToolTipRole), QString::fromUtf8(r2Of(i).exact));
    }
}

TEST_F(JournalShell, OpenedAgainTheWindowShowsTheJournalAsItIs) {
    result(izmR, 500, 1500);
    recorder->journal()->flush();
    MainControls(*form).JournalShow->trigger();
    JournalWindow* w = recorder->window();
    ASSERT_TRUE(w);
    JournalModel& m = w->model();
    const auto settled = [&] { return t5170::testing::waitFor([&] { return !m.busy(); }, 10000); };
    ASSERT_TRUE(settled());
    ASSERT_EQ(m.rowCount(), 1);

    // Closed; a measurement, and its record put into a report meanwhile.
    w->close();
    // While the window is closed, a new result goes into a new report by auto-add.
    rep().CreateReport();
    MainControls(*form).CheckAutoAdd->setChecked(true);
    result(izmAbs, 1000, 266304, 1999, 1500);
    recorder->journal()->flush();
    // 100 ms for queued events to run before the window is shown again.
    t5170::testing::runFor(100);
    MainControls(*form).JournalShow->trigger();
    // The same window object comes back and reads the journal again.
    ASSERT_EQ(recorder->window(), w);
    ASSERT_TRUE(settled());
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.entry(0).result.Kind, izmAbs);
    EXPECT_EQ(m.data(m.index(0, int(Column::Report)), Qt::DisplayRole).toString(),
              QStringLiteral("новый отчет"));
    // Rounded in the cell, every digit on hovering.
    EXPECT_EQ(m.data(m.index(0, int(Column::R)), Qt::DisplayRole).toString(),
              QStringLiteral("266 МОм"));
    EXPECT_EQ(m.data(m.index(0, int(Column::R)), Qt::ToolTipRole).toString(),
              QStringLiteral("266,304 МОм"));
    // R2 is 1999 kilo-ohms, rounded in the cell to "2,00 МОм".
    EXPECT_EQ(m.data(m.index(0, int(Column::R2)), Qt::DisplayRole).toString(),
              QStringLiteral("2,00 МОм"));
    // The main window keeps its own four-character texts.
    EXPECT_EQ(MainControls(*form).LabTekR->text(), QStringLiteral(" R = 266, МОм"));

    // Saved: the report's records name its file.
    dialogs.saveNames.push_back(path(QStringLiteral("Цех 2.xls")));
    // Saving gives the report's records its file name; waitFor lets the model read them again.
    rep().SaveClick();
    recorder->journal()->flush();
    ASSERT_TRUE(t5170::testing::waitFor(
        [&] {
            return m.data(m.index(0, int(Column::Report)), Qt::DisplayRole).toString() ==
                   QStringLiteral("Цех 2.xls");
        },
        10000));
    // Found by its name in any case.
    w->textEdit()->setText(QStringLiteral("цех 2"));
    // The lower-case "цех 2" finds "Цех 2.xls": the name filter ignores case.
    w->applyFilter();
    ASSERT_TRUE(settled());
    ASSERT_EQ(m.rowCount(), 1);
    EXPECT_EQ(m.entry(0).result.Kind, izmAbs);
}

TEST_F(JournalShell, AddingRecordsTheReportHoldsAsksFirst) {
    rep().CreateReport();
    MainControls(*form).CheckAutoAdd->setChecked(true);
    result(izmR, 500, 1500); // auto-added
    result(izmR, 500, 2500); // auto-added
    MainControls(*form).CheckAutoAdd->setChecked(false);
    result(izmU, 230); // not in the report
    recorder->journal()->flush();
    MainControls(*form).JournalShow->trigger();
    JournalWindow* w = recorder->window();
    JournalModel& m = w->model();
    const auto settled = [&] { return t5170::testing::waitFor([&] { return !m.busy(); }, 10000); };
    ASSERT_TRUE(settled());
    ASSERT_EQ(m.rowCount(), 3);
    QItemSelectionModel* sel = w->table()->selectionModel();
    const auto select = [&](std::initializer_list<int> rows) {
        sel->clearSelection();
        for (int r : rows)
            sel->select(m.index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    // The count fills %1: the selected records already in the open report.
    const QString question = QStringLiteral("Записи уже в отчете: %1. Добавить еще раз?");

    // Newest first: the voltage result, then the two resistances.
    select({0, 1, 2});
    // "Нет" cancels the whole add, the voltage result too: neither NextRow moves.
    dialogs.answers = {false};
    w->addButton()->click();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].text, question.arg(2));
    EXPECT_EQ(rep().NextRow[izmR], 4);
    EXPECT_EQ(rep().NextRow[izmU], 2);

    // Only a record not yet in the report: no question, and it goes to row 2.
    select({0}); // not in the report: no question
    w->addButton()->click();
    EXPECT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(rep().NextRow[izmU], 3);
    EXPECT_EQ(w->messageText(), QStringLiteral("Добавлено в отчет: 1"));

    // Just added, not yet read back: asked about as well.
    select({0, 2});
    dialogs.answers = {true};
    w->addButton()->click();
    ASSERT_EQ(dialogs.questions.size(), 2u);
    EXPECT_EQ(dialogs.questions[1].text, question.arg(2));
    EXPECT_EQ(rep().NextRow[izmU], 4);
    EXPECT_EQ(rep().NextRow[izmR], 5);

    // The saved file opened again holds them; a result never added does not.
    const QString xls = path(QStringLiteral("цех.xls"));
    dialogs.saveNames.push_back(xls);
    rep().SaveClick();
    rep().CloseReport();
    result(izmR, 500, 3500);
    rep().OpenReport(xls);
    ASSERT_TRUE(rep().IsOpen);
    recorder->journal()->flush();
    // The model is told to read again, giving four rows with the new result first.
    w->journalChanged();
    ASSERT_TRUE(t5170::testing::waitFor([&] { return m.rowCount() == 4; }, 10000));
    ASSERT_TRUE(settled());
    // Rows 0, 1 and 3; the two from the reopened file are counted as in the report, the new one is
    // not.
    select({0, 1, 3}); // the new one, the voltage result, the first resistance
    dialogs.answers = {false};
    w->addButton()->click();
    ASSERT_EQ(dialogs.questions.size(), 3u);
    EXPECT_EQ(dialogs.questions[2].text, question.arg(2));
    // The new result alone: no question.
    select({0});
    w->addButton()->click();
    EXPECT_EQ(dialogs.questions.size(), 3u);
    // unexpected collects any dialog the test did not prepare for.
    EXPECT_TRUE(dialogs.unexpected.isEmpty()) << dialogs.unexpected.join(' ').toStdString();
}

// The window on a file that is no journal, and an export into a folder that
// is not there: the reasons in Russian.
TEST(JournalWindowErrors, TheWindowSaysWhyInRussian) {
    QTemporaryDir dir;
    const QString garbage = dir.filePath(QStringLiteral("garbage.sqlite"));
    // The window opens a file that is not a database and reports why in its message text.
    t5170::testing::writeNotADatabase(garbage);
    const QString ini = dir.filePath(QStringLiteral("t5170.INI"));
    {
        // The scope destroys this window before the second one is made.
        JournalWindow w(garbage, ini);
        const QString expected =
            QStringLiteral("Журнал измерений недоступен: файл не является базой данных");
        EXPECT_TRUE(t5170::testing::waitFor([&] { return w.messageText() == expected; }, 10000))
            << w.messageText().toStdString();
    }
    const QString journal = dir.filePath(QStringLiteral("t5170.journal.sqlite"));
    {
        // A journal with one voltage entry, closed at the end of the scope so the window can read
        // it.
        OpenOutcome outcome;
        auto j = Journal::open(journal, outcome);
        ASSERT_TRUE(j);
        j->append(makeResult(izmU, 100, 0, 0, 0, QDateTime::currentDateTime()), {});
    }
    JournalWindow w(journal, ini);
    // Export is enabled once the window has read the entry.
    ASSERT_TRUE(t5170::testing::waitFor([&] { return w.exportButton()->isEnabled(); }, 10000));
    // The folder "нет" does not exist, so the export cannot create its file.
    w.setSaveNameProvider(
        [&] { return std::optional<QString>(dir.filePath(QStringLiteral("нет/out.csv"))); });
    QSignalSpy exported(&w, &JournalWindow::exported);
    w.exportButton()->click();
    ASSERT_TRUE(exported.wait(10000));
    // The signal carries the reason alone; the message text puts "Ошибка записи: " before it.
    EXPECT_EQ(exported.at(0).at(0).toString(), QStringLiteral("нет такого файла или папки"));
    EXPECT_EQ(w.messageText(), QStringLiteral("Ошибка записи: нет такого файла или папки"));
}
