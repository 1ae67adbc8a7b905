/*
 * Decides which process is the running one for an instance id and carries a later launch's
 * arguments to it. The exclusive lock in acquire() settles the role; a process that loses the lock
 * sends its arguments over a local socket as length-prefixed JSON and waits for a one-byte answer.
 * The winner then calls listen(), and onConnection() decodes what arrives and emits
 * argumentsReceived. Lock and socket share a name hashed from the id, so launches with the same id
 * and folder meet at the same paths.
 */
#include "spine/startup_single_instance.h"

#include "reelkit/media.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro {
namespace {

// Applies separately to the connect loop, the write and the wait for the answer, so a whole
// hand-over can last longer than this.
constexpr int kHandOverMs = 5000;
// Largest JSON payload the receiver accepts, 1,048,576 bytes; the four length bytes are not
// counted.
constexpr qint32 kMaxMessage = 1 << 20;

// The frame is a big-endian 32-bit byte count followed by compact JSON. One argument "a" becomes
// ["a"], 5 bytes, so the message is 00 00 00 05 plus those 5 bytes, 9 in all.
QByteArray encodeArguments(const QStringList &arguments) {
  const QByteArray json = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
  QByteArray message;
  QDataStream out(&message, QIODevice::WriteOnly);
  out << static_cast<qint32>(json.size());
  message += json;
  return message;
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(QString instanceId, QObject *parent)
    : QObject(parent), instanceId_(std::move(instanceId)) {
  // Hashed: an isolated profile's id is too long for a socket path.
  name_ = QStringLiteral("i-") +
          QString::fromLatin1(
              QCryptographicHash::hash(instanceId_.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
}

// The server closes first because that removes its socket file. Were the lock released before, a
// new primary could already be listening at that path and lose its own file.
SingleInstanceGuard::~SingleInstanceGuard() {
  if (server_) {
    server_->close();
  }
  if (lockFd_ >= 0) {
    ::close(lockFd_);
  }
}

QString SingleInstanceGuard::socketFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // A relative path would depend on the working directory, and two launches could then look in
  // different places.
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()) {
    return runtime + QStringLiteral("/tavro");
  }
  return QDir::tempPath() + QStringLiteral("/tavro-") + QString::number(::getuid());
}

QString SingleInstanceGuard::socketPath() const { return folder_ + QLatin1Char('/') + name_ + QStringLiteral(".sock"); }

SingleInstanceGuard::Role SingleInstanceGuard::acquire(const QStringList &arguments) {
  folder_ = socketFolder();
  if (!ensurePrivateFolder(folder_)) {
    error_ = QStringLiteral("Cannot use the private folder %1").arg(folder_);
    return Role::Failed;
  }
  const QByteArray lockPath = QFile::encodeName(folder_ + QLatin1Char('/') + name_ + QStringLiteral(".lock"));
  // Close-on-exec keeps child processes from inheriting the descriptor and holding the lock after
  // this process ends. The file itself stays on disk; only the kernel lock on it counts.
  lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) {
    error_ = QStringLiteral("Cannot open %1: %2").arg(QString::fromLocal8Bit(lockPath), QString::fromLocal8Bit(std::strerror(errno)));
    return Role::Failed;
  }
  // The lock lives as long as the process: whoever holds it is the running instance.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
    return Role::Primary;
  }
  ::close(lockFd_);
  // Marks the lock as not held: the destructor will not close the number again, and listen()
  // refuses to start.
  lockFd_ = -1;
  return handOver(arguments) ? Role::HandedOver : Role::Failed;
}

bool SingleInstanceGuard::handOver(const QStringList &arguments) {
  const QByteArray message = encodeArguments(arguments);
  QDeadlineTimer deadline(kHandOverMs);
  // The running instance may still be between taking the lock and listening.
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (socket.waitForConnected(500)) {
      socket.write(message);
      // The wait also returns false when nothing is left to write, so an empty write buffer counts
      // as sent.
      if (socket.waitForBytesWritten(kHandOverMs) || socket.bytesToWrite() == 0) {
        if (socket.waitForReadyRead(kHandOverMs) && socket.read(1) == "1") {
          return true;
        }
      }
      // Once connected there is no second attempt; only a failed connection is retried.
      error_ = QStringLiteral("The running instance did not take the arguments");
      return false;
    }
    // With no socket file yet, connecting fails at once, and without this pause the loop would
    // spin.
    QThread::msleep(50);
  }
  error_ = QStringLiteral("No running instance answered at %1").arg(socketPath());
  return false;
}

bool SingleInstanceGuard::listen() {
  if (lockFd_ < 0) {
    return false;
  }
  // We hold the lock, so a socket file left here is stale.
  QLocalServer::removeServer(socketPath());
  server_ = new QLocalServer(this);
  // Must come before listen(), which applies the access rights when it creates the socket.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socketPath())) {
    error_ = server_->errorString();
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstanceGuard::onConnection);
  return true;
}

void SingleInstanceGuard::onConnection() {
  // One signal may stand for several waiting connections, so the queue is emptied.
  while (QLocalSocket *socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->bytesAvailable() < 4) {
        return;
      }
      // Peeking leaves the length in the buffer, so when the payload is still incomplete the next
      // readyRead can start over from the same bytes.
      QDataStream in(socket->peek(4));
      qint32 size = 0;
      in >> size;
      if (size < 0 || size > kMaxMessage) {
        socket->abort();
        return;
      }
      if (socket->bytesAvailable() < 4 + size) {
        return;
      }
      socket->read(4);
      const QJsonDocument doc = QJsonDocument::fromJson(socket->read(size));
      QStringList arguments;
      for (const QJsonValue &v : doc.array()) {
        arguments << v.toString();
      }
      // The answer goes out before the signal, so a slow receiver of argumentsReceived does not
      // keep the other launch waiting.
      socket->write("1");
      socket->flush();
      socket->disconnectFromServer();
      emit argumentsReceived(arguments);
    });
  }
}

}  // namespace tavro
