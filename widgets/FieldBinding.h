#pragma once
// Binds a standalone widget to a field of a record (the current row of an edit model's table), both
// ways: an entry in the widget goes through the model's edit path (type check, edit(), change handler,
// editError() on refusal, after which the widget shows the field again), and a change of the field made
// through the model (by a grid, a handler, another binding) shows in the widget. The field needs no row
// or column of its own. After code changed the table directly, or a field's read-only or enabled state
// changed, call refresh() (MemTableRecordModel::recordMoved() also refreshes every binding over it).
//
// The binding lives as long as its widget (it is the widget's child). A bound spin box takes a typed
// number as one entry when the typing is done (keyboard tracking off).
#include "data/FieldLookup.h"
#include "data/MemTableRecordModel.h"

#include <QObject>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;

namespace vemlo {

class FieldBinding : public QObject {
    Q_OBJECT

public:
    // MemTableError when the table has no such field.
    static FieldBinding* bind(MemTableRecordModel* record, const QString& field, QLineEdit* edit);
    static FieldBinding* bind(MemTableRecordModel* record, const QString& field, QComboBox* combo, FieldLookup lookup);
    static FieldBinding* bind(MemTableRecordModel* record, const QString& field, QDoubleSpinBox* spin);
    static FieldBinding* bind(MemTableRecordModel* record, const QString& field, QCheckBox* check);

    QString field() const { return field_; }
    // Shows the field's value and editability again (a combo also reloads its list).
    void refresh();

private:
    enum class Kind { Line, Combo, Spin, Check };
    FieldBinding(MemTableRecordModel* record, const QString& field, QWidget* widget, Kind kind);
    // The user's entry; false (and the widget shown again) when refused.
    bool enter(const QVariant& value);
    void show(bool force);

    QPointer<MemTableRecordModel> record_; // a widget may outlive the grid that owns the models
    QString field_;
    QPointer<QWidget> widget_;
    Kind kind_;
    FieldLookup lookup_;
    bool updating_ = false;
};

} // namespace vemlo
