#pragma once
// Every message box and the retry dialog of the main window go through here, so tests can answer
// them without a nested event loop. The defaults show the real boxes.
#include <QString>

class QWidget;

namespace vemlo {

class TMainFormDialogs {
public:
    virtual ~TMainFormDialogs() = default;

    virtual void ShowError(QWidget* parent, const QString& caption, const QString& text);
    virtual void ShowInformation(QWidget* parent, const QString& caption, const QString& text);
    // Yes/No with an information icon; true for Yes.
    virtual bool AskYesNo(QWidget* parent, const QString& caption, const QString& text);
    // The retry dialog; true when the trader chose to retry.
    virtual bool AskRetry(QWidget* parent, const QString& caption, const QString& errorText);
    // Where to save a file; empty when the trader cancelled.
    virtual QString AskSaveFile(QWidget* parent, const QString& caption, const QString& suggested,
                                const QString& filter);
};

} // namespace vemlo
