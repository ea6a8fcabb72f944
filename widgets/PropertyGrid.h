#pragma once
// A property grid: one record of a table shown vertically, a row per field with its caption on the
// left and its editor on the right. The grid owns the editing models over the table (a
// MemTableEditModel and the MemTableRecordModel over it), so every entry takes the table's edit path:
// the row is opened with edit(), the value checked against the field's type, the field's change handler
// run; post() and cancel() end the edit. A refused entry changes nothing and is reported by editError()
// (the screen shows it). Read-only rows are greyed, disabled rows greyed and closed to the keyboard.
//
// Editors by field kind (FieldEditor, see FieldEditorDelegate.h): text with a length limit or a
// pattern, a lookup list over a reference table, a number that moves only by its steps (StepSpinBox), a
// date, a check box, and a text with a "..." button that calls back (the screen opens its dialog there
// and sets the field with setFieldValue()).
#include "data/MemTableRecordModel.h"
#include "widgets/FieldEditorDelegate.h"

#include <QTableView>

namespace vemlo {

class PropertyGrid : public QTableView {
    Q_OBJECT

public:
    explicit PropertyGrid(MemTable* table, QWidget* parent = nullptr);

    MemTable* table() const { return editModel_->table(); }
    MemTableEditModel* editModel() const { return editModel_; }
    MemTableRecordModel* recordModel() const { return recordModel_; }
    FieldEditorDelegate* fieldDelegate() const { return delegate_; }

    // Adds the field's row (in order); a lookup row shows the entry's text, a spin row its decimals,
    // unless a formatter is given. Returns the row, -1 when hidden.
    int addRow(const QString& field, const QString& caption, FieldEditor editor = FieldEditor{},
               MemTableModel::Formatter formatter = {}, bool visible = true);

    void setRowReadOnly(const QString& field, bool readOnly) { editModel_->setFieldReadOnly(field, readOnly); }
    void setRowEnabled(const QString& field, bool enabled) { editModel_->setFieldEnabled(field, enabled); }
    void setRowVisible(const QString& field, bool visible) { editModel_->setColumnVisible(field, visible); }
    void setRowCaption(const QString& field, const QString& caption) { editModel_->setCaption(field, caption); }

    // Sets a field of the record through the edit path (a dialog's result, the screen's own change).
    bool setFieldValue(const QString& field, const QVariant& value);
    // Ends the edit of the record: an open editor is committed first, then the row posted.
    bool post();
    // Closes an open editor and restores the record.
    void cancel();
    // The record moved or changed outside the grid: every row is shown again.
    void refresh();

    // The value cell of a field (invalid when it has no visible row); opens its editor.
    QModelIndex valueIndex(const QString& field) const;
    void editField(const QString& field);
    bool hasOpenEditor() const { return state() == QAbstractItemView::EditingState; }

Q_SIGNALS:
    void editError(const QString& message);

protected:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void closeOpenEditor(bool commit);

    MemTableEditModel* editModel_;
    MemTableRecordModel* recordModel_;
    FieldEditorDelegate* delegate_;
};

// Formatters the grid gives lookup and spin rows; a table grid over MemTableEditModel uses them too.
MemTableModel::Formatter lookupFormatter(const FieldLookup& lookup);
MemTableModel::Formatter decimalsFormatter(int decimals);

} // namespace vemlo
