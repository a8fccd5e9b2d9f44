#include "gui/WindowBehaviours.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QStatusTipEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>

#include "core/desktop/EdgeSnap.h"

namespace brenvik::gui {

// --- Edge snapping ---

namespace {

// Under X11 the window manager puts its frame around a window only after the
// window is shown. Until then the frame's corner is not known, and a move
// would put the inside where the frame belongs; the frame's arrival brings a
// move of its own, and the window is snapped then.
bool frameStillToCome(const QWidget *window) {
    return QGuiApplication::platformName() == QLatin1String("xcb") &&
           !(window->windowFlags() & Qt::FramelessWindowHint) && window->frameGeometry() == window->geometry();
}

} // namespace

EdgeSnapper::EdgeSnapper(QWidget *window) : QObject(window), window_(window) {
    setObjectName(QStringLiteral("EdgeSnapper"));
    window->installEventFilter(this);
}

void EdgeSnapper::snap() {
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || frameStillToCome(window_))
        return;
    const QRect frame = window_->frameGeometry();
    const QRect work = screen->availableGeometry();
    const ScreenRect snapped = snapToWorkArea({frame.x(), frame.y(), frame.width(), frame.height()},
                                              {work.x(), work.y(), work.width(), work.height()});
    // A move puts the frame's top-left corner where it is asked to.
    if (snapped.left != frame.x() || snapped.top != frame.y())
        window_->move(snapped.left, snapped.top);
}

bool EdgeSnapper::eventFilter(QObject *watched, QEvent *event) {
    if (watched != window_)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        // Moves made while the window was hidden arrive together as it is
        // shown, before the frame has been placed; they are looked at once
        // showing is complete.
        QTimer::singleShot(0, this, [this] {
            if (window_->isVisible())
                snap();
        });
        break;
    case QEvent::Move:
    case QEvent::Resize:
        // Resizing counts too: a right or bottom edge dragged near the work
        // area's edge moves the whole window onto it. Looked at once the
        // events waiting have been taken in: a window manager reports a new
        // size and the new place separately, and in between the window seems
        // to stand at its new size on its old place.
        if (!snapPending_) {
            snapPending_ = true;
            QTimer::singleShot(0, this, [this] {
                snapPending_ = false;
                if (window_->isVisible() &&
                    !(window_->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
                    snap();
            });
        }
        break;
    default:
        break;
    }
    return false;
}

// --- Centring ---

namespace {

QMargins frameMargins(const QWidget *window) {
    const QRect frame = window->frameGeometry();
    const QRect inside = window->geometry();
    return {inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
            frame.bottom() - inside.bottom()};
}

// A move places the frame's top-left corner; that corner is the result.
QPoint moveFrameCentre(QWidget *window, QPoint centre, const QMargins &frame) {
    const QSize outer = window->size().grownBy(frame);
    const QPoint corner = centre - QPoint(outer.width() / 2, outer.height() / 2);
    window->move(corner);
    return corner;
}

// Whether the window's frame is where it will be: the window is shown, and
// under X11 the window manager has framed it.
bool frameKnown(const QWidget *window) {
    return window->isVisible() && !frameStillToCome(window);
}

// Centres the window again when its frame has come, then goes; unless the
// window has been moved from `corner` meanwhile.
class CentreWhenFramed : public QObject {
public:
    CentreWhenFramed(QWidget *window, QPoint centre, QPoint corner)
        : QObject(window), window_(window), centre_(centre), corner_(corner) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == window_ &&
            (event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
            // Once the event has been taken in: a frame may come with it.
            QTimer::singleShot(0, this, [this] {
                if (!frameKnown(window_) || done_)
                    return;
                done_ = true;
                if (window_->pos() == corner_ && window_->frameGeometry().center() != centre_)
                    moveFrameCentre(window_, centre_, frameMargins(window_));
                deleteLater();
            });
        }
        return false;
    }

private:
    QWidget *window_;
    QPoint centre_;
    QPoint corner_;
    bool done_ = false;
};

} // namespace

void centreFrameOn(QWidget *window, QPoint centre) {
    QMargins frame = frameMargins(window);
    if (!frameKnown(window)) {
        for (const QWidget *other : QApplication::topLevelWidgets()) {
            if (other != window && frameKnown(other)) {
                frame = frameMargins(other);
                break;
            }
        }
        new CentreWhenFramed(window, centre, moveFrameCentre(window, centre, frame));
        return;
    }
    moveFrameCentre(window, centre, frame);
}

// --- No maximise box ---

MaximiseRefusal::MaximiseRefusal(QWidget *window) : QObject(window), window_(window) {
    setObjectName(QStringLiteral("MaximiseRefusal"));
    window->installEventFilter(this);
}

bool MaximiseRefusal::eventFilter(QObject *watched, QEvent *event) {
    if (watched == window_ && event->type() == QEvent::WindowStateChange &&
        (window_->windowState() & Qt::WindowMaximized) && !(window_->windowFlags() & Qt::WindowMaximizeButtonHint)) {
        // Once Qt has finished taking the new state in; the window manager
        // then puts back the place it kept from before.
        QTimer::singleShot(0, this, [this] {
            if (window_->windowState() & Qt::WindowMaximized)
                window_->setWindowState(window_->windowState() & ~Qt::WindowMaximized);
        });
    }
    return false;
}

// --- Caption animation ---

namespace {

constexpr int AnimationMilliseconds = 200;
constexpr int OutlineWidth = 2;

// A frameless, click-through outline shaped by its mask, so it shows as a
// ring with or without a compositing window manager.
class Outline : public QWidget {
public:
    Outline()
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus) {
        setObjectName(QStringLiteral("CaptionAnimation"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_QuitOnClose, false);
        setAutoFillBackground(true);
        setBackgroundRole(QPalette::Highlight);
    }

    void place(const QRect &rect) {
        if (rect.width() <= 2 * OutlineWidth || rect.height() <= 2 * OutlineWidth) {
            hide();
            return;
        }
        setGeometry(rect);
        const QRect inside(0, 0, rect.width(), rect.height());
        setMask(QRegion(inside) - QRegion(inside.adjusted(OutlineWidth, OutlineWidth, -OutlineWidth, -OutlineWidth)));
        show();
    }
};

} // namespace

bool captionAnimationAvailable() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform == QLatin1String("windows") ||
           platform == QLatin1String("cocoa");
}

bool animateCaption(QObject *owner, const QRect &from, const QRect &to, std::function<void()> then) {
    if (!captionAnimationAvailable())
        return false;
    auto *animation = new QVariantAnimation(owner);
    animation->setObjectName(QStringLiteral("CaptionAnimationRun"));
    // The outline is a window of its own; it goes with the animation.
    auto *outline = new Outline;
    QObject::connect(animation, &QObject::destroyed, outline, [outline] { delete outline; });
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(AnimationMilliseconds);
    QObject::connect(animation, &QVariantAnimation::valueChanged, outline,
                     [outline](const QVariant &value) { outline->place(value.toRect()); });
    QObject::connect(animation, &QVariantAnimation::finished, animation, [outline, then = std::move(then)] {
        outline->hide();
        then();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return true;
}

// --- The designed face ---

void useDesignedFace(QWidget *widget) {
    // Built from the face alone: window, button and their shades from it,
    // black texts on it, white fields.
    widget->setPalette(QPalette(DesignedFace));
    widget->setAutoFillBackground(true);
}

// --- Status bar panel 1 ---

void paintMakerName(QPainter &painter, const QRect &rect, const QPalette &palette) {
    const QString &text = MakerName;
    QFont font = painter.font();
    font.setBold(true);
    font.setPointSize(10);
    painter.setFont(font);
    const QFontMetrics metrics(font, painter.device());
    const QRect box(rect.topLeft(), QSize(metrics.horizontalAdvance(text), metrics.height()));
    painter.fillRect(box, palette.color(QPalette::Button));
    painter.setPen(ActiveCaptionGradient);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, text);
}

// --- Hints ---

QString longHint(const QString &hint) {
    const qsizetype bar = hint.indexOf(QLatin1Char('|'));
    return bar < 0 ? hint : hint.mid(bar + 1);
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    drawFrame(&painter);
    const auto flags = static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment()).toInt());
    style()->drawItemText(&painter, contentsRect(), flags, palette(), isEnabled(), shownText(), foregroundRole());
}

StatusHintRelay::StatusHintRelay(QWidget *window, QLabel *panel) : QObject(window), panel_(panel) {
    setObjectName(QStringLiteral("StatusHintRelay"));
    window->installEventFilter(this);
}

bool StatusHintRelay::eventFilter(QObject *, QEvent *event) {
    if (event->type() != QEvent::StatusTip)
        return false;
    // Taken here, so that the main window does not put the text over all
    // of its status bar's panels.
    if (!panel_)
        return true;
    const QString tip = static_cast<QStatusTipEvent *>(event)->tip();
    if (!tip.isEmpty()) {
        if (shown_.isEmpty()) {
            before_ = panel_->text();
            beforeTip_ = panel_->toolTip();
            beforeName_ = panel_->accessibleName();
        }
        // Two blanks keep the text off the panel's edge.
        shown_ = QStringLiteral("  ") + tip;
        panel_->setText(shown_);
        panel_->setToolTip(tip);
        panel_->setAccessibleName(tip);
    } else if (!shown_.isEmpty()) {
        // Whatever was put into the panel meanwhile stays.
        if (panel_->text() == shown_) {
            panel_->setText(before_);
            panel_->setToolTip(beforeTip_);
            panel_->setAccessibleName(beforeName_);
        }
        shown_.clear();
    }
    return true;
}

// --- Tool tips ---

int ToolTipStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                            QStyleHintReturn *returnData) const {
    if (hint == SH_ToolTip_WakeUpDelay)
        return ToolTipWakeUpDelay;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

namespace {

// Shows every widget's tool tip for the same time, which Qt otherwise
// works out from the text's length, and never sooner than the wake-up delay
// after the pointer last moved: Qt asks for the next tool tip only 20 ms
// after the pointer moves on to another control while one is up, a delay
// that no style hint reaches, so such an early request is held back.
class ToolTipTimer : public QObject {
    Q_OBJECT
public:
    explicit ToolTipTimer(QObject *parent) : QObject(parent) { setObjectName(QStringLiteral("ToolTipTimer")); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::MouseMove) {
            sinceMove_.start();
            return false;
        }
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (sinceMove_.isValid() && sinceMove_.elapsed() < ToolTipWakeUpDelay) {
            holdBack(widget, *static_cast<QHelpEvent *>(event));
            return true;
        }
        if (widget->toolTip().isEmpty())
            return false; // item views and menus show their own
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), widget->toolTip(), widget, QRect(),
                           ToolTipShowTime);
        return true;
    }

private:
    // Asks again once the delay is up, unless the pointer has moved meanwhile
    // (Qt then asks anew itself) or the widget is gone.
    void holdBack(QWidget *widget, const QHelpEvent &help) {
        const qint64 request = ++heldRequests_;
        const auto wait = static_cast<int>(ToolTipWakeUpDelay - sinceMove_.elapsed());
        QTimer::singleShot(
            std::max(wait, 1), this,
            [this, target = QPointer<QWidget>(widget), pos = help.pos(), global = help.globalPos(), request] {
                if (!target || request != heldRequests_ || sinceMove_.elapsed() < ToolTipWakeUpDelay)
                    return;
                QHelpEvent again(QEvent::ToolTip, pos, global);
                QCoreApplication::sendEvent(target, &again);
            });
    }

    QElapsedTimer sinceMove_;
    qint64 heldRequests_ = 0;
};

} // namespace

void installToolTipSettings() {
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || app->findChild<ToolTipTimer *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    if (!qobject_cast<ToolTipStyle *>(QApplication::style()))
        QApplication::setStyle(new ToolTipStyle(QStyleFactory::create(QApplication::style()->name())));
    QPalette palette = QToolTip::palette();
    palette.setColor(QPalette::ToolTipBase, ToolTipColour);
    QToolTip::setPalette(palette);
    app->installEventFilter(new ToolTipTimer(app));
}

} // namespace brenvik::gui

#include "WindowBehaviours.moc"
