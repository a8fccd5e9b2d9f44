#pragma once
// The About box: product, edition, version, the author and how to reach the
// maker. Fixed size and semi-transparent; created once and shown modally any
// number of times, keeping its state (an edited number text, say) between
// showings.

#include <QDialog>
#include <QLabel>

class QFrame;
class QKeyEvent;
class QLineEdit;
class QToolButton;

namespace brenvik::gui {

// A label that tells when it is clicked and when the mouse enters or leaves
// it.
class HotLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();
    void mouseEntered();
    void mouseLeft();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool pressed = false;
};

} // namespace brenvik::gui

class TAboutBrenvik : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBrenvik(QWidget *parent = nullptr);

    // The first showing is centred on the screen; later ones open where the
    // box was left.
    void setVisible(bool visible) override;

public slots:
    void SpeedButton1Click();
    void Label7Click();
    void Label7MouseEnter();
    void Label7MouseLeave();
    void Label6MouseEnter();
    void Label6MouseLeave();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool placed = false;

    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Label4;
    QLabel *Label5;
    QLabel *Label8;
    QLabel *Label9;
    brenvik::gui::HotLabel *Label7;
    QLabel *Label10;
    QLineEdit *Edit1;
    brenvik::gui::HotLabel *Label6;
    QLabel *Image1;
    QFrame *Bevel1;
    QToolButton *SpeedButton1;
};
