#pragma once
// One record of a table shown vertically, for a property grid: model row r is the source's column r
// (a field), column 0 its caption, column 1 its value. It is a view of a MemTableEditModel (not owned),
// so formatting, styles, read-only and disabled fields, the entry checks, change handlers and editError()
// are the source's: defining rows is defining the source's columns (addRow() forwards to addColumn(),
// hidden columns are hidden rows).
//
// The record is the table's current row (its cursor), read when asked. After moving the cursor the
// screen calls recordMoved(); values changed through the source model arrive by themselves.
#include "data/MemTableEditModel.h"

#include <QAbstractTableModel>
#include <QPointer>

namespace vemlo {

class MemTableRecordModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { CaptionColumn = 0, ValueColumn = 1 };
    // The table field index of the row, in both columns (as the source gives it for its cells).
    static constexpr int FieldIndexRole = MemTableModel::FieldIndexRole;

    explicit MemTableRecordModel(MemTableEditModel* source, QObject* parent = nullptr);

    MemTableEditModel* source() const { return source_; }
    MemTable* table() const { return source_->table(); }

    // A row for the field (see MemTableModel::addColumn); returns its model row, -1 when hidden.
    int addRow(const QString& field, const QString& caption, bool visible = true,
               MemTableModel::Formatter formatter = {}) {
        return source_->addColumn(field, caption, visible, std::move(formatter));
    }
    int rowOfField(const QString& field) const { return source_->columnOfField(field); }
    // The table field index shown in a model row, -1 when none.
    int fieldIndexOfRow(int row) const { return source_->fieldIndexOfColumn(row); }
    // The source row shown: the table's cursor, -1 when the table has no current row.
    int recordRow() const;

    // Sets the field of the record through the source's entry path.
    bool setFieldValue(const QString& field, const QVariant& value);
    // The table's cursor moved (or its values changed outside the models): every value is asked again.
    void recordMoved();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QModelIndex sourceIndex(int row) const;
    void sourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);

    MemTableEditModel* source_;
};

} // namespace vemlo
