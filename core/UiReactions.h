#pragma once
// What the data side asks of the user interface: message boxes and ending the program. The program
// entry installs the real one (QMessageBox, quitting the event loop); tests install a recorder, so the
// data modules stay widget-free.
#include <QString>

class TUiReactions {
public:
    virtual ~TUiReactions() = default;
    // The standard error box: error icon, the given caption.
    virtual void showError(const QString& caption, const QString& text) = 0;
    // An information box; systemModal: it stays above every window of the desktop.
    virtual void showInfo(const QString& caption, const QString& text, bool systemModal) = 0;
    // Ends the application (once the current event has been handled).
    virtual void terminate() = 0;
};

// Logs the boxes and quits the event loop with exit code 1; used until the program entry installs
// the real reactions.
class TLoggingUiReactions final : public TUiReactions {
public:
    void showError(const QString& caption, const QString& text) override;
    void showInfo(const QString& caption, const QString& text, bool systemModal) override;
    void terminate() override;
};
