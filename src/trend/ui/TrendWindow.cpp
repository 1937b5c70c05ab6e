#include "trend/ui/TrendWindow.h"

#include "core/Texts.h"
#include "trend/AxisTicks.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QCursor>
#include <QDateEdit>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QScatterSeries>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace t5170::trend {

namespace {

const QString Title = QStringLiteral("График измерений");
// Above this many points a line is drawn without its point marks.
constexpr std::size_t MarkedPoints = 200;
// In the order of AllLines.
const std::array<QColor, LineCount> LineColours{QColor(0x20, 0x9f, 0xdf), QColor(0x7c, 0xb3, 0x42),
                                                QColor(0xf6, 0xa6, 0x25), QColor(0x6d, 0x5f, 0xd5),
                                                QColor(0xbf, 0x59, 0x3e), QColor(0x1b, 0x9e, 0x77),
                                                QColor(0xd6, 0x2a, 0x8a)};

const QColor BreakdownColour(0xd0, 0x10, 0x10);
// How near (pixels) the mouse must come to a point to show its result.
constexpr double HoverRadius = 8;
// The breakdown marks' centres above the plot's bottom edge, pixels.
constexpr double BreakdownLift = 6;
// Room per labelled tick, pixels.
constexpr int TimeTickWidth = 90;
constexpr int ValueTickHeight = 50;

QDateTime fromMs(double ms) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms));
}

double msOf(const QDateTime& t) {
    return static_cast<double>(t.toMSecsSinceEpoch());
}

// A category axis's labels are keys: the same text twice (12:00 on two
// days) needs something unseen to tell them apart.
void setTicks(QCategoryAxis* axis, const std::vector<Tick>& ticks) {
    QStringList labels;
    for (std::size_t i = 0; i < ticks.size(); ++i)
        labels << QString(ticks[i].label).replace(QLatin1Char('\n'), QLatin1String("<br>")) +
                      QStringLiteral("<!--%1-->").arg(i);
    if (labels == axis->categoriesLabels())
        return;
    for (const QString& old : axis->categoriesLabels())
        axis->remove(old);
    for (std::size_t i = 0; i < ticks.size(); ++i)
        axis->append(labels[static_cast<qsizetype>(i)], ticks[i].value);
}

// The instrument all `entries` come from, when it is one and known.
std::optional<journal::Device> commonDevice(const std::vector<journal::Entry>& entries) {
    if (entries.empty() || !entries.front().device.number)
        return std::nullopt;
    for (const journal::Entry& e : entries)
        if (!(e.device == entries.front().device))
            return std::nullopt;
    return entries.front().device;
}

} // namespace

TrendWindow::TrendWindow(const QString& journalPath, QWidget* parent)
    : QMainWindow(parent), journalPath_(journalPath), chart_(new QChart),
      view_(new QChartView(chart_)), rAxis_(new QLogValueAxis), kAxis_(new QValueAxis),
      tAxis_(new QDateTimeAxis), rLabels_(new QCategoryAxis), tLabels_(new QCategoryAxis),
      breakdowns_(new QScatterSeries(this)), noValues_(new QLineSeries(this)),
      empty_(new QGraphicsSimpleTextItem(chart_)), from_(new QDateEdit), to_(new QDateEdit),
      dates_(new QPushButton(QStringLiteral("Показать"))),
      reset_(new QPushButton(QStringLiteral("Сбросить масштаб"))),
      save_(new QPushButton(QStringLiteral("Сохранить изображение…"))), rethin_(new QTimer(this)) {
    setWindowTitle(Title);
    resize(960, 600);

    chart_->setTitle(Title);
    // Axis numbers as the program writes numbers: decimal comma, no grouping.
    QLocale numbers = text::locale();
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    chart_->setLocale(numbers);
    chart_->setLocalizeNumbers(true);
    chart_->legend()->setAlignment(Qt::AlignRight);

    // The series map onto the time and log axes; the ticks and labels are
    // those of two category axes kept over the same ranges, which put them
    // where the operator reads them best (round times, 1-2-5).
    tAxis_->setVisible(false);
    rAxis_->setBase(10);
    rAxis_->setVisible(false);
    rAxis_->setRange(0.1, 1000);
    tLabels_->setTitleText(QStringLiteral("Дата и время"));
    tLabels_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    rLabels_->setTitleText(QStringLiteral("R, МОм"));
    rLabels_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    kAxis_->setTickType(QValueAxis::TicksDynamic);
    kAxis_->setTickAnchor(0);
    kAxis_->setTitleText(QStringLiteral("K"));
    kAxis_->setGridLineVisible(false); // the resistance's grid is enough
    kAxis_->setVisible(false);
    chart_->addAxis(tAxis_, Qt::AlignBottom);
    chart_->addAxis(tLabels_, Qt::AlignBottom);
    chart_->addAxis(rAxis_, Qt::AlignLeft);
    chart_->addAxis(rLabels_, Qt::AlignLeft);
    chart_->addAxis(kAxis_, Qt::AlignRight);

    for (Line line : AllLines) {
        // In the chart (and the legend) only while it has points.
        auto* s = new QLineSeries(this);
        s->setName(lineName(line));
        // A colour of its own for each of the seven lines (the theme has
        // five); coefficients, read against the right axis, thinner. Not
        // dashed: a dashed line of thousands of points takes the raster
        // engine several times longer to draw.
        QPen pen(LineColours[static_cast<std::size_t>(line)]);
        pen.setWidthF(isCoefficient(line) ? 1 : 2);
        s->setPen(pen);
        // A line of one point is its mark alone: big enough to see and hover.
        s->setMarkerSize(3.5);
        series_[static_cast<std::size_t>(line)] = s;
    }
    breakdowns_->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
    breakdowns_->setMarkerSize(11);
    breakdowns_->setColor(BreakdownColour);
    breakdowns_->setBorderColor(BreakdownColour.darker(140));
    // Only its name in the legend: it has nothing to draw.
    noValues_->setPen(QPen(Qt::transparent));

    QFont emptyFont = empty_->font();
    emptyFont.setPointSizeF(emptyFont.pointSizeF() * 1.3);
    empty_->setFont(emptyFont);
    empty_->setBrush(QColor(0x60, 0x60, 0x60));
    empty_->setText(QStringLiteral("Нет измерений за выбранный период"));
    empty_->setZValue(10);

    view_->setRenderHint(QPainter::Antialiasing);
    view_->setRubberBand(QChartView::RectangleRubberBand);
    view_->setFocusPolicy(Qt::StrongFocus);
    view_->installEventFilter(this);
    view_->viewport()->setMouseTracking(true);
    view_->viewport()->installEventFilter(this);
    // Axis labels move when a live point widens the axes; a partial update
    // leaves their old places drawn on the screen.
    view_->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);

    for (QDateEdit* d : {from_, to_}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        d->setDate(QDate::currentDate());
    }
    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("с")));
    controls->addWidget(from_);
    controls->addWidget(new QLabel(QStringLiteral("по")));
    controls->addWidget(to_);
    controls->addWidget(dates_);
    controls->addStretch(1);
    controls->addWidget(reset_);
    controls->addWidget(save_);
    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->addLayout(controls);
    column->addWidget(view_, 1);
    setCentralWidget(central);

    connect(dates_, &QPushButton::clicked, this, [this] { showDates(from_->date(), to_->date()); });
    connect(reset_, &QPushButton::clicked, this, &TrendWindow::resetZoom);
    connect(save_, &QPushButton::clicked, this, &TrendWindow::saveImageAs);
    // A zoom or a scroll draws the part now in view from the exact points.
    rethin_->setSingleShot(true);
    rethin_->setInterval(0);
    connect(rethin_, &QTimer::timeout, this, &TrendWindow::fillSeries);
    connect(tAxis_, &QDateTimeAxis::rangeChanged, this, [this] {
        updateTicks();
        if (!filling_)
            rethin_->start();
    });
    connect(rAxis_, &QLogValueAxis::rangeChanged, this, [this] {
        updateTicks();
        placeBreakdowns();
    });
    connect(kAxis_, &QValueAxis::rangeChanged, this, &TrendWindow::updateTicks);
    // A new size changes how many points the thinned lines need, how many
    // ticks fit and where the bottom edge is.
    connect(chart_, &QChart::plotAreaChanged, this, [this] {
        updateTicks();
        placeBreakdowns();
        placeEmptyText();
        if (!filling_ && thinned())
            rethin_->start();
    });
    // An empty chart spans today.
    tAxis_->setRange(QDate::currentDate().startOfDay(),
                     QDate::currentDate().addDays(1).startOfDay());
    updateTicks();
    updateCounts();
}

TrendWindow::~TrendWindow() = default;

void TrendWindow::showResults(const std::vector<TIzmResult>& results) {
    std::vector<journal::TimedResult> timed;
    timed.reserve(results.size());
    for (const TIzmResult& r : results)
        timed.push_back({r.Time.toMSecsSinceEpoch(), r});
    showTimed(timed);
}

void TrendWindow::showTimed(const std::vector<journal::TimedResult>& results,
                            std::optional<journal::Device> device) {
    shownInstrument_ = std::move(device);
    data_.clear();
    for (const journal::TimedResult& r : results)
        data_.append(r.result, r.ms);
    if (const auto t = data_.timeRange()) {
        from_->setDate(fromMs(t->min).date());
        to_->setDate(fromMs(t->max).date());
    }
    rebuild();
}

std::vector<journal::TimedResult> TrendWindow::readJournal(
    const std::function<std::vector<journal::TimedResult>(journal::Reader&)>& read) {
    journal::Reader reader(journalPath_);
    if (!reader.isOpen()) {
        statusBar()->showMessage(QStringLiteral("Журнал измерений недоступен: ") + reader.error());
        return {};
    }
    std::vector<journal::TimedResult> out = read(reader);
    std::stable_sort(
        out.begin(), out.end(),
        [](const journal::TimedResult& a, const journal::TimedResult& b) { return a.ms < b.ms; });
    return out;
}

namespace {

std::vector<journal::TimedResult> timed(const std::vector<journal::Entry>& entries) {
    std::vector<journal::TimedResult> out;
    out.reserve(entries.size());
    for (const journal::Entry& e : entries)
        out.push_back({e.result.Time.toMSecsSinceEpoch(), e.result});
    return out;
}

} // namespace

void TrendWindow::followSeries(const std::vector<TIzmResult>& sofar) {
    live_ = true;
    showResults(sofar);
}

void TrendWindow::showEntries(const std::vector<qint64>& ids) {
    live_ = false;
    showJournalEntries([&](journal::Reader& r) { return r.entries(ids); });
}

void TrendWindow::showSeries(qint64 seriesId) {
    live_ = false;
    showJournalEntries([&](journal::Reader& r) { return r.series(seriesId); });
}

void TrendWindow::showLatestSeries() {
    live_ = true;
    showJournalEntries([](journal::Reader& r) {
        const auto id = r.latestSeries();
        return id ? r.series(*id) : std::vector<journal::Entry>{};
    });
}

void TrendWindow::showJournalEntries(
    const std::function<std::vector<journal::Entry>(journal::Reader&)>& read) {
    std::optional<journal::Device> device;
    const auto results = readJournal([&](journal::Reader& r) {
        const std::vector<journal::Entry> entries = read(r);
        device = commonDevice(entries);
        return timed(entries);
    });
    showTimed(results, device);
}

void TrendWindow::showDates(const QDate& from, const QDate& to) {
    live_ = false;
    journal::Filter filter;
    filter.from = std::min(from, to);
    filter.to = std::max(from, to);
    showTimed(readJournal([&](journal::Reader& r) { return r.results(filter); }));
    // Nothing in them: the period asked for is what the empty chart spans.
    if (!data_.timeRange()) {
        tAxis_->setRange(filter.from->startOfDay(), filter.to->addDays(1).startOfDay());
        from_->setDate(*filter.from);
        to_->setDate(*filter.to);
    }
}

void TrendWindow::setInstrument(const journal::Device& device) {
    if (device.number)
        instrument_ = device;
    else
        instrument_.reset();
}

void TrendWindow::appendResult(const TIzmResult& result) {
    const Added added = data_.append(result);
    // The new point is drawn as it is: nothing here refills a line.
    const bool was = filling_;
    filling_ = true;
    const auto restore = qScopeGuard([&] { filling_ = was; });
    for (Line line : added.lines) {
        const auto& pts = data_.points(line);
        QLineSeries* s = series(line);
        s->append(pts.back().x, pts.back().y);
        if (pts.size() == 1)
            attach(line);
        if (pts.size() == MarkedPoints + 1)
            s->setPointsVisible(false);
    }
    const bool drawn = !added.lines.empty() || added.breakdowns > 0;
    if (drawn && !chart_->isZoomed()) {
        // The new point is already drawn; widening the axes needs no refill.
        const double x = data_.timeRange()->max;
        const bool outside =
            fromMs(x) > tAxis_->max() || fromMs(x) < tAxis_->min() ||
            data_.resistanceRange().value_or(Range{1, 1}).min < rAxis_->min() ||
            data_.resistanceRange().value_or(Range{1, 1}).max > rAxis_->max() ||
            (data_.coefficientRange() && (data_.coefficientRange()->min < kAxis_->min() ||
                                          data_.coefficientRange()->max > kAxis_->max()));
        if (outside) {
            applyRanges();
            // Room ahead for the next results: the axes change seldom.
            const QDateTime from = tAxis_->min(), to = tAxis_->max();
            tAxis_->setMax(to.addMSecs(from.msecsTo(to) / 10));
        }
    }
    // The counts, and the empty chart's text at the first result.
    if (added.breakdowns || added.noValues || data_.results().size() == 1)
        updateCounts();
}

void TrendWindow::rebuild() {
    filling_ = true;
    chart_->zoomReset();
    applyRanges();
    filling_ = false;
    rethin_->stop();
    fillSeries();
    updateCounts();
}

void TrendWindow::resetZoom() {
    rebuild();
}

void TrendWindow::applyRanges() {
    if (const auto t = data_.timeRange()) {
        const Range r = timeAxisRange(*t);
        tAxis_->setRange(fromMs(r.min), fromMs(r.max));
    }
    if (const auto r = data_.resistanceRange()) {
        const Range a = logAxisRange(*r);
        rAxis_->setRange(a.min, a.max);
    }
    if (const auto k = data_.coefficientRange()) {
        const LinearAxis a =
            linearAxis(*k, std::max(2, int(chart_->plotArea().height()) / ValueTickHeight));
        kAxis_->setRange(a.min, a.max);
    }
    kAxis_->setVisible(data_.coefficientRange().has_value());
    updateTicks();
}

void TrendWindow::updateTicks() {
    const QRectF plot = chart_->plotArea();
    const int across = std::max(2, int(plot.width()) / TimeTickWidth);
    const int up = std::max(2, int(plot.height()) / ValueTickHeight);
    const double tMin = msOf(tAxis_->min()), tMax = msOf(tAxis_->max());
    tLabels_->setRange(tMin, tMax);
    setTicks(tLabels_, timeTicks(tMin, tMax, across));
    const double rMin = std::log10(rAxis_->min()), rMax = std::log10(rAxis_->max());
    rLabels_->setRange(rMin, rMax);
    std::vector<Tick> rTicks = logTicks(rAxis_->min(), rAxis_->max(), up);
    for (Tick& t : rTicks)
        t.value = std::log10(t.value);
    setTicks(rLabels_, rTicks);
    // Resistances without a value still have their axis when K is drawn
    // alone: the breakdowns sit on its edge.
    const double step = niceStep(kAxis_->max() - kAxis_->min(), up);
    if (kAxis_->tickInterval() != step) {
        kAxis_->setTickInterval(step);
        kAxis_->setLabelFormat(
            QStringLiteral("%.%1f").arg(std::max(0, int(-std::floor(std::log10(step) + 1e-9)))));
    }
}

void TrendWindow::placeBreakdowns() {
    const auto& pts = data_.breakdowns();
    // Just above the bottom edge, whatever the log axis shows.
    const double height = std::max(1.0, chart_->plotArea().height());
    const double decades = std::log10(rAxis_->max() / rAxis_->min());
    const double y = rAxis_->min() * std::pow(10.0, decades * BreakdownLift / height);
    QList<QPointF> at;
    at.reserve(static_cast<qsizetype>(pts.size()));
    for (const Point& p : pts)
        at.append(QPointF(p.x, y));
    if (at != breakdowns_->points())
        breakdowns_->replace(at);
}

void TrendWindow::placeEmptyText() {
    const QRectF plot = chart_->plotArea();
    const QRectF box = empty_->boundingRect();
    empty_->setPos(plot.center() - box.center());
    empty_->setVisible(data_.results().empty());
}

void TrendWindow::attach(Line line) {
    QLineSeries* s = series(line);
    if (s->chart())
        return;
    // The counts stay last in the legend.
    std::vector<QXYSeries*> counts;
    for (QXYSeries* c : {static_cast<QXYSeries*>(breakdowns_), static_cast<QXYSeries*>(noValues_)})
        if (c->chart()) {
            chart_->removeSeries(c);
            counts.push_back(c);
        }
    chart_->addSeries(s);
    s->attachAxis(tAxis_);
    s->attachAxis(isCoefficient(line) ? static_cast<QAbstractAxis*>(kAxis_) : rAxis_);
    for (QXYSeries* c : counts) {
        chart_->addSeries(c);
        c->attachAxis(tAxis_);
        c->attachAxis(rAxis_);
    }
}

void TrendWindow::detach(Line line) {
    QLineSeries* s = series(line);
    if (!s->chart())
        return;
    chart_->removeSeries(s);
    s->setParent(this);
}

void TrendWindow::fillSeries() {
    const bool was = filling_;
    filling_ = true;
    const double from = msOf(tAxis_->min());
    const double to = msOf(tAxis_->max());
    // Two pixels a bucket: up to four points each, drawn on top of another.
    const int buckets = std::max(100, static_cast<int>(chart_->plotArea().width() / 2));
    for (Line line : AllLines) {
        const auto& pts = data_.points(line);
        QLineSeries* s = series(line);
        const std::vector<QPointF> shown = thin(pts, from, to, buckets);
        s->replace(QList<QPointF>(shown.begin(), shown.end()));
        s->setPointsVisible(pts.size() <= MarkedPoints);
        if (pts.empty())
            detach(line);
        else
            attach(line);
    }
    filling_ = was;
}

bool TrendWindow::thinned() const {
    return std::any_of(AllLines.begin(), AllLines.end(), [this](Line line) {
        return series(line)->count() != static_cast<qsizetype>(data_.points(line).size());
    });
}

void TrendWindow::updateCounts() {
    // The counts are the two series' names: the legend and every saved
    // image carry them. Each is shown while there is one to count.
    const auto show = [this](QXYSeries* s, bool on, QAbstractAxis* y) {
        if (on && !s->chart()) {
            chart_->addSeries(s);
            s->attachAxis(tAxis_);
            s->attachAxis(y);
        } else if (!on && s->chart()) {
            chart_->removeSeries(s);
            s->setParent(this);
        }
    };
    const auto breaks = static_cast<int>(data_.breakdowns().size());
    breakdowns_->setName(QStringLiteral("пробой: %1").arg(breaks));
    noValues_->setName(QStringLiteral("нет значения: %1").arg(data_.noValues()));
    show(breakdowns_, breaks > 0, rAxis_);
    show(noValues_, data_.noValues() > 0, rAxis_);
    placeBreakdowns();
    // The resistance labels only where resistances are drawn.
    const bool resistances = data_.resistanceRange() || breaks > 0;
    rLabels_->setVisible(resistances || !data_.coefficientRange());
    placeEmptyText();
}

QString TrendWindow::hoverTextAt(Line line, double x) const {
    const Point* p = data_.nearest(line, x);
    return p ? hoverText(data_.resultOf(*p)) : QString();
}

QString TrendWindow::hoverTextNear(const QPoint& at) const {
    const QPointF pos = chart_->mapFromScene(view_->mapToScene(at));
    const QRectF plot = chart_->plotArea();
    if (!plot.adjusted(-HoverRadius, -HoverRadius, HoverRadius, HoverRadius).contains(pos))
        return {};
    const double tMin = msOf(tAxis_->min()), tMax = msOf(tAxis_->max());
    const double msPerPixel = (tMax - tMin) / std::max(1.0, plot.width());
    const double x = tMin + (pos.x() - plot.left()) * msPerPixel;
    const double reach = HoverRadius * msPerPixel;
    double best = HoverRadius * HoverRadius;
    const Point* found = nullptr;
    // The exact points, not the thinned ones drawn: any result can be found.
    const auto look = [&](const std::vector<Point>& pts, QAbstractSeries* s, double yOverride) {
        if (!s->chart())
            return;
        const auto byX = [](const Point& p, double v) { return p.x < v; };
        // A dense stretch has many points under the mouse: the nearest in
        // time are enough.
        constexpr int Checked = 4000;
        int checked = 0;
        for (auto it = std::lower_bound(pts.begin(), pts.end(), x - reach, byX);
             it != pts.end() && it->x <= x + reach && checked < Checked; ++it, ++checked) {
            const QPointF p =
                chart_->mapToPosition(QPointF(it->x, std::isnan(yOverride) ? it->y : yOverride), s);
            const double d =
                (p.x() - pos.x()) * (p.x() - pos.x()) + (p.y() - pos.y()) * (p.y() - pos.y());
            if (d <= best) {
                best = d;
                found = &*it;
            }
        }
    };
    for (Line line : AllLines)
        look(data_.points(line), series(line), std::nan(""));
    if (!breakdowns_->points().isEmpty())
        look(data_.breakdowns(), breakdowns_, breakdowns_->points().front().y());
    return found ? hoverText(data_.resultOf(*found)) : QString();
}

QString TrendWindow::pageTitle() const {
    const std::optional<journal::Device> device = shownInstrument_ ? shownInstrument_
                                                  : live_          ? instrument_
                                                                   : std::nullopt;
    QString title = QStringLiteral("Мегаомметр T5170");
    if (device)
        title += QStringLiteral(" № ") + journal::deviceText(*device);
    if (const auto t = data_.timeRange()) {
        // What the chart shows of it, when zoomed in.
        const double from = std::max(t->min, msOf(tAxis_->min()));
        const double to = std::min(t->max, msOf(tAxis_->max()));
        const auto when = [](double ms) {
            const QDateTime at = fromMs(ms);
            return at.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
        };
        title += QStringLiteral("; период: с %1 по %2")
                     .arg(when(std::min(from, to)), when(std::max(from, to)));
    } else {
        title += QStringLiteral("; нет измерений за выбранный период");
    }
    QStringList shown;
    for (Line line : AllLines)
        if (series(line)->chart())
            shown << lineName(line);
    if (!data_.breakdowns().empty())
        shown << breakdowns_->name();
    if (data_.noValues() > 0)
        shown << noValues_->name();
    if (!shown.isEmpty())
        title += QStringLiteral("; показано: ") + shown.join(QStringLiteral("; "));
    return title;
}

void TrendWindow::paintChart(QPainter& painter, const QRectF& target) {
    // The chart laid out at the target's size, then back at the window's.
    const QSizeF shown = chart_->size();
    chart_->resize(target.size());
    if (QGraphicsLayout* l = chart_->layout())
        l->activate();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    chart_->scene()->render(&painter, target, QRectF(chart_->pos(), target.size()));
    chart_->resize(shown);
    if (QGraphicsLayout* l = chart_->layout())
        l->activate();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QImage TrendWindow::renderImage(const QSize& size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintChart(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

bool TrendWindow::saveImage(const QString& path, const QSize& size) {
    if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        return renderImage(size).save(path, "PNG");
    // A sheet to file or print: A4 landscape, its heading, then the chart
    // drawn as lines and text over the rest of the page.
    QPdfWriter pdf(path);
    pdf.setTitle(Title);
    pdf.setCreator(QCoreApplication::applicationName());
    pdf.setResolution(72);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageOrientation(QPageLayout::Landscape);
    pdf.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
    QPainter painter;
    if (!painter.begin(&pdf))
        return false;
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF page(QPointF(0, 0), QSizeF(pdf.width(), pdf.height()));
    QFont font = painter.font();
    font.setPointSizeF(10);
    painter.setFont(font);
    QRectF heading = painter.boundingRect(page, Qt::AlignLeft | Qt::TextWordWrap, pageTitle());
    painter.drawText(heading, Qt::AlignLeft | Qt::TextWordWrap, pageTitle());
    paintChart(painter, page.adjusted(0, heading.height() + 6, 0, 0));
    return painter.end();
}

void TrendWindow::saveImageAs() {
    QString name;
    if (saveName_) {
        name = saveName_().value_or(QString());
    } else {
        name = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить изображение"), {},
                                            QStringLiteral("PNG (*.png);;PDF (*.pdf)"));
    }
    if (name.isEmpty())
        return;
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".png");
    if (!saveImage(name, chart_->size().toSize()))
        statusBar()->showMessage(QStringLiteral("Не удалось сохранить изображение %1").arg(name));
}

bool TrendWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            // A tenth of the plot a press; the part now in view is drawn anew.
            const qreal step = chart_->plotArea().width() / 10;
            chart_->scroll(key == Qt::Key_Left ? -step : step, 0);
            return true;
        }
    }
    if (watched == view_->viewport() && event->type() == QEvent::MouseMove) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QString text = hoverTextNear(at);
        if (!text.isEmpty())
            QToolTip::showText(view_->viewport()->mapToGlobal(at), text, view_);
        else if (QToolTip::isVisible())
            QToolTip::hideText();
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace t5170::trend
