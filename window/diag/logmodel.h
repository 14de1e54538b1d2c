#pragma once
// The traffic log of the link monitor as a table: one row per LogRow, its
// texts made when asked for, so that a full log costs no more than the
// monitor's own rows. A cell's tooltip is its text. Additions are gathered and announced to the views at
// most every 100 ms, however fast the line runs.
#include "link/monitor/linkmonitor.h"

#include <QAbstractTableModel>
#include <QStaticText>
#include <QString>
#include <QStyledItemDelegate>
#include <QTimer>

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kp {

enum class LogColumn { Time, Direction, Data, Result, RoundTrip, Meaning };
inline constexpr int kLogColumns = 6;

// The texts of a row: 时间 hh:mm:ss.zzz local time, 方向 发/收, 数据 "01 03 00 ...",
// 结果 (received rows), 往返 "13.2 ms" (received rows with a reply), 含义.
QString LogText(const LogRow& row, LogColumn column);
// "01 03 00 00": upper-case hex, one space between bytes.
QString HexBytes(std::span<const uint8_t> bytes);
// The round trip of a received row in ms; negative when it has none (no reply came).
double RoundTripMs(const LogRow& row);

class LinkLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Rows come in batches: a person reads a scrolling log no faster, and each
    // batch repaints the table's visible rows.
    static constexpr int kFlushMs = 250;

    explicit LinkLogModel(const LinkMonitor& monitor, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The log row a model row shows; null for a row that left the log since
    // the views were last told.
    const LogRow* RowAt(int row) const;
    // Tells the views now what the log gained and lost (the timer does it otherwise).
    void Flush();
    // Whether a view shows the rows (default): while none does, rows only
    // gather in the monitor, and the views hear of them when one shows again.
    void SetWatched(bool watched);
    // New rows wait for the next batch.
    bool FlushPending() const { return flush_.isActive(); }

    // A row's texts, laid out once in `font` for the views to draw (null for
    // a row that left the log); measured: its widths were taken (FitColumns).
    struct Shown {
        std::array<QStaticText, kLogColumns> texts;
        QColor result; // the result's colour; invalid for none
        bool measured = false;
        uint64_t used = 0;
    };
    Shown* ShownRow(int row, const QFont& font) const;

private:
    void Grew(int dropped);
    void Replaced(int index);
    void Cleared();
    uint64_t NumberOf(int row) const; // the row's number in the monitor's log

    const LinkMonitor& monitor_;
    QTimer flush_;
    int shown_ = 0;            // rows the views know of
    int64_t droppedSince_ = 0; // rows dropped from the log's front since then
    bool watched_ = true;
    // Laid-out rows by their number in the log, the least recently drawn
    // dropped past kShownRows; made again when the font changes.
    static constexpr size_t kShownRows = 1024;
    mutable std::unordered_map<uint64_t, Shown> laidOut_;
    mutable uint64_t uses_ = 0;
    mutable QFont laidOutFont_;
};

// Draws the log's cells from the texts the model laid out once per row:
// the item's panel as the style draws it, then the text where a cell puts
// it, in the selection's, the result's or the view's colour.
class LogCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace kp
