#pragma once
// The main window: latest and previous results, the report group, the choice
// of measurement, the status bar and the series. It owns the instrument
// session and shows what the session publishes on its controls.

#include "config/Setting.h"
#include "link/InstrumentSession.h"
#include "period/TPeriodSeries.h"
#include "report/TRepWorkbook.h"
#include "report/ui/FormReportView.h"
#include "report/ui/QtReportDialogs.h"

#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QTimer;

namespace Ui {
class TFormMain;
}

namespace t5170 {

// The program's own icon.
QIcon programIcon();

class TFormMain : public QMainWindow, public PeriodHost, public SettingsHost {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 674;
    static constexpr int ClientHeight = 459;
    static constexpr int PanelCount = 4;
    static constexpr std::array<int, PanelCount> PanelWidths{550, 50, 20, 50};

    // Reads the configuration file at iniPath, opens the port it names and
    // starts polling if the port opened.
    explicit TFormMain(QString iniPath, QWidget* parent = nullptr);
    ~TFormMain() override;

    // The settings dialog, created after this window; the instrument's
    // answers are shown in it.
    void setSettingsForm(TFormSettings* settings);
    TFormSettings* settingsForm() const { return settings_; }

    const QString& iniPath() const { return iniPath_; }
    // The instrument: its link, results and connection.
    InstrumentSession& session() { return *session_; }
    const InstrumentSession& session() const { return *session_; }
    // The measurement report (menu "Отчет" and the report group).
    report::TRepWorkbook& report() { return *Report; }

    // The menu "Журнал"'s entries, for the features behind them.
    QAction* journalAction() const;
    QAction* trendAction() const;

    // Status bar panels: 0 messages, 1 connection, 2 serial letter, 3 serial number.
    QString panelText(int panel) const;
    void setPanelText(int panel, const QString& text);
    QLabel* panel(int panel) const { return panels_.at(static_cast<std::size_t>(panel)); }
    // Panel 0, where every status message goes.
    void setStatusText(const QString& text) override { setPanelText(0, text); }

    // The latest result's labels become the previous one's (code 0x5D).
    void ShiftToPrevious();

    void ButtonStartClick();
    // The test voltage typed into ComTekE: checked and sent. Returns whether
    // it was accepted.
    bool ComTekEExit();

    void ReadMainIni();
    bool WriteMainIni();
    // Shutdown: report, configuration, port. Runs once.
    void FormClose();

    // The port the configuration file names.
    QString ComPortName;

    // The periodic series. Its clock (milliseconds, monotonic) can be
    // replaced, so that a series of minutes runs in a test in milliseconds.
    void setSeriesClock(MsClock clock) { seriesClock_ = std::move(clock); }
    TPeriodSeries Series{*this, [this] { return seriesClock_ ? seriesClock_() : monotonicMs(); },
                         this};
    // The series' own: the kind it repeats (written by ButtonStartClick after
    // the start code) and its two timers.
    TIzmType& StartKind = Series.StartKind;
    const QTimer* const TimerPeriod = &Series.timerPeriod();
    const QTimer* const TimerFullPerIzm = &Series.timerFullPerIzm();

    // PeriodHost (setStatusText above): the link, ButtonStart, LabPerOstel.
    void sendByte(std::uint8_t byte) override { session_->sendByte(byte); }
    void enableStartButton() override;
    void showSeriesLine(const QString& text) override;
    void hideSeriesLine() override;

    // SettingsHost: the settings dialog's way to the instrument.
    void closePort() override { session_->closePort(); }
    bool openPort(const QString& name) override { return session_->openPort(name); }
    void startPolling() override { session_->startPolling(); }
    void requestSettings() override { session_->RequestSettings(); }
    void writeSettings(const InstrumentSettings& s) override { session_->writeSettings(s); }
    void whenSent(std::function<void()> done) override { session_->whenSent(std::move(done)); }
    void showError(const QString& caption, const QString& text) override;

Q_SIGNALS:
    // A complete result (0x5E with a valid latest result), once the window
    // has applied it, a record added to the report by "Автодобавление"
    // included.
    void resultCompleted(const t5170::TIzmResult& result);
    // A periodic series was started (ButtonStart with CheckPeriod checked).
    void seriesStarted();
    // A complete result that came while a series was running: `step` counts
    // the series' results from 1. Follows resultCompleted for it.
    void seriesStep(const t5170::TIzmResult& result, int step);

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutResultGroups();
    void setupStatusBar();
    void setupFixedGeometry();
    void connectHandlers();
    void connectSession();

    // The session's news on the labels, buttons and the status bar.
    void showConnected();
    void showDisconnected();
    void showResultField(ResultField field);
    void resultEnded();
    void measurementEnded();
    void showKind(TIzmType kind);
    void comTekEFocusLost(Qt::FocusReason reason);
    void seriesLinkLost();

    // The periodic series and the report, as the session's news and the
    // shutdown call them.
    bool PeriodRunning() const { return Series.isRunning(); }
    // With the parameters of the settings dialog as they stand.
    void PeriodStart();
    void PeriodNext() { Series.PeriodNext(); }
    void PeriodShowState() { Series.PeriodShowState(); }
    bool ReportIsOpen() const { return Report->IsOpen; }
    void AddRecord(report::Which which) { Report->AddRecord(which); }
    void CloseReport() { Report->CloseReport(); }
    void NatroykaClick();

    std::unique_ptr<Ui::TFormMain> ui_;
    QString iniPath_;
    QPointer<TFormSettings> settings_;
    MsClock seriesClock_; // empty: the steady clock
    std::array<QLabel*, PanelCount> panels_{};
    int seriesSteps_ = 0; // complete results of the series running
    bool closed_ = false;
    // The series line says a series was cut short by a lost link, until the
    // next start.
    bool seriesInterrupted_ = false;
    // A press on the control that focus was about to move to, cancelled
    // because the test voltage was refused and focus went back to ComTekE.
    QPointer<QWidget> pressCancelled_;
    InstrumentSession* session_ = nullptr; // child of this
    // The report goes first: it works on the view and the dialogs.
    std::unique_ptr<report::FormReportView> reportView_;
    std::unique_ptr<report::QtReportDialogs> reportDialogs_;
    std::unique_ptr<report::TRepWorkbook> Report;
};

} // namespace t5170
