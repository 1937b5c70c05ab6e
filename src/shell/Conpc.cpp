#include "shell/Conpc.h"

#include "ui_Conpc.h"

#include "config/ConfigIni.h"
#include "config/ControlRules.h"
#include "config/Setting.h"
#include "core/Texts.h"
#include "link/ResultRecords.h"
#include "shell/Messages.h"
#include "shell/TApplication.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <utility>

static void initShellResources() {
    Q_INIT_RESOURCE(t5170);
}

namespace t5170 {

namespace {

void keepPlaceWhenHidden(QWidget* w) {
    QSizePolicy p = w->sizePolicy();
    p.setRetainSizeWhenHidden(true);
    w->setSizePolicy(p);
}

} // namespace

QIcon programIcon() {
    initShellResources();
    QIcon icon;
    for (int size : {16, 32, 48, 64})
        icon.addFile(QStringLiteral(":/t5170/icons/t5170-%1.png").arg(size), QSize(size, size));
    return icon;
}

TFormMain::TFormMain(QString iniPath, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TFormMain>()), iniPath_(std::move(iniPath)) {
    ui_->setupUi(this);
    setWindowIcon(programIcon());
    session_ = new InstrumentSession(this);

    for (QWidget* w :
         {static_cast<QWidget*>(ui_->LabTekU), static_cast<QWidget*>(ui_->LabTekR),
          static_cast<QWidget*>(ui_->LabTekR2), static_cast<QWidget*>(ui_->LabTekKoef),
          static_cast<QWidget*>(ui_->LabPrevU), static_cast<QWidget*>(ui_->LabPrevR),
          static_cast<QWidget*>(ui_->LabPrevR2), static_cast<QWidget*>(ui_->LabPrevKoef),
          static_cast<QWidget*>(ui_->LabRepRecU), static_cast<QWidget*>(ui_->LabRepRecR),
          static_cast<QWidget*>(ui_->LabRepRecR2), static_cast<QWidget*>(ui_->LabRepRecK),
          static_cast<QWidget*>(ui_->LabPerOstel)})
        keepPlaceWhenHidden(w);
    // A file name can be of any length: the label takes the room the report
    // group leaves it, and the report view shortens the name to fit.
    ui_->LabRepName->setSizePolicy(QSizePolicy::Ignored,
                                   ui_->LabRepName->sizePolicy().verticalPolicy());
    ui_->LabRepName->setMinimumWidth(40);
    layoutResultGroups();
    ui_->ComTekE->setMinimumWidth(ui_->ComTekE->sizeHint().width() + 12);
    // No inline completion: typing "50" must not leave as "500", the first
    // list entry that starts with it.
    ui_->ComTekE->setCompleter(nullptr);
    ui_->ComTekE->setEditText(QString());
    ui_->ComTekE->installEventFilter(this);

    reportView_ = std::make_unique<report::FormReportView>(
        this, &session_->TekResult, &session_->PrevResult,
        [this](const QString& text) { setStatusText(text); });
    reportDialogs_ = std::make_unique<report::QtReportDialogs>(
        this,
        [this](const QString& caption, const QString& text) { showErrorBox(this, caption, text); });
    Report = std::make_unique<report::TRepWorkbook>(*reportView_, *reportDialogs_);

    setupStatusBar();
    setupFixedGeometry();
    connectHandlers();

    // Creation: the configuration decides the choices and the port; polling
    // starts only when the port opened.
    ReadMainIni();
    session_->open(ComPortName);
}

TFormMain::~TFormMain() = default;

void TFormMain::layoutResultGroups() {
    // Both result groups line up column by column, and no text the decoder
    // writes moves the layout: every changing label has a fixed room wide
    // enough for its longest text.
    ensurePolished(); // sizes as they will be shown, in the style's font
    const QFontMetrics fm(ui_->LabTekType->font());
    const auto room = [&](std::initializer_list<QString> texts) {
        int w = 0;
        for (const QString& t : texts)
            w = std::max(w, fm.horizontalAdvance(t));
        return w + 4;
    };
    const int head = std::max(ui_->Label14->sizeHint().width(), ui_->Label26->sizeHint().width());
    const int values = std::max(
        head, room({QStringLiteral("R2 = -2147483648 КОм"), QStringLiteral("U = 65535 Вольт")}));
    const int kind = room({text::kindCaption(izmU), text::kindCaption(izmR),
                           text::kindCaption(izmAbs), text::kindCaption(izmPol)});
    const int timeLabel =
        std::max(ui_->Label23->sizeHint().width(), ui_->Label32->sizeHint().width());
    const int time = room({QStringLiteral("23:59:59")});
    const auto fix = [](QLabel* l, int w) {
        l->setMinimumWidth(w);
        l->setSizePolicy(QSizePolicy::Ignored, l->sizePolicy().verticalPolicy());
    };
    for (QLabel* l : {ui_->Label14, ui_->Label26})
        l->setMinimumWidth(head);
    for (QLabel* l : {ui_->LabTekU, ui_->LabTekR, ui_->LabTekR2, ui_->LabTekKoef, ui_->LabPrevU,
                      ui_->LabPrevR, ui_->LabPrevR2, ui_->LabPrevKoef})
        fix(l, values);
    for (QLabel* l : {ui_->LabTekType, ui_->LabPrevType})
        fix(l, kind);
    for (QLabel* l : {ui_->Label23, ui_->Label32})
        l->setMinimumWidth(timeLabel);
    for (QLabel* l : {ui_->LabTekTime, ui_->LabPrevTime})
        fix(l, time);
    // What is left of the width goes to the report group. It is too narrow
    // for the longer kinds of the last record beside their caption, which
    // then take a second line; that line is kept at all times, so that the
    // rows under it stay where they are.
    ui_->MainLayout->setColumnStretch(0, 0);
    ui_->MainLayout->setColumnStretch(1, 1);
    ui_->LabRepRecType->setMinimumHeight(2 * ui_->LabRepRecType->fontMetrics().lineSpacing());
}

void TFormMain::setupStatusBar() {
    static constexpr std::array<Qt::Alignment, PanelCount> align{
        Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignCenter, Qt::AlignCenter, Qt::AlignCenter};
    static const std::array<QString, PanelCount> initial{
        QStringLiteral("Подключите прибор"), QStringLiteral("Отключ"), QString(), QString()};
    // The widest text each narrow panel shows.
    static const std::array<QString, PanelCount> widest{
        QString(), QStringLiteral("Отключ"), QStringLiteral("Щ"), QStringLiteral("65535")};
    for (int i = 0; i < PanelCount; ++i) {
        const auto n = static_cast<std::size_t>(i);
        auto* l = new QLabel(initial[n], ui_->StatusBar);
        l->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        l->setAlignment(align[n]);
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (i == 0) {
            // The message panel takes what the fixed panels leave of the width
            // (550 pixels less the bar's own spacing).
            l->setContentsMargins(2, 0, 2, 0);
            l->setMinimumWidth(100);
            l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            ui_->StatusBar->addWidget(l, 1);
        } else {
            // Its width, unless the font needs a pixel or two more.
            l->setText(widest[n]);
            l->setFixedWidth(std::max(PanelWidths[n], l->minimumSizeHint().width()));
            l->setText(initial[n]);
            ui_->StatusBar->addWidget(l);
        }
        panels_[n] = l;
    }
}

void TFormMain::setupFixedGeometry() {
    // The client area below the menu bar is 674 x 459 and nothing resizes it.
    const int menuHeight = ui_->MainMenu->sizeHint().height();
    setFixedSize(ClientWidth, ClientHeight + menuHeight);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TFormMain::connectHandlers() {
    connectSession();
    connect(ui_->ButtonStart, &QPushButton::clicked, this,
            [this] { guarded([this] { ButtonStartClick(); }); });
    connect(ui_->Natroyka, &QAction::triggered, this,
            [this] { guarded([this] { NatroykaClick(); }); });
    // A click, not a change of the check mark: loading the configuration
    // checks it without stopping anything.
    connect(ui_->CheckPeriod, &QCheckBox::clicked, this,
            [this] { guarded([this] { Series.CheckPeriodClick(); }); });

    // The report's menu and buttons. Failures of showing and printing reach
    // the error box of guarded().
    using Handler = void (report::TRepWorkbook::*)();
    const std::pair<QAction*, Handler> reportMenu[] = {
        {ui_->N2, &report::TRepWorkbook::Excel1Click},
        {ui_->Open, &report::TRepWorkbook::OpenClick},
        {ui_->Save, &report::TRepWorkbook::SaveClick},
        {ui_->SaveaS, &report::TRepWorkbook::SaveaSClick},
        {ui_->Close, &report::TRepWorkbook::CloseClick}};
    for (const auto& [action, handler] : reportMenu)
        connect(action, &QAction::triggered, this,
                [this, h = handler] { guarded([this, h] { (Report.get()->*h)(); }); });
    const std::pair<QPushButton*, Handler> reportButtons[] = {
        {ui_->ButAddTek, &report::TRepWorkbook::ButAddTekClick},
        {ui_->ButAddPrev, &report::TRepWorkbook::ButAddPrevClick},
        {ui_->ButShow, &report::TRepWorkbook::ButShowClick},
        {ui_->ButtonPrint, &report::TRepWorkbook::ButtonPrintClick}};
    for (const auto& [button, handler] : reportButtons)
        connect(button, &QPushButton::clicked, this,
                [this, h = handler] { guarded([this, h] { (Report.get()->*h)(); }); });

    TComChannel* channel = &session_->channel();
    connect(channel, &TComChannel::openFailed, this, [] {
        showErrorBox(nullptr, QStringLiteral("Ошибка"),
                     QStringLiteral("Невозможно открыть COM порт"));
    });
    // The series stops before the box below opens: its timers would go on
    // firing behind the box.
    connect(channel, &TComChannel::writeFailed, this, [this] { seriesLinkLost(); });
    // A box with no caption of its own: the system's default, which on the
    // operator's Russian system reads "Ошибка".
    connect(channel, &TComChannel::writeFailed, this, [] {
        showErrorBox(nullptr, QStringLiteral("Ошибка"), QStringLiteral("Ошибка записи в \"Com\""));
    });
    connect(channel, &TComChannel::notOpen, this,
            [this] { setStatusText(QStringLiteral("COM порт не открыт")); });
    // The link lost to a failure: a series cannot go on without the
    // instrument, and its countdown would otherwise run on without a word.
}

QAction* TFormMain::journalAction() const {
    return ui_->JournalShow;
}

QAction* TFormMain::trendAction() const {
    return ui_->TrendShow;
}

QString TFormMain::panelText(int i) const {
    return panel(i)->text();
}

void TFormMain::setPanelText(int i, const QString& text) {
    panel(i)->setText(text);
}

// ---- configuration ----

void TFormMain::ReadMainIni() {
    const IniFile ini(iniPath_);
    const MainIni v = readMainKeys(ini);
    // In file order: the last kind key that is true wins; none true leaves
    // no kind selected.
    setRadioState(ui_->RadIzmU, v.IzmU);
    setRadioState(ui_->RadIzmR, v.IzmR);
    setRadioState(ui_->RadIzmAbs, v.IzmAbs);
    setRadioState(ui_->RadIzmPol, v.IzmPol);
    ui_->CheckAutoAdd->setChecked(v.AutoAdd);
    ui_->CheckPeriod->setChecked(v.Period);
    ComPortName = readComPort(ini);
}

bool TFormMain::WriteMainIni() {
    IniFile ini(iniPath_);
    MainIni v;
    v.IzmU = ui_->RadIzmU->isChecked();
    v.IzmR = ui_->RadIzmR->isChecked();
    v.IzmAbs = ui_->RadIzmAbs->isChecked();
    v.IzmPol = ui_->RadIzmPol->isChecked();
    v.AutoAdd = ui_->CheckAutoAdd->isChecked();
    v.Period = ui_->CheckPeriod->isChecked();
    return writeMainKeys(ini, v);
}

// ---- shutdown ----

void TFormMain::changeEvent(QEvent* event) {
    // Maximised or full screen by a window manager that ignores the fixed
    // size: back to the normal state.
    if (event->type() == QEvent::WindowStateChange &&
        (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        QTimer::singleShot(0, this, [this] { setWindowState(Qt::WindowNoState); });
    QMainWindow::changeEvent(event);
}

void TFormMain::closeEvent(QCloseEvent* event) {
    guarded([this] { FormClose(); });
    event->accept();
}

void TFormMain::FormClose() {
    if (closed_)
        return;
    closed_ = true;
    if (ReportIsOpen())
        CloseReport();
    // The operator's choices would silently be forgotten otherwise.
    if (!WriteMainIni())
        showErrorBox(this, QStringLiteral("Ошибка"), iniWriteFailedText(iniPath_));
    session_->closePort();
}

void TFormMain::seriesLinkLost() {
    // A series cannot go on without the instrument, and its countdown would
    // otherwise run on without a word.
    if (!PeriodRunning())
        return;
    Series.PeriodStop();
    ui_->ButtonStart->setEnabled(false);
    const QString text = QStringLiteral("Серия прервана: прибор отключен");
    setStatusText(text);
    showSeriesLine(text); // stays after the status line has moved on
    seriesInterrupted_ = true;
}

// ---- the session's news ----

void TFormMain::connectSession() {
    InstrumentSession* s = session_;
    // Each is guarded: a failure of one (a record the report cannot take)
    // reaches the operator and the rest of the pass goes on.
    connect(s, &InstrumentSession::connectionChanged, this, [this](bool connected) {
        if (connected)
            guarded([this] { showConnected(); });
    });
    connect(s, &InstrumentSession::notAnswered, this,
            [this] { guarded([this] { showDisconnected(); }); });
    connect(s, &InstrumentSession::passDone, this, [this] {
        if (PeriodRunning())
            guarded([this] { PeriodShowState(); });
    });
    connect(s, &InstrumentSession::measurementFinished, this, [this] {
        guarded([this] {
            measurementEnded();
            setStatusText(QStringLiteral("Измерение завершено"));
        });
    });
    connect(s, &InstrumentSession::measurementFailed, this, [this] {
        guarded([this] {
            measurementEnded();
            setStatusText(QStringLiteral("Ошибка измерения"));
        });
    });
    connect(s, &InstrumentSession::resultBegan, this, [this] {
        guarded([this] {
            ShiftToPrevious();
            ui_->LabTekTime->setText(text::timeNoZeros(session_->TekResult.Time.time()));
            if (ReportIsOpen())
                ui_->ButAddTek->setEnabled(true);
        });
    });
    connect(s, &InstrumentSession::resultChanged, this,
            [this](ResultField f) { guarded([this, f] { showResultField(f); }); });
    connect(s, &InstrumentSession::resultEnded, this,
            [this] { guarded([this] { resultEnded(); }); });
    connect(s, &InstrumentSession::serialNumberReported, this, [this](int number) {
        const QString t = text::decimal(number);
        setPanelText(3, t);
        if (settings_)
            settings_->showSerialNumber(t);
    });
    connect(s, &InstrumentSession::serialLetterReported, this, [this](const QString& letter) {
        setPanelText(2, letter);
        if (settings_)
            settings_->showSerialLetter(letter);
    });
    connect(s, &InstrumentSession::testVoltageReported, this,
            [this](int volts) { ui_->ComTekE->setEditText(text::decimal(volts)); });
    connect(s, &InstrumentSession::settingsRead, this, [this](const InstrumentSettings& answer) {
        if (settings_)
            settings_->showInstrumentSettings(answer);
    });
}

void TFormMain::showResultField(ResultField field) {
    const TIzmResult& r = session_->TekResult;
    switch (field) {
    case ResultField::Kind:
        showKind(r.Kind);
        break;
    case ResultField::Voltage:
        ui_->LabTekU->setText(voltageLabel(r.U));
        break;
    case ResultField::Resistance:
        ui_->LabTekR->setText(resistanceLabel({r.RkOm, r.R, r.RUnit}));
        break;
    case ResultField::Resistance2:
        ui_->LabTekR2->setText(resistance2Label({r.R2kOm, r.R2, r.R2Unit}));
        break;
    case ResultField::Koef:
        ui_->LabTekKoef->setText(koefLabel(r.Koef));
        break;
    }
}

void TFormMain::resultEnded() {
    if (ui_->CheckAutoAdd->isChecked())
        AddRecord(report::Which::Latest);
    const TIzmResult& r = session_->TekResult;
    if (!r.Valid)
        return;
    Q_EMIT resultCompleted(r);
    if (Series.isRunning())
        Q_EMIT seriesStep(r, ++seriesSteps_);
}

void TFormMain::showConnected() {
    ui_->ButtonStart->setEnabled(true);
    ui_->ComTekE->setEnabled(true);
    setPanelText(0, QStringLiteral("Прибор подключен"));
    setPanelText(1, QStringLiteral("Подкл"));
    if (settings_)
        settings_->showConnected();
}

void TFormMain::showDisconnected() {
    setPanelText(0, QStringLiteral("Подключите прибор"));
    setPanelText(1, QStringLiteral("Отключ"));
    setPanelText(2, QString());
    setPanelText(3, QString());
    ui_->ButtonStart->setEnabled(false);
    ui_->ComTekE->setEnabled(false);
}

void TFormMain::measurementEnded() {
    if (PeriodRunning())
        PeriodNext();
    else
        ui_->ButtonStart->setEnabled(true);
}

void TFormMain::showKind(TIzmType kind) {
    ui_->LabTekType->setText(text::kindCaption(kind));
    ui_->LabTekU->setVisible(true);
    ui_->LabTekR->setVisible(kind != izmU);
    ui_->LabTekR2->setVisible(kind == izmAbs || kind == izmPol);
    ui_->LabTekKoef->setVisible(kind == izmAbs || kind == izmPol);
}

void TFormMain::ShiftToPrevious() {
    // The records have moved already; the labels follow.
    const std::array<std::pair<QLabel*, QLabel*>, 6> pairs{{{ui_->LabTekType, ui_->LabPrevType},
                                                            {ui_->LabTekU, ui_->LabPrevU},
                                                            {ui_->LabTekR, ui_->LabPrevR},
                                                            {ui_->LabTekR2, ui_->LabPrevR2},
                                                            {ui_->LabTekKoef, ui_->LabPrevKoef},
                                                            {ui_->LabTekTime, ui_->LabPrevTime}}};
    for (const auto& [from, to] : pairs)
        to->setText(from->text());
    for (std::size_t i = 1; i <= 4; ++i)
        pairs[i].second->setHidden(pairs[i].first->isHidden());
    if (session_->PrevResult.Valid && ReportIsOpen())
        ui_->ButAddPrev->setEnabled(true);
}

// ---- measurement control ----

void TFormMain::ButtonStartClick() {
    ui_->ButtonStart->setEnabled(false);
    if (std::exchange(seriesInterrupted_, false))
        hideSeriesLine();
    if (ui_->CheckPeriod->isChecked())
        PeriodStart();
    const std::array<std::pair<QRadioButton*, TIzmType>, 4> kinds{{{ui_->RadIzmU, izmU},
                                                                   {ui_->RadIzmR, izmR},
                                                                   {ui_->RadIzmAbs, izmAbs},
                                                                   {ui_->RadIzmPol, izmPol}}};
    for (const auto& [radio, kind] : kinds) {
        if (!radio->isChecked())
            continue;
        setStatusText(text::measuringStatus(kind));
        session_->startMeasurement(kind);
        StartKind = kind;
        return;
    }
}

bool TFormMain::ComTekEExit() {
    const std::optional<long long> v = testVoltageFromText(ui_->ComTekE->currentText());
    if (!v) {
        setStatusText(QStringLiteral("Измерительное напряжение введено неверно"));
        ui_->ComTekE->setFocus(Qt::OtherFocusReason);
        return false;
    }
    if (*v > MaxTestVoltage || *v < MinTestVoltage) {
        setStatusText(QStringLiteral("Измерительное напряжение вне диапазона"));
        ui_->ComTekE->setFocus(Qt::OtherFocusReason);
        return false;
    }
    session_->setTestVoltage(static_cast<int>(*v));
    return true;
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->ComTekE && event->type() == QEvent::FocusOut)
        comTekEFocusLost(static_cast<QFocusEvent*>(event)->reason());
    if (pressCancelled_ && watched == pressCancelled_ &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

void TFormMain::comTekEFocusLost(Qt::FocusReason reason) {
    // Only a move to another control of this window counts: not the window
    // losing activation, not a popup (the combo's own list, a menu).
    switch (reason) {
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
    case Qt::NoFocusReason:
        return;
    default:
        break;
    }
    // Disabled while focused (the instrument went away): the toolkit moves
    // the focus on by itself, which is no exit of the operator's.
    if (!ui_->ComTekE->isEnabled())
        return;
    QWidget* to = QApplication::focusWidget();
    if (!to || to == ui_->ComTekE || ui_->ComTekE->isAncestorOf(to) || to->window() != this)
        return;
    bool accepted = true;
    guarded([&] { accepted = ComTekEExit(); });
    if (accepted || reason != Qt::MouseFocusReason)
        return;
    // The click that tried to take the focus away is not carried out: a start
    // must not go ahead with a voltage the operator did not get.
    pressCancelled_ = to;
    to->installEventFilter(this);
    QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(to)] {
        if (target)
            target->removeEventFilter(this);
        pressCancelled_ = nullptr;
    });
}

// ---- periodic series and the settings dialog ----

void TFormMain::setSettingsForm(TFormSettings* settings) {
    settings_ = settings;
    if (settings_)
        settings_->setHost(this);
}

void TFormMain::PeriodStart() {
    Series.PeriodStart(settings_ ? settings_->periodParams() : PeriodParams{});
    seriesSteps_ = 0;
    Q_EMIT seriesStarted();
}

void TFormMain::showSeriesLine(const QString& text) {
    ui_->LabPerOstel->setText(text);
    ui_->LabPerOstel->show();
}

void TFormMain::hideSeriesLine() {
    ui_->LabPerOstel->hide();
}

void TFormMain::NatroykaClick() {
    // The request goes out first, so that the answers fill the dialog while
    // it is open (the timers keep running behind it).
    session_->RequestSettings();
    if (settings_)
        settings_->exec();
}

void TFormMain::enableStartButton() {
    ui_->ButtonStart->setEnabled(true);
}

void TFormMain::showError(const QString& caption, const QString& text) {
    showErrorBox(settings_ ? static_cast<QWidget*>(settings_) : this, caption, text);
}

} // namespace t5170
