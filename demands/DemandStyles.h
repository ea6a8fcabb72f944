#pragma once
// The demand screens' look: the styles table (colours of rows and cells by what they show), the row
// delegate that applies a style at paint time (also to the focused row, which the platform would paint
// in its own highlight) and draws the state icons, and the three state icons themselves.
#include <QColor>
#include <QIcon>
#include <QStyledItemDelegate>

#include <functional>

namespace demands {

struct TCellStyle {
    QColor background;
    QColor text;
    bool bold = true;
    bool operator==(const TCellStyle&) const = default;
};

// The styles table; every style is bold.
namespace style {
TCellStyle ListContent();        // ordinary rows
TCellStyle Main();               // the trader's own demands and counter-demands
TCellStyle DemandEditMain();     // own corrected demands
TCellStyle DemandEdit();         // other traders' corrected demands
TCellStyle Focused();            // cxStyle11: the focused row
TCellStyle MainSelected();       // the focused own uncorrected demand or own counter-demand
TCellStyle EditSelected();       // the focused corrected demand
TCellStyle Edit();               // editable cells and rows
TCellStyle ReadOnly();           // cxStyle15: read-only cells and rows
TCellStyle Corrected();          // counter-demand values that differ from the demand
} // namespace style

// The style of a demand-list row by its owner and correction mark, focused or not.
TCellStyle demandRowStyle(bool own, bool corrected, bool focused);
// The style of a counter-demand-list row.
TCellStyle alterRowStyle(bool own, bool focused);

// The state icon of IdImage (4 queue of counter-demands, 0 own leading bid, 2 another's leading bid); a
// null icon for any other value. Drawn for the screen's scale (1x and 2x).
QIcon stateIcon(int idImage);

// Paints every cell with the style a callback gives it (row, column, whether the row is the view's
// current one); a column may show its value as a state icon instead of text.
class TStyledRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using StyleOf = std::function<TCellStyle(int row, int column, bool focused)>;
    TStyledRowDelegate(StyleOf styleOf, QObject* parent = nullptr);
    void setIconColumn(int column) { iconColumn_ = column; }
    // Forwards the editing to another delegate (the goods grid's field editors), painting stays here.
    void setEditorDelegate(QAbstractItemDelegate* editors);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The style a cell is painted with (for tests and screenshots' checks).
    TCellStyle styleAt(const QModelIndex& index) const;

private:
    bool isFocusedRow(const QModelIndex& index, const QStyleOptionViewItem* option) const;
    StyleOf styleOf_;
    int iconColumn_ = -1;
    QAbstractItemDelegate* editors_ = nullptr;
};

} // namespace demands
