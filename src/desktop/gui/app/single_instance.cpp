#include "desktop/gui/app/single_instance.hpp"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <string>

#include "core/error.hpp"
#include "desktop/base/files/app_dirs.hpp"
#include "desktop/base/files/private_file.hpp"
#include "desktop/base/updates/update_install.hpp"

namespace korva::desktop {
namespace {

constexpr int kKnockAttempts = 20;
constexpr int kKnockPauseMs = 50;

// Connecting to a local socket of our own user answers at once or not at all;
// the short wait runs only in a second start, before it has any window.
bool knock(const QString& socket_path) {
  QLocalSocket socket;
  socket.connectToServer(socket_path);
  if (!socket.waitForConnected(kKnockPauseMs)) return false;
  socket.write("activate\n");
  socket.waitForBytesWritten(kKnockPauseMs);
  socket.disconnectFromServer();
  return true;
}

std::string lock_error_text(QLockFile::LockError error) {
  switch (error) {
    case QLockFile::PermissionError:
      return "permission denied";
    case QLockFile::UnknownError:
      return "unknown error";
    default:
      return "lock held";
  }
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(std::unique_ptr<QLockFile> lock,
                                         std::unique_ptr<QLocalServer> server)
    : lock_(std::move(lock)), server_(std::move(server)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  // Socket first: a start that finds no socket retries the lock.
  if (server_) server_->close();
  server_.reset();
  if (lock_) lock_->unlock();
}

QString instance_dir() {
  // Qt checks that a runtime folder is ours and 0700. Without one it would
  // guess a folder in the shared temporary folder, where another user can
  // put a lock first.
  if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!dir.isEmpty()) return dir;
  }
  const std::filesystem::path own = app_data_dir() / "instance";
  if (const std::error_code ec = ensure_own_private_dir(own)) {
    throw Error("could not create the single-instance lock: " + own.string() +
                " is not a private folder of this user: " + ec.message());
  }
  return QString::fromStdString(own.string());
}

SingleInstanceResult ensure_single_instance(const QString& dir, UiEventQueueHandle queue) {
  const QDir folder(dir);
  if (!folder.exists() && !QDir().mkpath(dir)) {
    throw Error("could not create the single-instance lock: cannot create " + dir.toStdString());
  }
  auto lock = std::make_unique<QLockFile>(folder.filePath(QLatin1String(kInstanceLockName)));
  // Only a dead owner makes the lock stale, however old it is.
  lock->setStaleLockTime(0);
  const QString socket_path = folder.filePath(QLatin1String(kActivationSocketName));

  bool locked = lock->tryLock(0);
  for (int attempt = 0; !locked && attempt < kKnockAttempts; ++attempt) {
    if (lock->error() != QLockFile::LockFailedError) {
      throw Error("could not create the single-instance lock: " + lock_error_text(lock->error()));
    }
    if (knock(socket_path)) return ActivationForwarded{};
    QThread::msleep(kKnockPauseMs);
    locked = lock->tryLock(0);
  }
  if (!locked) return ActivationForwarded{false};

  // Ours now: whatever socket file is left belongs to a desktop that is gone.
  QLocalServer::removeServer(socket_path);
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(socket_path)) {
    const std::string reason = server->errorString().toStdString();
    lock->unlock();
    throw Error("could not create the single-instance activation socket: " + reason);
  }
  QLocalServer* raw = server.get();
  QObject::connect(raw, &QLocalServer::newConnection, raw, [raw, queue] {
    bool knocked = false;
    while (QLocalSocket* socket = raw->nextPendingConnection()) {
      knocked = true;
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      socket->disconnectFromServer();
    }
    // Knocks that arrive together bring the window forward once.
    if (knocked) push_ui_event(queue, Activate{});
  });
  // Runs once the event loop does: the window is up by then.
  QTimer::singleShot(0, raw, [] {
    report_started_to_installer();
    forget_own_previous_version();
  });
  return std::make_unique<SingleInstanceGuard>(std::move(lock), std::move(server));
}

}  // namespace korva::desktop
