#pragma once
// The traffic log of the link monitor as a table: one row per LogRow, its
// texts made when asked for, so that a full log costs no more than the
// monitor's own rows. A cell's tooltip is its text. Additions are gathered and announced to the views at
// most every 100 ms, however fast the line runs.
#include "link/monitor/linkmonitor.h"

#include <QAbstractTableModel>
#include <QString>
#include <QTimer>

#include <cstdint>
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

private:
    void Grew(int dropped);
    void Replaced(int index);
    void Cleared();

    const LinkMonitor& monitor_;
    QTimer flush_;
    int shown_ = 0;            // rows the views know of
    int64_t droppedSince_ = 0; // rows dropped from the log's front since then
};

} // namespace kp
