/*
 * Makes test media on demand and brings the engine up for tests. A request for a clip ends in one
 * shared step, which returns the file if its name is already in the clip folder and otherwise has
 * it made under a temporary name and moved into place. The file name is thus the whole cache key:
 * a changed ffmpeg recipe or subtitle text has no effect until the old file is deleted or the name
 * changes. Failed encodes and text writes surface as exceptions, not as empty paths.
 */
#include "engine_test_support.h"

#include "reelkit/native_library.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <clocale>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace tavro::testing {
namespace {

QString clipFolder() {
  const QString folder = QStringLiteral(TAVRO_CLIP_DIR);
  QDir().mkpath(folder);
  return folder;
}

void runFfmpeg(const QStringList &arguments) {
  QProcess ffmpeg;
  ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
  // -nostdin keeps ffmpeg from reading the terminal, and -y lets it overwrite without asking;
  // either prompt would stall an unattended test.
  ffmpeg.start(QStringLiteral(TAVRO_FFMPEG), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-y"),
                                                          QStringLiteral("-loglevel"), QStringLiteral("error")} +
                                                 arguments);
  // waitForFinished is false both when ffmpeg cannot be started and when the 240 s run out; a
  // crash and a non-zero exit code need their own checks. The merged channels put ffmpeg's stderr
  // into the message.
  if (!ffmpeg.waitForFinished(240000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
    throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAll().toStdString());
  }
}

// Makes `name` by writing to a private name first, then renaming into place.
QString ensureFile(const QString &name, const std::function<void(const QString &)> &make) {
  const QString path = clipFolder() + u'/' + name;
  if (QFile::exists(path)) {
    return path;
  }
  // The temporary name keeps the suffix because ffmpeg picks the container from it:
  // "pattern-10s.mp4" gives "mp4".
  const QString suffix = name.section(u'.', -1);
  const QString temp = clipFolder() + QStringLiteral("/.tmp-") + QUuid::createUuid().toString(QUuid::Id128) + u'.' +
                       suffix;
  // If make throws, path is still absent, so the next call tries again instead of finding half a
  // file.
  make(temp);
  if (!QFile::exists(path)) {
    ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData());
  }
  // After a successful rename nothing is left under this name. The removal matters when another
  // process made path first and this copy is surplus.
  QFile::remove(temp);
  return path;
}

QString writeText(const QString &name, const QByteArray &text) {
  return ensureFile(name, [&](const QString &temp) {
    QFile file(temp);
    // The file closes when the lambda returns, so the text is flushed before ensureFile renames
    // it.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
      throw std::runtime_error("cannot write " + temp.toStdString());
    }
  });
}

// Output options: ffmpeg applies options to the next file named, so these go after the inputs and
// before the output path.
const QStringList kH264{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                        QStringLiteral("veryfast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};

}  // namespace

QString externalSubtitlePath() {
  return writeText(QStringLiteral("external.srt"), "1\n00:00:00,000 --> 00:00:10,000\nExternal line\n\n");
}

QString clipPath(Clip clip) {
  switch (clip) {
    case Clip::Pattern10s:
      return ensureFile(QStringLiteral("pattern-10s.mp4"), [](const QString &out) {
        runFfmpeg(QStringList{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=10", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=10"} +
                  kH264 + QStringList{"-c:a", "aac", "-shortest", "-movflags", "+faststart", out});
      });
    case Clip::RedBlue720p:
      // Two halves of 640x720 set side by side by hstack give 1280x720.
      return ensureFile(QStringLiteral("red-blue-720p.mp4"), [](const QString &out) {
        runFfmpeg(QStringList{"-f", "lavfi", "-i", "color=c=red:size=640x720:rate=25:duration=4", "-f", "lavfi", "-i",
                              "color=c=blue:size=640x720:rate=25:duration=4", "-filter_complex", "hstack"} +
                  kH264 + QStringList{"-movflags", "+faststart", out});
      });
    case Clip::RedBlueRotated:
      return ensureFile(QStringLiteral("red-blue-rotated.mp4"), [](const QString &out) {
        // The source clip is requested inside the lambda, so it is made only when the rotated one
        // is missing. The stream copy leaves the encoded picture as it is and adds just the tag.
        runFfmpeg(QStringList{"-i", clipPath(Clip::RedBlue720p), "-c", "copy", "-metadata:s:v:0", "rotate=90", out});
      });
    case Clip::WithSubtitles: {
      const QString srt = writeText(QStringLiteral("embedded-30s.srt"),
                                    "1\n00:00:00,000 --> 00:00:30,000\n  Hello subtitles  \n\n");
      return ensureFile(QStringLiteral("with-subtitles-30s.mkv"), [srt](const QString &out) {
        runFfmpeg(QStringList{"-f", "lavfi", "-i", "color=c=0x404040:size=640x360:rate=25:duration=30", "-i", srt} +
                  kH264 + QStringList{"-c:s", "srt", "-map", "0:v", "-map", "1:s", out});
      });
    }
    case Clip::Bench1080p30:
      return ensureFile(QStringLiteral("bench-1080p30.mp4"), [](const QString &out) {
        runFfmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=30"} + kH264 +
                  QStringList{"-movflags", "+faststart", out});
      });
    case Clip::Grey1440p:
      return ensureFile(QStringLiteral("grey-1440p.mp4"), [](const QString &out) {
        runFfmpeg(QStringList{"-f", "lavfi", "-i", "color=c=0x808080:size=2560x1440:rate=25:duration=2"} + kH264 +
                  QStringList{out});
      });
    case Clip::TwoLanguages: {
      const QString english = writeText(QStringLiteral("english-30s.srt"),
                                        "1\n00:00:00,000 --> 00:00:30,000\nEnglish line\n\n");
      // The literal is split after \xa7 because a hex escape takes in every hex digit that
      // follows, and the "a" of "aise" is one.
      const QString french = writeText(QStringLiteral("french-30s.srt"),
                                       "1\n00:00:00,000 --> 00:00:30,000\nLigne fran\xc3\xa7" "aise\n\n");
      return ensureFile(QStringLiteral("two-languages-30s.mkv"), [english, french](const QString &out) {
        // The -map numbers follow the input order from 0: video, 440 Hz tone, 660 Hz tone, English
        // text, French text. Reordering the inputs would attach the language tags to the wrong
        // tracks.
        runFfmpeg(QStringList{"-f", "lavfi", "-i", "color=c=0x404040:size=640x360:rate=25:duration=30", "-f", "lavfi",
                              "-i", "sine=frequency=440:duration=30", "-f", "lavfi", "-i",
                              "sine=frequency=660:duration=30", "-i", english, "-i", french} +
                  kH264 +
                  QStringList{"-c:a", "aac", "-c:s", "srt", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:s",
                              "-map", "4:s", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra",
                              "-metadata:s:s:0", "language=eng", "-metadata:s:s:1", "language=fra", out});
      });
    }
    case Clip::Tiny3min:
      return ensureFile(QStringLiteral("tiny-3min.mp4"), [](const QString &out) {
        runFfmpeg(QStringList{"-f", "lavfi", "-i", "testsrc=size=96x64:rate=4:duration=180"} + kH264 +
                  QStringList{"-movflags", "+faststart", out});
      });
  }
  throw std::logic_error("unknown clip");
}

void prepareEngine() {
  // Qt's application constructor sets the locale from the environment on Unix, so call this after
  // it; mpv_create refuses a numeric locale other than C.
  std::setlocale(LC_NUMERIC, "C");
  // A variable that is set but empty counts as set and is left alone.
  if (!qEnvironmentVariableIsSet("TAVRO_MPV_OPTIONS")) {
    qputenv("TAVRO_MPV_OPTIONS", "ao=null;hwdec=no");
  }
  Reelkit::ensureInitialized();
}

}  // namespace tavro::testing

// libmpv and the libraries below it keep process-lifetime allocations that
// LeakSanitizer would report in the sanitizer build.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
  // Each pattern matches as a substring, so "libgallium" also covers library names with a version
  // after it.
  return "leak:libmpv.so\nleak:libavcodec.so\nleak:libavformat.so\nleak:libavutil.so\nleak:libavfilter.so\n"
         "leak:libass.so\nleak:libfontconfig.so\nleak:libgnutls.so\nleak:libp11-kit.so\nleak:libdbus-1.so\n"
         "leak:libpulse.so\nleak:libasound.so\nleak:libEGL_mesa.so\nleak:libGLX_mesa.so\nleak:libgallium\n";
}
