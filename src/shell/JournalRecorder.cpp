/*
 * Records each completed result of the main window as a journal entry and follows the report
 * through the ReportListener callbacks, so that an entry can be tied to the report row it went
 * into. The constructor opens the journal. Only when that works does it register as the report's
 * listener and connect to the main window's result and series signals. recordAdded finds the entry
 * for a new row in one of three ways: adding_ during a journal-driven add, the recent_ list for
 * other adds, or unplaced_ when the row arrives before the result is journalled. afterShown must
 * be called once the main window is visible.
 */
#include "shell/JournalRecorder.h"

#include "journal/ui/JournalWindow.h"
#include "shell/Conpc.h"
#include "shell/Messages.h"

#include <QFileInfo>

namespace t5170 {

using journal::ReportEvent;

namespace {
const QString ErrorCaption = QStringLiteral("Ошибка");
// recent_ holds at most this many results; a row whose result has been pushed out can no longer be
// matched by recordAdded.
constexpr std::size_t RecentKept = 8;
} // namespace

JournalRecorder::JournalRecorder(TFormMain& main, const QString& path)
    : QObject(nullptr), main_(&main) {
    journal_ = journal::Journal::open(path, outcome_);
    // The action is enabled only with an open journal, but triggered is connected either way;
    // showWindow returns at once without one.
    main.journalAction()->setEnabled(journal_ != nullptr);
    connect(main.journalAction(), &QAction::triggered, this, &JournalRecorder::showWindow);
    // Without a journal nothing below is wired, so no result, series or report event is ever
    // recorded.
    if (!journal_)
        return;
    main.report().setListener(this);
    connect(&main, &TFormMain::resultCompleted, this, &JournalRecorder::resultCompleted);
    // Each series start takes a fresh id from the journal; the steps that follow are tagged with
    // it.
    connect(&main, &TFormMain::seriesStarted, this, [this] { seriesId_ = journal_->newSeries(); });
    connect(&main, &TFormMain::seriesStep, this, [this](const TIzmResult&, int step) {
        // lastEntry_ is the entry most recently appended by resultCompleted, and the step number
        // is recorded against it.
        journal_->inSeries(lastEntry_, {seriesId_, step});
    });
    // Told once per spell of failures; the writer keeps trying meanwhile.
    connect(journal_.get(), &journal::Journal::writeFailed, this, [this](const QString& reason) {
        showErrorBox(main_, ErrorCaption, journal::writeFailedMessage(reason));
    });
}

JournalRecorder::~JournalRecorder() {
    // main_ is a QPointer and is null if the main window went first; otherwise the report is told
    // to stop calling this object.
    if (main_)
        main_->report().setListener(nullptr);
    // The journal window is destroyed here, before any member, so it is gone while journal_, whose
    // committed signal feeds it, still exists.
    window_.reset();
    // The journal's destructor commits what is still queued.
}

void JournalRecorder::afterShown() {
    // outcome_ was filled by Journal::open in the constructor; an empty message means the opening
    // needs no box.
    if (const QString message = outcome_.message(); !message.isEmpty())
        showErrorBox(main_, ErrorCaption, message);
    offerRecovery();
}

void JournalRecorder::offerRecovery() {
    // Nothing is offered without a journal, without pending recovery data, or once the main window
    // is gone.
    if (!journal_ || !journal_->recovery() || !main_)
        return;
    const journal::Recovery recovery = *journal_->recovery();
    report::TRepWorkbook& report = main_->report();
    if (!report.dialogs().askYesNo(defaultCaption(), recovery.question())) {
        // A refusal is recorded against the crashed report's id, and nothing is added.
        journal_->reportEvent(recovery.reportId, ReportEvent::Declined);
        return;
    }
    // The entries named by the recovery are read through a separate Reader on the journal file.
    journal::Reader reader(journal_->path());
    const std::vector<journal::Entry> entries = reader.entries(recovery.entryIds);
    // Any open report is closed. The crashed report's file is reopened if it still exists;
    // otherwise, for example when it was never saved and its path is empty, a new report is
    // created.
    if (report.IsOpen)
        report.CloseReport();
    if (!recovery.path.isEmpty() && QFileInfo::exists(recovery.path))
        report.OpenReport(recovery.path);
    if (!report.IsOpen)
        report.CreateReport();
    // No application for the report: the question comes again next time.
    if (!report.IsOpen)
        return;
    journal_->reportEvent(recovery.reportId, ReportEvent::Recovered);
    addToReport(entries);
}

void JournalRecorder::addToReport(const std::vector<journal::Entry>& entries) {
    if (!main_)
        return;
    for (const journal::Entry& e : entries) {
        // IsOpen is checked again before each add; once the report closes, the remaining entries
        // are dropped.
        if (!main_->report().IsOpen)
            return;
        // recordAdded reads adding_ before anything else, so the row is placed under this exact
        // entry rather than matched by result; the reset stops later adds from inheriting it.
        adding_ = e.id;
        main_->report().AddRecord(e.result);
        adding_.reset();
    }
}

void JournalRecorder::showWindow() {
    if (!journal_ || !main_)
        return;
    // The window is built once and kept. Later calls only bring it forward again.
    if (!window_) {
        window_ = std::make_unique<journal::JournalWindow>(journal_->path(), main_->iniPath());
        window_->setAddHandler([this](const std::vector<journal::Entry>& entries) {
            using Outcome = journal::JournalWindow::AddOutcome;
            if (!main_ || !main_->report().IsOpen)
                return Outcome::NoReport;
            // n counts distinct selected entries already in the report; for example, 5 selected
            // with 2 placed asks about 2, and a "no" adds nothing.
            if (const int n = alreadyInReport(entries);
                n > 0 && !main_->report().dialogs().askYesNo(
                             defaultCaption(),
                             QStringLiteral("Записи уже в отчете: %1. Добавить еще раз?").arg(n)))
                return Outcome::Declined;
            addToReport(entries);
            return Outcome::Added;
        });
        // Each commit of the journal refreshes the open window.
        connect(journal_.get(), &journal::Journal::committed, window_.get(),
                &journal::JournalWindow::journalChanged);
        // A trend handler set before the window existed is handed to it now.
        setTrendHandler(trendHandler_);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void JournalRecorder::setTrendHandler(TrendHandler handler) {
    trendHandler_ = std::move(handler);
    if (!window_)
        return;
    // The lambda reads trendHandler_ at call time, so a later setTrendHandler, including the empty
    // one, takes effect without rewiring the window; ids keep the selection's order.
    window_->setTrendHandler([this](const std::vector<journal::Entry>& entries) {
        std::vector<qint64> ids;
        ids.reserve(entries.size());
        for (const journal::Entry& e : entries)
            ids.push_back(e.id);
        if (trendHandler_)
            trendHandler_(ids);
    });
}

void JournalRecorder::resultCompleted(const TIzmResult& r) {
    if (!main_)
        return;
    journal::Device device{main_->session().serialLetter(), main_->session().serialNumber()};
    // The entry is stored with the device's serial letter and number from the session.
    lastEntry_ = journal_->append(r, device);
    recent_.emplace_back(r, lastEntry_);
    // Oldest first out: the ninth result pushes out the first.
    if (recent_.size() > RecentKept)
        recent_.pop_front();
    // A row seen before this result was journalled is placed only if it belongs to this very
    // result and a report is still open. unplaced_ is cleared either way, so only the next result
    // can claim it.
    if (unplaced_ && unplaced_->first == r && reportId_)
        place(lastEntry_, r.Kind, unplaced_->second);
    unplaced_.reset();
}

QString JournalRecorder::reportName() const {
    // Without the main window the name is derived from an empty path.
    return journal::reportNameFor(main_ ? main_->report().filePath() : QString());
}

void JournalRecorder::place(qint64 entryId, TIzmType kind, int row) {
    journal_->placed(entryId, reportId_, kind, row, reportName());
    // placedHere_ remembers placements of this report session, committed or not, for
    // alreadyInReport.
    placedHere_.insert(entryId);
}

int JournalRecorder::alreadyInReport(const std::vector<journal::Entry>& entries) const {
    QSet<qint64> found;
    std::vector<qint64> ids;
    for (const journal::Entry& e : entries) {
        ids.push_back(e.id);
        if (placedHere_.contains(e.id))
            found.insert(e.id);
    }
    // Earlier sessions of the same file, saved with them.
    journal::Reader reader(journal_->path());
    for (qint64 id : reader.inReport(ids, reportId_, main_->report().filePath()))
        found.insert(id);
    return static_cast<int>(found.size());
}

void JournalRecorder::reportCreated() {
    placedHere_.clear();
    // Each new or opened report gets a new report id and an empty placed set.
    reportId_ = journal_->reportBegan(ReportEvent::Created);
}

void JournalRecorder::reportOpened(const QString& path) {
    placedHere_.clear();
    reportId_ = journal_->reportBegan(ReportEvent::Opened, path);
}

void JournalRecorder::reportSaved(const QString& path) {
    if (reportId_)
        journal_->reportEvent(reportId_, ReportEvent::Saved, path);
}

void JournalRecorder::reportClosed() {
    if (reportId_)
        journal_->reportEvent(reportId_, ReportEvent::Closed);
    // A zero id means no open report; recordAdded and reportSaved then do nothing.
    reportId_ = 0;
    placedHere_.clear();
}

void JournalRecorder::recordAdded(const TIzmResult& r, int row) {
    if (!reportId_)
        return;
    std::optional<qint64> id = adding_;
    if (!id) {
        // Newest first, so a result that repeats an earlier one maps to its latest entry.
        for (auto it = recent_.rbegin(); it != recent_.rend() && !id; ++it)
            if (it->first == r)
                id = it->second;
    }
    if (!id) {
        // Auto-added ahead of resultCompleted: placed once it is journalled.
        unplaced_ = {r, row};
        return;
    }
    place(*id, r.Kind, row);
}

} // namespace t5170
