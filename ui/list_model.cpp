/*
 * Serves the message list to a Qt view as a flat table, working out each cell on request from a
 * list it only refers to. The row count is kept apart from that list, so the font, tooltip and
 * find-text helpers check the list's own size before they index it. Calls to data pass an index
 * check first and then go to the helper for their role, while the setters tell the view what to
 * ask for again.
 */
#include "ui/list_model.h"

#include <QDateTime>
#include <QFont>
#include <iterator>

#include "mail/row_texts.h"
#include "ui/message_date.h"
#include "mail/stored_list.h"
#include "ui/list_sort_filter.h"
#include "ui/utf8.h"

namespace {
constexpr int kColumnCount = static_cast<int>(std::size(TMessageListModel::kColumns));
using ui::FromUtf8;
} // namespace

TMessageListModel::TMessageListModel(const mail::ListedMessages& items, QObject* parent)
    : QAbstractTableModel(parent)
    , items_(items)
{
}

void TMessageListModel::SetRowCount(int count)
{
    // The count has to change between the begin and end calls, because the view drops its old
    // indexes there and reads the new count afterwards.
    beginResetModel();
    rowCount_ = count < 0 ? 0 : count;
    endResetModel();
}

void TMessageListModel::RowChanged(int row)
{
    if (row >= 0 && row < rowCount_)
        emit dataChanged(index(row, 0), index(row, kColumnCount - 1), {Qt::DisplayRole, Qt::FontRole});
}

int TMessageListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells in a flat table have no rows beneath them.
    return parent.isValid() ? 0 : rowCount_;
}

int TMessageListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant TMessageListModel::data(const QModelIndex& index, int role) const
{
    // Past this check the row is not negative and lies below rowCount_, which the unsigned casts
    // in the helpers rely on.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    if (role == Qt::FontRole)
        return NewRowFont(index.row());
    if (role == kWrittenTextRole)
        return CellText(index, true);
    if (role == Qt::ToolTipRole)
        return StoredTip(index.row());
    if (role == TListSortFilter::kFindTextRole)
        return StoredFindText(index.row());
    if (role != Qt::DisplayRole)
        return {};
    // With local dates on, column 2 asks for the converted text, while columns 0 and 1 still ask
    // for the written one.
    return CellText(index, !localDates_ || index.column() != kDateColumn);
}

QVariant TMessageListModel::CellText(const QModelIndex& index, bool written) const
{
    // The caption is column 0; the sub-items fill the columns after it.
    const mail::RowTexts row = mail::ListView1Data(items_, index.row());
    if (index.column() == 0)
        return FromUtf8(row.caption);
    // Column 2 reads sub-item 1; a row with fewer sub-items gives an empty cell.
    const auto sub = static_cast<std::size_t>(index.column() - 1);
    if (sub >= row.subItems.size())
        return {};
    // Empty when the written text is wanted or the date cannot be parsed; both cases show the
    // sub-item unchanged.
    const std::optional<std::int64_t> utc = written ? std::nullopt : ui::ParseMessageDate(row.subItems[sub]);
    if (!utc)
        return FromUtf8(row.subItems[sub]);
    // For example, 0 seconds shows as 1970/01/01 09:00:00 where local time is nine hours ahead of
    // UTC.
    return QDateTime::fromSecsSinceEpoch(*utc, Qt::UTC).toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

void TMessageListModel::SetLocalDates(bool local)
{
    if (local == localDates_)
        return;
    localDates_ = local;
    // An empty table has no last row to name: rowCount_ - 1 would be -1.
    if (rowCount_ > 0)
        emit dataChanged(index(0, kDateColumn), index(rowCount_ - 1, kDateColumn), {Qt::DisplayRole});
}

// A new row is bold; the view's own font fills in the rest.
QVariant TMessageListModel::NewRowFont(int row) const
{
    if (static_cast<std::size_t>(row) >= items_.size() || !items_[static_cast<std::size_t>(row)]->isNew)
        return {};
    QFont bold;
    bold.setBold(true);
    return bold;
}

// Where the message is: in the store, on the server, or both.
QVariant TMessageListModel::StoredTip(int row) const
{
    if (static_cast<std::size_t>(row) >= items_.size())
        return {};
    const mail::ListedMessage& item = *items_[static_cast<std::size_t>(row)];
    if (!item.stored)
        return {};
    return item.onServer ? QString::fromUtf8("保存済み") : QString::fromUtf8("保存済み（サーバーにはありません）");
}

// Read when the find bar first needs it (the filter keeps it), bounded.
QVariant TMessageListModel::StoredFindText(int row) const
{
    if (static_cast<std::size_t>(row) >= items_.size() || !items_[static_cast<std::size_t>(row)]->stored)
        return {};
    return FromUtf8(mail::StoredFindText(*items_[static_cast<std::size_t>(row)]->stored));
}

QVariant TMessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount)
        return {};
    return QString::fromLatin1(kColumns[section].title);
}

Qt::ItemFlags TMessageListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
