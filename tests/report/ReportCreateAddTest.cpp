// Creating a report and adding records to it, through the main window's menu,
// buttons and decoder, with the embedded engine and with one that fails on
// demand.

#include "ReportHarness.h"
#include "core/Texts.h"

#include <QDate>

using namespace t5170;
using namespace t5170::testing;

namespace {

// One report sheet as the tests expect it: its name, then each column's heading paired with its
// width, in the order the columns run from column 1.
struct LayoutSheet {
    const char* name;
    std::vector<std::pair<const char*, int>> columns;
};

// The report layout, by position.
const std::vector<LayoutSheet>& layout() {
    // Built once on first call. The entries run in workbook position order, so entry p is
    // WorkSheets(p + 1). The absorption and polarisation sheets share the same eight columns, and
    // the voltage sheet has only three.
    static const std::vector<LayoutSheet> sheets = {
        {"Измерение сопротивления",
         {{"Дата", 10},
          {"Время", 8},
          {"Напряжение", 15},
          {"Сопротивление", 15},
          {"Размерность", 12}}},
        {"Измерение Абсорбции",
         {{"Дата", 10},
          {"Время", 8},
          {"Напряжение", 15},
          {"Сопротивление 1", 15},
          {"Размерность", 12},
          {"Сопротивление 2", 15},
          {"Размерность", 12},
          {"Коэффициент", 12}}},
        {"Измерение Поляризации",
         {{"Дата", 10},
          {"Время", 8},
          {"Напряжение", 15},
          {"Сопротивление 1", 15},
          {"Размерность", 12},
          {"Сопротивление 2", 15},
          {"Размерность", 12},
          {"Коэффициент", 12}}},
        {"Измерение напряжения", {{"Дата", 10}, {"Время", 8}, {"Напряжение", 15}}},
    };
    return sheets;
}

// Returns the calls recorded from index `from` onward, so a test can compare only what one action
// added to the log. A `from` equal to the log's size gives an empty list.
QStringList tail(const QStringList& calls, qsizetype from) {
    return calls.mid(from);
}

} // namespace

// Creating through the N2 action with a logging engine, so every automation call is recorded in
// order and then compared call by call. As a worked count, the five-column resistance sheet adds 5
// × 3 width entries and 5 × 2 heading entries, 25 in all.
TEST_F(ReportWindow, CreateLaysOutFourSheetsInTheirOrder) {
    auto& log = failing();
    MainControls(*form).N2->trigger();

    ASSERT_TRUE(rep().IsOpen);
    EXPECT_FALSE(rep().IsSaved);
    EXPECT_FALSE(rep().HasFile);
    // Row 1 holds the headings, so every sheet's next free row starts at 2.
    EXPECT_EQ(rep().NextRow, (std::array<int, 4>{2, 2, 2, 2}));
    EXPECT_EQ(status(), u8("Отчет создан"));
    EXPECT_EQ(MainControls(*form).LabReportType->text(), u8("Отчет Excel"));
    EXPECT_EQ(MainControls(*form).LabReportDate->text(), text::dateNoZeros(QDate::currentDate()));
    EXPECT_EQ(MainControls(*form).LabRepName->text(), u8("нет"));
    EXPECT_TRUE(dialogs.errors.empty());

    // The calls, in the order the layout is written.
    QStringList expected{u8("create(\"Excel.Application\")"), u8("SheetsInNewWorkbook=4"),
                         u8("WorkBooks"), u8("add"), u8("WorkBooks(1)")};
    for (int i = 1; i <= 4; ++i)
        expected << QStringLiteral("WorkSheets(%1)").arg(i);
    for (const auto& s : layout())
        expected << QStringLiteral("Name=\"%1\"").arg(u8(s.name));
    for (const auto& s : layout()) {
        for (std::size_t c = 0; c < s.columns.size(); ++c)
            expected << u8("Columns") << QStringLiteral("Item(%1)").arg(c + 1)
                     << QStringLiteral("ColumnWidth=%1").arg(s.columns[c].second);
        for (std::size_t c = 0; c < s.columns.size(); ++c)
            expected << QStringLiteral("Cells(1,%1)").arg(c + 1)
                     << QStringLiteral("Value=\"%1\"").arg(u8(s.columns[c].first));
    }
    EXPECT_EQ(log.calls(), expected);

    // And what the workbook holds afterwards.
    for (std::size_t p = 0; p < layout().size(); ++p) {
        const auto& s = layout()[p];
        auto sheet = rep().workbook()->WorkSheets(int(p) + 1);
        EXPECT_EQ(sheet->Name(), u8(s.name));
        const int n = int(s.columns.size());
        for (int c = 1; c <= n; ++c) {
            EXPECT_EQ(sheet->Cells(1, c)->Value().toText(), u8(s.columns[c - 1].first));
            EXPECT_EQ(sheet->Columns()->Item(c)->ColumnWidth(), s.columns[c - 1].second);
        }
        // The cell right of the last heading and the first data row must both be empty: no extra
        // heading and no record written by creation.
        EXPECT_TRUE(sheet->Cells(1, n + 1)->Value().isEmpty()) << s.name;
        EXPECT_TRUE(sheet->Cells(2, 1)->Value().isEmpty()) << s.name;
    }
    // Only four sheets exist, and asking for a fifth raises the engine's error rather than
    // returning nothing.
    EXPECT_THROW(rep().workbook()->WorkSheets(5), automation::Error);
}

// A single result fills only the latest slot, so creation enables the latest-result add button and
// leaves the previous-result one off.
TEST_F(ReportWindow, CreateEnablesOnlyTheAddButtonsThatHaveAResult) {
    // One result so far: the latest holds it, the previous holds nothing.
    feed(resultBytes(izmR, 500, 12345));
    ASSERT_TRUE(form->session().TekResult.Valid);
    ASSERT_FALSE(form->session().PrevResult.Valid);
    EXPECT_FALSE(MainControls(*form).ButAddTek->isEnabled()); // no report yet

    MainControls(*form).N2->trigger();
    EXPECT_TRUE(MainControls(*form).ButAddTek->isEnabled());
    EXPECT_FALSE(MainControls(*form).ButAddPrev->isEnabled());
}

// Each case makes the engine fail at the n-th call of one name. "WorkSheets" 3 is the third sheet
// lookup. "Name" 4 is the voltage sheet's name. "ColumnWidth" 7 is the absorption sheet's second
// width, after the resistance sheet's five. "Value=" 24 is the last heading, since 5 + 8 + 8 + 3 =
// 24. A case marked started must quit the application once.
TEST_F(ReportWindow, EveryCreationGuardShowsItsMessageAndKeepsTheState) {
    const QString noApp = u8("Невозможно открыть Microsoft Excel! Возможно этого приложения на "
                             "компьютере не установлено.");
    const QString noBook = u8("Ошибка открытия книги Microsoft Excel!");
    const QString noLayout = u8("Ошибка редактирования книги Excell");
    const struct {
        const char* call;
        int occurrence;
        QString message;
        bool started; // the application was running when the guard failed
    } cases[] = {
        {"create", 1, noApp, false},        {"SheetsInNewWorkbook", 1, noBook, true},
        {"add", 1, noBook, true},           {"WorkBooks(1)", 1, noBook, true},
        {"WorkSheets", 3, noLayout, true},  {"Name", 4, noLayout, true},
        {"ColumnWidth", 7, noLayout, true}, {"Value=", 24, noLayout, true}, // the last heading
    };
    feed(resultBytes(izmR, 500, 12345));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        auto& p = failing();
        p.failAt(u8(c.call), c.occurrence);
        // The status text is set beforehand so the check can show that a failed creation leaves it
        // untouched. The message box records the status in force when it appeared as its third
        // field.
        form->setStatusText(u8("до"));
        dialogs.errors.clear();

        MainControls(*form).N2->trigger();

        EXPECT_EQ(dialogs.errors, (std::vector<Box>{{u8("Ошибка"), c.message, u8("до")}}));
        EXPECT_FALSE(rep().IsOpen);
        EXPECT_FALSE(rep().IsSaved);
        EXPECT_FALSE(rep().HasFile);
        // After a failed creation every row counter is back to zero, not 2, and all six report
        // labels read "нет".
        EXPECT_EQ(rep().NextRow, (std::array<int, 4>{}));
        EXPECT_EQ(status(), u8("до"));
        EXPECT_EQ(reportTexts(), QStringList(6, u8("нет")));
        EXPECT_FALSE(MainControls(*form).ButAddTek->isEnabled());
        // Nothing started stays running or held.
        EXPECT_EQ(p.count(u8("Quit")), c.started ? 1 : 0);
        EXPECT_FALSE(rep().application());
        EXPECT_FALSE(rep().workbook());
        for (const auto& s : rep().sheets())
            EXPECT_FALSE(s);
        EXPECT_TRUE(dialogs.questions.empty());
    }
}

// Each case feeds one result and checks columns 3 onward as read back. Resistances arrive in kOhm
// and are scaled to the unit shown, for example 12345 → "12,3" МОм and 1000000 → "1" ГОм. The
// coefficient is divided by 1000, so 65535 → "65,535". A voltage result shows only its voltage
// label.
TEST_F(ReportWindow, EachKindFillsItsOwnColumnsOnItsOwnSheet) {
    const struct {
        TIzmType kind;
        quint16 volts;
        qint32 kOm, kOm2;
        quint16 koef;
        std::vector<const char*> cells; // columns 3.. as read back
        std::array<bool, 4> shown;      // LabRepRecU, R, R2, K
    } cases[] = {
        {izmU, 230, 0, 0, 0, {"230"}, {true, false, false, false}},
        {izmR, 500, 12345, 0, 0, {"500", "12,3", "МОм"}, {true, true, false, false}},
        {izmAbs,
         1000,
         1234,
         1000000,
         1234,
         {"1000", "1,23", "МОм", "1", "ГОм", "1,234"},
         {true, true, true, true}},
        {izmPol,
         2500,
         999,
         2500000,
         65535,
         {"2500", "999", "КОм", "2,5", "ГОм", "65,535"},
         {true, true, true, true}},
    };
    MainControls(*form).N2->trigger();
    // Row counters are indexed by kind, and each case adds one record of a different kind. Only
    // that kind's counter moves, and each record lands in row 2.
    std::array<int, 4> next{2, 2, 2, 2};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        feed(resultBytes(c.kind, c.volts, c.kOm, c.kOm2, c.koef));
        // The time is fixed so that the date and time cells can be compared literally. The byte
        // 0x5E that follows is the complete-result code, and it adds the record.
        form->session().TekResult.Time = QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7));
        feed(QByteArray(1, char(0x5E)));

        ++next[c.kind];
        EXPECT_EQ(rep().NextRow, next);
        // The cell reads back with leading zeros under its date format, while the record label
        // further down shows the same date as "1.3.2026".
        EXPECT_EQ(cell(c.kind, 2, 1).toText(), u8("01.03.2026"));
        EXPECT_EQ(rep().sheets()[c.kind]->Cells(2, 1)->NumberFormat(), u8("DD.MM.YYYY"));
        EXPECT_EQ(cell(c.kind, 2, 2).toText(), u8("09:05:07"));
        EXPECT_EQ(rep().sheets()[c.kind]->Cells(2, 2)->NumberFormat(), u8("HH:MM:SS"));
        for (std::size_t i = 0; i < c.cells.size(); ++i)
            EXPECT_EQ(cell(c.kind, 2, int(i) + 3).toText(), u8(c.cells[i])) << "column " << i + 3;
        EXPECT_TRUE(cell(c.kind, 2, int(c.cells.size()) + 3).isEmpty());
        EXPECT_TRUE(cell(c.kind, 3, 1).isEmpty());
        // Voltage, resistances and the coefficient are numbers, units texts.
        EXPECT_TRUE(cell(c.kind, 2, 3).isNumber());
        if (c.kind != izmU) {
            EXPECT_TRUE(cell(c.kind, 2, 4).isNumber());
            EXPECT_TRUE(cell(c.kind, 2, 5).isText());
        }

        EXPECT_EQ(MainControls(*form).LabRepRecType->text(),
                  MainControls(*form).LabTekType->text());
        EXPECT_EQ(valueTexts(), (QStringList{MainControls(*form).LabTekU->text(),
                                             MainControls(*form).LabTekR->text(),
                                             MainControls(*form).LabTekR2->text(),
                                             MainControls(*form).LabTekKoef->text()}));
        EXPECT_EQ(valueLabelsShown(), std::vector<bool>(c.shown.begin(), c.shown.end()));
        EXPECT_EQ(MainControls(*form).LabRepRecTime->text(),
                  MainControls(*form).LabTekTime->text());
        EXPECT_EQ(MainControls(*form).LabRepRecDate->text(), u8("1.3.2026"));
    }
    // The coefficient is stored as the number 1.234, not as the text shown in column 8.
    EXPECT_EQ(cell(izmAbs, 2, 8).toDouble(), 1.234);
    EXPECT_FALSE(rep().IsSaved);
    EXPECT_TRUE(dialogs.errors.empty());

    // A successful add writes no status text.
    form->setStatusText(u8("до"));
    MainControls(*form).ButAddTek->click();
    EXPECT_EQ(status(), u8("до"));
}

// The exact write order for an absorption record follows. The second resistance, its unit and the
// coefficient come first. Then the first resistance and its unit, then date and time, each with
// its number format set before its value, and the voltage last. Voltage and coefficient go as bare
// numbers, everything else as quoted text.
TEST_F(ReportWindow, AnAbsorptionRecordIsWrittenInItsOrder) {
    auto& log = failing();
    MainControls(*form).N2->trigger();
    feed(resultBytes(izmAbs, 1000, 1234, 1000000, 1234));
    form->session().TekResult.Time = QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7));
    const qsizetype before = log.calls().size();
    MainControls(*form).ButAddTek->click();
    EXPECT_EQ(
        tail(log.calls(), before),
        (QStringList{u8("Cells(2,6)"), u8("Value=\"1\""), u8("Cells(2,7)"), u8("Value=\"ГОм\""),
                     u8("Cells(2,8)"), u8("Value=1.234"), u8("Cells(2,4)"), u8("Value=\"1,23\""),
                     u8("Cells(2,5)"), u8("Value=\"МОм\""), u8("Cells(2,1)"),
                     u8("NumberFormat=\"ДД.ММ.ГГГГ\""), u8("Value=\"1.3.2026\""), u8("Cells(2,2)"),
                     u8("NumberFormat=\"ЧЧ:ММ:СС\""), u8("Value=\"9:5:7\""), u8("Cells(2,3)"),
                     u8("Value=1000")}));
}

// The voltage result becomes the previous one once the absorption result arrives. Both add buttons
// are enabled after creation, and each click adds to its own kind's sheet: {3, 2, 3, 2} is one
// voltage row and one absorption row.
TEST_F(ReportWindow, PreviousResultCopiesThePreviousLabels) {
    feed(resultBytes(izmU, 230));
    feed(resultBytes(izmAbs, 1000, 1234, 1000000, 1234));
    MainControls(*form).N2->trigger();
    ASSERT_TRUE(MainControls(*form).ButAddTek->isEnabled());
    ASSERT_TRUE(MainControls(*form).ButAddPrev->isEnabled());

    MainControls(*form).ButAddTek->click();
    EXPECT_EQ(valueLabelsShown(), (std::vector<bool>{true, true, true, true}));
    MainControls(*form).ButAddPrev->click();
    EXPECT_EQ(MainControls(*form).LabRepRecType->text(), u8("Измерение напряжения"));
    EXPECT_EQ(MainControls(*form).LabRepRecU->text(), u8("U = 230 Вольт"));
    EXPECT_EQ(MainControls(*form).LabRepRecTime->text(), MainControls(*form).LabPrevTime->text());
    EXPECT_EQ(MainControls(*form).LabRepRecDate->text(),
              text::dateNoZeros(form->session().PrevResult.Time.date()));
    // Hidden like their previous-result labels (the texts come along too).
    EXPECT_EQ(valueLabelsShown(), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(rep().NextRow, (std::array<int, 4>{3, 2, 3, 2}));
    EXPECT_EQ(cell(izmU, 2, 3).toText(), u8("230"));
    // Still enabled: adding never disables them.
    EXPECT_TRUE(MainControls(*form).ButAddTek->isEnabled());
    EXPECT_TRUE(MainControls(*form).ButAddPrev->isEnabled());
}

// Adding the same result twice is not filtered: rows 2 and 3 hold identical cells and the counter
// reaches 4.
TEST_F(ReportWindow, TheSameResultTwiceGivesTwoEqualRows) {
    MainControls(*form).N2->trigger();
    feed(resultBytes(izmR, 500, 1500));
    MainControls(*form).ButAddTek->click();
    MainControls(*form).ButAddTek->click();
    ASSERT_EQ(rep().NextRow[izmR], 4);
    for (int c = 1; c <= 5; ++c)
        EXPECT_EQ(cell(izmR, 2, c).toText(), cell(izmR, 3, c).toText()) << c;
    EXPECT_EQ(cell(izmR, 2, 4).toText(), u8("1,5")); // 1500 kOhm arrives as 1,501 MOhm, cut to 1,50
}

// Unit code 7 has no name, so the unit cell gets "Error". Kind 9 adds no row: the counters keep
// only the earlier resistance row, yet the record-type label still copies the latest-result label.
TEST_F(ReportWindow, UnknownUnitAndKindAreNoFailure) {
    MainControls(*form).N2->trigger();
    feed(resultBytes(izmR, 500, 12345));
    form->session().TekResult.RUnit = 7;
    MainControls(*form).ButAddTek->click();
    EXPECT_EQ(cell(izmR, 2, 5).toText(), u8("Error"));

    // A kind outside the four takes no row and writes no cell.
    form->session().TekResult.Kind = static_cast<TIzmType>(9);
    MainControls(*form).LabTekType->setText(u8("неизвестно"));
    MainControls(*form).ButAddTek->click();
    EXPECT_EQ(rep().NextRow, (std::array<int, 4>{2, 3, 2, 2}));
    EXPECT_EQ(MainControls(*form).LabRepRecType->text(), u8("неизвестно"));
    EXPECT_TRUE(rep().IsOpen);
    EXPECT_TRUE(dialogs.errors.empty());
}

// The answer false declines the close's save question, which is the one question counted below.
// After the close, clicking add and feeding the complete-result code leave the labels and the
// saved flag as they were.
TEST_F(ReportWindow, AddWithoutAnOpenReportChangesNothing) {
    MainControls(*form).N2->trigger();
    feed(resultBytes(izmR, 500, 12345));
    dialogs.answers = {false};
    MainControls(*form).Close->trigger();
    ASSERT_TRUE(MainControls(*form).ButAddTek->isEnabled()); // a close leaves them enabled
    const QStringList texts = reportTexts();
    const bool saved = rep().IsSaved;

    MainControls(*form).ButAddTek->click();
    feed(QByteArray(1, char(0x5E)));

    EXPECT_EQ(reportTexts(), texts);
    EXPECT_EQ(valueLabelsShown(), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(rep().IsSaved, saved);
    EXPECT_FALSE(rep().IsOpen);
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(dialogs.questions.size(), 1u);
}

// Mend: a complete-result code before any result was received would write an
// all-zero row dated 0.0.0 that no later opening can read back.
TEST_F(ReportWindow, CompleteCodeWithoutAResultAddsNothing) {
    const QString file = fixture(u8("empty-report.xls"));
    auto& log = failing();
    dialogs.openNames = {file};
    MainControls(*form).Open->trigger();
    ASSERT_TRUE(rep().IsOpen);
    ASSERT_TRUE(MainControls(*form).CheckAutoAdd->isChecked());
    ASSERT_FALSE(form->session().TekResult.Valid);
    const qsizetype before = log.calls().size();

    feed(QByteArray(1, char(0x5E)));

    EXPECT_EQ(log.calls().size(), before); // not a single call
    EXPECT_EQ(rep().NextRow, (std::array<int, 4>{2, 2, 2, 2}));
    EXPECT_TRUE(rep().IsSaved);
    EXPECT_EQ(MainControls(*form).LabRepRecType->text(), u8("нет"));
    EXPECT_EQ(MainControls(*form).LabRepRecDate->text(), u8("нет"));

    // Once a result is there, the same code adds it.
    feed(resultBytes(izmU, 230) + QByteArray(1, char(0x5E)));
    EXPECT_EQ(rep().NextRow[izmU], 3);
    EXPECT_FALSE(rep().IsSaved);
}

// Each case opens a fresh report and then breaks the engine. For a resistance record the second
// value written is the unit cell, after the resistance. In both cases the row counter has already
// moved to 3 when the add fails.
TEST_F(ReportWindow, AFailedAddClosesTheReportAndSaysSo) {
    const struct {
        const char* what;
        std::function<void(automation::FailurePlan&)> plan;
        int rowsTaken;
    } cases[] = {
        {"the application has gone", [](automation::FailurePlan& p) { p.die(); }, 1},
        {"the unit cell fails", [](automation::FailurePlan& p) { p.failAt(u8("Value="), 2); }, 1},
    };
    feed(resultBytes(izmR, 500, 12345));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& p = failing();
        MainControls(*form).N2->trigger();
        ASSERT_TRUE(rep().IsOpen);
        dialogs.errors.clear();
        dialogs.questions.clear();
        c.plan(p);

        feed(QByteArray(1, char(0x5E)));

        // The report is closed without a save prompt and marked saved, so nothing later asks to
        // keep the half-written record.
        EXPECT_FALSE(rep().IsOpen);
        EXPECT_TRUE(rep().IsSaved);
        EXPECT_TRUE(dialogs.questions.empty()); // no save prompt
        // The report was closed before the message appeared.
        EXPECT_EQ(dialogs.errors,
                  (std::vector<Box>{{u8("Ошибка"), u8("Невозможно добавить запись в отчет"),
                                     u8("Отчет закрыт")}}));
        EXPECT_EQ(rep().NextRow[izmR], 2 + c.rowsTaken);
        EXPECT_EQ(reportTexts(), QStringList(6, u8("нет")));
        EXPECT_EQ(valueLabelsShown(), (std::vector<bool>{false, false, false, false}));
        EXPECT_FALSE(rep().application());
        EXPECT_FALSE(rep().workbook());
        EXPECT_TRUE(MainControls(*form).ButAddTek->isEnabled());
    }
}
