/*
 * Exercises the global data module against a fake server: the pure helpers for trade direction and
 * list parsing, the session wrappers, and the background load of reference data with its failure
 * paths. The fixture builds a real module on that server and records message boxes and termination
 * requests for the checks. Results land partly in the module's tables and partly in program-wide
 * lists and session variables, so those globals are reset around the tests that fill them. A test
 * of the background load starts the worker, pumps events until its thread has finished, then
 * processes events once more before looking at what was delivered.
 */
#include "base/Globals.h"
#include "core/GlobalDataModule.h"
#include "server/TradingCodes.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/FakeBrovServer.h"
#include "tests/core/ReferenceData.h"
#include "tests/core/WorkerTestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vemlo {
namespace {

using namespace vemlo::test;

// These variables belong to the whole process, so a value left by one test would be seen by the
// next.
void clearGlobals() {
    for (QStringList* l : {&CurrencyList, &PaymentVolumesList, &PaymentMomentsList, &PaymentConditionsList,
                           &DeliveryMethodsList, &DeliveryTermsList})
        l->clear();
    TradeDirection = 0;
    CurrentSessionType = 0;
    CurrentSessionID = 0;
}

TEST(TradeDirection, FollowsTheSessionType) {
    struct Case {
        int sessionType, idNaprav, current, expected;
    };
    using namespace trading;
    constexpr int Ordinary = SessionType::Ordinary, Reversed = SessionType::Reversed;
    constexpr int Buyer = Direction::Buyer, Seller = Direction::Seller;
    // An ordinary session copies the direction even when it is 0, so {Ordinary, 0, Seller} gives
    // 0. A reversed session swaps the two known directions and otherwise keeps the current value,
    // so {Reversed, 0, Seller} stays Seller.
    const Case cases[] = {
        {Ordinary, Buyer, 0, Buyer},   {Ordinary, Seller, Buyer, Seller}, {Ordinary, 0, Seller, 0},
        {Reversed, Buyer, 0, Seller},  {Reversed, Seller, 0, Buyer},
        {Reversed, 0, Seller, Seller}, {Reversed, 3, Buyer, Buyer},       // other values: unchanged
        {5, Buyer, 0, 0},   {5, Seller, Buyer, Buyer},  {13, Seller, Seller, Seller}, // any other type: unchanged
    };
    for (const Case& c : cases)
        EXPECT_EQ(TGlobalDataModule::TradeDirectionFor(c.sessionType, c.idNaprav, c.current), c.expected)
            << "type " << c.sessionType << ", direction " << c.idNaprav << ", current " << c.current;
}

TEST(AppendListEntries, TakesTheColumnsInTheGivenOrderAndStopsAtAShortRow) {
    struct Case {
        const char* name;
        const char* text;
        std::initializer_list<int> columns;
        QStringList expected;
    };
    // The column list decides both which fields are taken and their order: the row 1, 7, текст, 10
    // with {1, 0, 2, 3} gives 7, 1, текст, 10. When a wanted column is absent, the strings already
    // taken from that row stay and the rows after it are not read, so 1, 7 followed by a full row
    // gives just 7, 1.
    const Case cases[] = {
        {"two rows", "1\tвесь\n2\tчасть\n", {0, 1}, {"1", "весь", "2", "часть"}},
        {"column 1 left out", "1\tx\tа\tб\tв\tг\n", {0, 2, 3, 4, 5}, {"1", "а", "б", "в", "г"}},
        {"first two columns swapped", "1\t7\tтекст\t10\n", {1, 0, 2, 3}, {"7", "1", "текст", "10"}},
        {"a first row with two fields keeps two strings", "1\t7\n2\t8\tт\t1\n", {1, 0, 2, 3}, {"7", "1"}},
        {"an empty last field before LF is kept", "1\tx\t\n", {0, 1, 2}, {"1", "x", ""}},
        {"empty text", "", {0, 1}, {}},
    };
    for (const Case& c : cases) {
        QStringList list;
        TGlobalDataModule::AppendListEntries(list, c.text, c.columns);
        EXPECT_EQ(list, c.expected) << c.name;
    }
}

// The module is declared last and so destroyed first, while the directory and server it was built
// with still exist. The destructor's body runs before that, so the globals are cleared with the
// module still alive.
struct ModuleFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeBrovServer server;
    std::shared_ptr<RecordingReactions> ui = std::make_shared<RecordingReactions>();
    std::unique_ptr<TGlobalDataModule> dm;

    ModuleFixture() {
        clearGlobals();
        dm = std::make_unique<TGlobalDataModule>(dir.filePath("vemlodesk"), makeSettings(dir, server.url()), ui);
        dm->SOAPHeader.ID_Trader = 17;
        dm->SOAPHeader.SessionKey = "k-123";
    }
    ~ModuleFixture() override { clearGlobals(); }
};

TEST_F(ModuleFixture, CreatingTheModuleCallsNothing) {
    EXPECT_TRUE(server.calls().empty());
    EXPECT_TRUE(ui->boxes.empty());
    // The pointer is null until StartGetIncoterms has been called, so the other tests may
    // dereference it only after that call.
    EXPECT_EQ(dm->GetIncotermsThread(), nullptr);
}

TEST_F(ModuleFixture, GetSOAPHeaderTakesTheServersHeaderAndKeepsThePreviousWithoutOne) {
    TTraderHeader returned = dm->SOAPHeader;
    returned.ID_Naprav = 2;
    server.setDirectionHeader(returned);
    // Starts non-empty so that the check below proves a successful call clears the text.
    std::string errMsg = "old";
    EXPECT_EQ(dm->GetDirection(errMsg), 0);
    EXPECT_EQ(errMsg, "");
    EXPECT_EQ(dm->SOAPHeader.ID_Naprav, 2);
    ASSERT_TRUE(server.lastRequestHeader());
    EXPECT_EQ(server.lastRequestHeader()->SessionKey, "k-123");

    // Now the answer carries no header at all. The comparison with the whole earlier header shows
    // that neither the direction 2 nor the session key is reset by such an answer.
    server.setDirectionHeader(std::nullopt);
    EXPECT_EQ(dm->GetDirection(errMsg), 0);
    EXPECT_EQ(dm->SOAPHeader, returned) << "a response without a header keeps the previous one";
}

TEST_F(ModuleFixture, SessionWrappersReturnErrCodeAndErrMsgWithoutRaising) {
    // A session wrapper passes the server's code and text back to its caller and shows no box
    // itself, unlike LoadCurrencyList and LogOff further down, which do.
    server.setFault("GetSalerBuyerState", {.errCode = 3, .message = "Трейдер не допущен"});
    std::string errMsg;
    EXPECT_EQ(dm->GetDirection(errMsg), 3);
    EXPECT_EQ(errMsg, "Трейдер не допущен");
    EXPECT_TRUE(ui->boxes.empty());
}

TEST_F(ModuleFixture, TradeDirectionOfAReversedSessionComesFromTheHeader) {
    // Session type 12 swaps the direction taken from the header, so 1 arrives in the global as 2.
    CurrentSessionType = 12;
    dm->SOAPHeader.ID_Naprav = 1;
    dm->UpdateTradeDirection();
    EXPECT_EQ(TradeDirection, 2);
}

TEST_F(ModuleFixture, CurrencyListStoresFourStringsAnEntryWithTheCodeUpperCased) {
    // The list is flat with four strings an entry, so entry n starts at index 4 * n; BYN, the code
    // of the second entry, is at index 5.
    server.setResponse("GetCurrencyList", "1\tusd\t2\t0\n933\tbyn\t2\t1\n");
    EXPECT_TRUE(dm->LoadCurrencyList());
    EXPECT_EQ(CurrencyList, (QStringList{"1", "USD", "2", "0", "933", "BYN", "2", "1"}));
    EXPECT_TRUE(ui->boxes.empty());
}

// Success is ErrCode 0 alone: a false `return` beside it changes nothing.
TEST_F(ModuleFixture, FalseResultWithErrCodeZeroIsSuccess) {
    // Holds for the rest of this test, which covers three routes in turn: a session wrapper, a
    // list loaded on this thread, and the worker's load.
    server.successReturn = false;
    TTraderHeader returned = dm->SOAPHeader;
    returned.ID_Naprav = 1;
    server.setDirectionHeader(returned);
    std::string errMsg;
    EXPECT_EQ(dm->GetDirection(errMsg), 0);
    EXPECT_EQ(dm->SOAPHeader.ID_Naprav, 1) << "the returned header is taken";

    server.setResponse("GetCurrencyList", "933\tbyn\t2\t1\n");
    EXPECT_TRUE(dm->LoadCurrencyList());
    EXPECT_EQ(CurrencyList, (QStringList{"933", "BYN", "2", "1"}));

    serveReferenceData(server);
    dm->StartGetIncoterms();
    ASSERT_TRUE(pumpUntil([&] { return dm->GetIncotermsThread()->isFinished(); }));
    // The thread can be finished while steps it queued for this thread are still waiting. This
    // pass runs them, so the tables and lists are checked after delivery and not before it.
    QCoreApplication::processEvents();
    EXPECT_EQ(dm->cdsFunds.rowCount(), 2);
    EXPECT_EQ(DeliveryTermsList.size(), 4);
    EXPECT_TRUE(ui->boxes.empty());
    EXPECT_EQ(ui->terminations, 0);
}

// A peer that takes the connection and never answers: the settings' stall limit ends the call of the
// user-interface thread's client and of a worker's own client alike.
TEST(ModuleTransportLimits, StallLimitOfTheSettingsEndsEveryCall) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // The port stays 0 from the initialisation, which lets the system pick a free one; getsockname
    // reads it back for the URL.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 8), 0); // the kernel completes the connections; nobody reads them
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/soap/IBrovServer";

    clearGlobals();
    QTemporaryDir dir;
    auto ui = std::make_shared<RecordingReactions>();
    auto settings = makeSettings(dir, url);
    // The time check at the end depends on this default: one call waiting 120 s would already
    // exceed the 60 s allowed for both.
    EXPECT_EQ(settings->ConnectTimeout(), 30000);
    EXPECT_EQ(settings->StallTime(), 120);
    TGlobalDataModule dm(dir.filePath("vemlodesk"), std::move(settings), ui);
    dm.AppSettings->setStallTime(1); // set after the module made its client, as start-up does with the rest

    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(dm.LoadCurrencyList());
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].text, "Сервер не отвечает: нет данных дольше 1 с");

    dm.StartGetIncoterms();
    ASSERT_TRUE(pumpUntil([&] { return dm.GetIncotermsThread()->isFinished(); }));
    QCoreApplication::processEvents();
    // The first box is still there, so the worker's failed load must raise the count from one to
    // two.
    ASSERT_EQ(ui->boxes.size(), 2u);
    EXPECT_EQ(ui->boxes[1].text, "Сервер не отвечает: нет данных дольше 1 с");
    EXPECT_LT(t.elapsed(), 60000) << "the calls waited for the default limit, not the settings'";
    ::close(fd);
    clearGlobals();
}

TEST_F(ModuleFixture, CurrencyListFailureIsShownAndLeavesTheListAsItWas) {
    struct Case {
        const char* name;
        FakeBrovServer::Fault fault;
        const char* response;
        const char* shown; // the start of the text shown; empty: any text
    };
    // In the second case the first row is valid and the second stops after two fields, so the
    // message names row 2, column 3. The good first row must not stay in the list either.
    const Case cases[] = {
        {"ErrCode", {.errCode = 8, .message = "Нет валют"}, "1\tusd\t2\t0\n", "Нет валют"},
        {"row with too few fields", {}, "1\tusd\t2\t0\n2\teur\n", "Строка 2, столбец 3, поле «Decimals»"},
        {"transport failure", {.httpStatus = 502}, "", ""},
    };
    for (const Case& c : cases) {
        ui->boxes.clear();
        CurrencyList.clear();
        server.clearFaults();
        // A default fault leaves the call working, so the second case fails only when its rows are
        // read.
        server.setFault("GetCurrencyList", c.fault);
        server.setResponse("GetCurrencyList", c.response);
        EXPECT_FALSE(dm->LoadCurrencyList()) << c.name;
        EXPECT_TRUE(CurrencyList.isEmpty()) << c.name << ": no half-filled list";
        ASSERT_EQ(ui->boxes.size(), 1u) << c.name;
        EXPECT_TRUE(ui->boxes[0].error);
        EXPECT_EQ(ui->boxes[0].caption, dm->AppSettings->AppCaption());
        EXPECT_FALSE(ui->boxes[0].text.isEmpty());
        EXPECT_TRUE(ui->boxes[0].text.startsWith(QString::fromUtf8(c.shown))) << c.name;
    }
}

TEST_F(ModuleFixture, LogOffFailureIsShownAndOtherwiseIgnored) {
    server.setFault("User_LogOff", {.errCode = 4, .message = "Сессия уже закрыта"});
    dm->LogOff();
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_EQ(ui->boxes[0].text, "Сессия уже закрыта");
    EXPECT_EQ(ui->terminations, 0);
    // One call on record shows that a failed log-off is not tried again.
    EXPECT_EQ(server.calls(), (std::vector<std::string>{"User_LogOff"}));
}

// --- reference data ----------------------------------------------------------------------------------

TEST_F(ModuleFixture, ReferenceDataArrivesCompleteInTheTablesAndLists) {
    serveReferenceData(server);
    // Set before the start because the funds request has to carry this ID; the fake server notes
    // the one it was asked for.
    CurrentSessionID = 301;
    dm->StartGetIncoterms();
    ASSERT_TRUE(pumpUntil([&] { return dm->GetIncotermsThread()->isFinished(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(ui->boxes.empty());
    EXPECT_EQ(ui->terminations, 0);
    EXPECT_EQ(server.fundsSessionAsked, 301);
    EXPECT_EQ(dm->cdsTraderClients.rowCount(), 2);
    EXPECT_EQ(dm->cdsClientBranches.rowCount(), 2);
    EXPECT_EQ(dm->cdsUslPost.rowCount(), 2);
    EXPECT_EQ(dm->cdsFunds.rowCount(), 2);
    EXPECT_EQ(dm->cdsAct.rowCount(), 2);
    EXPECT_EQ(dm->cdsPriceStep.rowCount(), 3);
    // This table stays empty even after a complete load, so its being empty is no sign of failure.
    EXPECT_TRUE(dm->cdsLocation.isEmpty());
    ASSERT_EQ(dm->cdsFunds.index().size(), 1u);
    EXPECT_EQ(dm->cdsFunds.index()[0].field, "IdF");
    // The number of strings per entry differs by list: two for volumes, three for moments, five
    // for conditions, three for methods and four for terms. Code that walks a list must use the
    // matching step.
    EXPECT_EQ(PaymentVolumesList, (QStringList{"1", "весь объём", "2", "часть объёма"}));
    EXPECT_EQ(PaymentMomentsList, (QStringList{"1", "после отгрузки", "0"}));
    EXPECT_EQ(PaymentConditionsList, (QStringList{"1", "предоплата", "100", "0", "1"}));
    EXPECT_EQ(DeliveryMethodsList, (QStringList{"1", "с даты заключения", "0"}));
    EXPECT_EQ(DeliveryTermsList, (QStringList{"7", "1", "в течение 10 дней", "10"}));
}

TEST_F(ModuleFixture, FailureOfTheLastCallDeliversNothingAndEndsTheProgram) {
    serveReferenceData(server);
    // The calls before this one succeed, yet their tables stay empty as well: the data is handed
    // over in one piece once everything has been fetched, so a late failure leaves nothing
    // half-filled.
    server.setFault("GetTerm", {.errCode = 5, .message = "Нет сроков поставки"});
    dm->StartGetIncoterms();
    ASSERT_TRUE(pumpUntil([&] { return dm->GetIncotermsThread()->isFinished(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(dm->cdsTraderClients.isEmpty());
    EXPECT_TRUE(dm->cdsFunds.isEmpty());
    EXPECT_TRUE(PaymentVolumesList.isEmpty());
    EXPECT_TRUE(DeliveryTermsList.isEmpty());
    ASSERT_EQ(ui->boxes.size(), 1u);
    EXPECT_TRUE(ui->boxes[0].error);
    EXPECT_EQ(ui->boxes[0].text, "Нет сроков поставки");
    EXPECT_EQ(ui->terminations, 1);
    EXPECT_TRUE(dm->MainWindowCancelled);
}

TEST_F(ModuleFixture, AnEmptyListTextShowsItsMessageAndEndsTheProgram) {
    // The same index means the same list in messages, texts and lists, in the order in which the
    // callback parses them. A change of order in one has to be made in all three.
    const char* const messages[] = {
        "Возникла ошибка при получении объёмов поставки. Пожалуйста, перезапустите программу.",
        "Возникла ошибка при получении моментов оплаты. Пожалуйста, перезапустите программу.",
        "Возникла ошибка при получении условий оплаты. Пожалуйста, перезапустите программу.",
        "Возникла ошибка при получении вариантов начала поставки. Пожалуйста, перезапустите программу.",
        "Возникла ошибка при получении сроков поставки. Пожалуйста, перезапустите программу.",
    };
    for (int empty = 0; empty < 5; ++empty) {
        clearGlobals();
        ui->boxes.clear();
        ui->terminations = 0;
        std::string texts[] = {kVolumes, kMoments, kConditions, kMethods, kTerms};
        texts[empty].clear();
        // This thread is not started; it just lends its tables, and the callback is called
        // directly without any server call.
        const TGetIncotermsDataModuleThread t; // empty tables of the worker's layout
        dm->GetIncotermsCallBack(TReferenceData{t.cdsTraderClientsThread, t.cdsClientBranchesThread,
                                                t.cdsUslPostThread, t.cdsFundsThread, t.cdsActThread,
                                                t.cdsPriceStepThread, t.cdsLocationThread, texts[0], texts[1],
                                                texts[2], texts[3], texts[4]});
        ASSERT_EQ(ui->boxes.size(), 1u) << empty;
        // Unlike a failed call, an empty text is not shown as an error box, but it ends the
        // program all the same.
        EXPECT_FALSE(ui->boxes[0].error);
        EXPECT_EQ(ui->boxes[0].caption, "Brovdesk");
        EXPECT_TRUE(ui->boxes[0].systemModal);
        EXPECT_EQ(ui->boxes[0].text, QString::fromUtf8(messages[empty]));
        EXPECT_EQ(ui->terminations, 1);
        // Parsing stopped at the empty list: the lists after it stay empty.
        QStringList* lists[] = {&PaymentVolumesList, &PaymentMomentsList, &PaymentConditionsList,
                                &DeliveryMethodsList, &DeliveryTermsList};
        // With empty = 2, volumes and moments (0 and 1) are filled, while conditions and the two
        // lists after it stay empty.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(lists[i]->isEmpty(), i >= empty) << "empty " << empty << ", list " << i;
    }
}

TEST_F(ModuleFixture, DestroyingTheModuleStopsTheReferenceWorker) {
    serveReferenceData(server);
    // No events are processed between the start and the reset, so nothing queued for this thread
    // can have run yet. The pass after the reset would expose a step that outlived the module.
    dm->StartGetIncoterms();
    dm.reset(); // joins; the worker's steps that were queued never run
    QCoreApplication::processEvents();
    EXPECT_TRUE(ui->boxes.empty());
    EXPECT_TRUE(PaymentVolumesList.isEmpty());
}

} // namespace
} // namespace vemlo
