/*
 * Lays out a workbook and paints it onto a QPrinter, in a single print job, one table of ruled
 * cells per sheet with content. renderWorkbook opens one QPainter on the printer and passes each
 * sheet to the same SheetPainter. That painter carries the page count across sheets, so each sheet
 * with content starts on a new page under its name. For each sheet, print() first fixes the column
 * widths and a scale, then paints row by row. It opens a continued page when a row would cross the
 * bottom edge and repeats row 0 there. printWorkbook picks the printer, or asks the operator for
 * one, before rendering.
 */
#include "sheet/ui/SheetPrint.h"

#include "sheet/Formats.h"
#include "sheet/TypedInput.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <cmath>

namespace t5170::sheet {

namespace {

// A column is not widened beyond this for a long text.
constexpr double kWidestColumnChars = 40.0;

// A cell counts as content when it is a number or a non-empty text. Every other kind, and an empty
// text, is left out of the extent and is not drawn.
bool isFilled(const Sheet& s, int row, int col) {
    const Cell::Kind kind = s.kind(row, col);
    return kind == Cell::Kind::Number || (kind == Cell::Kind::Text && !s.text(row, col).isEmpty());
}

// Rows and columns up to the last one holding a value.
std::pair<int, int> usedExtent(const Sheet& sheet) {
    int rows = 0;
    int cols = 0;
    for (int r = 0; r < sheet.rowCount(); ++r) {
        // Scans each row from its right end, so the first filled cell found is that row's
        // rightmost. Columns take the widest such cell and rows end at the last row with content.
        // Example: values at (0,4) and (3,1) give {4, 5}.
        for (int c = sheet.columnCount(r); c-- > 0;) {
            if (isFilled(sheet, r, c)) {
                rows = r + 1;
                cols = std::max(cols, c + 1);
                break;
            }
        }
    }
    return {rows, cols};
}

// Fonts, digit width, row height and padding are measured once, at the printer's resolution.
// Widths, scale and page size are set again by each print() call, while y_ and pages_ run on
// across sheets.
class SheetPainter {
public:
    SheetPainter(QPainter& painter, QPrinter& printer, bool date1904)
        : painter_(painter), printer_(printer), date1904_(date1904) {
        body_ = painter.font();
        body_.setPointSizeF(9);
        bold_ = body_;
        bold_.setBold(true);
        title_ = bold_;
        title_.setPointSizeF(13);
        const QFontMetricsF fm(body_, &printer);
        // Widths are counted in digit widths of the 9-point body font, so a sheet's widths in
        // characters become printer units. Example: a 50-unit digit gives a padding of 20 units.
        digit_ = fm.horizontalAdvance(QLatin1Char('0'));
        rowHeight_ = fm.height() * 1.5;
        pad_ = digit_ * 0.4;
    }

    // Counts pages started so far over every sheet printed by this painter; renderWorkbook returns
    // it.
    int pages() const { return pages_; }

    void print(const Sheet& sheet) {
        const auto [rows, cols] = usedExtent(sheet);
        // A sheet without content adds no page, not even its title.
        if (rows == 0)
            return;
        // Column widths as the sheet sets them, widened where a value would
        // not fit (paper has no "####"), then narrowed together to fit the page.
        widths_.assign(static_cast<std::size_t>(cols), 0.0);
        const QFontMetricsF bodyMetrics(body_, &printer_);
        const QFontMetricsF boldMetrics(bold_, &printer_);
        const double widest = kWidestColumnChars * digit_;
        // Each used column starts at the sheet's own width times the digit width. A missing or
        // non-positive width falls back to DefaultColumnWidth.
        for (int c = 0; c < cols; ++c) {
            const auto it = sheet.columnWidths.find(c);
            widths_[static_cast<std::size_t>(c)] =
                (it != sheet.columnWidths.end() && it->second > 0 ? it->second
                                                                  : DefaultColumnWidth) *
                digit_;
        }
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < sheet.columnCount(r); ++c) {
                if (!isFilled(sheet, r, c))
                    continue;
                // Row 0 is printed bold, so it is measured with the bold font. Half a digit of
                // slack is added and the need is capped at kWidestColumnChars digits; printRow
                // elides longer text. Example: digit 50 and set width 12 give 600; a text 800 wide
                // makes it max(600, min(825, 2000)) = 825.
                const double need = (r == 0 ? boldMetrics : bodyMetrics)
                                        .horizontalAdvance(cellText(*sheet.find(r, c), date1904_));
                auto& width = widths_[static_cast<std::size_t>(c)];
                width = std::max(width, std::min(need + digit_ * 0.5, widest));
            }
        }
        double total = 0.0;
        for (double& w : widths_) {
            // The padding goes on after the fit, so the example column ends at 825 + 2*20 = 865.
            w += 2 * pad_;
            total += w;
        }
        // A table wider than the page is printed smaller as a whole, so
        // that every value still fits its column.
        scale_ = std::min(1.0, printer_.width() / total);
        pageWidth_ = printer_.width() / scale_;
        pageHeight_ = printer_.height() / scale_;

        startPage(sheet.name, false);
        for (int r = 0; r < rows; ++r) {
            // A row that would cross the bottom edge opens a continued page, and row 0 is repeated
            // there as a header. The header is not repeated when row 0 is itself the row that
            // overflows.
            if (y_ + rowHeight_ > pageHeight_) {
                startPage(sheet.name, true);
                if (r > 0)
                    printRow(sheet, 0);
            }
            printRow(sheet, r);
        }
    }

private:
    void startPage(const QString& name, bool continued) {
        // The first page needs no newPage(), because QPainter::begin opened it. A later failure
        // throws, and renderWorkbook turns that into an aborted job.
        if (pages_ > 0 && !printer_.newPage())
            throw SheetError("Ошибка печати: не удалось начать новую страницу");
        ++pages_;
        y_ = 0.0;
        // The transform is reset and the scale applied again on every page, so all coordinates
        // below are in the units of pageWidth_ and pageHeight_.
        painter_.resetTransform();
        painter_.scale(scale_, scale_);
        painter_.setFont(title_);
        const QFontMetricsF fm(title_, &printer_);
        const QString text = continued ? name + QStringLiteral(" (продолжение)") : name;
        painter_.drawText(QRectF(0, 0, pageWidth_, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          fm.elidedText(text, Qt::ElideRight, pageWidth_));
        // Rows start 1.6 title heights down, which leaves a gap under the title.
        y_ = fm.height() * 1.6;
    }

    // Draws the box of every column, filled or not. Text goes inset by the padding, numbers
    // right-aligned and texts left-aligned, elided to the inner width. y_ then moves down one row
    // height.
    void printRow(const Sheet& sheet, int r) {
        painter_.setFont(r == 0 ? bold_ : body_);
        const QFontMetricsF fm(r == 0 ? bold_ : body_, &printer_);
        double x = 0.0;
        for (std::size_t c = 0; c < widths_.size(); ++c) {
            const QRectF box(x, y_, widths_[c], rowHeight_);
            painter_.drawRect(box);
            if (const auto cell = sheet.find(r, static_cast<int>(c));
                cell && isFilled(sheet, r, static_cast<int>(c))) {
                const QRectF inner = box.adjusted(pad_, 0, -pad_, 0);
                const Qt::Alignment align =
                    (cell->kind == Cell::Kind::Number ? Qt::AlignRight : Qt::AlignLeft) |
                    Qt::AlignVCenter;
                painter_.drawText(inner, static_cast<int>(align),
                                  fm.elidedText(cellText(*cell, date1904_), Qt::ElideRight,
                                                std::max(0.0, inner.width())));
            }
            x += widths_[c];
        }
        y_ += rowHeight_;
    }

    // Both references belong to the caller and must outlive this painter.
    QPainter& painter_;
    QPrinter& printer_;
    bool date1904_;
    QFont body_, bold_, title_;
    double digit_ = 1.0, rowHeight_ = 1.0, pad_ = 0.0;
    std::vector<double> widths_;
    double y_ = 0.0;
    double scale_ = 1.0, pageWidth_ = 1.0, pageHeight_ = 1.0;
    int pages_ = 0;
};

} // namespace

int renderWorkbook(const Workbook& book, const QString& title, QPrinter& printer) {
    // With no content in any sheet it returns 0 before the painter begins, so no empty job is
    // started.
    const bool any = std::any_of(book.sheets.begin(), book.sheets.end(),
                                 [](const Sheet& s) { return usedExtent(s).first > 0; });
    if (!any)
        return 0;
    // An empty title gets a fixed default document name.
    printer.setDocName(title.isEmpty() ? QStringLiteral("Книга") : title);
    QPainter painter;
    if (!painter.begin(&printer))
        throw SheetError("Не удалось начать печать: принтер недоступен");
    SheetPainter sheets(painter, printer, book.date1904);
    // An exception while painting aborts the job and ends the painter before it is rethrown, so a
    // half-painted document is discarded rather than sent.
    try {
        for (const Sheet& sheet : book.sheets)
            sheets.print(sheet);
    } catch (...) {
        printer.abort();
        painter.end();
        throw;
    }
    // A failed end() or a printer left in the Error state throws; otherwise the page count is
    // returned.
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        throw SheetError("Ошибка печати");
    return sheets.pages();
}

// Example: "/docs/report.v2.xls" gives "/docs/report.v2.pdf". An empty path uses the title in the
// home folder, and an empty name gets the same default as the document name.
QString pdfFileFor(const QString& path, const QString& title) {
    const QFileInfo saved(path);
    const QString name = path.isEmpty() ? title : saved.completeBaseName();
    const QDir folder = path.isEmpty() ? QDir::home() : saved.absoluteDir();
    return folder.filePath((name.isEmpty() ? QStringLiteral("Книга") : name) +
                           QStringLiteral(".pdf"));
}

void printWorkbook(const Workbook& book, const QString& title, const QString& path,
                   QWidget* parent) {
    const QPrinterInfo defaultPrinter = QPrinterInfo::defaultPrinter();
    QPrinter printer(QPrinter::HighResolution);
    // With a default printer configured, the job goes there without any dialog.
    if (!defaultPrinter.isNull()) {
        printer.setPrinterName(defaultPrinter.printerName());
    } else {
        // No printer configured: the operator picks one, or a PDF file, which
        // the dialog would otherwise call print.pdf in the home folder.
        printer.setOutputFileName(pdfFileFor(path, title));
        QPrintDialog dialog(&printer, parent);
        dialog.setWindowTitle(QStringLiteral("Печать"));
        if (dialog.exec() != QDialog::Accepted)
            throw SheetError("Печать отменена");
    }
    // The page count is not used here, so a workbook without content prints nothing and raises no
    // error.
    renderWorkbook(book, title, printer);
}

} // namespace t5170::sheet
