// The embedded spreadsheet engine behind createApplication("Excel.Application").

#include "sheet/Automation.h"
#include "sheet/EngineHooks.h"
#include "sheet/Formats.h"
#include "sheet/TypedInput.h"
#include "sheet/WorkbookFile.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <vector>

namespace t5170::sheet {

namespace {
// The factory lives in a function-local static, so it exists before the first setEngineUiFactory
// or EngineApplication reaches it; an empty function means applications get no ui.
EngineUiFactory& uiFactory() {
    static EngineUiFactory factory;
    return factory;
}
} // namespace

// Affects only applications constructed afterwards, because EngineApplication asks the factory
// once in its constructor and keeps the ui it returns.
void setEngineUiFactory(EngineUiFactory factory) {
    uiFactory() = std::move(factory);
}

} // namespace t5170::sheet

namespace t5170::automation {

namespace {

using sheet::SheetError;

using sheet::DefaultColumnWidth;
using sheet::MaxColumns;
using sheet::MaxRows;

// Every engine failure leaves as SheetError, with the Qt message converted to std::string.
[[noreturn]] void fail(const QString& what) {
    throw SheetError(what.toStdString());
}

// Runs a call of the program's ui, keeping to the one error type.
template <typename F> void uiCall(F&& f) {
    // A SheetError passes through unchanged, and any other std::exception is rethrown as
    // SheetError with its what() text, so callers catch one type.
    try {
        f();
    } catch (const SheetError&) {
        throw;
    } catch (const std::exception& e) {
        throw SheetError(e.what());
    }
}

// One BookState is shared by the EngineWorkbook, EngineWorksheet, EngineColumns, EngineColumn and
// EngineCell handles made for a workbook, so Close through any one of them makes checkLive fail on
// all the others.
struct BookState {
    std::shared_ptr<sheet::Workbook> model;
    QString path; // absolute; empty until saved under a name
    QString title;
    // Set by Close and Quit before model is reset; checkLive tests it first, so a handle never
    // dereferences the released model.
    bool closed = false;
    bool readOnly = false;
};

// Shared by the application and every object it hands out; the ui's closed handler holds it only
// through a weak_ptr.
struct AppState {
    bool quit = false;
    // Number of sheets that Workbooks.add creates, kept within 1..255 by SheetsInNewWorkbook.
    int sheetsInNew = 3;
    bool displayAlerts = true;
    bool visible = false;
    // Counter behind the titles Книга1, Книга2 and so on; it is never decremented, so a closed
    // untitled book's number is not given out again.
    int untitled = 0;
    std::function<void()> windowClosed;
    std::vector<std::shared_ptr<BookState>> books;
    std::shared_ptr<sheet::EngineUi> ui;
    // Address of the model in the window, or null; it decides both whether edits are forwarded and
    // whether show must be called again.
    const sheet::Workbook* shown = nullptr;

    // Hides the window when the last owner of the state goes away; after Quit the ui is already
    // reset, so this does nothing.
    ~AppState() {
        if (visible && ui)
            ui->hide();
    }

    // Public entry points call this first, so after Quit they fail.
    void checkAlive() const {
        if (quit)
            fail(QStringLiteral("Приложение электронной таблицы завершено"));
    }

    // While shown, the window follows the first open workbook.
    void refreshShown(bool force = false) noexcept {
        if (!visible || !ui)
            return;
        const std::shared_ptr<BookState> first = books.empty() ? nullptr : books.front();
        const sheet::Workbook* model = first ? first->model.get() : nullptr;
        // Show is called again only when the first workbook changes; SaveAs passes force so a new
        // title reaches the window for the same model.
        if (model == shown && !force)
            return;
        // A failing show is swallowed and the window is treated as hidden, so adding, opening or
        // closing a book never fails because of the ui.
        try {
            ui->show(first ? first->model : nullptr, first ? first->title : QString());
            shown = model;
        } catch (...) {
            ui->hide();
            visible = false;
            shown = nullptr;
        }
    }

    // Only writes to the workbook in the window are forwarded; edits to other open books are not
    // reported.
    void changed(const BookState& b, int sheet, int row, int column) const noexcept {
        if (visible && ui && shown == b.model.get())
            ui->changed(sheet, row, column);
    }
};

using App = std::shared_ptr<AppState>;
using Book = std::shared_ptr<BookState>;

// A quit application is reported before a closed workbook.
void checkLive(const AppState& app, const BookState& book) {
    app.checkAlive();
    if (book.closed)
        fail(QStringLiteral("Книга закрыта"));
}

// Holds 0-based coordinates, converted from the 1-based values Cells checked.
class EngineCell final : public Cell {
public:
    EngineCell(App app, Book book, int sheet, int row, int column)
        : app_(std::move(app)), book_(std::move(book)), sheet_(sheet), row_(row), col_(column) {}

    // Starts from the stored cell, or a default Cell where none is stored, lets typeInto change it
    // from the text using the workbook's date1904 flag, and stores the whole cell back.
    void Value(const QString& text) override {
        checkLive(*app_, *book_);
        sheet::Cell c = sheet().find(row_, col_).value_or(sheet::Cell{});
        sheet::typeInto(c, text, book_->model->date1904);
        sheet().set(row_, col_, c);
        written();
    }
    void Value(std::int32_t number) override { setNumber(number); }
    // NaN and infinities are rejected before liveness is checked or anything is written.
    void Value(double number) override {
        if (!std::isfinite(number))
            fail(QStringLiteral("Недопустимое число для ячейки"));
        setNumber(number);
    }
    // A missing cell reads as a default Cell; CellValue keeps date1904 for later conversion.
    CellValue Value() override {
        checkLive(*app_, *book_);
        return CellValue(sheet().find(row_, col_).value_or(sheet::Cell{}), book_->model->date1904);
    }
    // The code is converted by fileFormat and its converted length checked before liveness; e.g. a
    // 300-character result fails without touching the sheet.
    void NumberFormat(const QString& format) override {
        const QString code = sheet::fileFormat(format);
        if (code.size() > 255)
            fail(QStringLiteral("Формат ячейки длиннее 255 знаков"));
        checkLive(*app_, *book_);
        sheet::Cell c = sheet().find(row_, col_).value_or(sheet::Cell{});
        c.format = code;
        sheet().set(row_, col_, c);
        written();
    }
    // Returns an empty string for a cell never written.
    QString NumberFormat() override {
        checkLive(*app_, *book_);
        return sheet().format(row_, col_);
    }

private:
    // No bounds check: sheet_ was checked against the sheet count by WorkSheets.
    sheet::Sheet& sheet() { return book_->model->sheets[std::size_t(sheet_)]; }
    void setNumber(double v) {
        checkLive(*app_, *book_);
        sheet::Sheet& s = sheet();
        // The number keeps the cell's display format.
        s.setNumber(row_, col_, v, s.formatId(row_, col_));
        written();
    }
    // Marks the cell touched, creating its slot if needed, so touchedCells lists it, then notifies
    // the window.
    void written() {
        sheet().touch(row_, col_);
        app_->changed(*book_, sheet_, row_, col_);
    }

    App app_;
    Book book_;
    int sheet_, row_, col_;
};

class EngineColumn final : public Column {
public:
    EngineColumn(App app, Book book, int sheet, int column)
        : app_(std::move(app)), book_(std::move(book)), sheet_(sheet), col_(column) {}

    // Accepts 0 to 255 inclusive; the -1, -1 notification tells the ui a sheet-level property
    // changed.
    void ColumnWidth(double width) override {
        checkLive(*app_, *book_);
        if (!std::isfinite(width) || width < 0.0 || width > 255.0)
            fail(QStringLiteral("Недопустимая ширина столбца: %1").arg(width));
        sheet::Sheet& s = book_->model->sheets[std::size_t(sheet_)];
        s.columnWidths[col_] = width;
        s.widthsTouched = true;
        app_->changed(*book_, sheet_, -1, -1);
    }
    double ColumnWidth() override {
        checkLive(*app_, *book_);
        const auto& widths = book_->model->sheets[std::size_t(sheet_)].columnWidths;
        const auto it = widths.find(col_);
        // Columns never set report DefaultColumnWidth without gaining a map entry.
        return it == widths.end() ? DefaultColumnWidth : it->second;
    }

private:
    App app_;
    Book book_;
    int sheet_, col_;
};

class EngineColumns final : public Columns {
public:
    EngineColumns(App app, Book book, int sheet)
        : app_(std::move(app)), book_(std::move(book)), sheet_(sheet) {}

    // Column 1 maps to index 0; anything outside 1..MaxColumns fails.
    ColumnPtr Item(int column) override {
        checkLive(*app_, *book_);
        if (column < 1 || column > MaxColumns)
            fail(QStringLiteral("Нет столбца с номером %1").arg(column));
        return std::make_shared<EngineColumn>(app_, book_, sheet_, column - 1);
    }

private:
    App app_;
    Book book_;
    int sheet_;
};

class EngineWorksheet final : public Worksheet {
public:
    EngineWorksheet(App app, Book book, int sheet)
        : app_(std::move(app)), book_(std::move(book)), sheet_(sheet) {}

    // Validity is checked first, then uniqueness ignoring case against the other sheets only, so
    // renaming "Лист1" to "лист1" passes; since the strings differ, the name is stored and
    // reported. Setting the identical name changes nothing.
    void Name(const QString& name) override {
        checkLive(*app_, *book_);
        sheet::checkSheetName(name);
        auto& sheets = book_->model->sheets;
        for (std::size_t i = 0; i < sheets.size(); ++i)
            if (int(i) != sheet_ && sheet::sameSheetName(sheets[i].name, name))
                fail(QStringLiteral("Лист с именем «%1» уже есть").arg(name));
        sheet::Sheet& s = sheets[std::size_t(sheet_)];
        if (s.name != name) {
            s.name = name;
            s.nameTouched = true;
            app_->changed(*book_, sheet_, -1, -1);
        }
    }
    QString Name() override {
        checkLive(*app_, *book_);
        return book_->model->sheets[std::size_t(sheet_)].name;
    }
    ColumnsPtr Columns() override {
        checkLive(*app_, *book_);
        return std::make_shared<EngineColumns>(app_, book_, sheet_);
    }
    // Both indices are 1-based: Cells(1, 1) yields the cell at row 0, column 0.
    CellPtr Cells(int row, int column) override {
        checkLive(*app_, *book_);
        if (row < 1 || row > MaxRows || column < 1 || column > MaxColumns)
            fail(QStringLiteral("Нет ячейки (%1, %2)").arg(row).arg(column));
        return std::make_shared<EngineCell>(app_, book_, sheet_, row - 1, column - 1);
    }

private:
    App app_;
    Book book_;
    int sheet_;
};

class EngineWorkbook final : public Workbook {
public:
    EngineWorkbook(App app, Book book) : app_(std::move(app)), book_(std::move(book)) {}

    // The index is 1-based against the current sheet count.
    WorksheetPtr WorkSheets(int index) override {
        checkLive(*app_, *book_);
        if (index < 1 || index > int(book_->model->sheets.size()))
            fail(QStringLiteral("В книге нет листа с номером %1").arg(index));
        return std::make_shared<EngineWorksheet>(app_, book_, index - 1);
    }
    // Needs a path from Open or SaveAs and a book not opened read-only; saveWorkbook picks the
    // file format from the extension.
    void Save() override {
        checkLive(*app_, *book_);
        if (book_->path.isEmpty())
            fail(QStringLiteral("Книга ещё не сохранялась: у неё нет файла"));
        if (book_->readOnly)
            fail(QStringLiteral("Книга открыта только для чтения"));
        sheet::saveWorkbook(*book_->model, book_->path);
    }
    // The book's path, title and readOnly change only after saveWorkbook returns, so a failed save
    // leaves them as they were; a successful SaveAs clears readOnly.
    void SaveAs(const QString& path) override {
        checkLive(*app_, *book_);
        if (path.trimmed().isEmpty())
            fail(QStringLiteral("Не задано имя файла"));
        const QString absolute = QFileInfo(path).absoluteFilePath();
        sheet::saveWorkbook(*book_->model, absolute);
        book_->path = absolute;
        book_->title = QFileInfo(absolute).fileName();
        book_->readOnly = false;
        if (app_->shown == book_->model.get())
            app_->refreshShown(true);
    }
    // Order matters: the book is marked closed and removed, the window is refreshed to the next
    // first book or an empty window, and only then the model is released. Nothing is saved.
    void Close() override {
        checkLive(*app_, *book_);
        book_->closed = true;
        auto& books = app_->books;
        books.erase(std::remove(books.begin(), books.end(), book_), books.end());
        app_->refreshShown();
        book_->model.reset();
    }
    // Errors from printing are rewrapped by uiCall into SheetError.
    void PrintOut() override {
        checkLive(*app_, *book_);
        if (!app_->ui)
            fail(QStringLiteral("Печать недоступна"));
        uiCall([&] { app_->ui->print(*book_->model, book_->title, book_->path); });
    }

private:
    App app_;
    Book book_;
};

class EngineWorkbooks final : public Workbooks {
public:
    explicit EngineWorkbooks(App app) : app_(std::move(app)) {}

    // Sheets are named Лист1 to ЛистN for N = sheetsInNew, so the default 3 gives Лист1, Лист2,
    // Лист3; the first add in an application gets the title Книга1.
    WorkbookPtr add() override {
        app_->checkAlive();
        auto model = std::make_shared<sheet::Workbook>();
        for (int i = 1; i <= app_->sheetsInNew; ++i) {
            sheet::Sheet s;
            s.name = QStringLiteral("Лист%1").arg(i);
            model->sheets.push_back(std::move(s));
        }
        auto book = std::make_shared<BookState>();
        book->model = std::move(model);
        book->title = QStringLiteral("Книга%1").arg(++app_->untitled);
        return adopt(std::move(book));
    }
    // The two unnamed int arguments are ignored; openWorkbook throws before the book is
    // registered, so a failed open adds nothing.
    WorkbookPtr Open(const QString& path, int, bool readOnly, int) override {
        app_->checkAlive();
        if (path.trimmed().isEmpty())
            fail(QStringLiteral("Не задано имя файла"));
        const QString absolute = QFileInfo(path).absoluteFilePath();
        auto book = std::make_shared<BookState>();
        book->model = std::make_shared<sheet::Workbook>(sheet::openWorkbook(absolute));
        book->path = absolute;
        book->title = QFileInfo(absolute).fileName();
        book->readOnly = readOnly;
        return adopt(std::move(book));
    }
    int Count() override {
        app_->checkAlive();
        return int(app_->books.size());
    }

private:
    // Appends the book and refreshes, so the window switches only when this book became the first
    // open one.
    WorkbookPtr adopt(Book book) {
        app_->books.push_back(book);
        app_->refreshShown();
        return std::make_shared<EngineWorkbook>(app_, std::move(book));
    }

    App app_;
};

class EngineApplication final : public Application {
public:
    // The closed handler runs only when the operator closes the window; the visible test makes it
    // ignore a window already hidden, and the weak_ptr lets it do nothing once the state is gone.
    EngineApplication() : s_(std::make_shared<AppState>()) {
        if (const auto& factory = sheet::uiFactory())
            s_->ui = factory();
        if (s_->ui)
            s_->ui->setClosedHandler([state = std::weak_ptr<AppState>(s_)] {
                const App s = state.lock();
                if (!s || !s->visible)
                    return;
                s->visible = false;
                s->shown = nullptr;
                if (s->windowClosed)
                    s->windowClosed();
            });
    }

    // Applies only to workbooks added afterwards.
    void SheetsInNewWorkbook(int count) override {
        s_->checkAlive();
        if (count < 1 || count > 255)
            fail(QStringLiteral("Недопустимое число листов новой книги: %1").arg(count));
        s_->sheetsInNew = count;
    }
    WorkbooksPtr WorkBooks() override {
        s_->checkAlive();
        return std::make_shared<EngineWorkbooks>(s_);
    }
    // The 1-based index follows the order books were added or opened; the handle shares the same
    // BookState as the one returned then.
    WorkbookPtr WorkBooks(int index) override {
        s_->checkAlive();
        if (index < 1 || index > int(s_->books.size()))
            fail(QStringLiteral("Нет открытой книги с номером %1").arg(index));
        return std::make_shared<EngineWorkbook>(s_, s_->books[std::size_t(index - 1)]);
    }
    void DisplayAlerts(bool on) override {
        s_->checkAlive();
        s_->displayAlerts = on;
    }
    // Without a ui only the flag is recorded; with one, visible and shown change only after show
    // succeeds, so a failing show leaves them unchanged.
    void Visible(bool on) override {
        s_->checkAlive();
        if (!s_->ui) {
            s_->visible = on;
            return;
        }
        if (on) {
            const Book first = s_->books.empty() ? nullptr : s_->books.front();
            uiCall([&] {
                s_->ui->show(first ? first->model : nullptr, first ? first->title : QString());
            });
            s_->shown = first ? first->model.get() : nullptr;
            s_->visible = true;
        } else {
            s_->ui->hide();
            s_->visible = false;
            s_->shown = nullptr;
        }
    }
    // No checkAlive here, so the handler can be replaced even after Quit.
    void setWindowClosedHandler(std::function<void()> closed) override {
        s_->windowClosed = std::move(closed);
    }
    // Closes every book without saving and drops the ui; from then on handles and entry points
    // fail through checkAlive or checkLive.
    void Quit() override {
        s_->checkAlive();
        s_->quit = true;
        for (const Book& b : s_->books) {
            b->closed = true;
            b->model.reset();
        }
        s_->books.clear();
        if (s_->visible && s_->ui)
            s_->ui->hide();
        s_->visible = false;
        s_->shown = nullptr;
        s_->ui.reset();
    }

private:
    App s_;
};

} // namespace

// Both conversions use the date1904 flag captured when the value was read.
QString CellValue::toText() const {
    return sheet::cellText(cell_, date1904_);
}

double CellValue::toDouble() const {
    return sheet::cellNumber(cell_, date1904_);
}

// The name is compared ignoring case, so "excel.application" is accepted; each call creates an
// application with its own state and ui.
ApplicationPtr createApplication(const QString& progId) {
    if (progId.compare(u"Excel.Application", Qt::CaseInsensitive) != 0)
        fail(QStringLiteral("Приложение «%1» не найдено").arg(progId));
    return std::make_shared<EngineApplication>();
}

} // namespace t5170::automation
