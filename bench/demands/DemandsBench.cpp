// The demand list's costs against baselines measured in the same run (docs/performance.md):
//   GetAllDemands over a page of 50 rows and over 10,000 rows, against the framing of the same text;
//   the countdown tick over a 50-row page shown in a QTableView, against a tick that resets the model.
#include "bench/support/Ratio.h"
#include "tests/demands/DemandRows.h"

#include "base/AppSettings.h"
#include "base/Globals.h"
#include "core/GlobalDataModule.h"
#include "data/DayCount.h"
#include "demands/DemandsDataModule.h"
#include "server/TextTable.h"
#include "server/TradingCodes.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

// distinctNames: every row has a name, wood, grade, standard and sort of its own, and its own posting time
// (each lot's last bid came at its own moment), so no row's texts repeat the row before's; currency, unit
// and delivery terms stay the same on every row, as on a real page.
std::string demandsAnswer(int rows, bool distinctNames = false) {
    std::string text;
    for (int r = 0; r < rows; ++r) {
        vemlo::test::DemandRow row;
        if (distinctNames) {
            const std::string n = std::to_string(r);
            row.name += " " + n;
            row.wood += n;
            row.marka += "-" + n;
            row.standart += "." + n;
            row.sort += " " + n;
            const int second = r % 3600;
            char posted[32];
            std::snprintf(posted, sizeof posted, "20.12.2026 10:%02d:%02d", second / 60, second % 60);
            row.datePost = posted;
        }
        row.numLot = r + 1;
        row.idDemand = 5000 + r;
        row.idGood = 9000 + r;
        row.baseGood = r % 5 == 0 ? 3 : 0;
        row.buyCount = r % 3;
        row.idTraderBuy = r % 2 ? 5 : 8;
        row.alterDemand = r % 4;
        row.vat = r % 7 == 0 ? "-" : "20";
        row.count = rows;
        text += row.text();
    }
    return text;
}

constexpr double kLife = 2.0 / 24.0;

void GetAllDemands(benchmark::State& state) {
    const std::string text = demandsAnswer(int(state.range(0)), state.range(1) != 0);
    TGetDemandsDataModuleThread d;
    int count = 0;
    auto parse = [&] {
        d.GetAllDemands(text, 5, trading::PeriodState::Active, kLife, count);
        benchmark::DoNotOptimize(d.cdsDemandsThread);
    };
    auto frame = [&] {
        TextTable t(text);
        benchmark::DoNotOptimize(t.rowCount());
    };
    for (auto _ : state)
        parse();
    benchsupport::reportRatio(state, parse, frame);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Second argument 1: distinct names on every row (see demandsAnswer).
BENCHMARK(GetAllDemands)->ArgsProduct({{50, 10000}, {0, 1}})->Unit(benchmark::kMicrosecond);

void FramingOfTheSameText(benchmark::State& state) {
    const std::string text = demandsAnswer(int(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        TextTable t(text);
        benchmark::DoNotOptimize(t.rowCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(FramingOfTheSameText)->ArgsProduct({{50, 10000}, {0, 1}})->Unit(benchmark::kMicrosecond);

// A 50-row page in a shown table view; the exchange clock moves one second per tick.
struct CountdownPage {
    QTemporaryDir dir;
    std::unique_ptr<TGlobalDataModule> global;
    std::unique_ptr<TDemandsDataModule> dm;
    QTableView view;
    double now = vemlo::toDayCount(QDateTime(QDate(2026, 12, 20), QTime(10, 0), Qt::UTC));

    CountdownPage() {
        auto settings = std::make_unique<TAppSettings>(dir.filePath(QStringLiteral("vemlodesk")), [](const QString&) {});
        settings->setServerURL(QStringLiteral("http://127.0.0.1:1/soap/IBrovServer"));
        global = std::make_unique<TGlobalDataModule>(dir.filePath(QStringLiteral("vemlodesk")), std::move(settings));
        global->PeriodData.per_ID_State = trading::PeriodState::Active;
        global->PeriodData.per_Sound_Time_Begin = kLife;
        PageRowCount = 50;
        dm = std::make_unique<TDemandsDataModule>(*global, TDemandsCallbacks{},
                                                  TDemandsOptions{nullptr, [this] { return now; }});
        const std::string text = demandsAnswer(50);
        TGetDemandsDataModuleThread d;
        TDemandsPage page;
        d.GetAllDemands(text, 5, trading::PeriodState::Active, kLife, page.DemandsCount);
        page.Demands = d.cdsDemandsThread;
        page.DatePost = d.cdsDatePostThread;
        dm->OnGetDemands(std::move(page));
        view.setModel(&dm->dsDemands);
        view.resize(1600, 1200);
        view.show();
        view.selectRow(10);
        QApplication::processEvents();
    }
    // One tick as the screen's timer runs it, painted.
    void tick() {
        now += 1.0 / 86400.0;
        dm->UpdateTimeInDemands();
        QApplication::processEvents();
    }
    // The same tick by a model reset, painted.
    void resetTick() {
        now += 1.0 / 86400.0;
        dm->UpdateTimeInDemands();
        dm->dsDemands.reset();
        QApplication::processEvents();
    }
};

void CountdownTick(benchmark::State& state) {
    CountdownPage p;
    for (auto _ : state)
        p.tick();
    benchsupport::reportRatio(state, [&] { p.tick(); }, [&] { p.resetTick(); });
    // At one tick a second, the share of one core is the tick's time in seconds.
    state.counters["core_share_at_1Hz_percent"] = benchsupport::secondsPerRun([&] { p.tick(); }) * 100.0;
}
BENCHMARK(CountdownTick)->Unit(benchmark::kMicrosecond);

void CountdownTickByReset(benchmark::State& state) {
    CountdownPage p;
    for (auto _ : state)
        p.resetTick();
}
BENCHMARK(CountdownTickByReset)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
