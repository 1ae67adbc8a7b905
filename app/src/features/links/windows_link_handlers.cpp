/*
 * Runs the registry tool and PowerShell for the handler store, using the argument lists and the
 * answer reader of the windows namespace. The public operations move to a worker because run
 * blocks until the program ends. A failure becomes a LinkError, which reaches the caller through
 * the returned future.
 */
#include "features/links/windows_link_handlers.h"

#include "async/worker.h"
#include "features/links/windows_link_commands.h"

#include <QProcess>

namespace tavro::links {
namespace {

struct Run {
  int exitCode = -1;
  QByteArray output;
};

// Started without a shell, each argument one item; a program that does not
// start or does not end fails the operation.
Run run(const QString &program, const QStringList &arguments) {
  QProcess process;
  process.start(program, arguments);
  // Waits up to 30 seconds for the start and, below, up to 60 for the end, so this must not run on
  // the interface thread.
  if (!process.waitForStarted(30000)) {
    throw LinkError((program + QStringLiteral(": ") + process.errorString()).toStdString());
  }
  // With its input closed, a program that asks a question reads end of file instead of waiting for
  // an answer.
  process.closeWriteChannel();
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
    // The program is killed and given five seconds to go before the process object is destroyed.
    process.kill();
    process.waitForFinished(5000);
    throw LinkError((program + QStringLiteral(" did not finish")).toStdString());
  }
  return {process.exitCode(), process.readAllStandardOutput()};
}

void reg(const QStringList &arguments) {
  const Run done = run(QStringLiteral("reg"), arguments);
  if (done.exitCode != 0) {
    throw LinkError(QStringLiteral("reg %1 ended with %2").arg(arguments.value(0)).arg(done.exitCode).toStdString());
  }
}

}  // namespace

WindowsLinkHandlers::WindowsLinkHandlers(QString executable) : command_(windows::ownCommand(executable)) {}

QString WindowsLinkHandlers::ownCommand() const { return command_; }

Future<void> WindowsLinkHandlers::registerScheme(QString scheme) {
  return runOnWorker([scheme] {
    // The first run that fails throws out of the loop, so the later ones are not started.
    for (const QStringList &arguments : windows::registerArguments(scheme)) reg(arguments);
  });
}

Future<void> WindowsLinkHandlers::setCommand(QString scheme, LinkHandler handler) {
  return runOnWorker([scheme, handler] { reg(windows::setCommandArguments(scheme, handler.kind, handler.value)); });
}

Future<void> WindowsLinkHandlers::deleteStremio() {
  return runOnWorker([] { reg(windows::deleteStremioArguments()); });
}

Future<std::optional<LinkHandler>> WindowsLinkHandlers::query(QString scheme, bool merged) {
  return runOnWorker([scheme, merged]() -> std::optional<LinkHandler> {
    const Run done = run(QStringLiteral("powershell.exe"), windows::queryArguments(scheme, merged));
    const windows::QueryAnswer answer = windows::readQueryAnswer(done.exitCode, done.output);
    switch (answer.outcome) {
      case windows::QueryAnswer::Outcome::Absent:
        return std::nullopt;
      case windows::QueryAnswer::Outcome::Found:
        return answer.handler;
      case windows::QueryAnswer::Outcome::Failed:
        break;
    }
    // Reached for a failed reading alone; returning none here would let the caller take the scheme
    // as if nobody held it.
    throw LinkError(QStringLiteral("the %1 handler could not be read (exit %2)")
                        .arg(scheme)
                        .arg(done.exitCode)
                        .toStdString());
  });
}

}  // namespace tavro::links
