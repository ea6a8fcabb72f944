// The ceiling of a reversed-session bid on a 30-good lot a million price steps above it, and the
// quotation conversions of one offer step on a 20-good lot against a server that takes 50 ms a call:
// asked together (independent ones at the same time) beside the plain one-after-another order.
#include "tests/demands_pricing/PricingFixture.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace {

using demands::test::FakeExchange;
using demands::test::Good;
using demands::test::Lot;
using demands::test::PricingFixture;

Lot farAboveItsCeiling() {
    Lot lot;
    lot.baseGood = 1;
    lot.priceStep = 0.01;
    lot.baseActValue = QStringLiteral("Без НДС");
    double start = 0;
    for (int i = 0; i < 30; ++i) {
        lot.goods.push_back(Good{1 + i, 0, 1, QStringLiteral("0"), 10000.0 + i, 20000});
        start += (10000.0 + i) * 1.2;
    }
    lot.maxCost = start - 1'000'000 * 0.01 * 30 * 1.2;
    return lot;
}

void BM_SetMaxCost_30Goods_MillionSteps(benchmark::State& state) {
    FakeExchange exchange;
    PricingFixture f(exchange);
    const Lot lot = farAboveItsCeiling();
    for (auto _ : state) {
        state.PauseTiming();
        f.load(lot);
        state.ResumeTiming();
        f.pricing->SetMaxCost(QStringLiteral("20"));
    }
    state.counters["first_price"] = f.goodFloat(0, "PriceOffer");
}
BENCHMARK(BM_SetMaxCost_30Goods_MillionSteps)->Unit(benchmark::kMicrosecond);

Lot quotedLot() {
    Lot lot;
    lot.baseGood = 1;
    lot.kotirovka = QStringLiteral("812,5");
    lot.priceStep = 0.5;
    for (int i = 0; i < 20; ++i)
        lot.goods.push_back(Good{100 + i, 0, 1.5 + i, QString::number(i - 3), 0, 900});
    return lot;
}

// range(0): 1 = conversions asked together, 0 = one after another.
void BM_OfferStep_20Goods_50msPerConversion(benchmark::State& state) {
    FakeExchange exchange;
    exchange.setRate("USD", "933", 3.1);
    exchange.conversionDelayMs = 50;
    PricingFixture f(exchange);
    f.context->prefetchConversions = state.range(0) == 1;
    f.mode = 2;
    int waves = 0;
    int calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.load(quotedLot());
        f.cdsCombinedDemands.moveTo(7);
        exchange.clearLog();
        state.ResumeTiming();
        f.pricing->StepOffer(+1, QStringLiteral("20"));
        state.PauseTiming();
        waves = exchange.waves();
        calls = int(exchange.conversions().size());
        state.ResumeTiming();
    }
    state.counters["round_trips"] = waves;
    state.counters["calls"] = calls;
}
BENCHMARK(BM_OfferStep_20Goods_50msPerConversion)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
