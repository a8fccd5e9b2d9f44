#include "gui/WindowSettings.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include "core/settings/IniProfile.h"

namespace brenvik::gui {

namespace {

const char *const PositionSection = "position";
const char *const VisibleSection = "Visible";

// The window manager's frame is usually unknown until the window is first
// shown, so a width or height applied before then counts the frame as
// nothing. This keeps the outer size that was asked for and, once the frame
// is known, gives the window the inner size that makes it that outer size;
// without it the window would grow by its frame on every run.
class OuterSizeKeeper : public QObject {
public:
    explicit OuterSizeKeeper(QWidget *window) : QObject(window), window_(window) {
        setObjectName(QStringLiteral("OuterSizeKeeper"));
        window->installEventFilter(this);
    }

    void setWidth(int width) { wanted_.setWidth(width); }
    void setHeight(int height) { wanted_.setHeight(height); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == window_ &&
            (event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize))
            fit();
        return false;
    }

private:
    void fit() {
        const QSize frame = window_->frameGeometry().size() - window_->size();
        if (frame.isNull() || done_)
            return;
        done_ = true;
        window_->removeEventFilter(this);
        window_->resize(wanted_ - frame);
        deleteLater();
    }

    QWidget *window_;
    QSize wanted_;
    bool done_ = false;
};

OuterSizeKeeper *outerSizeKeeper(QWidget *window) {
    if (auto *keeper =
            window->findChild<OuterSizeKeeper *>(QStringLiteral("OuterSizeKeeper"), Qt::FindDirectChildrenOnly))
        return keeper;
    return new OuterSizeKeeper(window);
}

QSize frameExtra(const QWidget *window) {
    return window->frameGeometry().size() - window->size();
}

const QRect DefaultPlacement(262, 234, 342, 264);
// The caption's height that must be on a screen for the window to be moved.
constexpr int CaptionHeight = 20;

// Whether the desktop can hold a window of the size: it is no larger than
// the whole desktop. One saved on larger screens, or at another scale, may
// not be, and a huge one would take all memory.
bool sizeFits(int width, int height) {
    QRect desktop;
    for (const QScreen *screen : QGuiApplication::screens())
        desktop |= screen->geometry();
    return width > 0 && height > 0 && width <= desktop.width() && height <= desktop.height();
}

// Whether the user can reach a window of that width placed there: some of
// its caption lies on a screen's available area. A place saved on another
// set of screens may be on none of them.
bool placeReachable(int left, int top, int width) {
    // So far off that no screen is there, and left plus width could overflow.
    constexpr int Far = 1 << 24;
    if (left < -Far || left > Far || top < -Far || top > Far)
        return false;
    const QRect caption(left, top, width, CaptionHeight);
    for (const QScreen *screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(caption))
            return true;
    return false;
}

// The saved placement where the screens can show it. A size the desktop
// cannot hold gives all four defaults; a size that fits at a place the user
// cannot reach keeps the size at the default place.
QRect usablePlacement(int left, int top, int width, int height) {
    if (!sizeFits(width, height))
        return DefaultPlacement;
    if (!placeReachable(left, top, width))
        return {DefaultPlacement.topLeft(), QSize(width, height)};
    return {left, top, width, height};
}

} // namespace

void loadWindowSettings(const ViewSettingsTargets &t, const QString &folder) {
    const IniProfile settings(localPath(folder + QStringLiteral("Settings.ini")));
    const IniProfile placement(localPath(folder + QStringLiteral("Window.ini")));
    QWidget *window = t.window;
    // Only needed while the frame is not known yet.
    OuterSizeKeeper *keeper = frameExtra(window).isNull() ? outerSizeKeeper(window) : nullptr;

    const int left = placement.readInteger(PositionSection, "left", DefaultPlacement.x());
    const int width = placement.readInteger(PositionSection, "width", DefaultPlacement.width());
    const int top = placement.readInteger(PositionSection, "top", DefaultPlacement.y());
    const int height = placement.readInteger(PositionSection, "height", DefaultPlacement.height());
    const QRect outer = usablePlacement(left, top, width, height);

    // A window's position is that of its frame; its size is that of its
    // inside, hence the frame added back for the outer size.
    window->move(outer.x(), window->y());
    if (keeper)
        keeper->setWidth(outer.width());
    window->resize(outer.width() - frameExtra(window).width(), window->height());
    window->move(window->x(), outer.y());
    if (keeper)
        keeper->setHeight(outer.height());
    window->resize(window->width(), outer.height() - frameExtra(window).height());

    const bool statusBar = settings.readBool(VisibleSection, "StBar", true);
    t.StBarVis1->setChecked(statusBar);
    t.StatusBar1->setVisible(statusBar);
    const bool toolBar = settings.readBool(VisibleSection, "ToolBar", true);
    t.ToolBarVis1->setChecked(toolBar);
    t.ToolBar1->setVisible(toolBar);
}

void setOuterSize(QWidget *window, QSize outer) {
    if (frameExtra(window).isNull()) {
        OuterSizeKeeper *keeper = outerSizeKeeper(window);
        keeper->setWidth(outer.width());
        keeper->setHeight(outer.height());
    }
    window->resize(outer - frameExtra(window));
}

void saveWindowSettings(const ViewSettingsTargets &t, const QString &folder) {
    if (!prepareSettingsFolder(folder))
        return;
    IniProfile settings(localPath(folder + QStringLiteral("Settings.ini")));
    IniProfile placement(localPath(folder + QStringLiteral("Window.ini")));

    settings.writeBool(VisibleSection, "StBar", t.StBarVis1->isChecked());
    settings.writeBool(VisibleSection, "ToolBar", t.ToolBarVis1->isChecked());

    const QRect outer = t.window->frameGeometry();
    placement.writeInteger(PositionSection, "left", outer.x());
    placement.writeInteger(PositionSection, "width", outer.width());
    placement.writeInteger(PositionSection, "top", outer.y());
    placement.writeInteger(PositionSection, "height", outer.height());
}

} // namespace brenvik::gui
