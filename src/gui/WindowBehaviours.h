#pragma once
// What the main window does besides showing its contents: it snaps to the
// edges of the work area, draws an outline animation when it opens and
// closes, paints the maker's name in its status bar, and shows the long
// part of a hint in the status bar; and the look and timing of tool tips
// in the whole program.

#include <QColor>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QProxyStyle>
#include <QRect>

#include <functional>

class QPainter;
class QPalette;
class QWidget;

namespace brenvik::gui {

// --- Edge snapping ---

// Pulls the window's frame onto the edges of the primary screen's work area
// whenever it is moved or resized to within 10 pixels of them, however the
// move came about. Install on the main window; it is the filter's parent.
class EdgeSnapper : public QObject {
public:
    explicit EdgeSnapper(QWidget *window);

    // Snaps the window where it stands now.
    void snap();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *window_;
    bool snapPending_ = false;
};

// --- Centring ---

// Moves the hidden `window` so that the middle of its frame, border and
// caption included, lies on `centre` once it is shown. A window's frame is
// known only once it is shown (under X11 once the window manager has put it
// around the window): until then the frame of a shown window of the program
// stands in for it, and the window is centred again once its own has come.
void centreFrameOn(QWidget *window, QPoint centre);

// --- No maximise box ---

// Keeps a window that has no maximise box out of the maximised state. The
// window tells the window manager so, but not every one listens: openbox
// offers maximising on any window that can be resized. Should the window
// manager maximise it anyway, the window goes back at once to where and how
// large it was. Install on the window; it is the filter's parent.
class MaximiseRefusal : public QObject {
public:
    explicit MaximiseRefusal(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *window_;
};

// --- Caption animation ---

// Starts an outline moving from `from` to `to` in screen coordinates and
// returns at once; `then` runs from the event loop once it has arrived. The
// animation belongs to `owner` and goes with it (`then` then never runs).
// False, and `then` never runs, where windows cannot be placed on a screen
// the user sees (offscreen and minimal platforms, and Wayland, where clients
// cannot position windows): the caller goes on at once.
bool animateCaption(QObject *owner, const QRect &from, const QRect &to, std::function<void()> then);

// Whether animateCaption draws anything on this platform.
bool captionAnimationAvailable();

// --- The designed face ---

// The face colour the windows were drawn on, the classic button face. The
// About box and the status bar keep it whatever the desktop's palette, so
// that the colours chosen for it (blue and brown texts, the maker's name)
// keep their contrast on a dark desktop too.
inline const QColor DesignedFace{240, 240, 240};

// Gives `widget` and what it holds a palette built on that face, with the
// dark texts and the shades that go with it, and fills its background with
// the face.
void useDesignedFace(QWidget *widget);

// --- Status bar panel 1 ---

// The classic default of the active caption's gradient colour.
inline const QColor ActiveCaptionGradient{185, 209, 234};

inline const QString MakerName = QStringLiteral("Tervane Inc.");

// The maker's name in the painter's font face, bold, 10 point, in the
// gradient colour, its top-left corner at the rectangle's, on the palette's
// button-face colour. Not clipped to the rectangle and not centred.
void paintMakerName(QPainter &painter, const QRect &rect, const QPalette &palette);

// --- Hints ---

// A hint "short|long": the text after the first "|", or the whole hint.
QString longHint(const QString &hint);

// A one-line label that ends a text too long for it in "…" instead of
// cutting it off mid-letter, measured as it is drawn, in the font and at the
// width it has then. text() is still the whole text.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

    // The text as drawn: whole, or cut short with "…".
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Shows the long part of a hint in status panel 0 while the pointer rests
// on a control of the window that has one (its status tip), and puts back
// what the panel showed when the pointer leaves. The panel's tool tip and
// accessible name follow, so the whole hint can be read where the panel cuts
// it short, and a screen reader is told of each hint. Install on the main
// window.
class StatusHintRelay : public QObject {
public:
    StatusHintRelay(QWidget *window, QLabel *panel);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QLabel> panel_;
    QString shown_;      // the hint text put into the panel, "" when none
    QString before_;     // what the panel showed before it
    QString beforeTip_;  // its tool tip
    QString beforeName_; // and the name a screen reader read for it
};

// --- Tool tips ---

inline const QColor ToolTipColour{235, 163, 109};
inline constexpr int ToolTipWakeUpDelay = 50;
inline constexpr int ToolTipShowTime = 2500;

// The style hint for the delay before the first tool tip.
class ToolTipStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
};

// Tool tips application-wide: background colour, 50 ms before the first,
// 2500 ms shown. Call once the application object exists; calling again
// changes nothing.
void installToolTipSettings();

} // namespace brenvik::gui
