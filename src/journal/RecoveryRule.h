#pragma once
// The report's life as the journal logs it, and the rule that finds what a
// run ended without its shutdown left unsaved. Plain data in, plain data
// out: the journal reads the log, this decides.

#include <QString>

#include <optional>
#include <vector>

namespace t5170::journal {

// Events of the report's life as the journal keeps them.
enum class ReportEvent { Created, Opened, Saved, Closed, Added, Declined, Recovered };
// The event's name in the log; eventFromName reads one back (nothing for a
// name this program does not write).
QString eventName(ReportEvent event);
std::optional<ReportEvent> eventFromName(const QString& name);

// A report's name in the journal: its file's name, "новый отчет" without one.
QString reportNameFor(const QString& path);

// A report that held records never saved when the program last ended
// without its shutdown.
struct Recovery {
    qint64 reportId = 0;
    QString path;                 // the report's file, empty when it never had one
    std::vector<qint64> entryIds; // in the order they were added
    QString reportName() const;   // file name, or "новый отчет"
    QString question() const;
};

// One row of the report log.
struct LoggedEvent {
    qint64 reportId = 0;
    ReportEvent event = ReportEvent::Created;
    QString path;       // the file the event named, empty when none
    qint64 entryId = 0; // Added: the entry placed
};

// What is left to recover, from the log's rows in the order they were
// written. Only the last report begun (the highest id) counts, as the
// operator was working in it: the records added to it since its last save,
// under the last file any of its events named. Nothing when it was closed,
// or the question about it answered (declined, or recovered already), at
// any point of its story, nor when no record is left unsaved.
std::optional<Recovery> recoveryFrom(const std::vector<LoggedEvent>& log);

} // namespace t5170::journal
