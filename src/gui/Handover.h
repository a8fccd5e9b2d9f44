#pragma once
// One running program per user, settings folder and display: a second start
// hands its request (a file to open, or none) to the copy that runs already
// over a local socket, and ends.

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/CopyLock.h"

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace brenvik::gui {

// How long a second start waits for the running copy to take its request
// before it goes on alone.
inline constexpr int HandoverWaitMs = 2000;

class Handover : public QObject {
    Q_OBJECT
public:
    // A request: the file to open (an absolute path as the file system
    // spells it), or none, which only brings the window to the front.
    using Request = std::optional<std::string>;

    // For the copies that keep their settings in `settingsFolder` on this
    // display. The first to get the hand-over lock listens, from now on;
    // a later one finds the copy it is to hand over to.
    explicit Handover(const QString &settingsFolder, QObject *parent = nullptr);
    ~Handover() override;

    // Whether this copy is the one that later starts hand over to.
    bool serving() const { return server_ != nullptr; }

    // A later start: hands `file` (relative to the current folder, or none)
    // to the copy that serves and tells whether it took it within
    // HandoverWaitMs. False at once when nobody serves.
    bool passOn(const Request &file);

    // The copy that serves: each request, from now on and those that came
    // before, goes to `take`, in the order they came, but only while no
    // modal window is open: one that comes during a dialog waits until it
    // has closed.
    void serve(std::function<void(const Request &)> take);

    // Requests received and not yet taken.
    std::size_t waiting() const { return waiting_.size(); }

    // The socket of the copies of `settingsFolder` on this display, in the
    // user's private runtime folder; empty when there is none.
    static QString socketPath(const QString &settingsFolder);

private:
    void acceptConnections();
    void readRequest(QLocalSocket *socket);
    void deliver();

    QString socketPath_;
    std::unique_ptr<CopyLock> lock_;
    QLocalServer *server_ = nullptr;
    QTimer *retry_ = nullptr;
    std::function<void(const Request &)> take_;
    std::deque<Request> waiting_;
    bool delivering_ = false;
};

} // namespace brenvik::gui
