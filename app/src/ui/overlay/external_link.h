#pragma once
// Opening web links in the system browser, with the QR dialog as the fallback.
#include <QUrl>
#include <QWidget>

#include "async/future.h"

#include <functional>

namespace tavro::ui {

// Opens a URL the platform's way; true when it was handed over.
using ExternalLinkLauncher = std::function<bool(const QUrl &)>;
// The process-wide launcher (by default QDesktopServices::openUrl).
ExternalLinkLauncher &externalLinkLauncher();

// Only absolute http and https addresses with a host leave the program.
bool isSafeExternalLink(const QUrl &url);

// Hands `url` to the launcher; when it is refused, fails or throws (logged),
// and `context` still lives, shows the address as a QR code and completes when
// that dialog closes.
Future<void> openExternalLink(QWidget *context, const QString &url);

}  // namespace tavro::ui
