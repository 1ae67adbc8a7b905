/*
 * Checks a link, hands it to a replaceable launcher and falls back to a QR dialog if it was not
 * opened. The returned future is already complete when no dialog is shown.
 */
#include "ui/overlay/external_link.h"

#include <QDesktopServices>
#include <QPointer>

#include "trace/trace.h"
#include "ui/overlay/qr_link_dialog.h"

#include <exception>

namespace tavro::ui {

ExternalLinkLauncher &externalLinkLauncher() {
  static ExternalLinkLauncher launcher = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
  return launcher;
}

bool isSafeExternalLink(const QUrl &url) {
  const QString scheme = url.scheme().toLower();
  // The host test also refuses forms such as "http:page", which has the right scheme but no host.
  return url.isValid() && !url.isRelative() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

Future<void> openExternalLink(QWidget *context, const QString &url) {
  QPointer<QWidget> guard(context);
  // Strict parsing makes malformed input invalid instead of repairing it.
  const QUrl parsed(url, QUrl::StrictMode);
  bool opened = false;
  if (!isSafeExternalLink(parsed)) {
    // Remote data names the link: other schemes (file://, ms-msdt:, search-ms:,
    // javascript:) would run whatever handler the platform has for them.
    Trace::warn(QStringLiteral("link"), QStringLiteral("refused link %1").arg(Trace::redact(url)));
  } else {
    try {
      // Runs a copy, so replacing the launcher during the call cannot destroy it. An empty
      // launcher counts as not opened.
      const ExternalLinkLauncher launcher = externalLinkLauncher();
      opened = launcher && launcher(parsed);
    } catch (const std::exception &e) {
      Trace::warn(QStringLiteral("link"),
                  QStringLiteral("launch failed for %1: %2").arg(Trace::redact(url), QString::fromUtf8(e.what())));
    } catch (...) {
      Trace::warn(QStringLiteral("link"), QStringLiteral("launch failed for %1: unknown error").arg(Trace::redact(url)));
    }
  }
  // The guard is tested after the launcher, which may have let the context go.
  if (opened || !guard) {
    Completer<void> done;
    done.complete();
    return done.future();
  }
  return showQrLinkDialog(guard, url);
}

}  // namespace tavro::ui
