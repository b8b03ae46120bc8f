#pragma once
// The rows of ListView1. The row count is set from outside (the mail runs set
// it once the items exist); each cell's text is asked of mail::ListView1Data
// when the view needs it, so nothing is cached and a long list costs nothing
// until its rows are shown. A row whose item is New is shown in bold; a
// stored one's tooltip says "保存済み" (and when the server no longer lists it),
// and its decoded text is what the find bar also searches
// (TListSortFilter::kFindTextRole).

#include <QAbstractTableModel>

#include "mail/listed_message.h"

class TMessageListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    struct Column {
        const char* title;
        int width;
    };
    static constexpr Column kColumns[] = {{"Subject", 240}, {"From", 160}, {"Date", 160}};

    // `items` is the window's list; it must outlive the model.
    explicit TMessageListModel(const mail::ListedMessages& items, QObject* parent = nullptr);

    // The Date column's text as written in the header, whatever it shows.
    static constexpr int kWrittenTextRole = Qt::UserRole;
    static constexpr int kDateColumn = 2;

    // Shows the Date column in local time ("yyyy/MM/dd HH:mm:ss") instead of
    // as written; a date that cannot be read stays as written.
    void SetLocalDates(bool local);
    bool LocalDates() const { return localDates_; }

    // Resets the model to `count` rows (below 0 counts as 0).
    void SetRowCount(int count);
    // Row `row` has its texts (and New flag) now: the view draws it again if it shows it.
    void RowChanged(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QVariant NewRowFont(int row) const;
    QVariant CellText(const QModelIndex& index, bool written) const;
    QVariant StoredTip(int row) const;
    QVariant StoredFindText(int row) const;

    const mail::ListedMessages& items_;
    int rowCount_ = 0;
    bool localDates_ = false;
};
