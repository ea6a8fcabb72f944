#pragma once
// WaitingWindow: a borderless modal window with one centred waiting text (lblWait), shown while a
// worker runs. The work starts when the window is first shown; until the subclass calls
// finishWaiting(), neither Escape nor closing the window ends it.
//
// Threading contract: user-interface thread only.
#include <QDialog>

class QLabel;

namespace vemlo {

class WaitingWindow : public QDialog {
    Q_OBJECT

public:
    // The window takes at least minWidth x 70 pixels.
    WaitingWindow(const QString& objectName, const QString& caption, const QString& text, int minWidth,
                  QWidget* parent = nullptr);
    ~WaitingWindow() override;

    // From showing until the worker reports.
    bool InProcess() const { return FInProcess; }

    void reject() override; // Escape does nothing while the work runs

protected:
    // Called once, on the first show, with InProcess() already true.
    virtual void startWork() = 0;
    // The worker has reported: the window may close again.
    void finishWaiting() { FInProcess = false; }

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    QLabel* lblWait = nullptr;

private:
    bool FInProcess = false;
    bool FStarted = false;
};

} // namespace vemlo
