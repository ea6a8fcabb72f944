// The kept layout of a screen's grids and splitters: what a trader changed comes back at the next start,
// a layout of another version or a damaged one leaves the defaults, and the default can be asked back.
#include "widgets/HeaderLayoutStore.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QSettings>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>

using vemlo::HeaderLayoutStore;

namespace {

// A grid of four columns and a splitter of two panes, as a screen builds them.
struct Screen {
    // Declared before the grid so that it is destroyed after the view that shows it.
    QStandardItemModel model{3, 4};
    QTableView grid;
    QSplitter splitter;
    Screen() {
        grid.setModel(&model);
        grid.horizontalHeader()->setSectionsMovable(true);
        // The default widths are 60, 70, 80 and 90. The tests compare against them to tell a
        // restored layout from an untouched one.
        for (int c = 0; c < 4; ++c) grid.horizontalHeader()->resizeSection(c, 60 + 10 * c);
        splitter.addWidget(new QLabel("a"));
        splitter.addWidget(new QLabel("b"));
        splitter.resize(400, 100);
        splitter.setSizes({300, 100});
    }
    QHeaderView* header() { return grid.horizontalHeader(); }
};

class HeaderLayoutStoreTest : public testing::Test {
protected:
    static inline const QString kGroup = QStringLiteral("layout/test-screen");
    QTemporaryDir dir; // a settings file per test: the tests run side by side
    QString file() const { return dir.filePath(QStringLiteral("layout.ini")); }
    // Call this before changing the screen. The widths and order in place here are the ones
    // restoreDefaults brings back. The names given to track are also the keys under which the
    // states are kept in the settings group.
    HeaderLayoutStore store(Screen& s, int version = 1) const {
        HeaderLayoutStore st(kGroup, version, file());
        st.track("grid", s.header());
        st.track("splitter", &s.splitter);
        return st;
    }
};

TEST_F(HeaderLayoutStoreTest, WidthsOrderAndSplitterComeBackAtTheNextStart) {
    {
        Screen s;
        HeaderLayoutStore st = store(s);
        s.header()->resizeSection(2, 150);
        // The arguments are visual positions: the last column moves to the front, so logical
        // section 3 ends up at visual index 0.
        s.header()->moveSection(3, 0);
        s.splitter.setSizes({100, 300});
        st.save();
    }
    // A fresh screen with default widths stands for the next start. Only the settings file carries
    // anything over from the block above.
    Screen s;
    HeaderLayoutStore st = store(s);
    EXPECT_TRUE(st.restore());
    EXPECT_EQ(s.header()->sectionSize(2), 150);
    EXPECT_EQ(s.header()->visualIndex(3), 0);
    // Only the proportion is compared, as exact pane sizes depend on the handle and the widget's
    // size. The defaults are 300 and 100, so a smaller first pane must come from the saved state.
    EXPECT_LT(s.splitter.sizes().at(0), s.splitter.sizes().at(1));
}

TEST_F(HeaderLayoutStoreTest, AnotherVersionOrADamagedStateLeavesTheDefaults) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"another version", [this] {
             Screen other;
             // Saved as version 7, while store() reads with version 1. The width of 222 would show
             // if the state were applied anyway.
             HeaderLayoutStore st(kGroup, 7, file());
             st.track("grid", other.header());
             other.header()->resizeSection(0, 222);
             st.save();
         }},
        {"damaged", [this] {
             QSettings settings(file(), QSettings::IniFormat);
             // The version matches here, so the refusal has to come from the unreadable states.
             settings.setValue(kGroup + "/version", 1);
             settings.setValue(kGroup + "/grid", QByteArray("not a header state"));
             settings.setValue(kGroup + "/splitter", QByteArray("\x01\x02"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases share one file, so what the first one saved must go before the second one
        // writes.
        QSettings(file(), QSettings::IniFormat).remove(kGroup);
        c.arrange();
        Screen s;
        HeaderLayoutStore st = store(s);
        EXPECT_FALSE(st.restore());
        EXPECT_EQ(s.header()->sectionSize(0), 60);
        EXPECT_EQ(s.header()->visualIndex(0), 0);
    }
}

TEST_F(HeaderLayoutStoreTest, TheDefaultComesBackAndTheSavedLayoutIsForgotten) {
    Screen s;
    HeaderLayoutStore st = store(s);
    s.header()->resizeSection(1, 140);
    s.header()->moveSection(0, 3);
    st.save();
    // Does two things that are checked separately: it resets the live widgets and removes the
    // saved state.
    st.restoreDefaults();
    EXPECT_EQ(s.header()->sectionSize(1), 70);
    EXPECT_EQ(s.header()->visualIndex(0), 0);
    // The first screen already shows the defaults, so only a new one can prove that the file holds
    // nothing to restore.
    Screen next;
    HeaderLayoutStore again = store(next);
    EXPECT_FALSE(again.restore()) << "nothing saved any more";
}

} // namespace
