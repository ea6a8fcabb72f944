/*
 * Decides how the rows and cells of the demand lists look and paints them. The row functions pick
 * a pair of colours from the table by owner, correction mark and focus; the delegate asks its
 * callback for a style at each paint. paint then overrides the colours and font Qt has prepared
 * and, in the icon column, puts a picture from stateIcon in place of the text. The pictures are
 * drawn by code on first use and kept. Editing goes to a second delegate when one is set.
 */
#include "demands/DemandStyles.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace demands {

namespace style {
// "silver" is the classic desktop colour of that name.
static const QColor kSilver(0xC0, 0xC0, 0xC0);
TCellStyle ListContent() { return {kSilver, QColor(0x36, 0x36, 0x36)}; }
TCellStyle Main() { return {QColor(0xEE, 0xEE, 0xEE), QColor(0x2E, 0x77, 0x1C)}; }
TCellStyle DemandEditMain() { return {QColor(0xEE, 0xEE, 0xEE), QColor(0x40, 0x40, 0xC0)}; }
TCellStyle DemandEdit() { return {kSilver, QColor(0x40, 0x40, 0xC0)}; }
// The three focused styles share one background and differ in text colour, so the kind of demand
// can still be told on the focused row.
TCellStyle Focused() { return {QColor(0x0A, 0x24, 0x6A), Qt::white}; }
TCellStyle MainSelected() { return {QColor(0x0A, 0x24, 0x6A), QColor(0xFF, 0xFF, 0x80)}; }
TCellStyle EditSelected() { return {QColor(0x0A, 0x24, 0x6A), QColor(0xC0, 0xC0, 0xFF)}; }
TCellStyle Edit() { return {Qt::white, Qt::black}; }
TCellStyle ReadOnly() { return {kSilver, Qt::black}; }
TCellStyle Corrected() { return {QColor(0xFF, 0xCA, 0xB0), Qt::black}; }
} // namespace style

// Once a corrected row is focused its owner no longer matters: (true, true, true) and (false,
// true, true) both give EditSelected. Unfocused, each of the four combinations has its own style.
TCellStyle demandRowStyle(bool own, bool corrected, bool focused) {
    if (focused) {
        if (corrected) return style::EditSelected();
        return own ? style::MainSelected() : style::Focused();
    }
    if (own) return corrected ? style::DemandEditMain() : style::Main();
    return corrected ? style::DemandEdit() : style::ListContent();
}

TCellStyle alterRowStyle(bool own, bool focused) {
    if (focused) return own ? style::MainSelected() : style::Focused();
    return own ? style::Main() : style::ListContent();
}

namespace {

// One picture at a logical size of 16 pixels, drawn at the given scale.
QPixmap drawIcon(int idImage, qreal scale) {
    // The side is counted in device pixels, so a scale of 1.5 gives 24. With the ratio set before
    // the painter opens, the coordinates below stay in 16 logical units at each scale.
    const int side = qRound(16 * scale);
    QPixmap pm(side, side);
    // A new pixmap has undefined content; the fill keeps the area around the shape see-through.
    pm.fill(Qt::transparent);
    pm.setDevicePixelRatio(scale);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The margin of one unit leaves room for the outline, which runs half its width outside the
    // box.
    const QRectF box(1, 1, 14, 14);
    switch (idImage) {
    case 4: { // a queue: a blue card with three lines of waiting entries
        p.setPen(QPen(QColor(0x1B, 0x3F, 0x8F), 1));
        p.setBrush(QColor(0x3A, 0x6E, 0xD8));
        p.drawRoundedRect(box, 3, 3);
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        for (qreal y : {4.8, 8.0, 11.2})
            p.drawLine(QPointF(4.5, y), QPointF(11.5, y));
        break;
    }
    case 0: { // the trader's own bid leads: a green disc with a tick
        p.setPen(QPen(QColor(0x1E, 0x6B, 0x1E), 1));
        p.setBrush(QColor(0x3C, 0xB0, 0x3C));
        p.drawEllipse(box);
        p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(4.5, 8.3);
        tick.lineTo(7.0, 10.8);
        tick.lineTo(11.5, 5.3);
        // The green brush of the disc is still set and would fill the open tick as if it were
        // closed.
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
        break;
    }
    case 2: { // another trader's bid leads: an orange triangle with an exclamation mark
        QPainterPath tri;
        tri.moveTo(8, 1.2);
        tri.lineTo(15, 14.5);
        tri.lineTo(1, 14.5);
        tri.closeSubpath();
        p.setPen(QPen(QColor(0x9A, 0x4A, 0x00), 1));
        p.setBrush(QColor(0xF0, 0x8A, 0x1C));
        p.drawPath(tri);
        p.setPen(QPen(Qt::white, 1.9, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 5.6), QPointF(8, 9.8));
        p.drawPoint(QPointF(8, 12.3));
        break;
    }
    default:
        break;
    }
    return pm;
}

} // namespace

QIcon stateIcon(int idImage) {
    // Also guards the array below: only 0, 2 and 4 pass as an index, and slots 1 and 3 stay empty.
    if (idImage != 0 && idImage != 2 && idImage != 4)
        return {};
    // A null icon marks a slot not drawn yet. The first request adds pictures of 16, 24 and 32
    // pixels, so Qt can choose one that suits the screen; later requests only copy the icon.
    static QIcon icons[5];
    QIcon& icon = icons[idImage];
    if (icon.isNull())
        for (qreal scale : {1.0, 1.5, 2.0})
            icon.addPixmap(drawIcon(idImage, scale));
    return icon;
}

TStyledRowDelegate::TStyledRowDelegate(StyleOf styleOf, QObject* parent)
    : QStyledItemDelegate(parent), styleOf_(std::move(styleOf)) {}

// Compares rows only, so every cell in the row of the current index counts as focused. At paint
// time the view is the option's widget; without an option it is the delegate's parent. If that is
// not an item view, or nothing is current, no row is focused.
bool TStyledRowDelegate::isFocusedRow(const QModelIndex& index, const QStyleOptionViewItem* option) const {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option ? option->widget : parent()))
        return view->currentIndex().isValid() && view->currentIndex().row() == index.row();
    return false;
}

// Has no paint option, so the focus is seen only when the delegate was created with the view as
// its parent.
TCellStyle TStyledRowDelegate::styleAt(const QModelIndex& index) const {
    return styleOf_(index.row(), index.column(), isFocusedRow(index, nullptr));
}

// Works on a copy of the option: initStyleOption fills it from the model, then the style replaces
// colours and font. The order matters, as a later initStyleOption could bring the model's own font
// and brushes back.
void TStyledRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const TCellStyle s = styleOf_(index.row(), index.column(), isFocusedRow(index, &option));
    // The style is the whole look: the platform's selection colours would hide it.
    opt.state &= ~QStyle::State_Selected;
    opt.state &= ~QStyle::State_HasFocus;
    opt.backgroundBrush = s.background;
    opt.palette.setColor(QPalette::Text, s.text);
    opt.palette.setColor(QPalette::WindowText, s.text);
    opt.font.setBold(s.bold);
    // The metrics must follow the bold font, or the text would be measured and shortened by the
    // old widths.
    opt.fontMetrics = QFontMetrics(opt.font);
    if (index.column() == iconColumn_) {
        const QVariant raw = index.data(Qt::UserRole); // the stored value (MemTableModel::RawValueRole)
        // An empty value has to become -1: toInt() would turn it into 0, which is a real state
        // with its own icon.
        const QIcon icon = stateIcon(raw.isNull() ? -1 : raw.toInt());
        opt.text.clear();
        opt.icon = icon;
        // The decoration flag makes the style reserve room for and draw the icon; with a null icon
        // it is cleared and the cell shows its background only.
        opt.features = icon.isNull() ? (opt.features & ~QStyleOptionViewItem::HasDecoration)
                                     : (opt.features | QStyleOptionViewItem::HasDecoration);
        opt.decorationAlignment = Qt::AlignCenter;
        opt.decorationPosition = QStyleOptionViewItem::Top;
        opt.decorationSize = QSize(16, 16);
        opt.displayAlignment = Qt::AlignCenter;
    }
    painter->fillRect(opt.rect, s.background);
    const QWidget* widget = option.widget;
    QStyle* st = widget ? widget->style() : nullptr;
    // Calls the style directly because the base class's paint runs initStyleOption again, which
    // would put back the text cleared above.
    if (st)
        st->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    else
        QStyledItemDelegate::paint(painter, opt, index);
}

void TStyledRowDelegate::setEditorDelegate(QAbstractItemDelegate* editors) {
    // The pointer is kept without taking ownership, so the editor delegate must outlive its use
    // here.
    editors_ = editors;
    // The view listens to this delegate only: the editors' commits and closes are passed on.
    connect(editors, &QAbstractItemDelegate::commitData, this, &QAbstractItemDelegate::commitData);
    connect(editors, &QAbstractItemDelegate::closeEditor, this, &QAbstractItemDelegate::closeEditor);
}

QWidget* TStyledRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    // Without an editor delegate no editor is created, so the cells cannot be edited through this
    // delegate.
    return editors_ ? editors_->createEditor(parent, option, index) : nullptr;
}

void TStyledRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (editors_) editors_->setEditorData(editor, index);
}

void TStyledRowDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    if (editors_) editors_->setModelData(editor, model, index);
}

void TStyledRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
    if (editors_) editors_->updateEditorGeometry(editor, option, index);
    else QStyledItemDelegate::updateEditorGeometry(editor, option, index);
}

} // namespace demands
