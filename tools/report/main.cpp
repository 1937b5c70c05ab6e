// t5170-report: looks into report workbooks and converts them, with the same
// engine the program uses; prints and exports the measurement journal.

#include "core/Texts.h"
#include "journal/JournalCsv.h"
#include "journal/JournalQuery.h"
#include "report/ReportLayout.h"
#include "report/ReportScan.h"
#include "sheet/Automation.h"
#include "sheet/TypedInput.h"
#include "sheet/WorkbookFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <limits>

namespace {

using namespace t5170;

// Exit codes returned by main and printJournal; success is 0, and each failure path returns one of
// these two.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "Использование: t5170-report КОМАНДА ...\n"
    "\n"
    "Команды:\n"
    "  cat ФАЙЛ          все листы книги: заголовок \"== имя листа ==\", затем строки,\n"
    "                    значения через табуляцию, как их читает программа\n"
    "  last ФАЙЛ         свободная строка каждого листа отчёта и последняя запись,\n"
    "                    как их покажет открытие отчёта в программе\n"
    "  convert ВХОД ВЫХОД  открыть книгу (.xls или .xlsx, формат по содержимому) и\n"
    "                    сохранить под именем ВЫХОД: .xlsx пишет OOXML, иное имя — .xls\n"
    "  journal ФАЙЛ [--from ДАТА] [--to ДАТА] [--kind u|r|a|p] [--csv]\n"
    "                    журнал измерений, новые записи первыми: столбцы окна\n"
    "                    журнала через табуляцию или, с --csv, тот же CSV, что\n"
    "                    пишет «Экспорт в CSV…»; ДАТА — дд.мм.гггг, --from и --to\n"
    "                    включают свой день; --kind: u напряжение, r сопротивление,\n"
    "                    a абсорбция, p поляризация\n"
    "  --help            эта справка\n"
    "\n"
    "Код выхода: 0 — успех, 1 — ошибка файла, 2 — неверная команда.\n";

// Encodes as UTF-8 and writes the bytes with fwrite, adding no newline, so callers put line ends
// into the text; err does the same on stderr.
void out(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
}

void err(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
}

// Prints the reason, then the whole usage text, to stderr and returns kExitUsage, so callers can
// return its result directly as the exit code.
int usageError(const QString& why) {
    err(QStringLiteral("t5170-report: %1\n\n").arg(why));
    err(QString::fromUtf8(kUsage));
    return kExitUsage;
}

// A failure about `path`: the file named once, ahead of the reason unless
// the message names it already.
void fileError(const QString& path, const QString& message) {
    // The message counts as naming the file if it holds the path as typed, its absolute form or
    // its native-separator form; e.g. for path data/j.db and a message already holding the
    // absolute path, the message is printed without the data/j.db prefix.
    const bool named = message.contains(path) ||
                       message.contains(QFileInfo(path).absoluteFilePath()) ||
                       message.contains(QDir::toNativeSeparators(path));
    err(named ? QStringLiteral("t5170-report: %1\n").arg(message)
              : QStringLiteral("t5170-report: %1: %2\n").arg(path, message));
}

// A value on one line of tab-separated output.
QString oneLine(QString text) {
    // Tabs would shift columns and line breaks would split a record over output lines, so each
    // becomes one space and the text length stays the same.
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Prints each sheet in order under its name header; cell text comes from sheet::cellText with the
// workbook's date1904 flag, so date cells render the way the program reads them.
void catBook(const sheet::Workbook& book) {
    for (const sheet::Sheet& s : book.sheets) {
        out(QStringLiteral("== %1 ==\n").arg(s.name));
        // Up to the last row holding a value; each row up to its last value.
        int lastRow = 0;
        // lastRow ends one past the last row holding any non-empty cell, so trailing empty rows
        // are not printed while empty rows between filled ones still print as blank lines; a sheet
        // without values prints only its header.
        for (int r = 0; r < s.rowCount(); ++r)
            for (int c = 0; c < s.columnCount(r); ++c)
                if (!sheet::cellText(*s.find(r, c), book.date1904).isEmpty())
                    lastRow = r + 1;
        for (int r = 0; r < lastRow; ++r) {
            QStringList cells;
            for (int c = 0; c < s.columnCount(r); ++c)
                cells << oneLine(sheet::cellText(*s.find(r, c), book.date1904));
            // Trailing empty cells are dropped so the row ends at its last value; empty cells
            // before it stay as consecutive tabs.
            while (!cells.isEmpty() && cells.back().isEmpty())
                cells.removeLast();
            out(cells.join(QLatin1Char('\t')) + QLatin1Char('\n'));
        }
    }
}

void lastRecord(const QString& path) {
    // Opens the workbook through the automation application rather than sheet::openWorkbook, then
    // runs report::scanReport on it.
    const auto app = automation::createApplication(QStringLiteral("Excel.Application"));
    app->WorkBooks()->Open(path, 0, false, 1);
    const auto book = app->WorkBooks(1);
    const report::ReportScan scan = report::scanReport(*book);
    const auto& sheets = scan.sheets;
    // Prints the sheet name and next free row from the scan for the kinds izmR, izmAbs, izmPol and
    // izmU, in that order.
    for (const TIzmType kind : {izmR, izmAbs, izmPol, izmU})
        out(QStringLiteral("%1\tсвободная строка %2\n")
                .arg(sheets[kind]->Name())
                .arg(scan.nextRow[kind]));
    // scan.newest is empty when no record was found; otherwise its kind selects the sheet and its
    // row is printed with the labels from report::recordLabels.
    if (!scan.newest) {
        out(QStringLiteral("Последняя запись: нет\n"));
    } else {
        const report::RecordLabels labels = report::recordLabels(*scan.newest);
        out(QStringLiteral("Последняя запись: %1, лист «%2», строка %3\n")
                .arg(labels.type, sheets[scan.newest->kind]->Name())
                .arg(scan.newest->row));
        // Label lines that are empty for this record are skipped, so the number of detail lines
        // depends on the record.
        for (const QString& line :
             {labels.date, labels.time, labels.u, labels.r, labels.r2, labels.k})
            if (!line.isEmpty())
                out(QStringLiteral("  %1\n").arg(line));
    }
    // Closes the automation application once all output is written.
    app->Quit();
}

// `journal FILE [options]`; returns the exit code.
int printJournal(QStringList args) {
    const QString path = args.takeFirst();
    journal::Filter filter;
    bool csv = false;
    // Options are consumed left to right; a repeated option overwrites the earlier value, and an
    // unknown word or a missing value ends with exit code 2 before the journal is opened.
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--csv")) {
            csv = true;
            continue;
        }
        if (option != QLatin1String("--from") && option != QLatin1String("--to") &&
            option != QLatin1String("--kind"))
            return usageError(QStringLiteral("неизвестный параметр «%1»").arg(option));
        if (args.isEmpty())
            return usageError(QStringLiteral("параметру %1 нужно значение").arg(option));
        const QString value = args.takeFirst();
        // --kind takes one letter that text::kindFromLetter maps to a measurement kind; an empty
        // result means the letter is unknown.
        if (option == QLatin1String("--kind")) {
            filter.kind = text::kindFromLetter(value);
            if (!filter.kind)
                return usageError(QStringLiteral("неизвестный вид измерения «%1»").arg(value));
            continue;
        }
        // Dates are parsed by report::parseShortDate; the conditional expression below then picks
        // filter.from or filter.to as the field to assign.
        const std::optional<QDate> date = report::parseShortDate(value);
        if (!date)
            return usageError(QStringLiteral("неверная дата «%1»").arg(value));
        (option == QLatin1String("--from") ? filter.from : filter.to) = date;
    }
    // Checked only when both bounds are given; equal dates pass.
    if (filter.from && filter.to && *filter.from > *filter.to)
        return usageError(
            QStringLiteral("начальная дата %1 позже конечной %2")
                .arg(report::shortDateText(*filter.from), report::shortDateText(*filter.to)));
    // The file is opened only after every argument is valid; an open failure goes through
    // fileError with exit code 1.
    journal::Reader reader(path);
    if (!reader.isOpen()) {
        fileError(path, reader.error());
        return kExitFailure;
    }
    const std::vector<journal::Entry> entries =
        reader.page(filter, {}, 0, std::numeric_limits<int>::max());
    // CSV mode writes the bytes from journal::csvBytes unchanged, without out() and without the
    // header line below.
    if (csv) {
        const QByteArray bytes = journal::csvBytes(entries);
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
        return 0;
    }
    // Table mode: one line of column titles, then one line per entry with the same ColumnCount
    // cells, each flattened by oneLine so the cells stay under their titles.
    QStringList titles;
    for (int c = 0; c < journal::ColumnCount; ++c)
        titles << journal::columnTitle(static_cast<journal::Column>(c));
    out(titles.join(QLatin1Char('\t')) + QLatin1Char('\n'));
    for (const journal::Entry& e : entries) {
        QStringList cells;
        for (int c = 0; c < journal::ColumnCount; ++c)
            cells << oneLine(journal::cellText(e, static_cast<journal::Column>(c)));
        out(cells.join(QLatin1Char('\t')) + QLatin1Char('\n'));
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    // Drops the program name so that args[0] is the command.
    args.removeFirst();
    if (args.isEmpty())
        return usageError(QStringLiteral("не задана команда"));
    const QString command = args.takeFirst();
    // --help, -h and help print the usage to stdout with exit code 0, while usage errors print it
    // to stderr.
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        out(QString::fromUtf8(kUsage));
        return 0;
    }
    // journal is dispatched before the file-count check because options may follow its file; only
    // the file itself is required here.
    if (command == QLatin1String("journal")) {
        if (args.isEmpty())
            return usageError(QStringLiteral("команде journal нужен файл журнала"));
        return printJournal(args);
    }
    // convert needs an input and an output, cat and last one file each; any other count, extra
    // words included, is a usage error.
    const int wanted = command == QLatin1String("convert") ? 2 : 1;
    if (command != QLatin1String("cat") && command != QLatin1String("last") &&
        command != QLatin1String("convert"))
        return usageError(QStringLiteral("неизвестная команда «%1»").arg(command));
    if (args.size() != wanted)
        return usageError(QStringLiteral("команде %1 нужно файлов: %2").arg(command).arg(wanted));

    // The file the failure is about: the output once the input is read.
    QString current = args[0];
    // Failures while reading, scanning or writing arrive as std::exception and end with exit code
    // 1, the file named once by fileError.
    try {
        if (command == QLatin1String("cat")) {
            catBook(sheet::openWorkbook(args[0]));
        } else if (command == QLatin1String("last")) {
            lastRecord(args[0]);
        } else {
            const sheet::Workbook book = sheet::openWorkbook(args[0]);
            // Switched only after openWorkbook succeeded, so a read error names the input and a
            // save error names the output.
            current = args[1];
            // The output path is made absolute before it is handed to saveWorkbook.
            sheet::saveWorkbook(book, QFileInfo(args[1]).absoluteFilePath());
        }
    } catch (const std::exception& e) {
        fileError(current, QString::fromUtf8(e.what()));
        return kExitFailure;
    }
    return 0;
}
