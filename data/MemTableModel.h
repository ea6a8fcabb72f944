#pragma once
// A read-only grid model over a MemTable (not owned): the columns are fields chosen by name, with
// captions and visibility; the display role only formats, RawValueRole gives the stored value for
// sorting, filtering and export (FieldIndexRole the cell's table field); colours and fonts come from a style callback.
//
// The model does not watch its table. The table's owner tells it what changed:
//   reset(change)          rows replaced (a new page): one model reset; keep the key of the current
//                          row first and call selectByKey() afterwards, or use resetKeepingSelection()
//   columnChanged(field)   values of one field changed (the countdown): dataChanged for that column's
//                          cells only, so selection and scroll position stay put
//   rowChanged(row)        values of one row changed (an edit)
//   valuesChanged()        values or styles anywhere changed, rows unchanged
// The row count the views see changes only in reset(). Only visible columns are model columns.
// The row open for editing (MemTable::edit()) shows its pending values; MemTableEditModel adds editing.
//
// Data-side type: it uses Qt Core only. Style values are QVariants holding a QBrush/QColor (background,
// foreground) and a QFont, filled by the screen's callback, which lives in a widget file.
#include "data/MemTable.h"

#include <QAbstractTableModel>
#include <QLocale>
#include <QStringList>

#include <functional>
#include <vector>

class QItemSelectionModel;

namespace vemlo {

class MemTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int RawValueRole = Qt::UserRole;
    // The table field index of a cell, for delegates that choose an editor by field.
    static constexpr int FieldIndexRole = Qt::UserRole + 1;

    struct CellStyle {
        QVariant background; // QColor or QBrush; invalid: the view's default
        QVariant foreground;
        QVariant font; // QFont
    };

    // Display text of a value; row is the visible row (read other fields with table.rowAt(row)).
    using Formatter = std::function<QString(const MemTable& table, int row, const QVariant& value)>;
    // Style of a cell; column is a model column (see fieldIndexOfColumn()).
    using StyleCallback = std::function<CellStyle(int row, int column)>;

    explicit MemTableModel(MemTable* table, QObject* parent = nullptr);

    MemTable* table() const { return table_; }

    // Adds a column showing the field; returns its model column when visible, else -1. A field the
    // table does not have is an error (when the table has fields already).
    int addColumn(const QString& field, const QString& caption, bool visible = true, Formatter formatter = {});
    void setColumnVisible(const QString& field, bool visible);
    // A caption that changes with the screen's mode.
    void setCaption(const QString& field, const QString& caption);
    void setFormatter(const QString& field, Formatter formatter);
    // Qt::Alignment flags for the column; 0 means numbers right, other values left.
    void setAlignment(const QString& field, int alignment);
    void setStyleCallback(StyleCallback callback);

    // Model column showing the field, -1 when none is visible.
    int columnOfField(const QString& field) const;
    // Table field index of a model column, -1 when the table lacks it.
    int fieldIndexOfColumn(int column) const;
    QString fieldNameOfColumn(int column) const;
    // Field names of the visible columns, in model order (for export).
    QStringList visibleFields() const;

    // --- notifications from the table's owner ------------------------------------------------------
    void reset(const std::function<void()>& change = {});
    void columnChanged(const QString& field);
    void rowChanged(int row);
    void valuesChanged();

    // --- selection -------------------------------------------------------------------------------------
    // Visible row whose key fields equal the values, -1 when none.
    int rowOfKey(const QStringList& fields, const QVariantList& values) const;
    // Makes row current and selected (whole row) and moves the table's cursor to it; false when the row
    // does not exist (selection then cleared).
    bool selectRow(QItemSelectionModel* selection, int row);
    bool selectByKey(QItemSelectionModel* selection, const QStringList& fields, const QVariantList& values);
    bool selectByKey(QItemSelectionModel* selection, const QString& field, const QVariant& value) {
        return selectByKey(selection, QStringList{field}, QVariantList{value});
    }
    // reset(change), then re-selects the row with the key of the row that was current before (the
    // selection's current row, or the table's cursor when the selection has none). Returns whether it
    // was found; when not, nothing is selected and the caller decides (e.g. selectRow(selection, 0)).
    bool resetKeepingSelection(QItemSelectionModel* selection, const QStringList& keyFields,
                               const std::function<void()>& change);

    // --- QAbstractItemModel ----------------------------------------------------------------------------
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

protected:
    // Value of a field in a visible row: the pending values for the row open for editing.
    QVariant fieldValue(int row, int field) const;

private:
    struct Column {
        QString field;
        QString caption;
        bool visible = true;
        Formatter formatter;
        int alignment = 0;
        int fieldIndex = -1; // resolved on reset
    };

    const Column* columnAt(int modelColumn) const;
    int definitionOf(const QString& field) const;
    void resolveFields();
    int modelColumnOfDefinition(int def) const;
    QString defaultText(int fieldIndex, const QVariant& value) const;

    MemTable* table_;
    std::vector<Column> columns_;
    std::vector<int> visible_; // model column -> definition
    StyleCallback style_;
    int rows_ = 0;
    QLocale numbers_; // the system locale without group separators, for the default texts
};

} // namespace vemlo
