#pragma once
// What ListView1 shows of TMessageListModel: its rows sorted by a clicked
// column and kept to those that match the find bar's text. The source model's
// row order is "the list's own order" (newest first); a view row must be
// mapped back (mapToSource) before it indexes the window's items.
//
// Each row's sort and match keys are worked out once, when first needed, from
// the source model's texts, and dropped when the source says the row changed:
// Subject and From as collation keys of the user's locale, Date as the seconds
// it means (ui::ParseMessageDate), and Subject and From folded for the find
// text. Nothing is decoded while sorting.

#include <QCollator>
#include <QSortFilterProxyModel>
#include <cstdint>
#include <optional>
#include <vector>

class TListSortFilter : public QSortFilterProxyModel {
    Q_OBJECT

public:
    // The source model's columns, as TMessageListModel has them.
    enum Column { kSubject = 0, kFrom = 1, kDate = 2 };

    // Subject and From sort in `locale`'s order; the C locale sorts as English
    // does (deliberate: plain code point order would put "Bob" before "ann").
    explicit TListSortFilter(QObject* parent = nullptr, const QLocale& locale = QLocale());

    // Any source; its key cache follows its resets and changes. Every reset
    // of the source (a new list) brings back the list's own order.
    void setSourceModel(QAbstractItemModel* source) override;

    // A click on column `column`'s header: ascending first, then descending,
    // then the list's own order again; another column starts ascending.
    void HeaderClicked(int column);
    // The list's own order (no sort column).
    void ShowListOrder();

    // More text a source row may be found by (a stored message's decoded
    // text), asked of column 0 only when Subject and From do not match.
    static constexpr int kFindTextRole = Qt::UserRole + 1;

    // Keeps only the rows whose Subject or From (or kFindTextRole text)
    // contains `text`, ignoring case and character width (NFKC + case
    // folding); empty keeps every row.
    void SetFindText(const QString& text);

    // True while sorted or filtered: then a row's new texts may move it into
    // or out of sight, wherever it is now.
    [[nodiscard]] bool Rearranges() const { return sortColumn() >= 0 || !needle_.isEmpty(); }

    // `text` as the find bar compares it: NFKC, then case-folded.
    [[nodiscard]] static QString Folded(const QString& text);

signals:
    // The sort now shown: column -1 is the list's own order. For the header's
    // sort indicator.
    void SortShown(int column, Qt::SortOrder order);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    struct RowKeys {
        QCollatorSortKey subject;
        QCollatorSortKey from;
        std::optional<std::int64_t> date; // none: the date cannot be read
        QString foldedSubject;
        QString foldedFrom;
        std::optional<QString> foldedFindText; // asked for once, when first needed
    };

    const RowKeys& KeysOf(int sourceRow) const;
    const QString& FindTextOf(int sourceRow) const;
    [[nodiscard]] RowKeys MakeKeys(int sourceRow) const;
    [[nodiscard]] bool DateLess(const RowKeys& left, const RowKeys& right) const;
    void Sort(int column, Qt::SortOrder order);
    void ForgetRows(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    void ForgetAll() { keys_.clear(); }

    QCollator collator_;
    QString needle_;
    std::vector<QMetaObject::Connection> sourceConnections_;
    // By source row; filled as rows are first compared or matched.
    mutable std::vector<std::optional<RowKeys>> keys_;
};
