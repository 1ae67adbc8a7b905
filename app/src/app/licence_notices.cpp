/*
 * Keeps the open-source notices in one process-wide list, which registration appends to and
 * licenceNotices() exposes by reference. Each entry pairs package names with a function, so its
 * text is worked out when a reader calls it, not at registration.
 */
#include "app/licence_notices.h"

#include <QFile>

namespace tavro {
namespace {

// The function-local static is built on first use, so registering works even during another source
// file's static initialisation.
std::vector<LicenceNotice> &registry() {
  static std::vector<LicenceNotice> notices;
  return notices;
}

}  // namespace

void registerLicenceNotice(LicenceNotice notice) { registry().push_back(std::move(notice)); }

const std::vector<LicenceNotice> &licenceNotices() { return registry(); }

// Appends without a duplicate check, so a second call would list these notices twice.
void registerTavroLicenceNotices() {
  registerLicenceNotice({{QStringLiteral("libmpv (mpv + FFmpeg)")}, [] {
                           // An unset and an empty variable both give an empty array, and both
                           // name the system's libmpv.
                           const QByteArray path = qgetenv("LIBMPV_LIBRARY_PATH");
                           return QStringLiteral(
                                      "The playback library is loaded at run time as a separate shared library. "
                                      "On Windows it is an LGPL-only build: mpv (LGPL-2.1-or-later, built without "
                                      "GPL parts) with FFmpeg (LGPL-3.0-or-later, built without GPL and non-free "
                                      "parts, version 3 enabled). On this system the library in use is ") +
                                  (path.isEmpty() ? QStringLiteral("the system's libmpv (libmpv.so.2)")
                                                  : QString::fromLocal8Bit(path)) +
                                  QStringLiteral(", under the licence its distribution ships.");
                         }});
  registerLicenceNotice({{QStringLiteral("Inter"), QStringLiteral("Sora")}, [] {
                           QFile file(QStringLiteral(":/assets/fonts/OFL.txt"));
                           return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
                         }});
}

}  // namespace tavro
