#pragma once
// TDealsFrame: the "Сделки" tab: the deals of the session with their number and totals in a chosen
// currency and unit, the information panel with one deal's details and goods, and the deal notices.
#include "core/Screen.h"
#include "deals/DealsDataModule.h"
#include "widgets/HeaderLayoutStore.h"

#include <QWidget>

#include <functional>
#include <memory>

class QSettings;
class QTableView;

namespace Ui { class TDealsFrame; }
namespace vemlo { class ChangeHighlight; }

class TDealsFrame : public QWidget, public vemlo::TScreen {
    Q_OBJECT
public:
    // A Yes/No question of the notice button (caption "Сделки"); true for Yes. The default is a box.
    using TAsk = std::function<bool(const QString& question)>;

    // layoutSettings: where the grids' column layouts are kept (not owned); null: the user's settings file.
    // layoutFile: where the column layout is kept (empty: the program's per-user settings).
    explicit TDealsFrame(QWidget* parent = nullptr, QString layoutFile = {});
    ~TDealsFrame() override;

    QWidget* widget() override { return this; }
    void initialise(const vemlo::TScreenContext& context) override;
    void refresh(qintptr wParam) override;
    void clear() override;

    // options: for tests (the workers' clock, the notices' date); callbacks the screen does not fill
    // (the notice opener) may be replaced through them as well.
    void InitialisationFrame(const vemlo::TScreenContext& context, TDealsOptions options = {},
                             deals::FileOpener opener = {});
    void SetAsk(TAsk ask) { FAsk = std::move(ask); }

    void RequestDeals();
    void RefreshInterface();
    void RefreshDealInfo();
    void HandleDealsError(const std::exception& error);
    void ToggleDealInfo();
    bool DealInfoOpen() const;
    void PrintDeals(); // "О сделке в Excel формате"
    void ResetColumnLayout();

    TDealsDataModule* DataModule() const { return FDealsDataModule.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FillCurrencyList();
    void FillDealFilter();
    void SetUpDealsGrid();
    void SetUpGoodsGrid();
    void FillDetails();
    bool IsOwnDeal(int row) const;
    void WatchDeals(QTableView* grid);
    void CurrentDealChanged(int previous, int current);
    void ShowError(const QString& caption, const QString& text);

    std::unique_ptr<Ui::TDealsFrame> ui;
    vemlo::HeaderLayoutStore FLayout;
    bool FLayoutTracked = false;
    std::unique_ptr<TDealsDataModule> FDealsDataModule;
    vemlo::TScreenContext FContext;
    TAsk FAsk;
    int FCurrentRow = -1;
    vemlo::ChangeHighlight* FHighlight = nullptr; // changed rows glow; a new own deal raises its alert
    bool FUnitListOpen = false;
};
