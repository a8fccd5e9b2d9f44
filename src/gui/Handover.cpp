#include "gui/Handover.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <system_error>

#include "gui/DataFolder.h"

namespace brenvik::gui {

namespace {

// The first word of every request, so that a stray client is told apart.
constexpr quint32 RequestMark = 0x42524e31; // "BRN1"
constexpr char Taken = 'A';
// Fixed, so that copies built with another Qt still understand each other.
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_6_0;
// How often a request that waits for a dialog to close looks again.
constexpr int RetryMs = 100;

// The display the windows go to: a copy on another display is another
// program as far as the user can see.
QString displayName() {
    const QString platform = QGuiApplication::platformName();
    QByteArray display;
    if (platform == QLatin1String("xcb"))
        display = qgetenv("DISPLAY");
    else if (platform.startsWith(QLatin1String("wayland")))
        display = qgetenv("WAYLAND_DISPLAY");
    return platform + QLatin1Char(':') + QString::fromLocal8Bit(display);
}

// Waits for `ready` until `clock` has run HandoverWaitMs.
bool within(const QElapsedTimer &clock, const std::function<bool(int)> &ready) {
    const qint64 left = HandoverWaitMs - clock.elapsed();
    return left > 0 && ready(int(left));
}

} // namespace

QString Handover::socketPath(const QString &settingsFolder) {
    const std::optional<std::string> runtime = privateRuntimeFolder();
    if (!runtime)
        return {};
    // A socket name is short (108 bytes), a folder's path need not be.
    QCryptographicHash key(QCryptographicHash::Sha256);
    key.addData(QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(settingsFolder))));
    key.addData(QByteArrayView("\n", 1));
    key.addData(displayName().toUtf8());
    return QFile::decodeName(QByteArray::fromStdString(*runtime)) + QLatin1Char('/') +
           QString::fromLatin1(key.result().left(16).toHex()) + QStringLiteral(".socket");
}

Handover::Handover(const QString &settingsFolder, QObject *parent)
    : QObject(parent), socketPath_(socketPath(settingsFolder)) {
    if (socketPath_.isEmpty())
        return;
    // The lock beside the socket is the serving copy's for its whole run, so
    // a socket file without it is a crashed copy's, and two starts at the
    // same moment do not both take the socket.
    lock_ = std::make_unique<CopyLock>(localPath(socketPath_ + QStringLiteral(".lock")), true);
    if (lock_->state() != CopyLock::State::Ours)
        return;
    QLocalServer::removeServer(socketPath_);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath_)) {
        delete server;
        return;
    }
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, &Handover::acceptConnections);
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    retry_->setInterval(RetryMs);
    connect(retry_, &QTimer::timeout, this, &Handover::deliver);
}

Handover::~Handover() {
    if (server_)
        server_->close();
}

bool Handover::passOn(const Request &file) {
    if (serving() || !lock_ || lock_->state() != CopyLock::State::Another)
        return false;
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    // The serving copy may have taken its lock and not be listening yet.
    for (;;) {
        socket.connectToServer(socketPath_);
        if (within(clock, [&](int left) { return socket.waitForConnected(left); }))
            break;
        if (clock.elapsed() >= HandoverWaitMs)
            return false;
        QThread::msleep(20);
    }
    // Nobody but this user's own copy is told which file the user opens.
    if (!peerIsThisUser(int(socket.socketDescriptor())))
        return false;

    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(StreamVersion);
    out << RequestMark << file.has_value();
    if (file) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(*file, error);
        out << QByteArray::fromStdString(error ? *file : absolute.string());
    }
    socket.write(bytes);
    if (!within(clock, [&](int left) { return socket.waitForBytesWritten(left); }))
        return false;
    while (socket.bytesAvailable() < 1)
        if (!within(clock, [&](int left) { return socket.waitForReadyRead(left); }))
            return false;
    char answer = 0;
    return socket.getChar(&answer) && answer == Taken;
}

void Handover::serve(std::function<void(const Request &)> take) {
    take_ = std::move(take);
    deliver();
}

void Handover::acceptConnections() {
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(int(socket->socketDescriptor()))) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        readRequest(socket);
    }
}

void Handover::readRequest(QLocalSocket *socket) {
    QDataStream in(socket);
    in.setVersion(StreamVersion);
    in.startTransaction();
    quint32 mark = 0;
    bool named = false;
    QByteArray file;
    in >> mark >> named;
    if (named)
        in >> file;
    if (!in.commitTransaction())
        return; // the rest is still on its way
    if (mark != RequestMark) {
        socket->abort();
        return;
    }
    socket->putChar(Taken);
    socket->flush();
    socket->disconnectFromServer();
    waiting_.push_back(named ? Request(file.toStdString()) : std::nullopt);
    deliver();
}

void Handover::deliver() {
    if (delivering_ || !take_)
        return;
    delivering_ = true;
    while (!waiting_.empty()) {
        // A request that comes while the user answers a dialog would open a
        // database under it: it waits until the dialog has closed.
        if (QApplication::activeModalWidget()) {
            retry_->start();
            break;
        }
        const Request request = waiting_.front();
        waiting_.pop_front();
        take_(request);
    }
    delivering_ = false;
}

} // namespace brenvik::gui
