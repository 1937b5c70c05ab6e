#pragma once
// The journal's entries as a CSV file that a Russian-locale spreadsheet
// opens by double-click: UTF-8 with a byte-order mark, ';' between fields,
// decimal commas, dd.MM.yyyy dates, HH:mm:ss times and one header line.
// Values are plain numbers in fixed units, exact as the instrument sent
// them, so that a spreadsheet sorts, averages and charts them; a value the
// result does not have is an empty cell.

#include "journal/JournalQuery.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace t5170::journal {

QStringList csvHeader();
QStringList csvFields(const Entry& entry);
// One line: each field quoted where it must be, ';' between them, CRLF.
QByteArray csvLine(const QStringList& fields);
// What the file starts with: the byte-order mark and the header line. A
// stream of results (t5170-measure) writes it once, then a line each.
QByteArray csvStart();
// The whole file's bytes.
QByteArray csvBytes(const std::vector<Entry>& entries);
// Written atomically: the file is either the old one or the whole new one.
// Returns the error text, empty on success.
QString saveCsv(const QString& path, const std::vector<Entry>& entries);

} // namespace t5170::journal
