/*
 * Presents the monitor's log as a table without copying it. The model keeps how many rows the view
 * knows (shown_) and how many have left the log's front since the last flush (droppedSince_). The
 * monitor's signals adjust this state, and Flush() passes removals and additions on to the view in
 * batches; until then RowAt() and NumberOf() translate the view's rows into the log's. LogText()
 * makes the cell texts, and the delegate paints them from layouts that ShownRow() caches by row
 * number.
 */
#include "window/diag/logmodel.h"

#include "link/monitor/words.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace kp {

namespace {

// Must follow the order of LogColumn's values: headerData() indexes it by section, and data()
// casts the same number to LogColumn.
const char* const kHeaders[kLogColumns] = {"时间", "方向", "数据", "结果", "往返", "含义"};

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// Two digits a byte, high half first, spaces only in between: 0x01 0xA3 gives "01 A3", and no
// bytes give an empty text.
QString HexBytes(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size() * 3));
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text += u' ';
        text += QLatin1Char(kDigits[bytes[i] >> 4]);
        text += QLatin1Char(kDigits[bytes[i] & 0xF]);
    }
    return text;
}

// Returns -1 for no round trip; callers test for a negative value. 12345678 ns gives 12.345678,
// shown as "12.3 ms" in the table and saved as 12.346.
double RoundTripMs(const LogRow& row) {
    if (row.sent || !row.hasOutcome) return -1;
    const LinkResult r = row.result;
    // A timeout has no reply, and unsolicited bytes answer no request.
    if (r == LinkResult::Timeout || r == LinkResult::Unsolicited) return -1;
    return static_cast<double>(row.roundTripNs) / 1e6;
}

QString LogText(const LogRow& row, LogColumn column) {
    switch (column) {
    case LogColumn::Time:
        return QDateTime::fromMSecsSinceEpoch(row.wallMs).toString("hh:mm:ss.zzz");
    case LogColumn::Direction:
        return row.sent ? "发" : "收";
    case LogColumn::Data:
        return HexBytes(row.bytes);
    case LogColumn::Result:
        return row.hasOutcome ? FromUtf8(ResultText(*row.Outcome())) : QString();
    case LogColumn::RoundTrip: {
        const double ms = RoundTripMs(row);
        return ms < 0 ? QString() : QString::number(ms, 'f', 1) + " ms";
    }
    case LogColumn::Meaning:
        // A request is described from its own bytes, a reply only together with the request it is
        // matched to.
        if (row.sent) return FromUtf8(DescribeRequest(row.bytes));
        return row.hasOutcome ? FromUtf8(DescribeReply(row.request, row.bytes)) : QString();
    }
    return {};
}

LinkLogModel::LinkLogModel(const LinkMonitor& monitor, QObject* parent)
    : QAbstractTableModel(parent), monitor_(monitor) {
    flush_.setSingleShot(true);
    flush_.setInterval(kFlushMs);
    connect(&flush_, &QTimer::timeout, this, &LinkLogModel::Flush);
    connect(&monitor, &LinkMonitor::LogGrew, this, [this](int, int dropped) { Grew(dropped); });
    connect(&monitor, &LinkMonitor::LogRowReplaced, this, &LinkLogModel::Replaced);
    connect(&monitor, &LinkMonitor::LogCleared, this, &LinkLogModel::Cleared);
    // Rows logged before the model existed count as shown at once; no insertion is signalled for
    // them.
    shown_ = static_cast<int>(monitor.Log().size());
}

int LinkLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

int LinkLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kLogColumns;
}

// The log may already have lost rows the view still counts. With droppedSince_ at 3, view row 5 is
// log entry 2, while rows 0 to 2 are gone and give nullptr, which data() turns into empty cells
// until the next Flush().
const LogRow* LinkLogModel::RowAt(int row) const {
    const int64_t at = int64_t{row} - droppedSince_;
    const std::deque<LogRow>& log = monitor_.Log();
    if (row < 0 || row >= shown_ || at < 0 || at >= static_cast<int64_t>(log.size())) return nullptr;
    return &log[static_cast<size_t>(at)];
}

QVariant LinkLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const LogRow* row = RowAt(index.row());
    if (!row) return {};
    const auto column = static_cast<LogColumn>(index.column());
    if (role == Qt::DisplayRole) return LogText(*row, column);
    // The whole text also where the user has narrowed its column.
    if (role == Qt::ToolTipRole) {
        const QString text = LogText(*row, column);
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    if (role == Qt::ForegroundRole && column == LogColumn::Result && row->hasOutcome)
        return QBrush(row->result == LinkResult::Ok ? QColor(0, 128, 0) : QColor(255, 0, 0));
    return {};
}

QVariant LinkLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kLogColumns)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString(kHeaders[section]);
}

void LinkLogModel::Grew(int dropped) {
    // Counted while unwatched too, since RowAt() depends on it.
    droppedSince_ += dropped;
    // A running timer is not restarted, so steady traffic cannot keep putting the flush off.
    if (watched_ && !flush_.isActive()) flush_.start();
}

void LinkLogModel::SetWatched(bool watched) {
    if (watched == watched_) return;
    watched_ = watched;
    // Catches up at once, as rows that came while unwatched started no timer.
    if (watched) Flush();
}

void LinkLogModel::Replaced(int index) {
    // The old layout must go, or the cell would keep painting the former text.
    laidOut_.erase(monitor_.LogFirstNumber() + static_cast<uint64_t>(index));
    const int64_t row = int64_t{index} + droppedSince_;
    // index counts in the log as it is now: entry 2 with 3 rows dropped is view row 5. A row past
    // shown_ is still unknown to the view, and Flush() will bring it in with its new content.
    if (row < shown_)
        emit dataChanged(this->index(static_cast<int>(row), 0),
                         this->index(static_cast<int>(row), kLogColumns - 1));
}

void LinkLogModel::Cleared() {
    flush_.stop();
    beginResetModel();
    shown_ = 0;
    droppedSince_ = 0;
    laidOut_.clear();
    endResetModel();
}

// The cache key. Unlike a view row, it does not shift when rows before it are removed, so layouts
// survive a flush.
uint64_t LinkLogModel::NumberOf(int row) const {
    return monitor_.LogFirstNumber() + static_cast<uint64_t>(int64_t{row} - droppedSince_);
}

// Returns the row's laid-out texts, building them on first use, or nullptr if the row has left the
// log. Use the pointer at once: a later call may evict the entry, and a replaced row or a cleared
// log erases it.
LinkLogModel::Shown* LinkLogModel::ShownRow(int row, const QFont& font) const {
    const LogRow* logRow = RowAt(row);
    if (!logRow) return nullptr;
    // The layouts were prepared for one font, so another font voids them all.
    if (font != laidOutFont_) {
        laidOut_.clear();
        laidOutFont_ = font;
    }
    const uint64_t number = NumberOf(row);
    auto it = laidOut_.find(number);
    if (it == laidOut_.end()) {
        if (laidOut_.size() >= kShownRows) {
            // The half drawn longest ago goes.
            std::vector<uint64_t> used;
            used.reserve(laidOut_.size());
            for (const auto& [n, shown] : laidOut_)
                used.push_back(shown.used);
            std::nth_element(used.begin(), used.begin() + static_cast<ptrdiff_t>(used.size() / 2),
                             used.end());
            // Each use gets a new number from uses_, so no two entries tie. With stamps 1, 2, 3
            // and 4 the cut is 3, and the entries stamped 1 and 2 go.
            const uint64_t cut = used[used.size() / 2];
            std::erase_if(laidOut_, [cut](const auto& entry) { return entry.second.used < cut; });
        }
        it = laidOut_.emplace(number, Shown{}).first;
        Shown& shown = it->second;
        for (int c = 0; c < kLogColumns; ++c) {
            QStaticText& text = shown.texts[static_cast<size_t>(c)];
            text.setTextFormat(Qt::PlainText);
            text.setText(LogText(*logRow, static_cast<LogColumn>(c)));
            text.prepare(QTransform(), font);
        }
        // Asking data() keeps the colour rule in one place. Without an outcome the colour stays
        // invalid, and paint() uses the palette's.
        const QVariant colour = data(index(row, static_cast<int>(LogColumn::Result)), Qt::ForegroundRole);
        if (colour.isValid()) shown.result = colour.value<QBrush>().color();
    }
    it->second.used = ++uses_;
    return &it->second;
}

void LogCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const auto* model = qobject_cast<const LinkLogModel*>(index.model());
    LinkLogModel::Shown* shown = model ? model->ShownRow(index.row(), option.font) : nullptr;
    // Another kind of model, or a row already dropped from the log, is left to the standard
    // painting.
    if (!shown) return QStyledItemDelegate::paint(painter, option, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);
    const QStaticText& text = shown->texts[static_cast<size_t>(index.column())];
    // Checked only after the panel is drawn, so that empty cells still show their background and
    // selection.
    if (text.text().isEmpty()) return;
    // The text as a cell places it: the focus frame's margin and a pixel in, centred in the height.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect cell = option.rect.adjusted(margin, 0, -margin, 0);
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Normal
                                                                               : QPalette::Inactive;
    QColor colour = option.palette.color(group, QPalette::Text);
    // Selection comes before the result's green or red, so the text keeps the palette's contrast
    // with the highlight.
    if (option.state & QStyle::State_Selected)
        colour = option.palette.color(group, QPalette::HighlightedText);
    else if (index.column() == static_cast<int>(LogColumn::Result) && shown->result.isValid())
        colour = shown->result;
    painter->save();
    painter->setClipRect(cell);
    painter->setPen(colour);
    // A cell 20 high with text 15 high gives an offset of 2.5, which floor() below brings to a
    // whole 2.
    const qreal top = cell.top() + (cell.height() - text.size().height()) / 2;
    painter->drawStaticText(QPointF(cell.left(), std::floor(top)), text);
    painter->restore();
}

QSize LogCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const LinkLogModel*>(index.model());
    LinkLogModel::Shown* shown = model ? model->ShownRow(index.row(), option.font) : nullptr;
    if (!shown) return QStyledItemDelegate::sizeHint(option, index);
    const QSizeF size = shown->texts[static_cast<size_t>(index.column())].size();
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

// With 100 rows shown, 30 dropped and 40 added, view rows 0 to 29 are removed, then rows 70 to 109
// inserted. If more were dropped than shown, only the shown ones are removed.
void LinkLogModel::Flush() {
    flush_.stop();
    // The rows gone from the front first, then the new ones at the end.
    const int removed = static_cast<int>(std::min<int64_t>(droppedSince_, shown_));
    if (removed > 0) {
        beginRemoveRows({}, 0, removed - 1);
        shown_ -= removed;
        // Both counters change before endRemoveRows(), because the view may read the model from
        // there and RowAt() must already map correctly.
        droppedSince_ = 0;
        endRemoveRows();
    }
    // Matters when no row was shown: the dropped ones came and went without the view knowing them.
    droppedSince_ = 0;
    const int total = static_cast<int>(monitor_.Log().size());
    if (total > shown_) {
        beginInsertRows({}, shown_, total - 1);
        shown_ = total;
        endInsertRows();
    }
}

} // namespace kp
