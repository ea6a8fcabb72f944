#pragma once
// The editing path over a MemTable: a MemTableModel whose cells take entries through the table's own
// data-set semantics. The first entry into a row opens it with edit() (posting another open row first);
// each entry is checked against the field's type before anything is stored, then set with setValue(), so
// the field's change handler runs (see MemTable.h); post() commits the row, cancel() restores it.
// A refused entry (a value that does not fit, a read-only or disabled field, a handler that failed)
// leaves the record as it was, makes setData() return false and is reported through editError() with a
// Russian text.
//
// Code that sets fields of the table directly (a dialog's result, a recalculation) tells the model with
// rowChanged()/valuesChanged(), as for the read-only model; entries made through setData() or
// setFieldValue() refresh the whole row themselves, since a handler may have changed any field of it.
//
// Display, alignment, styles and formatters are those of MemTableModel; Qt::EditRole gives the stored
// value (pending while the row is open), Boolean fields are edited through Qt::CheckStateRole.
#include "data/MemTableModel.h"

#include <QSet>

namespace vemlo {

class MemTableEditModel : public MemTableModel {
    Q_OBJECT

public:
    explicit MemTableEditModel(MemTable* table, QObject* parent = nullptr);

    // A read-only field shows normally and takes no entry; a disabled one is also greyed by the views
    // (no Qt::ItemIsEnabled). Screens switch both by period and trade direction.
    void setFieldReadOnly(const QString& field, bool readOnly);
    bool isFieldReadOnly(const QString& field) const;
    void setFieldEnabled(const QString& field, bool enabled);
    bool isFieldEnabled(const QString& field) const;
    // The whole model read-only (e.g. while a request runs).
    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return readOnly_; }
    // Whether an entry into the field would be taken now (editable and enabled).
    bool isFieldEditable(int fieldIndex) const;

    // The entry path for a visible row: see the note at the top. row is a model row, field a table
    // field index (it needs no column). Returns whether the value was taken.
    bool setFieldValue(int row, int field, const QVariant& value);
    bool setFieldValue(int row, const QString& field, const QVariant& value);

    // Commits the open row (true when none is open); a failure is reported and the row stays open.
    // When the table has a filter or an index the rows may move, so the model is reset.
    bool post();
    // Drops the pending values: the row shows its stored values again.
    void cancel();
    bool isEditing() const { return table()->state() != MemTable::State::Browse; }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    // An entry or a post was refused; message is for the trader.
    void editError(const QString& message);
    // A row was opened for editing, or the open row was posted or cancelled.
    void editingChanged(bool editing);

private:
    bool refuse(const QString& message);
    void notifyEditingEnded(int row, bool rowsMayMove);

    QSet<QString> readOnlyFields_; // lower-cased names
    QSet<QString> disabledFields_;
    bool readOnly_ = false;
};

} // namespace vemlo
