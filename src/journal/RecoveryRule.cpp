/*
 * Maps each report event to the lowercase English name the log stores and back, gives a report its
 * display name from its file path, builds the recovery question, and decides from the log's rows
 * which unsaved entries of the newest report are still to recover.
 */
#include "journal/RecoveryRule.h"

#include <QFileInfo>

#include <algorithm>

namespace t5170::journal {

// The switch has no default, so the compiler can flag an event left out. The names must stay
// fixed: rows already in the log are read back by these exact strings.
QString eventName(ReportEvent event) {
    switch (event) {
    case ReportEvent::Created:
        return QStringLiteral("created");
    case ReportEvent::Opened:
        return QStringLiteral("opened");
    case ReportEvent::Saved:
        return QStringLiteral("saved");
    case ReportEvent::Closed:
        return QStringLiteral("closed");
    case ReportEvent::Added:
        return QStringLiteral("added");
    case ReportEvent::Declined:
        return QStringLiteral("declined");
    case ReportEvent::Recovered:
        return QStringLiteral("recovered");
    }
    // Reached only for a value outside the enum, which gets an empty name.
    return {};
}

// Tries every event in turn against eventName, so a new event must be added both here and to
// eventName's switch, or its rows read back as unknown.
std::optional<ReportEvent> eventFromName(const QString& name) {
    for (const ReportEvent event :
         {ReportEvent::Created, ReportEvent::Opened, ReportEvent::Saved, ReportEvent::Closed,
          ReportEvent::Added, ReportEvent::Declined, ReportEvent::Recovered})
        if (eventName(event) == name)
            return event;
    return std::nullopt;
}

QString reportNameFor(const QString& path) {
    // Only the file's name is kept, with its directory dropped.
    return path.isEmpty() ? QStringLiteral("новый отчет") : QFileInfo(path).fileName();
}

QString Recovery::reportName() const {
    return reportNameFor(path);
}

QString Recovery::question() const {
    return QStringLiteral("Программа была завершена аварийно. В отчете «%1» остались "
                          "несохраненные записи: %2. Восстановить их?")
        .arg(reportName())
        .arg(entryIds.size());
}

// For example, report 3 logged as Created, Added 10, Added 11, Saved, Added 12 yields entryIds
// {12}. The same rows with a Closed anywhere among them yield nothing.
std::optional<Recovery> recoveryFrom(const std::vector<LoggedEvent>& log) {
    if (log.empty())
        return std::nullopt;
    Recovery r;
    // The newest report is the one with the highest id, wherever its rows fall in the log.
    r.reportId = std::max_element(log.begin(), log.end(), [](const auto& a, const auto& b) {
                     return a.reportId < b.reportId;
                 })->reportId;
    bool ended = false;
    for (const LoggedEvent& e : log) {
        if (e.reportId != r.reportId)
            continue;
        // A later event that names a file overrides an earlier one, and an event naming none keeps
        // the path found so far.
        if (!e.path.isEmpty())
            r.path = e.path;
        switch (e.event) {
        case ReportEvent::Added:
            r.entryIds.push_back(e.entryId);
            break;
        case ReportEvent::Saved:
            r.entryIds.clear();
            break;
        case ReportEvent::Closed:
        case ReportEvent::Declined:
        case ReportEvent::Recovered:
            ended = true;
            break;
        case ReportEvent::Created:
        case ReportEvent::Opened:
            break;
        }
    }
    if (ended || r.entryIds.empty())
        return std::nullopt;
    return r;
}

} // namespace t5170::journal
