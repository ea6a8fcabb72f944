#pragma once
// A property grid: one record of a table shown vertically, a row per field with its caption on the
// left and its editor on the right. The grid owns the editing models over the table (a
// MemTableEditModel and the MemTableRecordModel over it), so every entry takes the table's edit path:
// the row is opened with edit(), the value checked against the field's type, the field's change handler
// run; post() and cancel() end the edit. A refused entry changes nothing and is reported by editError()
// (the screen shows it). Read-only rows are greyed, disabled rows greyed and closed to the keyboard.
//
// Editors by field kind (FieldEditor): text with a length limit, a lookup list over a reference table,
// a number that moves only by its steps (StepSpinBox), a date, a check box, and a text with a "..."
// button that calls back (the screen opens its dialog there and sets the field with setFieldValue()).
#include "data/FieldLookup.h"
#include "data/MemTableRecordModel.h"
#include "widgets/StepSpinBox.h"

#include <QHash>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

namespace vemlo {

struct FieldEditor {
    enum class Kind { Text, Lookup, Spin, Date, Check, Ellipsis };

    Kind kind = Kind::Text;
    int maxLength = 0; // Text, Ellipsis: characters; 0 takes the field's size
    QString pattern;   // Text: a regular expression the whole text must match while typed (empty: any)
    FieldLookup lookup; // Lookup
    double minimum = 0.0; // Spin
    double maximum = 0.0;
    double step = 1.0;
    int decimals = 0;
    StepSpinBox::Stepper stepper; // Spin: the next value, instead of adding step
    std::function<void()> onButton; // Ellipsis
    bool textEditable = false;      // Ellipsis: whether the text can be typed as well

    static FieldEditor text(int maxLength = 0);
    // Text whose keystrokes are kept to the pattern, e.g. a quantity R"(\d+(,\d+)?)".
    static FieldEditor matching(const QString& pattern, int maxLength = 0);
    static FieldEditor lookupList(const MemTable* table, const QString& keyField, const QString& displayField = {});
    static FieldEditor spin(double minimum, double maximum, double step, int decimals);
    static FieldEditor steppedBy(StepSpinBox::Stepper stepper, double minimum, double maximum, int decimals);
    static FieldEditor date();
    static FieldEditor check();
    static FieldEditor ellipsis(std::function<void()> onButton, bool textEditable = false);
};

class PropertyGrid;

// Creates the editor of each row from its FieldEditor and greys the rows that take no entry.
class PropertyGridDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit PropertyGridDelegate(PropertyGrid* grid);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The options a cell is painted with (read-only rows carry the disabled text colour).
    QStyleOptionViewItem cellOption(const QModelIndex& index) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    QWidget* makeEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    const FieldEditor* editorOf(const QModelIndex& index) const;
    void commitNow(QWidget* editor) const;

    PropertyGrid* grid_;
};

class PropertyGrid : public QTableView {
    Q_OBJECT

public:
    explicit PropertyGrid(MemTable* table, QWidget* parent = nullptr);

    MemTable* table() const { return editModel_->table(); }
    MemTableEditModel* editModel() const { return editModel_; }
    MemTableRecordModel* recordModel() const { return recordModel_; }

    // Adds the field's row (in order); a lookup row shows the entry's text, a spin row its decimals,
    // unless a formatter is given. Returns the row, -1 when hidden.
    int addRow(const QString& field, const QString& caption, FieldEditor editor = FieldEditor::text(),
               MemTableModel::Formatter formatter = {}, bool visible = true);
    // The editor of a table field, null when the field has no row.
    const FieldEditor* editorOf(int fieldIndex) const;

    void setRowReadOnly(const QString& field, bool readOnly) { editModel_->setFieldReadOnly(field, readOnly); }
    void setRowEnabled(const QString& field, bool enabled) { editModel_->setFieldEnabled(field, enabled); }
    void setRowVisible(const QString& field, bool visible) { editModel_->setColumnVisible(field, visible); }
    void setRowCaption(const QString& field, const QString& caption);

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
    friend class PropertyGridDelegate;
    void closeOpenEditor(bool commit);

    MemTableEditModel* editModel_;
    MemTableRecordModel* recordModel_;
    QHash<QString, FieldEditor> editors_; // lower-cased field name -> editor
    QPointer<QWidget> openEditor_;        // the editor the view has open, if any
};

} // namespace vemlo
