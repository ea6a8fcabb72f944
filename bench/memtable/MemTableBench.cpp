// Table costs for the sizes the screens use (a page of 300 rows x 40 fields; reference tables of 5000
// rows), each beside a baseline of plain vectors of QVariant doing the same work in the same run.
#include "data/MemTableEditModel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <vector>

namespace {

constexpr int kFields = 40;
constexpr int kPageRows = 300;
constexpr int kRefRows = 5000;

QVariant cellValue(int row, int field) {
    switch (field % 4) {
    case 0: return QVariant(qlonglong(row * 7 + field));
    case 1: return QVariant(row * 1.25 + field);
    case 2: return QVariant(QStringLiteral("Арматура А500С %1").arg(row));
    default: return QVariant(QStringLiteral("BYN"));
    }
}

vemlo::MemTable makeTable(int rows) {
    vemlo::MemTable t;
    for (int f = 0; f < kFields; ++f) {
        const QString name = QStringLiteral("F%1").arg(f);
        switch (f % 4) {
        case 0: t.addInteger(name); break;
        case 1: t.addFloat(name); break;
        case 2: t.addString(name, 400); break;
        default: t.addString(name, 20); break;
        }
    }
    for (int r = 0; r < rows; ++r) {
        t.append();
        for (int f = 0; f < kFields; ++f)
            t.setValue(f, cellValue(r, f));
        t.post();
    }
    return t;
}

using Rows = std::vector<std::vector<QVariant>>;

Rows makeRows(int rows) {
    Rows out;
    out.reserve(size_t(rows));
    for (int r = 0; r < rows; ++r) {
        std::vector<QVariant> row;
        row.reserve(kFields);
        for (int f = 0; f < kFields; ++f)
            row.push_back(cellValue(r, f));
        out.push_back(std::move(row));
    }
    return out;
}

void FillPage(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(makeTable(kPageRows).rowCount());
}
BENCHMARK(FillPage);

// The same page with change handlers attached to two fields (a recalculation each): the cost of the
// handler look-up and guard on every setValue().
void FillPageWithHandlers(benchmark::State& state) {
    for (auto _ : state) {
        vemlo::MemTable t = makeTable(0);
        const auto recompute = [](vemlo::MemTable& m, int) { m.setValue(3, m.asFloat(1) * 2); };
        t.setFieldChangeHandler(QStringLiteral("F1"), recompute);
        t.setFieldChangeHandler(QStringLiteral("F5"), recompute);
        for (int r = 0; r < kPageRows; ++r) {
            t.append();
            for (int f = 0; f < kFields; ++f)
                t.setValue(f, cellValue(r, f));
            t.post();
        }
        benchmark::DoNotOptimize(t.rowCount());
    }
}
BENCHMARK(FillPageWithHandlers);

// One entry into a property grid's record: the edit model's checked path (convert, compare, edit(),
// setValue with its handler, the row's dataChanged), alternating two values so every entry changes.
void EntryThroughTheEditModel(benchmark::State& state) {
    vemlo::MemTable t = makeTable(1);
    t.setFieldChangeHandler(QStringLiteral("F1"), [](vemlo::MemTable& m, int) { m.setValue(5, m.asFloat(1) * 2); });
    vemlo::MemTableEditModel model(&t);
    for (int f = 0; f < kFields; ++f)
        model.addColumn(QStringLiteral("F%1").arg(f), QStringLiteral("F%1").arg(f));
    bool odd = false;
    for (auto _ : state) {
        odd = !odd;
        benchmark::DoNotOptimize(model.setFieldValue(0, 1, odd ? QStringLiteral("12,5") : QStringLiteral("13")));
    }
}
BENCHMARK(EntryThroughTheEditModel);

void FillPageBaselineVectors(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(makeRows(kPageRows).size());
}
BENCHMARK(FillPageBaselineVectors);

void CopyPage(benchmark::State& state) {
    const vemlo::MemTable worker = makeTable(kPageRows);
    vemlo::MemTable screen;
    for (auto _ : state) {
        screen.copyFrom(worker);
        benchmark::DoNotOptimize(screen.rowCount());
    }
}
BENCHMARK(CopyPage);

void CopyPageBaselineVectors(benchmark::State& state) {
    const Rows worker = makeRows(kPageRows);
    for (auto _ : state) {
        Rows screen = worker;
        benchmark::DoNotOptimize(screen.size());
    }
}
BENCHMARK(CopyPageBaselineVectors);

// Every cell once through the cursor, by field index, with the typed getters.
void ReadPageThroughCursor(benchmark::State& state) {
    vemlo::MemTable t = makeTable(kPageRows);
    for (auto _ : state) {
        double sum = 0;
        qsizetype chars = 0;
        for (t.first(); !t.eof(); t.next()) {
            for (int f = 0; f < kFields; ++f) {
                if (f % 4 >= 2)
                    chars += t.asString(f).size();
                else
                    sum += t.asFloat(f);
            }
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(chars);
    }
}
BENCHMARK(ReadPageThroughCursor);

void ReadPageBaselineVectors(benchmark::State& state) {
    const Rows rows = makeRows(kPageRows);
    for (auto _ : state) {
        double sum = 0;
        qsizetype chars = 0;
        for (const auto& row : rows) {
            for (int f = 0; f < kFields; ++f) {
                if (f % 4 >= 2)
                    chars += row[size_t(f)].toString().size();
                else
                    sum += row[size_t(f)].toDouble();
            }
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(chars);
    }
}
BENCHMARK(ReadPageBaselineVectors);

// Display texts of every cell of a page, as a grid paints it.
void ModelDisplayPage(benchmark::State& state) {
    vemlo::MemTable t = makeTable(kPageRows);
    vemlo::MemTableModel model(&t);
    for (int f = 0; f < kFields; ++f)
        model.addColumn(QStringLiteral("F%1").arg(f), QStringLiteral("Поле %1").arg(f));
    for (auto _ : state) {
        qsizetype chars = 0;
        for (int r = 0; r < model.rowCount(); ++r)
            for (int c = 0; c < model.columnCount(); ++c)
                chars += model.index(r, c).data().toString().size();
        benchmark::DoNotOptimize(chars);
    }
}
BENCHMARK(ModelDisplayPage);

// A reference table: locate the last row by one integer key.
void LocateInReferenceTable(benchmark::State& state) {
    vemlo::MemTable t = makeTable(kRefRows);
    const QVariant key = cellValue(kRefRows - 1, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(t.locate(0, key));
}
BENCHMARK(LocateInReferenceTable);

void LocateBaselineVectors(benchmark::State& state) {
    const Rows rows = makeRows(kRefRows);
    const qlonglong key = cellValue(kRefRows - 1, 0).toLongLong();
    for (auto _ : state) {
        size_t found = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i][0].toLongLong() == key) {
                found = i;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(LocateBaselineVectors);

// An index on a string and an integer field over a reference table, rebuilt from stored order.
void IndexReferenceTable(benchmark::State& state) {
    vemlo::MemTable t = makeTable(kRefRows);
    for (auto _ : state) {
        t.setIndex({{QStringLiteral("F3")}, {QStringLiteral("F1"), true}});
        benchmark::DoNotOptimize(t.rowCount());
        t.clearIndex();
        benchmark::DoNotOptimize(t.rowCount());
    }
}
BENCHMARK(IndexReferenceTable);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
