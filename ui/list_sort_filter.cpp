/*
 * Sorts and filters a source model's top-level rows by keys worked out when first needed and kept
 * for later comparisons. Header clicks end in Sort and a new find text in invalidateFilter; the
 * base class then calls lessThan and filterAcceptsRow, which both reach the keys through KeysOf.
 * keys_ is indexed by source row, so whatever changes or shifts source rows has to drop keys
 * before the base class compares again, and setSourceModel arranges this by connecting first.
 */
#include "ui/list_sort_filter.h"

#include <algorithm>

#include "ui/message_date.h"

namespace {

QLocale CollationLocale(const QLocale& locale)
{
    return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
}

} // namespace

TListSortFilter::TListSortFilter(QObject* parent, const QLocale& locale)
    : QSortFilterProxyModel(parent)
    , collator_(CollationLocale(locale))
{
}

void TListSortFilter::setSourceModel(QAbstractItemModel* source)
{
    // Connected before the base class's own handlers, so that the keys are
    // gone before it sorts or filters again, and the list's own order is back
    // before it rebuilds a reset list.
    for (const QMetaObject::Connection& c : sourceConnections_)
        disconnect(c);
    sourceConnections_.clear();
    if (source != nullptr) {
        sourceConnections_ = {
            connect(source, &QAbstractItemModel::dataChanged, this, &TListSortFilter::ForgetRows),
            connect(source, &QAbstractItemModel::modelAboutToBeReset, this, &TListSortFilter::ShowListOrder),
            connect(source, &QAbstractItemModel::modelReset, this, &TListSortFilter::ForgetAll),
            connect(source, &QAbstractItemModel::rowsInserted, this, &TListSortFilter::ForgetAll),
            connect(source, &QAbstractItemModel::rowsRemoved, this, &TListSortFilter::ForgetAll),
            connect(source, &QAbstractItemModel::rowsMoved, this, &TListSortFilter::ForgetAll),
            connect(source, &QAbstractItemModel::layoutChanged, this, &TListSortFilter::ForgetAll),
        };
    }
    // Row numbers mean nothing across models: a key left from the former source would be taken for
    // the same row of the new one.
    ForgetAll();
    QSortFilterProxyModel::setSourceModel(source);
}

void TListSortFilter::HeaderClicked(int column)
{
    // The step comes from the proxy's own sort state, so no clicks are counted. From the list's
    // order (-1), three clicks on column 2 give (2, ascending), (2, descending) and (-1,
    // ascending).
    if (column != sortColumn())
        Sort(column, Qt::AscendingOrder);
    else if (sortOrder() == Qt::AscendingOrder)
        Sort(column, Qt::DescendingOrder);
    else
        Sort(-1, Qt::AscendingOrder);
}

void TListSortFilter::ShowListOrder() { Sort(-1, Qt::AscendingOrder); }

void TListSortFilter::Sort(int column, Qt::SortOrder order)
{
    // Sorted before the signal goes out, so that a slot reading sortColumn() sees the new state.
    sort(column, order);
    emit SortShown(column, order);
}

void TListSortFilter::SetFindText(const QString& text)
{
    const QString needle = Folded(text);
    // Compared after folding: going from "ann" to "ANN" gives the same needle and filters nothing
    // again.
    if (needle == needle_)
        return;
    // Must be set first, as filterAcceptsRow reads it during the new filtering.
    needle_ = needle;
    invalidateFilter();
}

QString TListSortFilter::Folded(const QString& text)
{
    return text.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

bool TListSortFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // Both are references into keys_. If the second call had to grow the vector, the first would
    // dangle, so KeysOf sizes it for the whole source at once.
    const RowKeys& l = KeysOf(left.row());
    const RowKeys& r = KeysOf(right.row()); // KeysOf(left) made room for every row
    switch (left.column()) {
    case kSubject:
        return l.subject.compare(r.subject) < 0;
    case kFrom:
        return l.from.compare(r.from) < 0;
    case kDate:
        return DateLess(l, r);
    default:
        return false;
    }
}

// A date that cannot be read goes last whichever way the column is sorted.
bool TListSortFilter::DateLess(const RowKeys& left, const RowKeys& right) const
{
    if (left.date && right.date)
        return *left.date < *right.date;
    // Two unread dates are equal, so neither is less; a true here for both orders of the pair
    // would break the sort's strict ordering.
    if (left.date.has_value() == right.date.has_value())
        return false;
    // Descending order shows the greater first, so there the unread date is the least.
    const bool leftUnread = !left.date;
    return sortOrder() == Qt::AscendingOrder ? !leftUnread : leftUnread;
}

bool TListSortFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // Child rows pass without a look at the keys: keys_ knows only top-level rows, and a child's
    // row number would find another row's keys.
    if (needle_.isEmpty() || sourceParent.isValid())
        return true;
    const RowKeys& keys = KeysOf(sourceRow);
    return keys.foldedSubject.contains(needle_) || keys.foldedFrom.contains(needle_)
        || FindTextOf(sourceRow).contains(needle_);
}

const QString& TListSortFilter::FindTextOf(int sourceRow) const
{
    // Called for its effect: it makes room for the row and fills its keys, which the dereference
    // below relies on.
    KeysOf(sourceRow);
    std::optional<QString>& text = keys_[static_cast<std::size_t>(sourceRow)]->foldedFindText;
    // An absent value means not asked yet. A row without such text stores an empty string, so it
    // too is asked once.
    if (!text)
        text = Folded(sourceModel()->index(sourceRow, kSubject).data(kFindTextRole).toString());
    return *text;
}

const TListSortFilter::RowKeys& TListSortFilter::KeysOf(int sourceRow) const
{
    const auto row = static_cast<std::size_t>(sourceRow);
    // With keys_ empty, 500 source rows and row 3 wanted, this is max(4, 500) = 500 slots, all
    // still without keys. The row must not be negative.
    if (row >= keys_.size())
        keys_.resize(std::max<std::size_t>(row + 1, static_cast<std::size_t>(sourceModel()->rowCount())));
    std::optional<RowKeys>& keys = keys_[row];
    if (!keys)
        keys = MakeKeys(sourceRow);
    return *keys;
}

TListSortFilter::RowKeys TListSortFilter::MakeKeys(int sourceRow) const
{
    const auto text = [this, sourceRow](int column) {
        return sourceModel()->index(sourceRow, column).data(Qt::DisplayRole).toString();
    };
    const QString subject = text(kSubject);
    const QString from = text(kFrom);
    // The date as written, also while the column shows it in local time.
    const QVariant written = sourceModel()->index(sourceRow, kDate).data(Qt::UserRole);
    // A source that gives no UserRole value is read by its displayed date instead.
    const QString date = written.isValid() ? written.toString() : text(kDate);
    return {collator_.sortKey(subject), collator_.sortKey(from), ui::ParseMessageDate(date.toStdString()),
            Folded(subject), Folded(from), std::nullopt};
}

void TListSortFilter::ForgetRows(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    if (topLeft.parent().isValid())
        return;
    // Slots past the cache hold nothing to drop: with 10 slots and rows 8 to 20 changed, end is
    // min(10, 21) = 10 and rows 8 and 9 are reset. The slots stay, so other rows keep their index.
    const auto end = std::min<std::size_t>(keys_.size(), static_cast<std::size_t>(bottomRight.row()) + 1);
    for (auto row = static_cast<std::size_t>(std::max(topLeft.row(), 0)); row < end; ++row)
        keys_[row].reset();
}
