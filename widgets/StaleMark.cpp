/*
 * Covers a view's viewport with a child widget that paints the wash and the banner. The overlay is
 * made at the first stale call and afterwards only shown or hidden; the viewport owns it, and
 * overlayOf() finds it again by object name, so no other state is kept.
 */
#include "widgets/StaleMark.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace vemlo {

namespace {

const char* const kName = "staleMark";

class StaleOverlay : public QWidget {
public:
    explicit StaleOverlay(QWidget* viewport) : QWidget(viewport) {
        setObjectName(QString::fromLatin1(kName));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(viewport->rect());
        // A child widget does not follow its parent's size by itself, so the overlay watches the
        // viewport for resizes.
        viewport->installEventFilter(this);
    }

    static QString text() { return QStringLiteral("Нет свежих данных от сервера: список может быть устаревшим"); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(255, 255, 255, 110));
        const QFontMetrics fm(font());
        // In a view 200 wide the text is cut to 176 and the banner to 184, leaving 8 free on both
        // sides.
        const QString t = fm.elidedText(text(), Qt::ElideRight, qMax(0, width() - 24));
        const QRect banner(8, 6, qMin(width() - 16, fm.horizontalAdvance(t) + 20), fm.height() + 10);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(0xB0, 0x7A, 0x00));
        p.setBrush(QColor(0xFF, 0xF1, 0xC2));
        p.drawRoundedRect(banner, 4, 4);
        p.setPen(QColor(0x6B, 0x45, 0x00));
        p.drawText(banner, Qt::AlignCenter, t);
    }
};

StaleOverlay* overlayOf(const QAbstractScrollArea* view) {
    return view ? view->viewport()->findChild<StaleOverlay*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly)
                : nullptr;
}

} // namespace

void setStaleMark(QAbstractScrollArea* view, bool stale) {
    if (!view) return;
    StaleOverlay* mark = overlayOf(view);
    if (!mark) {
        if (!stale) return;
        mark = new StaleOverlay(view->viewport());
    }
    mark->setToolTip(StaleOverlay::text());
    mark->setVisible(stale);
    // Widgets added to the viewport since, such as a cell editor, would otherwise lie above the
    // mark.
    if (stale) mark->raise();
}

bool hasStaleMark(const QAbstractScrollArea* view) {
    const StaleOverlay* mark = overlayOf(view);
    // isVisible() would also be false while the list itself is hidden, for example on another tab.
    return mark && !mark->isHidden();
}

} // namespace vemlo
