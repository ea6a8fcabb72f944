// A grid's column layout kept in a settings file: applied at the next start when it fits the grid (also
// before the grid is shown), refused when its version, its column count or an entry does not fit, and
// forgotten by a reset.
#include "widgets/HeaderLayoutStore.h"

#include <QHeaderView>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Grid {
    QStandardItemModel model{2, 4};
    QTableView view;
    explicit Grid(int columns = 4) {
        model.setColumnCount(columns);
        view.setModel(&model);
        for (int c = 0; c < columns; ++c)
            view.setColumnWidth(c, 50 + 10 * c); // the grid's default widths
    }
    QHeaderView* header() { return view.horizontalHeader(); }
};

class HeaderLayoutStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QSettings settings{dir.filePath("layouts.ini"), QSettings::IniFormat};

    // A grid of the last start: column 1 wider, column 2 hidden, columns 0 and 3 swapped.
    void saveChangedLayout(int version = 1) {
        Grid g;
        vemlo::HeaderLayoutStore store(settings, "screen/grid", version);
        store.restore(g.header());
        g.view.setColumnWidth(1, 123);
        g.header()->setSectionHidden(2, true);
        g.header()->swapSections(0, 3);
        store.save(g.header());
    }
};

TEST_F(HeaderLayoutStoreTest, TheLastLayoutIsAppliedBeforeTheGridIsShown) {
    saveChangedLayout();
    Grid g;
    ASSERT_FALSE(g.view.isVisible());
    vemlo::HeaderLayoutStore store(settings, "screen/grid", 1);
    EXPECT_TRUE(store.restore(g.header()));
    EXPECT_EQ(g.header()->sectionSize(1), 123);
    EXPECT_TRUE(g.header()->isSectionHidden(2));
    EXPECT_EQ(g.header()->visualIndex(0), 3);
    EXPECT_EQ(g.header()->visualIndex(3), 0);
    EXPECT_EQ(g.header()->sectionSize(3), 80);

    store.reset(g.header());
    EXPECT_EQ(g.header()->sectionSize(1), 60);
    EXPECT_FALSE(g.header()->isSectionHidden(2));
    EXPECT_EQ(g.header()->visualIndex(0), 0);
    EXPECT_FALSE(settings.contains("screen/grid/sections")) << "nothing saved stays";
}

TEST_F(HeaderLayoutStoreTest, ALayoutThatDoesNotFitLeavesTheDefault) {
    struct Case {
        const char* what;
        int columns;     // of the grid at this start
        int version;     // of the store at this start
        QStringList put; // written over the saved sections (empty: as saved)
    };
    const Case cases[] = {
        {"another version", 4, 2, {}},
        {"another number of columns", 5, 1, {}},
        {"an entry that is no number", 4, 1, {"10 0 0", "x 1 0", "10 2 0", "10 3 0"}},
        {"two columns at one place", 4, 1, {"10 0 0", "10 0 0", "10 2 0", "10 3 0"}},
        {"a place past the end", 4, 1, {"10 0 0", "10 1 0", "10 2 0", "10 9 0"}},
        {"a negative width", 4, 1, {"10 0 0", "-5 1 0", "10 2 0", "10 3 0"}},
        {"an entry cut short", 4, 1, {"10 0 0", "10 1", "10 2 0", "10 3 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.clear();
        saveChangedLayout();
        if (!c.put.isEmpty())
            settings.setValue("screen/grid/sections", c.put);
        Grid g(c.columns);
        vemlo::HeaderLayoutStore store(settings, "screen/grid", c.version);
        EXPECT_FALSE(store.restore(g.header()));
        for (int col = 0; col < c.columns; ++col) {
            EXPECT_EQ(g.header()->sectionSize(col), 50 + 10 * col) << col;
            EXPECT_EQ(g.header()->visualIndex(col), col);
            EXPECT_FALSE(g.header()->isSectionHidden(col));
        }
    }
}

} // namespace
