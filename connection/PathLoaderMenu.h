#pragma once
// TfmPathLoaderMenu: the choice between the connections that the path service offers, one button each.
#include <QDialog>
#include <QStringList>

class QGroupBox;
class QPushButton;

class TfmPathLoaderMenu : public QDialog {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 330, kClientHeight = 141, kButtonStep = 40;

    TfmPathLoaderMenu(const QString& caption, const QStringList& entries, QWidget* parent = nullptr);

    int FChoice = -1;

private:
    QGroupBox* gbChoice = nullptr;
    QPushButton* btnDummy1 = nullptr;
    QPushButton* btnDummy2 = nullptr;
};

// The chosen index, or -1 when the trader closed the dialog.
int ShowMenuDialog(const QString& caption, const QStringList& entries);
