// The highlight of changed list rows: a watched value changed on the next page glows and fades over two
// seconds, an unwatched column (the countdown) never does, the first page and a page after forget() are
// baselines, new keys are reported, and the trader's selection survives the page.
#include "widgets/ChangeHighlight.h"

#include "data/MemTable.h"
#include "data/MemTableModel.h"

#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTableView>

using vemlo::ChangeHighlight;
using vemlo::MemTable;
using vemlo::MemTableModel;

namespace {

// The number is the key, image and cost are watched, and the time is not. Being an aggregate, it
// lets the tests write whole pages as brace lists.
struct Lot {
    int num;
    int image;
    double cost;
    QString time; // the countdown
};

// A list of lots as a demands screen keeps it: the page replaced by a model reset.
struct List {
    // The order of these members matters: the model points to the table and the view uses the
    // model, and destruction runs in reverse, so each goes before what it depends on.
    MemTable table;
    MemTableModel model{&table};
    QTableView view;
    // A clock in milliseconds that the tests move by hand, so fading is checked exactly and
    // without sleeping. The highlight reads it through a lambda holding this, so a List must not
    // be copied or moved.
    qint64 now = 1000;
    ChangeHighlight* highlight = nullptr;
    QAbstractItemDelegate* own = nullptr; // the view's delegate before the highlight

    List() {
        table.addInteger(QStringLiteral("NumLot"));
        table.addInteger(QStringLiteral("IdImage"));
        table.addFloat(QStringLiteral("Cost"));
        table.addString(QStringLiteral("Time"));
        for (const char* f : {"NumLot", "IdImage", "Cost", "Time"})
            model.addColumn(QString::fromLatin1(f), QString::fromLatin1(f));
        view.setModel(&model);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        // Taken before the highlight is made, because the highlight puts its own delegate on the
        // view.
        own = view.itemDelegate();
        highlight = new ChangeHighlight(&view, model, {QStringLiteral("NumLot")},
                                        {QStringLiteral("IdImage"), QStringLiteral("Cost")}, [this] { return now; });
    }
    void page(const std::vector<Lot>& lots) {
        // The rows are replaced inside the callback, so the model resets around the whole change,
        // and the selection is found again by NumLot, not by row number.
        model.resetKeepingSelection(view.selectionModel(), {QStringLiteral("NumLot")}, [&] {
            table.clear();
            for (const Lot& l : lots) {
                table.append();
                table.setValue(QStringLiteral("NumLot"), l.num);
                table.setValue(QStringLiteral("IdImage"), l.image);
                table.setValue(QStringLiteral("Cost"), l.cost);
                table.setValue(QStringLiteral("Time"), l.time);
                table.post();
            }
        });
    }
    // Looks the row up by key each time, since a page may bring the same lot at another position.
    int rowOf(int num) const { return model.rowOfKey({QStringLiteral("NumLot")}, {num}); }
    double glow(int num) const { return highlight->strength(rowOf(num)); }
};

const std::vector<Lot> kFirst{{1, 4, 100, "0/10"}, {2, 0, 200, "0/10"}, {3, 2, 300, "0/10"}};

TEST(ChangeHighlightTest, OnlyAWatchedValueChangedUnderTheSameKeyGlows) {
    struct Case {
        const char* name;
        std::vector<Lot> next;
        std::vector<int> glowing;
    };
    // The reordered page shows that rows are matched by key: lot 3 moves into row 0, where lot 1
    // was, and does not glow, while lot 1 moves to row 1 with its cost up from 100 to 110 and
    // does.
    const Case cases[] = {
        {"the same page", kFirst, {}},
        {"the countdown alone", {{1, 4, 100, "0/09"}, {2, 0, 200, "0/09"}, {3, 2, 300, "0/09"}}, {}},
        {"a new leading value", {{1, 4, 100, "0/10"}, {2, 0, 250, "0/10"}, {3, 2, 300, "0/10"}}, {2}},
        {"another state image", {{1, 0, 100, "0/10"}, {2, 2, 200, "0/10"}, {3, 2, 300, "0/10"}}, {1, 2}},
        {"rows in another order", {{3, 2, 300, "0/10"}, {1, 4, 110, "0/10"}, {2, 0, 200, "0/10"}}, {1}},
        {"a new lot is no change", {{1, 4, 100, "0/10"}, {2, 0, 200, "0/10"}, {3, 2, 300, "0/10"}, {4, 0, 1, ""}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each case, so no glow or baseline is left from the case before.
        List list;
        list.page(kFirst);
        // Attached after the baseline page, so the count belongs to the second page alone.
        QSignalSpy changed(list.highlight, &ChangeHighlight::rowChanged);
        list.page(c.next);
        std::vector<int> glowing;
        for (const Lot& l : c.next)
            if (list.glow(l.num) > 0) glowing.push_back(l.num);
        // The numbers were gathered in page order, which in the reordered case is not ascending,
        // while the expected lists are.
        std::sort(glowing.begin(), glowing.end());
        EXPECT_EQ(glowing, c.glowing);
        EXPECT_EQ(changed.count(), int(c.glowing.size()));
    }
}

TEST(ChangeHighlightTest, TheGlowFadesOverTwoSecondsAndARepeatedChangeStartsItAgain) {
    List list;
    list.page(kFirst);
    // Lot 2 changes its image from 0 to 2. The emptied times differ from the first page as well,
    // but are not watched.
    list.page({{1, 4, 100, ""}, {2, 2, 200, ""}, {3, 2, 300, ""}});
    EXPECT_DOUBLE_EQ(list.glow(2), 1.0);
    list.now += 500;
    // The strength falls in a straight line, 1 - elapsed / 2000: 500 ms give 0.75, 1500 ms give
    // 0.25 and 2000 ms give 0.
    EXPECT_DOUBLE_EQ(list.glow(2), 0.75);
    list.now += 1000;
    EXPECT_DOUBLE_EQ(list.glow(2), 0.25);
    // Each page is compared with the one before it, not with the first; against the first page lot
    // 2 would count as changed again and jump back to 1.
    list.page({{1, 4, 100, ""}, {2, 2, 200, ""}, {3, 2, 300, ""}}); // unchanged: the fading goes on
    EXPECT_DOUBLE_EQ(list.glow(2), 0.25);
    list.now += 500;
    EXPECT_EQ(list.glow(2), 0.0);
    // The image returns to 0, its value on the first page; that is still a change from the last
    // page, so the glow starts anew at full strength.
    list.page({{1, 4, 100, ""}, {2, 0, 200, ""}, {3, 2, 300, ""}});
    EXPECT_DOUBLE_EQ(list.glow(2), 1.0);
}

TEST(ChangeHighlightTest, TheChangedValuesAreReportedInTheWatchedOrder) {
    List list;
    list.page(kFirst);
    QSignalSpy changed(list.highlight, &ChangeHighlight::rowChanged);
    list.page({{1, 4, 100, ""}, {2, 2, 260.5, ""}, {3, 2, 300, ""}});
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toInt(), list.rowOf(2));
    // Both watched columns changed in one row, yet there is a single signal, with the old and new
    // texts listed image first, then cost, as given to the constructor.
    EXPECT_EQ(changed[0][1].toStringList(), (QStringList{"0", "200"}));
    EXPECT_EQ(changed[0][2].toStringList(), (QStringList{"2", "260,5"})); // the texts as stored (ru locale)
}

TEST(ChangeHighlightTest, BaselinePagesShowNothingAndNewKeysAreReportedAfterThem) {
    List list;
    // Attached before the first page, to show that its three new keys are not reported.
    QSignalSpy added(list.highlight, &ChangeHighlight::rowsAdded);
    list.page(kFirst); // the first page
    EXPECT_EQ(added.count(), 0);
    list.page({{1, 4, 100, ""}, {2, 0, 200, ""}, {3, 2, 300, ""}, {7, 0, 5, ""}});
    ASSERT_EQ(added.count(), 1);
    // The signal carries row numbers and not keys, here the row of lot 7 alone.
    EXPECT_EQ(added[0][0].value<QList<int>>(), QList<int>{list.rowOf(7)});

    list.highlight->forget(); // another filter: its page is a baseline again
    // Lot 8 is new and lot 2 differs in both image and cost, but after forget() there is nothing
    // to compare with: no second report and no glow.
    list.page({{8, 2, 1, ""}, {2, 2, 999, ""}});
    EXPECT_EQ(added.count(), 1);
    EXPECT_EQ(list.glow(2), 0.0);
    // The baseline page was still remembered, so the image of lot 8 going from 2 to 0 glows.
    list.page({{8, 0, 1, ""}, {2, 2, 999, ""}});
    EXPECT_GT(list.glow(8), 0.0);
}

TEST(ChangeHighlightTest, AValueChangedInPlaceGlowsButTheCountdownColumnDoesNot) {
    List list;
    list.page(kFirst);
    const int row = list.rowOf(3);
    list.table.moveTo(row);
    list.table.edit();
    list.table.setValue(QStringLiteral("Time"), QStringLiteral("0/05"));
    list.table.post();
    // The model is told after the record is posted, so the highlight compares the finished value.
    list.model.columnChanged(QStringLiteral("Time"));
    EXPECT_EQ(list.glow(3), 0.0);
    list.table.edit();
    list.table.setValue(QStringLiteral("Cost"), 333.0);
    list.table.post();
    list.model.rowChanged(row);
    // The cost went from 300 to 333 and the clock has not moved since, so the strength is exactly
    // 1.
    EXPECT_DOUBLE_EQ(list.glow(3), 1.0);
}

TEST(ChangeHighlightTest, TheSelectionSurvivesAChangedPageAndTheViewsOwnDelegateIsKept) {
    List list;
    EXPECT_NE(list.view.itemDelegate(), list.own) << "the glow lies over it";
    EXPECT_EQ(ChangeHighlight::ownDelegate(&list.view), list.own);
    std::vector<Lot> many;
    // Lot n sits at index n - 1, which makes many[39] lot 40. Sixty rows do not fit into a view
    // 200 pixels high, so the selected one lies below the first screen.
    for (int n = 1; n <= 60; ++n) many.push_back({n, 4, double(n), "0/10"});
    list.page(many);
    list.view.resize(300, 200);
    list.view.show();
    list.model.selectRow(list.view.selectionModel(), list.rowOf(40));

    many[39].cost = 41.5; // lot 40, the selected one, changes
    list.page(many);
    EXPECT_GT(list.glow(40), 0.0);
    // The current index and the selection are separate states in Qt, and a model reset clears
    // both, so each is checked.
    EXPECT_EQ(list.view.selectionModel()->currentIndex().row(), list.rowOf(40));
    EXPECT_TRUE(list.view.selectionModel()->isRowSelected(list.rowOf(40), {}));
}

} // namespace
