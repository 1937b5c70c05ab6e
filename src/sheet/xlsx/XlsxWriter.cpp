// Writing .xlsx: a workbook read from a package edits that package
// (XlsxPackageEdit.cpp); any other is written from the model with libxlsxwriter.

#include "core/ErrorTexts.h"
#include "sheet/TypedInput.h"
#include "sheet/xlsx/XlsxCommon.h"
#include "sheet/xlsx/XlsxIo.h"
#include "sheet/xlsx/XlsxOrigin.h"
#include "sheet/xlsx/XlsxPackageEdit.h"

#include <QFile>
#include <QRegularExpression>

#include <xlsxwriter.h>

#include <cerrno>
#include <map>
#include <memory>

namespace t5170::sheet {

namespace xlsx {

namespace {

// Days between the 1900 and 1904 date systems' day zero.
constexpr double k1904Offset = 1462.0;

// Deleter so that a throw while building frees the workbook. On success, ownership passes to
// workbook_close instead.
struct WorkbookCloser {
    void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};

// The library writes "_xHHHH_" as it is, which readers take for an escaped
// character: escape its underscore.
QByteArray cellString(const QString& text) {
    // Example: a_x0041_b becomes a_x005F_x0041_b, which reads back as the literal text. The cheap
    // contains() check skips the regex for most cells.
    static const QRegularExpression escape(QStringLiteral("_(x[0-9A-Fa-f]{4}_)"));
    if (!text.contains(QLatin1String("_x")))
        return text.toUtf8();
    QString escaped = text;
    escaped.replace(escape, QStringLiteral("_x005F_\\1"));
    return escaped.toUtf8();
}

// The library's error in the operator's words. Its file errors keep the
// failed call's errno, `systemError`, when there is one.
QString lxwReason(lxw_error error, int systemError) {
    // Codes not listed fall through to a generic text carrying the numeric code.
    switch (error) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return text::systemReason(ENOMEM);
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        // Without an errno, a generic write-failure text is used.
        return systemError ? text::systemReason(systemError)
                           : QStringLiteral("ошибка записи файла");
    case LXW_ERROR_SHEETNAME_LENGTH_EXCEEDED:
        return QStringLiteral("имя длиннее 31 знака");
    case LXW_ERROR_INVALID_SHEETNAME_CHARACTER:
        return QStringLiteral("недопустимый знак в имени");
    case LXW_ERROR_SHEETNAME_START_END_APOSTROPHE:
        return QStringLiteral("имя начинается или кончается апострофом");
    case LXW_ERROR_SHEETNAME_ALREADY_USED:
        return QStringLiteral("имя уже занято");
    case LXW_ERROR_32_STRING_LENGTH_EXCEEDED:
    case LXW_ERROR_128_STRING_LENGTH_EXCEEDED:
    case LXW_ERROR_255_STRING_LENGTH_EXCEEDED:
    case LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED:
        return QStringLiteral("слишком длинный текст");
    case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE:
        return QStringLiteral("ячейка за пределами листа");
    default:
        return QStringLiteral("ошибка записи книги (код %1)").arg(int(error));
    }
}

// Throws SheetError with the message what: reason.
[[noreturn]] void fail(const QString& what, lxw_error error, int systemError = 0) {
    throw SheetError(
        QStringLiteral("%1: %2").arg(what, lxwReason(error, systemError)).toStdString());
}

// Writes every sheet of the model to a new file at outPath. Names are checked by checkSheetNames
// first, then each one by the library. Any library error stops the write with a SheetError naming
// the sheet or cell.
void writeNewXlsx(const Workbook& book, const QString& outPath) {
    checkSheetNames(book);
    const QByteArray path = QFile::encodeName(outPath);
    // Rows go out in order, so the library need not hold the sheets in memory.
    lxw_workbook_options options{};
    // constant_memory requires each row to be written before the next one, and the loops below go
    // by ascending row, then column.
    options.constant_memory = LXW_TRUE;
    std::unique_ptr<lxw_workbook, WorkbookCloser> wb(workbook_new_opt(path.constData(), &options));
    if (!wb)
        throw SheetError(QStringLiteral("Не удалось создать файл %1").arg(outPath).toStdString());

    // One library format per distinct code, created on first use and owned by the workbook. An
    // empty code means the default format (nullptr).
    std::map<QString, lxw_format*> formats;
    auto formatFor = [&](const QString& code) -> lxw_format* {
        if (code.isEmpty())
            return nullptr;
        auto& f = formats[code];
        if (!f) {
            f = workbook_add_format(wb.get());
            if (!f)
                throw SheetError("Недостаточно памяти для записи книги");
            format_set_num_format(f, code.toUtf8().constData());
        }
        return f;
    };

    for (const Sheet& sheet : book.sheets) {
        const QByteArray name = sheet.name.toUtf8();
        if (const lxw_error e = workbook_validate_sheet_name(wb.get(), name.constData());
            e != LXW_NO_ERROR)
            fail(QStringLiteral("Недопустимое имя листа «%1»").arg(sheet.name), e);
        lxw_worksheet* ws = workbook_add_worksheet(wb.get(), name.constData());
        if (!ws)
            throw SheetError(
                QStringLiteral("Недопустимое имя листа «%1»").arg(sheet.name).toStdString());
        for (const auto& [col, width] : sheet.columnWidths) {
            if (const lxw_error e = worksheet_set_column(
                    ws, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width, nullptr);
                e != LXW_NO_ERROR)
                fail(QStringLiteral("Ширина столбца листа «%1»").arg(sheet.name), e);
        }
        for (int r = 0; r < sheet.rowCount(); ++r) {
            for (int c = 0; c < sheet.columnCount(r); ++c) {
                const Cell::Kind cellKind = sheet.kind(r, c);
                lxw_error e = LXW_NO_ERROR;
                if (cellKind == Cell::Kind::Number) {
                    double value = sheet.number(r, c);
                    const QString& format = sheet.format(r, c);
                    // The library writes the 1900 date system only.
                    const FormatKind kind = formatInfo(format).kind;
                    // Example: a date stored as 0 in the 1904 system is written as 1462, the same
                    // day in the 1900 system. Numbers of other kinds are written unchanged.
                    if (book.date1904 && (kind == FormatKind::Date || kind == FormatKind::DateTime))
                        value += k1904Offset;
                    e = worksheet_write_number(ws, static_cast<lxw_row_t>(r),
                                               static_cast<lxw_col_t>(c), value, formatFor(format));
                } else if (cellKind == Cell::Kind::Text && !sheet.text(r, c).isEmpty()) {
                    e = worksheet_write_string(ws, static_cast<lxw_row_t>(r),
                                               static_cast<lxw_col_t>(c),
                                               cellString(sheet.text(r, c)).constData(), nullptr);
                }
                if (e != LXW_NO_ERROR)
                    fail(QStringLiteral("Ячейка %1 листа «%2»")
                             .arg(QString::fromStdString(cellRef(r, c)), sheet.name),
                         e);
            }
        }
    }
    // errno is cleared first so that any value after the call comes from the close itself, which
    // does the file work.
    errno = 0;
    // release() hands the workbook to workbook_close, so the deleter must not free it again.
    const lxw_error e = workbook_close(wb.release());
    const int systemError = errno;
    if (e != LXW_NO_ERROR)
        fail(QStringLiteral("Не удалось записать файл %1").arg(outPath), e, systemError);
}

} // namespace

} // namespace xlsx

// A workbook read from .xlsx carries its origin and is saved by editing that package. Any other
// workbook is written new.
void writeXlsx(const Workbook& book, const QString& outPath) {
    if (book.xlsxOrigin)
        xlsx::editXlsxPackage(book, *book.xlsxOrigin, outPath);
    else
        xlsx::writeNewXlsx(book, outPath);
}

} // namespace t5170::sheet
