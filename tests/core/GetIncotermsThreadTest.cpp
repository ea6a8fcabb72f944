/*
 * Checks the reference-data worker in two layers. The first group feeds tab-separated texts
 * straight to the parsers of TGetIncotermsDataModuleThread and reads the resulting tables through
 * column(). The second runs passes of TGetIncotermsThread against a FakeBrovServer and records
 * what its two callbacks receive. These tests wait for the thread to finish and then process
 * events, since the outcome is handed over through the event queue of the test's thread. A pass
 * that runs to its end gives either the whole data or a single error.
 */
#include "core/GetIncotermsThread.h"
#include "tests/core/CoreTestSupport.h"
#include "tests/core/FakeBrovServer.h"
#include "tests/core/ReferenceData.h"
#include "tests/core/WorkerTestSupport.h"

#include "soap/Errors.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace vemlo {
namespace {

using namespace vemlo::test;

// Values are compared as text, so a step of 0.5 reads as "0.5" and a rate of -1 as "-1", and one
// helper serves text and number columns.
QStringList column(const MemTable& t, const char* field) {
    QStringList out;
    const int f = t.fieldIndex(QString::fromLatin1(field));
    for (int r = 0; r < t.rowCount(); ++r)
        out << t.rowAt(r).value(f).toString();
    return out;
}

// --- parsers -------------------------------------------------------------------------------------------

struct ParserFixture : ::testing::Test {
    QTemporaryDir dir;
    // GetAllPriceStep() needs settings; the address is a filler, as the parser tests start no
    // server.
    std::unique_ptr<TAppSettings> settings = makeSettings(dir, "http://127.0.0.1:1/soap/IBrovServer");
    TGetIncotermsDataModuleThread dm;
};

TEST_F(ParserFixture, ConvertsEachColumnAsItsTableNeeds) {
    dm.GetOwnClients(kClients);
    dm.GetOwnClientBranches(kBranches);
    dm.GetOwnUslPost(kUslPost);
    dm.GetOwnFunds(kFunds);
    dm.GetAllAct(kAct);
    dm.GetAllPriceStep(kPriceStep, *settings);

    EXPECT_EQ(column(dm.cdsTraderClientsThread, "CodeClient"), (QStringList{"К-101", "К-202"}));
    EXPECT_EQ(column(dm.cdsClientBranchesThread, "BranchID"), (QStringList{"1", "0"})) << "not a number -> 0";
    EXPECT_EQ(column(dm.cdsClientBranchesThread, "BranchName"), (QStringList{"Филиал Минск", "Филиал Гомель"}));
    EXPECT_EQ(column(dm.cdsUslPostThread, "IdEng"), (QStringList{"FCA", "DAP"})) << "column 0 is the English id";
    EXPECT_EQ(column(dm.cdsUslPostThread, "IdUslPost"), (QStringList{"ФСА", "ДАП"}));
    EXPECT_EQ(column(dm.cdsFundsThread, "IdF"), (QStringList{"1", "2"}));
    EXPECT_EQ(column(dm.cdsFundsThread, "NameF"), (QStringList{"Собственные средства", "Кредит банка"}));
    EXPECT_EQ(column(dm.cdsActThread, "Value"), (QStringList{"20", "-1"})) << "a bad rate is kept as -1";
    EXPECT_EQ(column(dm.cdsActThread, "StrValue"), (QStringList{"20%", "Без НДС"}));
    EXPECT_EQ(column(dm.cdsPriceStepThread, "Value"), (QStringList{"0.5", "1", "0"})) << "',' decimals; bad -> 0";
    EXPECT_TRUE(dm.cdsLocationThread.isEmpty());
    EXPECT_EQ(dm.cdsFundsThread.recNo(), 0) << "each table ends on its first record";
}

TEST_F(ParserFixture, VatRateIsNeverReadWithGroupSeparators) {
    // Twenty and a half as the server writes it: either the system's decimal comma reads it, or it
    // does not parse (-1); taking the comma for a thousands separator would make it 20500.
    dm.GetAllAct("1\t20,500\t20,5%\n");
    const double rate = dm.cdsActThread.rowAt(0).value(dm.cdsActThread.fieldIndex(QStringLiteral("Value"))).toDouble();
    // Both numbers have an exact binary form, so comparing doubles with == works here.
    EXPECT_TRUE(rate == -1.0 || rate == 20.5) << rate;
}

TEST_F(ParserFixture, EmptyResponseGivesAnEmptyTable) {
    dm.GetOwnClients("");
    dm.GetOwnFunds("");
    EXPECT_TRUE(dm.cdsTraderClientsThread.isEmpty());
    EXPECT_TRUE(dm.cdsFundsThread.isEmpty());
}

TEST_F(ParserFixture, BadRowsRaiseAGeneralErrorNamingRowColumnAndField) {
    struct Case {
        const char* name;
        std::function<void()> parse;
        const char* error;
    };
    // Rows and columns in the messages count from 1: A2 at the start of the second line is row 2,
    // column 1. A missing column is reported with the number of columns that the row does have.
    const Case cases[] = {
        {"branch row with two fields", [&] { dm.GetOwnClientBranches("К-101\t1\n"); },
         "Строка 1, столбец 3, поле «BranchName»: в строке нет такого столбца (столбцов: 2)"},
        {"delivery term row with one field", [&] { dm.GetOwnUslPost("FCA\n"); },
         "Строка 1, столбец 2, поле «IdUslPost»: в строке нет такого столбца (столбцов: 1)"},
        {"funds id not an integer", [&] { dm.GetOwnFunds("1\tСобственные\nA2\tКредит\n"); },
         "Строка 2, столбец 1, поле «IdF»: «A2» не является целым числом"},
        {"funds id with a fraction", [&] { dm.GetOwnFunds("1,5\tКредит\n"); },
         "Строка 1, столбец 1, поле «IdF»: «1,5» не является целым числом"},
        {"funds row with one field", [&] { dm.GetOwnFunds("1\n"); },
         "Строка 1, столбец 2, поле «NameF»: в строке нет такого столбца (столбцов: 1)"},
        {"VAT row with two fields", [&] { dm.GetAllAct("1\t20\n"); },
         "Строка 1, столбец 3, поле «StrValue»: в строке нет такого столбца (столбцов: 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.parse();
            // Reached if the parser did not throw; the failure is recorded and the loop goes on to
            // the next case.
            ADD_FAILURE() << "no error";
        } catch (const soap::GeneralError& e) {
            // Converting to std::string makes this compare the texts; two char pointers would be
            // compared by address.
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // A bad row keeps the good rows before it out of the table too.
    EXPECT_TRUE(dm.cdsFundsThread.isEmpty());
}

// --- the pass against a server ---------------------------------------------------------------------------

struct PassFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeBrovServer server;
    // Uses dir and server, which must stay declared above it because members are initialised in
    // declaration order.
    std::unique_ptr<TAppSettings> settings = makeSettings(dir, server.url());
    TTraderHeader header;

    bool delivered = false;
    QStringList clients, branches, funds, locations;
    std::vector<std::string> texts;
    std::vector<std::string> errors;

    PassFixture() {
        header.ID_Trader = 17;
        header.Session_ID = 301;
        header.SessionKey = "k-123";
        serveReferenceData(server);
    }

    // The session id is passed apart from the header and ends up in the GetFunds call. The
    // callback gets the data as an rvalue, so it copies out the columns and texts that the tests
    // compare later.
    std::unique_ptr<TGetIncotermsThread> start() {
        return std::make_unique<TGetIncotermsThread>(
            *settings, header, 301,
            [this](TReferenceData&& d) {
                delivered = true;
                clients = column(d.TraderClients, "CodeClient");
                branches = column(d.ClientBranches, "BranchName");
                funds = column(d.Funds, "NameF");
                locations = column(d.Location, "Name");
                texts = {d.PaymentVolumes, d.PaymentMoments, d.PaymentConditions, d.DeliveryPeriodMethods,
                         d.DeliveryPeriodTerms};
            },
            [this](const std::exception& e) { errors.push_back(e.what()); });
    }
};

TEST_F(PassFixture, OnePassCallsTheElevenOperationsInOrderAndDeliversEverything) {
    auto w = start();
    ASSERT_TRUE(pumpUntil([&] { return w->isFinished(); }));
    // isFinished() tells that the thread has ended, not that its result was delivered; the queued
    // callback runs here.
    QCoreApplication::processEvents();
    ASSERT_TRUE(delivered);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(server.calls(), kReferenceCalls);
    EXPECT_EQ(server.fundsSessionAsked, 301);
    ASSERT_TRUE(server.lastRequestHeader());
    EXPECT_EQ(server.lastRequestHeader()->SessionKey, "k-123");
    EXPECT_EQ(clients, (QStringList{"К-101", "К-202"}));
    EXPECT_EQ(branches.size(), 2);
    EXPECT_EQ(funds.size(), 2);
    EXPECT_TRUE(locations.isEmpty());
    EXPECT_EQ(texts, (std::vector<std::string>{kVolumes, kMoments, kConditions, kMethods, kTerms}))
        << "the five texts are handed over as received";
}

TEST_F(PassFixture, AnyFailureEndsThePassWithoutAResult) {
    struct Case {
        const char* name;
        const char* operation;
        FakeBrovServer::Fault fault;
        const char* response; // replaces the operation's answer when set
    };
    // The first three cases script a server fault; the last two keep a default Fault, which
    // changes nothing, and replace the text so that parsing fails.
    const Case cases[] = {
        {"ErrCode of the last call", "GetTerm", {.errCode = 5, .message = "Нет сроков поставки"}, nullptr},
        {"transport failure", "GetVolumes", {.httpStatus = 503}, nullptr},
        {"SOAP fault", "GetBuyerClients", {.soapFault = true, .message = "Access violation"}, nullptr},
        {"funds id not an integer", "GetFunds", {}, "x\tСобственные средства\n"},
        {"branch row with too few fields", "GetBranchesList", {}, "К-101\t1\n"},
    };
    for (const Case& c : cases) {
        delivered = false;
        errors.clear();
        // A server of its own gives the case an empty log and no faults from earlier cases. It is
        // declared before w, so the worker is destroyed first.
        FakeBrovServer local;
        serveReferenceData(local);
        local.setFault(c.operation, c.fault);
        if (c.response)
            local.setResponse(c.operation, c.response);
        // The settings still point at the fixture's server or an earlier case's, so they are
        // redirected before start() builds the worker.
        settings->setServerURL(QString::fromStdString(local.url()));
        auto w = start();
        ASSERT_TRUE(pumpUntil([&] { return w->isFinished(); })) << c.name;
        QCoreApplication::processEvents();
        EXPECT_FALSE(delivered) << c.name;
        ASSERT_EQ(errors.size(), 1u) << c.name;
        ASSERT_FALSE(local.calls().empty());
        // For the parse failures this shows that a text is parsed before the next operation is
        // called: a bad GetFunds answer leaves GetFunds last in the log.
        EXPECT_EQ(local.calls().back(), c.operation) << c.name << ": the pass must stop at the failure";
    }
}

TEST_F(PassFixture, DestroyedBeforeItCouldDeliverItCallsNothing) {
    {
        auto w = start(); // destroyed at once: its header step is still queued
    }
    // If the queued header step had survived the worker, it would run here.
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(server.calls().empty()) << "the header copy never ran, so no call was made";
}

} // namespace
} // namespace vemlo
