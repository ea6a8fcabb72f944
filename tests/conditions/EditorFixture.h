/*
 * Prepares a complete client for the editor tests and gives them helpers to find widgets by object
 * name, make server requests fail and read dates. Setup runs in a fixed order: the base fixture's
 * exchange, the data module with its settings, the login, the lists, and last the reset of the
 * call record, so that a test counts only requests made after setup. The lists are globals shared
 * by all tests, so teardown empties them.
 */
#pragma once
// The two editors against the stand-in exchange: a logged-in buyer's header and settings, the reference
// lists taken from the stand-in through the global data module (as the reference-lists worker hands them
// over), the session dated today, the message boxes answered and recorded, and the server's calls counted.
#include "tests/core/CoreTestSupport.h"
#include "tests/exchange/FloorFixture.h"
#include "tests/support/ModalBoxes.h"

#include "base/Globals.h"
#include "core/GetIncotermsThread.h"
#include "core/GlobalDataModule.h"
#include "data/DayCount.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>

namespace editor_test {

// The directory is declared before the data module whose path lies in it. Members are destroyed in
// reverse order, so the directory outlives everything that follows it.
class EditorFloor : public TradingFloorTest {
protected:
    QTemporaryDir dir;
    std::unique_ptr<TGlobalDataModule> global;
    TSessionData session;
    std::unique_ptr<testing_support::ModalBoxes> boxes;

    // The base setup has to come first, because the settings and the login below use its exchange.
    void SetUp() override {
        TradingFloorTest::SetUp();
        global = std::make_unique<TGlobalDataModule>(dir.filePath("vemlodesk"),
                                                     vemlo::test::makeSettings(dir, ex.tradingEndpoint()));
        global->SOAPHeader = headerOf(login(kPetrov.login, kPetrov.password));
        // If an ASSERT fails in there, googletest skips the test body, so no test runs on empty
        // lists.
        loadReferenceLists();
        session.s_Date_Reg = vemlo::toDayCount(QDate::currentDate());
        boxes = std::make_unique<testing_support::ModalBoxes>();
        ex.control().clearCalls();
    }
    void TearDown() override {
        boxes.reset();
        // Also removes entries that a test added by itself, such as a method without terms.
        for (QStringList* l : {&PaymentVolumesList, &PaymentMomentsList, &PaymentConditionsList,
                               &DeliveryMethodsList, &DeliveryTermsList})
            l->clear();
        global.reset();
    }

    // The stand-in's five lists, as the reference-lists worker reads and hands them over.
    void loadReferenceLists() {
        auto c = client(kPetrov);
        std::string texts[5], msg;
        int code = 0;
        ASSERT_TRUE(c->GetVolumes(texts[0], msg, code)) << msg;
        ASSERT_TRUE(c->GetPaymentMoments(texts[1], msg, code)) << msg;
        ASSERT_TRUE(c->GetPaymentConditions(texts[2], msg, code)) << msg;
        ASSERT_TRUE(c->GetDelivMethod(texts[3], msg, code)) << msg;
        ASSERT_TRUE(c->GetTerm(texts[4], msg, code)) << msg;
        const TGetIncotermsDataModuleThread t; // the worker's tables, empty
        global->GetIncotermsCallBack(TReferenceData{t.cdsTraderClientsThread, t.cdsClientBranchesThread,
                                                    t.cdsUslPostThread, t.cdsFundsThread, t.cdsActThread,
                                                    t.cdsPriceStepThread, t.cdsLocationThread, texts[0], texts[1],
                                                    texts[2], texts[3], texts[4]});
        // The requests may succeed and still leave nothing usable. This stops here instead of in a
        // test that finds an empty box.
        ASSERT_FALSE(PaymentConditionsList.isEmpty());
        ASSERT_FALSE(DeliveryTermsList.isEmpty());
    }

    // Counts from the last clearCalls(), and includes requests that the test sends through a
    // client of its own.
    int callsOf(const std::string& operation) {
        const auto calls = ex.control().calls();
        return int(std::count_if(calls.begin(), calls.end(), [&](auto& c) { return c.operation == operation; }));
    }

    static void inject(exchange::ExchangeControl& control, const std::string& operation, const std::string& kind,
                       int count = 1) {
        // The status, the error code with its message and the fault text are filled in for every
        // kind, so a caller names only the operation and the kind of failure.
        exchange::FaultSpec f;
        f.operation = operation;
        f.kind = kind;
        f.count = count;
        f.status = 500;
        f.errCode = 7;
        f.errMsg = "Сервер не смог составить текст";
        f.text = "Сбой на сервере";
        control.inject(f);
    }

    // Finds a widget by type and object name at any depth. A missing one is reported by name
    // before the null pointer goes back, so the log shows which name was wrong.
    template <class W>
    static W* child(QWidget* dialog, const char* name) {
        auto* w = dialog->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static QStringList items(QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
        return out;
    }
    // With VEMLO_SCREENSHOT_DIR set, the window as drawn is saved there (to look at under a real display).
    static void screenshot(QWidget* w, const QString& name) {
        const QString folder = qEnvironmentVariable("VEMLO_SCREENSHOT_DIR");
        if (folder.isEmpty()) return;
        // Lets pending layout and paint events run first, so that the picture shows the finished
        // window.
        QApplication::processEvents();
        EXPECT_TRUE(w->grab().save(folder + "/" + name + ".png")) << name.toStdString();
    }
    // Drops the time of day, so that two moments of the same day compare equal.
    static QDate day(double dayCount) { return vemlo::fromDayCount(dayCount).date(); }
    static QDate sessionDay(const TSessionData& s) { return day(s.s_Date_Reg); }
    std::vector<QString> boxTexts() const {
        std::vector<QString> out;
        for (const auto& b : boxes->seen()) out.push_back(b.text);
        return out;
    }
};

} // namespace editor_test
