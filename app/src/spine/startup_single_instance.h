#pragma once
// One running client per instance id: a later launch hands its arguments to the
// running one over a local socket in a per-user 0700 folder, then exits.
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace tavro {

class SingleInstanceGuard : public QObject {
  Q_OBJECT
 public:
  enum class Role { Primary, HandedOver, Failed };

  explicit SingleInstanceGuard(QString instanceId, QObject *parent = nullptr);
  ~SingleInstanceGuard() override;

  // Per-user folder (0700, owned by us, not a link) that holds the sockets.
  static QString socketFolder();
  QString socketPath() const;

  // Primary when no other process holds the instance id; otherwise hands the
  // arguments over (blocking, bounded) and answers HandedOver or Failed.
  Role acquire(const QStringList &arguments);
  // Starts accepting later launches; needs the application object.
  bool listen();
  QString lastError() const { return error_; }

 signals:
  void argumentsReceived(const QStringList &arguments);

 private:
  bool handOver(const QStringList &arguments);
  void onConnection();

  QString instanceId_;
  QString folder_;
  QString name_;
  int lockFd_ = -1;
  QLocalServer *server_ = nullptr;
  QString error_;
};

}  // namespace tavro
