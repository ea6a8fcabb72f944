/*
 * Tints table rows whose watched values differ from those last seen under the same key, by
 * wrapping the view's delegate and painting a fading colour on top. A model reset or a data change
 * leads to compareRow, which stores the new values in seen_, stamps started_ with the time and
 * emits rowChanged. While painting, the delegate asks strength(), which turns that stamp into a
 * factor. A stamp also starts the timer; tick drops expired stamps, repaints and stops the timer
 * when none is left.
 */
#include "widgets/ChangeHighlight.h"

#include <QAbstractItemDelegate>
#include <QHelpEvent>
#include <QPainter>
#include <QPointer>
#include <QTableView>
#include <QTimer>

namespace vemlo {

namespace {

// Amber over the row's own colours, light enough to keep its text readable at full strength.
constexpr QColor kGlow{255, 190, 0};
constexpr int kGlowAlpha = 120;
constexpr int kRepaintMs = 50;

// Lays the glow over the view's own delegate, which keeps painting, sizing and editing.
class GlowDelegate final : public QAbstractItemDelegate {
public:
    GlowDelegate(QAbstractItemDelegate* inner, const ChangeHighlight& highlight, QObject* parent)
        : QAbstractItemDelegate(parent), inner_(inner), highlight_(highlight) {
        // The view listens to the delegate it was given, which is now this one, so inner's signals
        // are passed on. Without this a commit emitted by inner, such as FieldEditorDelegate's
        // when a list entry is picked, would not reach the view.
        connect(inner, &QAbstractItemDelegate::commitData, this, &QAbstractItemDelegate::commitData);
        connect(inner, &QAbstractItemDelegate::closeEditor, this, &QAbstractItemDelegate::closeEditor);
        connect(inner, &QAbstractItemDelegate::sizeHintChanged, this, &QAbstractItemDelegate::sizeHintChanged);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        inner_->paint(painter, option, index);
        // The tint goes on after inner has painted, or the cell's background would cover it. Alpha
        // follows the strength: 500 ms after a change it is 120 * 0.75 = 90.
        const double s = highlight_.strength(index.row());
        if (s <= 0) return;
        QColor glow = kGlow;
        glow.setAlpha(int(kGlowAlpha * s));
        painter->fillRect(option.rect, glow);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return inner_->sizeHint(option, index);
    }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return inner_->createEditor(parent, option, index);
    }
    // The base version would delete the editor without telling inner, which made it and may keep
    // track of it.
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override { inner_->destroyEditor(editor, index); }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override { inner_->setEditorData(editor, index); }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        inner_->setModelData(editor, model, index);
    }
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        inner_->updateEditorGeometry(editor, option, index);
    }
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        return inner_->editorEvent(event, model, option, index);
    }
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        return inner_->helpEvent(event, view, option, index);
    }

    QAbstractItemDelegate* inner() const { return inner_; }

private:
    QAbstractItemDelegate* inner_;
    const ChangeHighlight& highlight_;
};

// Keeps composite keys apart: without it the parts "1", "23" and "12", "3" would both join to
// "123".
const QChar kKeySeparator(0x1f);

} // namespace

// Rows already in the model are not read here. Until the first modelReset baseline_ stays true and
// watchColumns_ is empty, so data changes before it are ignored.
ChangeHighlight::ChangeHighlight(QTableView* view, MemTableModel& model, QStringList keyFields,
                                 QStringList watchFields, Now now)
    : QObject(view), view_(view), model_(model), keys_(std::move(keyFields)), watch_(std::move(watchFields)),
      now_(std::move(now)) {
    if (!now_) {
        clock_.start();
        now_ = [this] { return clock_.elapsed(); };
    }
    // The current delegate is read before the new one replaces it. The view does not own its
    // delegate, so the wrapper is parented to the view.
    view_->setItemDelegate(new GlowDelegate(view_->itemDelegate(), *this, view_));
    repaint_ = new QTimer(this);
    repaint_->setInterval(kRepaintMs);
    connect(repaint_, &QTimer::timeout, this, &ChangeHighlight::tick);
    connect(&model_, &QAbstractItemModel::modelReset, this, &ChangeHighlight::compareAll);
    connect(&model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                // Only a watched column is a change: the countdown's column never is.
                for (int column : std::as_const(watchColumns_))
                    if (column >= topLeft.column() && column <= bottomRight.column()) {
                        compareRows(topLeft.row(), bottomRight.row());
                        return;
                    }
            });
}

ChangeHighlight::~ChangeHighlight() = default;

// Takes off one layer only; a delegate that is not a glow is returned as it is.
QAbstractItemDelegate* ChangeHighlight::ownDelegate(const QAbstractItemView* view) {
    QAbstractItemDelegate* d = view->itemDelegate();
    const auto* glow = dynamic_cast<const GlowDelegate*>(d);
    return glow ? glow->inner() : d;
}

QString ChangeHighlight::keyOf(int row) const {
    const RowView r = model_.table()->rowAt(row);
    QString key;
    // A field with a negative index still adds its separator and an empty part, so the other parts
    // keep their places.
    for (int i = 0; i < keyIndex_.size(); ++i) {
        if (i) key += kKeySeparator;
        key += keyIndex_[i] >= 0 ? r.asString(keyIndex_[i]) : QString();
    }
    return key;
}

QStringList ChangeHighlight::valuesOf(int row) const {
    const RowView r = model_.table()->rowAt(row);
    QStringList values;
    values.reserve(watchIndex_.size());
    for (int field : watchIndex_)
        values << (field >= 0 ? r.asString(field) : QString());
    return values;
}

// seen_ may keep its old rows: with baseline_ set, compareAll ignores them and then replaces them
// as a whole.
void ChangeHighlight::forget() {
    baseline_ = true;
    started_.clear();
    if (view_->viewport()) view_->viewport()->update();
}

void ChangeHighlight::compareAll() {
    // A page may bring other fields (a table refilled from another answer): resolve them each time.
    const MemTable& t = *model_.table();
    keyIndex_.clear();
    watchIndex_.clear();
    watchColumns_.clear();
    for (const QString& f : std::as_const(keys_))
        keyIndex_ << t.fieldIndex(f);
    for (const QString& f : std::as_const(watch_)) {
        watchIndex_ << t.fieldIndex(f);
        const int column = model_.columnOfField(f);
        // A watched field without a column is still compared, but a data change reaches it only
        // when the range also covers the column of another watched field.
        if (column >= 0) watchColumns_ << column;
    }

    QHash<QString, QStringList> seen;
    QList<int> added;
    const int rows = t.rowCount();
    seen.reserve(rows);
    // The new page is gathered in a separate hash while seen_ still holds the previous one, since
    // both the test for new keys and compareRow look there. Rows sharing a key share one entry,
    // and the last of them sets its values.
    for (int row = 0; row < rows; ++row) {
        if (!baseline_ && !seen_.contains(keyOf(row))) added << row;
        compareRow(row, seen);
    }
    seen_ = std::move(seen);
    // A highlight goes with its row: a key gone from the page glows no more.
    for (auto it = started_.begin(); it != started_.end();)
        it = seen_.contains(it.key()) ? std::next(it) : started_.erase(it);
    const bool wasBaseline = baseline_;
    baseline_ = false;
    // Sent after seen_ and baseline_ are up to date, so a slot that calls forget() here has its
    // baseline kept for the next page.
    if (!wasBaseline && !added.isEmpty()) Q_EMIT rowsAdded(added);
    if (!started_.isEmpty() && !repaint_->isActive()) repaint_->start();
}

void ChangeHighlight::compareRows(int first, int last) {
    if (baseline_) return; // nothing seen yet to compare with
    const int rows = model_.table()->rowCount();
    bool any = false;
    // compareRow stands left of || because it also records the row; the other way round, rows
    // after the first changed one would be skipped.
    for (int row = std::max(0, first); row <= last && row < rows; ++row)
        any = compareRow(row, seen_) || any;
    if (any && !repaint_->isActive()) repaint_->start();
}

bool ChangeHighlight::compareRow(int row, QHash<QString, QStringList>& seen) {
    const QString key = keyOf(row);
    const QStringList values = valuesOf(row);
    const auto before = seen_.constFind(key);
    const bool changed = !baseline_ && before != seen_.constEnd() && *before != values;
    // The old values are copied before the insert, which may overwrite the entry or move the
    // hash's storage and so invalidate the iterator.
    const QStringList old = changed ? *before : QStringList();
    seen.insert(key, values); // after the look-up: seen may be seen_ itself (dataChanged)
    if (!changed) return false;
    // Replaces an earlier stamp, so a row that changes again while glowing starts over at full
    // strength.
    started_.insert(key, now_());
    Q_EMIT rowChanged(row, old, values);
    if (view_->viewport()) view_->viewport()->update();
    return true;
}

double ChangeHighlight::strength(int row) const {
    // This runs for each painted cell, so the usual case of no glowing row leaves before a key is
    // built.
    if (started_.isEmpty() || row < 0 || row >= model_.table()->rowCount()) return 0;
    const auto it = started_.constFind(keyOf(row));
    if (it == started_.constEnd()) return 0;
    const qint64 elapsed = now_() - *it;
    if (elapsed < 0 || elapsed >= kDurationMs) return 0;
    // Linear fall: 0 ms gives 1, 500 ms gives 0.75, and from 2000 ms on the test above gives 0.
    return 1.0 - double(elapsed) / kDurationMs;
}

void ChangeHighlight::tick() {
    const qint64 now = now_();
    for (auto it = started_.begin(); it != started_.end();)
        it = now - *it >= kDurationMs ? started_.erase(it) : std::next(it);
    // Repaints even when the last stamp has just been dropped, so the final faint tint is wiped
    // before the timer rests.
    if (view_->viewport()) view_->viewport()->update();
    if (started_.isEmpty()) repaint_->stop();
}

} // namespace vemlo
