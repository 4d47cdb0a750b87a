#pragma once

// The records of one page of the bills history as an item model, and the painters that show it:
// the table's rows (full and compact, with the header above them) and the narrow layout's
// cards. A page holds at most ten records; no widget exists per record, and the actions of a
// row or card come out of the delegate as a signal with the row and the action.

#include "models/expense_model.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>
#include <vector>

namespace tolvex {

// One record of a page with its pending mark.
struct BillRecordRow {
    std::optional<BillModel> bill;
    std::optional<ExpenseModel> expense;
    bool pending = false;
};

class BillRecordsPageModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setRows(std::vector<BillRecordRow> rows);
    const BillRecordRow &row(int index) const { return m_rows[std::size_t(index)]; }
    const std::vector<BillRecordRow> &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    std::vector<BillRecordRow> m_rows;
};

// What a row's or card's button asks for.
enum class BillRecordAction { view, share, print, edit, remove };

// Rows of the records table: TYPE, REFERENCE, DATE & TIME, DETAILS, AMOUNT, PAYMENT and ACTION,
// or without TYPE and DETAILS in the compact form.
class BillRecordsTableDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit BillRecordsTableDelegate(QObject *parent = nullptr) : QStyledItemDelegate(parent) {}

    void setCompact(bool compact) { m_compact = compact; }
    bool isCompact() const { return m_compact; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // The buttons of a row drawn in `rowRect`, with their actions (tests click them).
    std::vector<std::pair<BillRecordAction, QRect>> actionButtons(const QRect &rowRect, bool isBill) const;
    // The column titles and their shares of the width.
    static std::vector<std::pair<QString, int>> columns(bool compact);

Q_SIGNALS:
    void actionTriggered(int row, tolvex::BillRecordAction action);

private:
    bool m_compact = false;
};

// The header of the records table, in step with the delegate's columns.
class BillRecordsTableHeader : public QWidget {
    Q_OBJECT
public:
    explicit BillRecordsTableHeader(QWidget *parent = nullptr);
    void setCompact(bool compact);
    QStringList titles() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_compact = false;
};

// Cards of the narrow layout: a tap on a bill card views it, its share icon shares it; expense
// cards do nothing.
class BillRecordsCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // The share icon of a bill card drawn in `cardRect`.
    static QRect shareIconRect(const QRect &cardRect);

Q_SIGNALS:
    void actionTriggered(int row, tolvex::BillRecordAction action);
};

} // namespace tolvex
