#pragma once
// Editors chosen by field for views over the table models of data/ (a property grid, an editable table
// grid): a FieldEditor says what a field is edited with, FieldEditorDelegate creates it. The delegate
// finds a cell's field through MemTableModel::FieldIndexRole, so it serves a MemTableEditModel in a
// QTableView and a MemTableRecordModel alike. Cells that take no entry (read-only, disabled) are painted
// with the disabled text colour, caption cells of a record too.
#include "data/FieldLookup.h"
#include "data/MemTableModel.h"
#include "widgets/StepSpinBox.h"

#include <QHash>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>

namespace vemlo {

struct FieldEditor {
    // Default: by the field's type (a date for DateTime, a check box for Boolean, text otherwise).
    enum class Kind { Default, Text, Lookup, Spin, Date, Check, Ellipsis };

    Kind kind = Kind::Default;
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
    // Spin: the stepper writes the record itself (a stepping operation of the screen) and returns the
    // value it left there; the editor takes no entry of its own.
    bool stepperWrites = false;
    // Takes the entry in place of the model's entry path (a setter that also reprices what depends on
    // the field); index is the edited cell. Returns whether the value was taken.
    std::function<bool(const QModelIndex& index, const QVariant& value)> writer;

    static FieldEditor text(int maxLength = 0);
    // Text whose keystrokes are kept to the pattern, e.g. a quantity R"(\d+(,\d+)?)".
    static FieldEditor matching(const QString& pattern, int maxLength = 0);
    static FieldEditor lookupList(const MemTable* table, const QString& keyField, const QString& displayField = {});
    static FieldEditor spin(double minimum, double maximum, double step, int decimals);
    static FieldEditor steppedBy(StepSpinBox::Stepper stepper, double minimum, double maximum, int decimals);
    // A spin whose steps are operations that write the record (see stepperWrites).
    static FieldEditor steppingOperation(StepSpinBox::Stepper operation, int decimals);
    static FieldEditor date();
    static FieldEditor check();
    static FieldEditor ellipsis(std::function<void()> onButton, bool textEditable = false);
};

class FieldEditorDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // table: the table the view's model shows (not owned), for the fields' types and sizes.
    FieldEditorDelegate(const MemTable* table, QObject* parent = nullptr);

    void setEditor(const QString& field, FieldEditor editor);
    // The editor of a table field; a field without one is edited by its type (Kind::Default).
    const FieldEditor* editorOf(int fieldIndex) const;
    // Runs after a "..." button's callback, so the view's owner can show what the callback changed.
    void setAfterButton(std::function<void()> afterButton) { afterButton_ = std::move(afterButton); }
    // In a record view the caption cells (captionColumn) look like their value cells (valueColumn).
    void setCaptionColumn(int captionColumn, int valueColumn) {
        captionColumn_ = captionColumn;
        valueColumn_ = valueColumn;
    }
    // The editor created last, while it is open.
    QWidget* openEditor() const { return openEditor_.data(); }
    void forgetEditor(QWidget* editor);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The options a cell is painted with (cells that take no entry carry the disabled text colour).
    QStyleOptionViewItem cellOption(const QModelIndex& index, const QWidget* widget) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    // The editor of the cell's field with Default resolved; false when the cell shows no field.
    bool resolve(const QModelIndex& index, FieldEditor& out, int& fieldIndex) const;
    QWidget* makeEditor(QWidget* parent, const QModelIndex& index) const;
    void commitNow(QWidget* editor) const;

    const MemTable* table_;
    QHash<QString, FieldEditor> editors_; // lower-cased field name -> editor
    std::function<void()> afterButton_;
    mutable QPointer<QWidget> openEditor_;
    int captionColumn_ = -1;
    int valueColumn_ = -1;
};

} // namespace vemlo
