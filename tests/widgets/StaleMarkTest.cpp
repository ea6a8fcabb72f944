/*
 * Checks a mark laid over a list by comparing widget geometry and a rendered pixel. The pixel is
 * read before the mark is set, while it is up and after it is taken off, and the view returns to
 * its first size before the last reading so that the same spot is compared.
 */
#include "widgets/StaleMark.h"

#include <QApplication>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

namespace {

// Grabbing the viewport renders its child widgets as well, so an overlay shows up in the pixel.
QColor pixelAt(QTableView& view, QPoint at) { return view.viewport()->grab().toImage().pixelColor(at); }

} // namespace

// The mark covers the whole viewport, follows its size, is one widget however often it is set, and leaves
// the rows to the mouse.
TEST(StaleMark, CoversTheListUntilTakenOffAndLetsTheMouseThrough) {
    QStandardItemModel model(30, 3);
    for (int r = 0; r < 30; ++r) model.setItem(r, 0, new QStandardItem(QStringLiteral("Лот %1").arg(r)));
    QTableView view;
    view.setModel(&model);
    view.resize(500, 300);
    view.show();
    QApplication::processEvents();
    const QPoint inBanner(14, 14);
    const QColor before = pixelAt(view, inBanner);

    EXPECT_FALSE(vemlo::hasStaleMark(&view));
    vemlo::setStaleMark(&view, false);
    EXPECT_TRUE(view.viewport()->findChildren<QWidget*>("staleMark").isEmpty()) << "nothing made to hide";

    vemlo::setStaleMark(&view, true);
    // Setting the mark twice must reuse the first widget, as the count below expects one.
    vemlo::setStaleMark(&view, true);
    QApplication::processEvents();
    const auto marks = view.viewport()->findChildren<QWidget*>("staleMark");
    ASSERT_EQ(marks.size(), 1);
    EXPECT_TRUE(vemlo::hasStaleMark(&view));
    EXPECT_EQ(marks[0]->geometry(), view.viewport()->rect());
    EXPECT_TRUE(marks[0]->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(marks[0]->toolTip().isEmpty());
    EXPECT_NE(pixelAt(view, inBanner), before) << "the banner is painted over the rows";

    view.resize(700, 400);
    // Lets pending resize and layout events run before the geometry is compared.
    QApplication::processEvents();
    EXPECT_EQ(marks[0]->geometry(), view.viewport()->rect());

    vemlo::setStaleMark(&view, false);
    QApplication::processEvents();
    EXPECT_FALSE(vemlo::hasStaleMark(&view));
    view.resize(500, 300);
    QApplication::processEvents();
    EXPECT_EQ(pixelAt(view, inBanner), before) << "nothing left over the rows";
}
