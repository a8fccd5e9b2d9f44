#pragma once
// The transparency dialog: a check box that turns the main window's
// transparency on and off, and a slider for its opacity. It acts on the
// main window at once, and keeps both controls between runs in two small
// component-stream files in the data folder.

#include <QDialog>

#include "gui/DataFolder.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

namespace brenvik::gui {

// The main window's two transparency properties. Blending is off and the
// value 255 until set; the window's opacity is value / 255 while blending
// is on and 1 while it is off. Setting what is already set does nothing.
bool alphaBlend(const QWidget *window);
int alphaBlendValue(const QWidget *window);
void setAlphaBlend(QWidget *window, bool on);
void setAlphaBlendValue(QWidget *window, int value);

} // namespace brenvik::gui

class TAlBl : public QDialog {
    Q_OBJECT
public:
    // Restores the controls from the files in `dataFolder` (FormCreate),
    // which re-applies the transparency to `mainWindow` through the
    // controls' own change handlers. The dialog is a window of its own above
    // the main window and starts hidden.
    explicit TAlBl(QWidget *mainWindow, const QString &dataFolder = brenvik::gui::dataFolderPath());
    // Writes the controls to the files (FormDestroy).
    ~TAlBl() override;

    // Shows the dialog without blocking the main window, or brings it to the
    // front. The first time it is shown it is centred on the screen.
    void showDialog();

public slots:
    void TrackBar1Change();
    void CheckBox1Click();
    void Button1Click();
    void Button2Click();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate();
    void FormDestroy();

    QWidget *mainWindow_;
    QString folder_;
    bool shownBefore_ = false;

    QGroupBox *GroupBox1 = nullptr;
    QSlider *TrackBar1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
};
