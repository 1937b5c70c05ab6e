// The automation calls the report makes, with the effects it relies on.

#include "sheet/Automation.h"
#include "EngineTestUtil.h"
#include "sheet/EngineHooks.h"

#include <QTemporaryDir>

#include <cmath>
#include <utility>
#include <vector>

using namespace t5170::automation;
using t5170::sheet::SheetError;

namespace {

// Every test builds its application through this one call; createApplication accepts only this
// program identifier, and any other name throws SheetError.
ApplicationPtr newApp() {
    return createApplication(QStringLiteral("Excel.Application"));
}

// An application with one new four-sheet workbook, as the report creates it.
struct Fixture {
    // Member initializers run before the constructor body, so the application already exists when
    // the constructor sets the sheet count.
    ApplicationPtr app = newApp();
    WorkbookPtr book;
    Fixture() {
        // The count must be set before add(), because it applies to workbooks created afterwards;
        // a book added earlier keeps the default of three, as NewWorkbookHasTheRequestedSheets
        // shows.
        app->SheetsInNewWorkbook(4);
        app->WorkBooks()->add();
        // Workbooks are indexed from 1, so this is the book just added.
        book = app->WorkBooks(1);
    }
};

TEST(Automation, CreatedOnlyUnderItsName) {
    // The identifier is matched without regard to case, while another program, an empty string or
    // a partial name throws.
    EXPECT_NO_THROW(createApplication(QStringLiteral("excel.application")));
    for (const char* name : {"Word.Application", "", "Excel"})
        EXPECT_THROW(createApplication(QString::fromUtf8(name)), SheetError) << name;
}

TEST(Automation, NewInstanceHasNoWorkbooks) {
    auto app = newApp();
    EXPECT_EQ(app->WorkBooks()->Count(), 0);
    // A fresh application has zero workbooks, so even index 1 is out of range.
    EXPECT_THROW(app->WorkBooks(1), SheetError);
}

TEST(Automation, NewWorkbookHasTheRequestedSheets) {
    auto app = newApp();
    // This book is made before SheetsInNewWorkbook changes, so it has three sheets and its fourth
    // sheet throws below.
    app->WorkBooks()->add(); // three sheets by default
    app->SheetsInNewWorkbook(4);
    app->WorkBooks()->add();
    EXPECT_EQ(app->WorkBooks()->Count(), 2);
    EXPECT_THROW(app->WorkBooks(1)->WorkSheets(4), SheetError);
    auto book = app->WorkBooks(2);
    // New sheets are named by the prefix plus their 1-based position, so the fourth is Лист4.
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(book->WorkSheets(i)->Name(), QStringLiteral("Лист%1").arg(i));
    // Sheet indexes are 1-based and bounded by the book's sheet count, so 0, 5 and negatives all
    // throw.
    for (int bad : {0, 5, -1})
        EXPECT_THROW(book->WorkSheets(bad), SheetError) << bad;
    EXPECT_THROW(app->WorkBooks(3), SheetError);
    EXPECT_THROW(app->WorkBooks(0), SheetError);
    // The accepted sheet count excludes 0, 256 and negatives.
    for (int bad : {0, 256, -4})
        EXPECT_THROW(app->SheetsInNewWorkbook(bad), SheetError) << bad;
}

TEST(Automation, OneWorkbookMeansNoSecond) {
    Fixture f;
    EXPECT_NO_THROW(f.app->WorkBooks(1));
    EXPECT_THROW(f.app->WorkBooks(2), SheetError);
}

TEST(Automation, SheetNamesAreCheckedWhenWritten) {
    Fixture f;
    auto sheet = f.book->WorkSheets(1);
    sheet->Name(QStringLiteral("Измерение сопротивления"));
    EXPECT_EQ(sheet->Name(), QStringLiteral("Измерение сопротивления"));
    // Fetching the same sheet again returns the name just written, so the name is held by the
    // workbook and not by the returned handle.
    EXPECT_TRUE(f.book->WorkSheets(1)->Name() == sheet->Name());

    const QString bad[] = {QString(),
                           QString(32, u'Я'),
                           QStringLiteral("a:b"),
                           QStringLiteral("a\\b"),
                           QStringLiteral("a/b"),
                           QStringLiteral("a?b"),
                           QStringLiteral("a*b"),
                           QStringLiteral("a[b"),
                           QStringLiteral("a]b"),
                           QStringLiteral("'a"),
                           QStringLiteral("a'"),
                           QStringLiteral("ЛИСТ2")};
    for (const QString& name : bad) {
        EXPECT_THROW(sheet->Name(name), SheetError) << name.toStdString();
        // A rejected write leaves the previous name in place.
        EXPECT_EQ(sheet->Name(), QStringLiteral("Измерение сопротивления"));
    }
    EXPECT_NO_THROW(sheet->Name(QString(31, u'Я')));
    // The duplicate check skips the sheet's own name, so a sheet may take its own name in
    // different case.
    EXPECT_NO_THROW(f.book->WorkSheets(2)->Name(QStringLiteral("лист2"))); // its own name, recased
}

TEST(Automation, ColumnWidths) {
    Fixture f;
    auto sheet = f.book->WorkSheets(1);
    auto column = sheet->Columns()->Item(3);
    // Columns report the default width 8.43 until they are set.
    EXPECT_DOUBLE_EQ(column->ColumnWidth(), 8.43);
    column->ColumnWidth(15);
    EXPECT_DOUBLE_EQ(sheet->Columns()->Item(3)->ColumnWidth(), 15.0);
    // Setting column 3 leaves column 2 at the default, so widths are kept per column.
    EXPECT_DOUBLE_EQ(sheet->Columns()->Item(2)->ColumnWidth(), 8.43);
    // Negative widths, widths above 255 and NaN throw, and the stored width stays 15.
    for (double bad : {-1.0, 255.5, double(NAN)})
        EXPECT_THROW(column->ColumnWidth(bad), SheetError) << bad;
    EXPECT_DOUBLE_EQ(column->ColumnWidth(), 15.0);
    // Column indexes run from 1 to 16384.
    for (int bad : {0, 16385})
        EXPECT_THROW(sheet->Columns()->Item(bad), SheetError) << bad;
}

TEST(Automation, CellsWithinTheGrid) {
    Fixture f;
    auto sheet = f.book->WorkSheets(1);
    // The last row and column of the grid, 1048576 by 16384, are valid; zero or one past either
    // edge throws.
    EXPECT_NO_THROW(sheet->Cells(1048576, 16384)->Value(QStringLiteral("угол")));
    EXPECT_EQ(sheet->Cells(1048576, 16384)->Value().toText(), QStringLiteral("угол"));
    for (auto [r, c] : {std::pair{0, 1}, {1, 0}, {1048577, 1}, {1, 16385}})
        EXPECT_THROW(sheet->Cells(r, c), SheetError) << r << "," << c;
}

TEST(Automation, ReportRecordReadsBackAsTheReportExpects) {
    Fixture f;
    auto sheet = f.book->WorkSheets(2);
    auto cell = [&](int c) { return sheet->Cells(2, c); };
    // Text with a trailing decimal comma is parsed as a number, so it reads back as 999 in both
    // text and double form.
    cell(6)->Value(QStringLiteral("999,"));
    cell(7)->Value(QStringLiteral("ГОм"));
    cell(8)->Value(1.248);
    // Text with a comma decimal separator becomes a number and reads back in comma form with the
    // trailing zero dropped, so "1,50" gives "1,5".
    cell(4)->Value(QStringLiteral("1,50"));
    cell(5)->Value(QStringLiteral("МОм"));
    // The format is given in localized codes but reads back in the English codes; it is set before
    // the value so that the text is taken as a date.
    cell(1)->NumberFormat(QStringLiteral("ДД.ММ.ГГГГ"));
    // Day and month without leading zeros are accepted and padded on reading, and the value is
    // stored as the serial day number 46082.
    cell(1)->Value(QStringLiteral("1.3.2026"));
    cell(2)->NumberFormat(QStringLiteral("ЧЧ:ММ:СС"));
    // The time is stored as a fraction of a day: 9·3600 + 5·60 + 7 = 32707 seconds, over 86400.
    cell(2)->Value(QStringLiteral("9:5:7"));
    // A 32-bit integer reads back without decimals.
    cell(3)->Value(std::int32_t(1000));

    EXPECT_EQ(cell(1)->NumberFormat(), QStringLiteral("DD.MM.YYYY"));
    EXPECT_EQ(cell(2)->NumberFormat(), QStringLiteral("HH:MM:SS"));
    EXPECT_EQ(cell(1)->Value().toText(), QStringLiteral("01.03.2026"));
    EXPECT_DOUBLE_EQ(cell(1)->Value().toDouble(), 46082.0);
    EXPECT_EQ(cell(2)->Value().toText(), QStringLiteral("09:05:07"));
    EXPECT_NEAR(cell(2)->Value().toDouble(), (9 * 3600 + 5 * 60 + 7) / 86400.0, 1e-12);
    EXPECT_EQ(cell(3)->Value().toText(), QStringLiteral("1000"));
    EXPECT_TRUE(cell(4)->Value().isNumber());
    EXPECT_EQ(cell(4)->Value().toText(), QStringLiteral("1,5"));
    EXPECT_EQ(cell(6)->Value().toText(), QStringLiteral("999"));
    EXPECT_DOUBLE_EQ(cell(6)->Value().toDouble(), 999.0);
    EXPECT_EQ(cell(5)->Value().toText(), QStringLiteral("МОм"));
    EXPECT_THROW(cell(5)->Value().toDouble(), SheetError);
    EXPECT_EQ(cell(8)->Value().toText(), QStringLiteral("1,248"));
    // The row below is empty: empty text, zero.
    EXPECT_TRUE(sheet->Cells(3, 1)->Value().isEmpty());
    EXPECT_EQ(sheet->Cells(3, 1)->Value().toText(), QString());
    EXPECT_EQ(sheet->Cells(3, 1)->Value().toDouble(), 0.0);

    // Infinite and NaN values are refused, and the cell keeps its earlier number.
    EXPECT_THROW(cell(8)->Value(double(INFINITY)), SheetError);
    EXPECT_THROW(cell(8)->Value(double(NAN)), SheetError);
    EXPECT_EQ(cell(8)->Value().toText(), QStringLiteral("1,248"));
    // Writing an empty string clears the cell instead of storing empty text.
    cell(8)->Value(QString());
    EXPECT_TRUE(cell(8)->Value().isEmpty());
}

// Handles taken before Close outlive it, but every call through them throws, and the book leaves
// the application's list.
TEST(Automation, ClosedWorkbookRefusesEveryCall) {
    Fixture f;
    auto sheet = f.book->WorkSheets(1);
    auto cell = sheet->Cells(1, 1);
    auto column = sheet->Columns()->Item(1);
    f.book->Close();
    EXPECT_EQ(f.app->WorkBooks()->Count(), 0);
    EXPECT_THROW(f.app->WorkBooks(1), SheetError);
    EXPECT_THROW(f.book->WorkSheets(1), SheetError);
    EXPECT_THROW(f.book->Save(), SheetError);
    EXPECT_THROW(f.book->SaveAs(QStringLiteral("/tmp/x.xls")), SheetError);
    // A second Close throws as well.
    EXPECT_THROW(f.book->Close(), SheetError);
    EXPECT_THROW(f.book->PrintOut(), SheetError);
    EXPECT_THROW(sheet->Name(QStringLiteral("x")), SheetError);
    EXPECT_THROW(sheet->Cells(1, 1), SheetError);
    EXPECT_THROW(cell->Value(QStringLiteral("x")), SheetError);
    EXPECT_THROW(cell->Value(), SheetError);
    EXPECT_THROW(column->ColumnWidth(3), SheetError);
    // The application goes on.
    EXPECT_NO_THROW(f.app->WorkBooks()->add());
}

// After Quit the application and every handle obtained before it throw, the collection handle
// included.
TEST(Automation, NothingAnswersAfterQuit) {
    Fixture f;
    auto books = f.app->WorkBooks();
    auto sheet = f.book->WorkSheets(1);
    auto cell = sheet->Cells(1, 1);
    f.app->Quit();
    EXPECT_THROW(f.app->WorkBooks(), SheetError);
    EXPECT_THROW(f.app->WorkBooks(1), SheetError);
    EXPECT_THROW(f.app->DisplayAlerts(false), SheetError);
    EXPECT_THROW(f.app->Visible(true), SheetError);
    EXPECT_THROW(f.app->SheetsInNewWorkbook(4), SheetError);
    EXPECT_THROW(f.app->Quit(), SheetError);
    EXPECT_THROW(books->add(), SheetError);
    EXPECT_THROW(books->Count(), SheetError);
    EXPECT_THROW(f.book->Close(), SheetError);
    EXPECT_THROW(sheet->Name(), SheetError);
    EXPECT_THROW(cell->Value(std::int32_t(1)), SheetError);
}

TEST(Automation, SaveNeedsAFileAndOpenFindsItAgain) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Fixture f;
    // Save throws until SaveAs has given the book a file.
    EXPECT_THROW(f.book->Save(), SheetError); // never saved under a name
    auto sheet = f.book->WorkSheets(1);
    sheet->Name(QStringLiteral("Измерение сопротивления"));
    sheet->Columns()->Item(1)->ColumnWidth(10);
    sheet->Cells(1, 1)->Value(QStringLiteral("Дата"));
    const QString path = dir.filePath(QStringLiteral("цех1.xls"));
    f.book->SaveAs(path);
    // This write reaches the file only through the Save that follows, which writes to the path
    // SaveAs set.
    sheet->Cells(2, 1)->Value(QStringLiteral("1.3.2026"));
    f.book->Save();
    f.app->Quit();

    // A fresh application reads what the first one wrote.
    auto app = newApp();
    // The third argument selects read-only opening: false here, true below.
    auto book = app->WorkBooks()->Open(path, 0, false, 1);
    EXPECT_TRUE(app->WorkBooks(1) != nullptr);
    auto s = book->WorkSheets(1);
    EXPECT_EQ(s->Name(), QStringLiteral("Измерение сопротивления"));
    EXPECT_DOUBLE_EQ(s->Columns()->Item(1)->ColumnWidth(), 10.0);
    EXPECT_EQ(s->Cells(1, 1)->Value().toText(), QStringLiteral("Дата"));
    // The date was written without a number format and still reads back in padded form.
    EXPECT_EQ(s->Cells(2, 1)->Value().toText(), QStringLiteral("01.03.2026"));
    // All four sheets of the fixture survive the reopen, and no more.
    EXPECT_NO_THROW(book->WorkSheets(4));
    EXPECT_THROW(book->WorkSheets(5), SheetError);

    // Read-only: Save refuses, Save As works.
    auto ro = app->WorkBooks()->Open(path, 0, true, 1);
    // A read-only book refuses Save until SaveAs gives it a new file; after that, Save writes
    // there.
    EXPECT_THROW(ro->Save(), SheetError);
    EXPECT_NO_THROW(ro->SaveAs(dir.filePath(QStringLiteral("copy.xls"))));
    EXPECT_NO_THROW(ro->Save());

    // Opening a missing file or an empty path throws and adds no workbook, so the count stays at
    // the two opened.
    EXPECT_THROW(app->WorkBooks()->Open(dir.filePath(QStringLiteral("нет.xls"))), SheetError);
    EXPECT_THROW(app->WorkBooks()->Open(QString()), SheetError);
    EXPECT_EQ(app->WorkBooks()->Count(), 2);
}

// A ui that records what the engine asks of it.
struct RecordingUi : t5170::sheet::EngineUi {
    // Each engine request appends one entry, so the tests compare the whole sequence.
    QStringList log;
    // The workbook last shown; hide clears it, and it is null when the window is shown with no
    // book.
    std::shared_ptr<const t5170::sheet::Workbook> shown;
    // When set, show throws before logging or storing anything.
    bool failShow = false;
    void show(std::shared_ptr<const t5170::sheet::Workbook> book, const QString& title) override {
        if (failShow)
            throw SheetError("no display");
        shown = book;
        // A null book is logged as "-", the empty window shown when no workbook is open.
        log << (QStringLiteral("show ") + (book ? title : QStringLiteral("-")));
    }
    void hide() noexcept override {
        shown.reset();
        log << QStringLiteral("hide");
    }
    // Sheet, row and column are zero-based; a row and column of -1 mark a sheet-wide change such
    // as a width or a name, as the expected log of VisibleShowsTheWorkbookLiveAndHides shows.
    void changed(int sheet, int row, int column) noexcept override {
        log << QStringLiteral("changed %1 %2 %3").arg(sheet).arg(row).arg(column);
    }
    void print(const t5170::sheet::Workbook& book, const QString& title,
               const QString& path) override {
        // The path is empty for a book that was never saved.
        log << QStringLiteral("print %1 %2 %3").arg(title).arg(book.sheets.size()).arg(path);
    }
};

class WithUi : public ::testing::Test {
protected:
    std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>();
    void SetUp() override {
        // The factory returns the same recorder every time, so the test can inspect what the
        // engine sent to its ui.
        t5170::sheet::setEngineUiFactory([ui = ui] { return ui; });
    }
    // Clearing the factory after each test leaves later tests without a ui.
    void TearDown() override { t5170::sheet::setEngineUiFactory({}); }
};

TEST_F(WithUi, VisibleShowsTheWorkbookLiveAndHides) {
    Fixture f;
    auto sheet = f.book->WorkSheets(2);
    // Written while the window is hidden, this change is not logged but is in the model once
    // shown.
    sheet->Cells(1, 1)->Value(QStringLiteral("до показа")); // hidden: no news
    f.app->Visible(true);
    ASSERT_TRUE(ui->shown);
    EXPECT_EQ(ui->shown->sheets.size(), 4u);
    EXPECT_EQ(ui->shown->sheets[1].text(0, 0), QStringLiteral("до показа"));
    sheet->Cells(3, 2)->Value(std::int32_t(5));
    sheet->Columns()->Item(1)->ColumnWidth(10);
    sheet->Name(QStringLiteral("Другое"));
    // The shown pointer is the engine's own model, so it already holds the value written after
    // show.
    EXPECT_EQ(ui->shown->sheets[1].number(2, 1), 5.0); // the live model
    f.app->Visible(false);
    // Changes made while the window is hidden are not reported.
    sheet->Cells(4, 1)->Value(std::int32_t(6));
    f.app->Visible(true);
    // Closing the only workbook shows the window empty ("show -") instead of hiding it; Quit then
    // hides it.
    f.book->Close(); // the window stays, empty
    f.app->Quit();
    EXPECT_EQ(ui->log, (QStringList{"show Книга1", "changed 1 2 1", "changed 1 -1 -1",
                                    "changed 1 -1 -1", "hide", "show Книга1", "show -", "hide"}));
}

TEST_F(WithUi, WritesAreRecordedForSavingOnlyWhatChanged) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.xls"));
    {
        Fixture f;
        // The fixture leaves scope at the brace, which leaves a saved file for a fresh application
        // to open.
        f.book->SaveAs(path);
    }
    auto app = newApp();
    auto book = app->WorkBooks()->Open(path);
    app->Visible(true); // the window sees the engine's model
    ASSERT_TRUE(ui->shown);
    const auto& sheets = ui->shown->sheets;
    for (const auto& s : sheets)
        EXPECT_TRUE(s.touchedCells().empty() && !s.widthsTouched && !s.nameTouched);
    auto sheet = book->WorkSheets(2);
    sheet->Cells(3, 4)->Value(QStringLiteral("x"));
    // Setting only a number format also marks the cell as touched.
    sheet->Cells(5, 1)->NumberFormat(QStringLiteral("ДД.ММ.ГГГГ"));
    sheet->Cells(6, 6)->Value(); // reads change nothing
    sheet->Columns()->Item(2)->ColumnWidth(9);
    book->WorkSheets(3)->Name(QStringLiteral("Новое"));
    book->WorkSheets(1)->Name(QStringLiteral("Лист1")); // the same name: no change
    // Touched cells are recorded zero-based: (3,4) becomes {2,3} and (5,1) becomes {4,0}, and the
    // read of (6,6) adds nothing.
    EXPECT_EQ(sheets[1].touchedCells(), (std::vector<std::pair<int, int>>{{2, 3}, {4, 0}}));
    EXPECT_TRUE(sheets[1].widthsTouched);
    EXPECT_FALSE(sheets[1].nameTouched);
    EXPECT_TRUE(sheets[2].nameTouched);
    EXPECT_TRUE(sheets[2].touchedCells().empty());
    EXPECT_FALSE(sheets[0].nameTouched);
    EXPECT_FALSE(sheets[0].widthsTouched);
}

// The window follows workbook 1: it shows empty before any book, then the first book added, then,
// after that book closes, the one that moves up to index 1.
TEST_F(WithUi, WindowFollowsTheFirstWorkbook) {
    auto app = newApp();
    app->Visible(true);
    app->WorkBooks()->add();
    app->WorkBooks()->add();
    app->WorkBooks(1)->Close();
    EXPECT_EQ(ui->log, (QStringList{"show -", "show Книга1", "show Книга2"}));
}

TEST_F(WithUi, FailedShowLeavesTheWindowHidden) {
    Fixture f;
    ui->failShow = true;
    // When show throws, the window is taken as hidden, so later writes send no change notices.
    EXPECT_THROW(f.app->Visible(true), SheetError);
    f.book->WorkSheets(1)->Cells(1, 1)->Value(std::int32_t(1));
    EXPECT_TRUE(ui->log.isEmpty());
}

TEST_F(WithUi, PrintOutGoesToTheUiWithTheWorkbooksFile) {
    Fixture f;
    // An unsaved book prints under its default title with an empty path.
    f.book->PrintOut();
    // Saved under a name, the book is printed as that file, so that a PDF can
    // be proposed beside it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("цех 3.xlsx"));
    f.book->SaveAs(path);
    f.book->PrintOut();
    EXPECT_EQ(ui->log, (QStringList{QStringLiteral("print Книга1 4 "),
                                    QStringLiteral("print цех 3.xlsx 4 ") + path}));
}

TEST(Automation, PrintOutWithoutUiFails) {
    Fixture f;
    // Without a ui factory PrintOut throws, while Visible(true) does nothing.
    EXPECT_THROW(f.book->PrintOut(), SheetError);
    EXPECT_NO_THROW(f.app->Visible(true)); // nothing to show it on, but no failure
}

} // namespace
