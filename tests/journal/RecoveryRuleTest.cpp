// What a run that ended without its shutdown left to recover, decided from
// the report log's rows alone; and the event names the log keeps, which
// older journals were written with.
#include "journal/RecoveryRule.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace t5170::journal;

namespace {

using E = ReportEvent;

// Builds a log row for any event but Added: entry 0 stands for no entry, and the path is read as
// UTF-8 because the cases use Cyrillic file names.
LoggedEvent row(qint64 report, ReportEvent event, const char* path = "") {
    return {report, event, QString::fromUtf8(path), 0};
}
// Builds an Added row: a null path and the record's entry id, which is what the rule collects.
LoggedEvent added(qint64 report, qint64 entry) {
    return {report, ReportEvent::Added, QString(), entry};
}

} // namespace

// The cases pin the rule down. Only the report whose Created or Opened row comes last in the log
// is considered. Any Closed, Declined or Recovered row of that report, wherever it stands, means
// nothing to recover. Otherwise the result is its Added entries after its last Saved, in log
// order, under the path of that save or of the open. For example, Created, +1, +2, Saved xls, +3,
// Saved renamed, +4, +5 gives {4, 5} under the renamed path.
TEST(RecoveryRule, RecordsSinceTheLastSaveOfTheLastReportUnlessItEnded) {
    struct Case {
        const char* name;
        std::vector<LoggedEvent> log;
        // nullopt means the run left nothing to offer for recovery; an empty log and a report with
        // no Added rows both give it.
        std::optional<Recovery> expected;
    };
    const char* xls = "/data/отчет 1.xls";
    const char* renamed = "/data/отчет 2.xlsx";
    const Case cases[] = {
        {"an empty log", {}, std::nullopt},
        {"a new report never saved",
         {row(1, E::Created), added(1, 7), added(1, 8)},
         Recovery{1, QString(), {7, 8}}},
        {"records in the order they were added, not by id",
         {row(1, E::Opened, xls), added(1, 9), added(1, 3), added(1, 5)},
         Recovery{1, QString::fromUtf8(xls), {9, 3, 5}}},
        {"a report begun and nothing added", {row(1, E::Opened, xls)}, std::nullopt},
        {"saved after its last record",
         {row(1, E::Opened, xls), added(1, 4), row(1, E::Saved, xls)},
         std::nullopt},
        {"records after the last save, under the name saved as",
         {row(1, E::Created), added(1, 1), added(1, 2), row(1, E::Saved, xls), added(1, 3),
          row(1, E::Saved, renamed), added(1, 4), added(1, 5)},
         Recovery{1, QString::fromUtf8(renamed), {4, 5}}},
        {"closed without saving",
         {row(1, E::Created), added(1, 1), row(1, E::Closed)},
         std::nullopt},
        {"the question declined earlier",
         {row(1, E::Created), added(1, 1), row(1, E::Declined)},
         std::nullopt},
        {"recovered already",
         {row(1, E::Opened, xls), added(1, 1), row(1, E::Recovered)},
         std::nullopt},
        {"an ending counts wherever it stands in the story",
         {row(1, E::Created), row(1, E::Closed), added(1, 1)},
         std::nullopt},
        {"an older report left open, the last one closed",
         {row(1, E::Created), added(1, 1), row(2, E::Created), added(2, 2), row(2, E::Closed)},
         std::nullopt},
        {"reports interleaved: only the last one's rows",
         {row(1, E::Opened, xls), row(2, E::Created), added(1, 5), added(2, 6),
          row(1, E::Saved, renamed), added(1, 7), added(2, 8)},
         Recovery{2, QString(), {6, 8}}},
        {"the last report begun, whatever rows of others follow",
         {row(1, E::Created), row(2, E::Opened, xls), added(2, 3), added(1, 4),
          row(1, E::Saved, renamed)},
         Recovery{2, QString::fromUtf8(xls), {3}}},
        {"an older report closed, the last one open",
         {row(1, E::Opened, xls), added(1, 1), row(1, E::Closed), row(2, E::Created), added(2, 2)},
         Recovery{2, QString(), {2}}},
    };
    // SCOPED_TRACE tags each failure with the case name, since all cases share these assertions.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Recovery> got = recoveryFrom(c.log);
        // Checked as a fatal assertion first, so the dereferences below run only when both sides
        // hold a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got)
            continue;
        EXPECT_EQ(got->reportId, c.expected->reportId);
        EXPECT_EQ(got->path, c.expected->path);
        EXPECT_EQ(got->entryIds, c.expected->entryIds);
    }
}

// The log keeps events by these names: a journal written by an earlier run
// must read back the same.
TEST(RecoveryRule, EventNamesReadBackAsWritten) {
    // Each pair is checked in both directions, so a rename on either side breaks reading journals
    // written earlier.
    const std::pair<ReportEvent, const char*> names[] = {
        {E::Created, "created"},     {E::Opened, "opened"}, {E::Saved, "saved"},
        {E::Closed, "closed"},       {E::Added, "added"},   {E::Declined, "declined"},
        {E::Recovered, "recovered"},
    };
    for (const auto& [event, name] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(eventName(event), QLatin1String(name));
        EXPECT_EQ(eventFromName(QLatin1String(name)), event);
    }
    // Names match exactly: a different case ("Saved"), a near form ("save"), an unknown word and
    // the empty text all give nullopt.
    for (const char* unknown : {"", "Saved", "save", "removed"})
        EXPECT_EQ(eventFromName(QLatin1String(unknown)), std::nullopt) << unknown;
}
