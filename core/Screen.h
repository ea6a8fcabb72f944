#pragma once
// The one way the main window talks to the screens on its tabs. The program entry creates the screens
// and hands them over; the main window knows nothing else about them, so adding a screen changes no
// dispatch code. Everything here runs on the user-interface thread.
#include <QString>
#include <QtGlobal>

#include <exception>
#include <functional>

class QWidget;
class TGlobalDataModule;

namespace vemlo {

// What every screen is given once, when the main window is created.
struct TScreenContext {
    TGlobalDataModule* DataModule = nullptr; // settings, header, records, HTTPRIOMAIN, reference data
    QWidget* MainWindow = nullptr;           // receiver of the messages a screen posts
    std::function<QString()> ExchangeTime;   // text of the exchange clock shown in the top frame
    std::function<void(const std::exception&)> ErrorHandler; // connection errors: opens the retry dialog
    // Registers a listener of the stale mark (link lost or data too old): told at once of the present
    // state and again at every change, on the user-interface thread, while the main window lives.
    std::function<void(std::function<void(bool stale)>)> WatchStale;
};

class TScreen {
public:
    virtual ~TScreen() = default;

    // The widget placed on the screen's tab; the main window takes it over (Qt parent ownership), so it
    // must own this object or be it.
    virtual QWidget* widget() = 0;
    // Called once from the main window's creation, in tab order.
    virtual void initialise(const TScreenContext& context) = 0;
    // The refresh message (sent): reload the data; the deposit screen receives the period's deposit sign.
    virtual void refresh(qintptr wParam) = 0;
    // The clear message (sent): empty every in-memory table of the screen.
    virtual void clear() = 0;
    // The grid whose height decides how many demand rows fit one page; only the demands screen has one.
    virtual QWidget* pageGrid() { return nullptr; }
};

} // namespace vemlo
