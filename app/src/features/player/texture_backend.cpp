/*
 * Puts one media player, its video output and its subtitle style behind a single object whose
 * engine calls pass through a lifetime gate. Transport and track calls hand their failure to the
 * caller, while commands and property access turn it into a plain finish or an empty result. The
 * lifetime keeps the calls in flight, and closing waits for them before it takes down the output,
 * the player and the style in that order. A close that failed can be called again and continues at
 * the step that failed. Style changes reach the views through a signal.
 */
#include "features/player/texture_backend.h"

#include "playback/playback_lifecycle.h"


namespace tavro {
namespace {

// Counts from 1 for the whole process, so a new backend differs from an earlier one even if it is
// created at the same address.
std::uint64_t nextSerial() {
  static std::uint64_t serial = 0;
  return ++serial;
}

// The returned future still waits for the call to settle; only the failure is dropped.
Future<void> swallowed(Future<void> running) {
  try {
    co_await running;
  } catch (...) {
    // A refused or failed fire-and-forget call changes nothing for the caller.
  }
}

// A failed read gives nullopt, while a property that is really empty stays an empty string.
Future<std::optional<QString>> textOrNone(Future<QString> running) {
  try {
    co_return co_await running;
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace

// Instances have to be owned by a shared_ptr, because track and close rely on weak_from_this and
// shared_from_this.
std::shared_ptr<TextureBackendLifetime> TextureBackendLifetime::create() {
  return std::shared_ptr<TextureBackendLifetime>(new TextureBackendLifetime());
}

std::exception_ptr TextureBackendLifetime::closingError() {
  return std::make_exception_ptr(PlaybackStateError(QStringLiteral("Texture backend closing")));
}

void TextureBackendLifetime::track(const std::shared_ptr<detail::StateBase> &state) {
  // A settled copy of the outcome that never fails; it leaves the set when done.
  Completer<void> done;
  const std::uint64_t id = ++nextId_;
  // Entered before the callback is attached: if the state has already settled and the callback
  // runs at once, the erase must find the entry.
  inFlight_.emplace(id, done.future());
  // The weak pointer keeps a pending call from prolonging the lifetime's existence. The future
  // completes first, so a waiting teardown continues even if the lifetime is gone.
  state->addCallback([weak = weak_from_this(), id, done]() mutable {
    done.complete();
    if (auto self = weak.lock()) self->inFlight_.erase(id);
  });
}

// Calls made while a close is running share its future. closing_ is never reset here, so a failed
// close can be repeated but doesn't reopen the backend.
Future<void> TextureBackendLifetime::close(Step closeOutput, Step disposePlayer, Step disposeNotifier) {
  closing_ = true;
  if (closeFuture_) return *closeFuture_;
  Completer<void> done;
  closeFuture_ = done.future();
  // Starts after this call returns.
  scheduleMicrotask([self = shared_from_this(), done, closeOutput = std::move(closeOutput),
                     disposePlayer = std::move(disposePlayer), disposeNotifier = std::move(disposeNotifier)]() mutable {
    teardown(self, closeOutput, disposePlayer, disposeNotifier)
        .then([done]() mutable { done.complete(); },
              [self, done](std::exception_ptr error) mutable {
                // Cleared before the error is delivered, so a listener that calls close again
                // starts a new attempt instead of getting the failed future.
                self->closeFuture_.reset();
                done.completeError(error);
              });
  });
  return *closeFuture_;
}

Future<void> TextureBackendLifetime::teardown(std::shared_ptr<TextureBackendLifetime> self, Step closeOutput,
                                              Step disposePlayer, Step disposeNotifier) {
  std::vector<Future<void>> running;
  // Copied first, because each settling call erases its own entry from the map during the wait.
  for (const auto &[id, future] : self->inFlight_) running.push_back(future);
  Future<void> settledAll = whenAll(std::move(running));
  co_await settledAll;
  // Each flag is set only after its step succeeded. If disposing the player throws, the next close
  // skips the output and begins with the player again.
  if (!self->controllerClosed_) {
    co_await closeOutput();
    self->controllerClosed_ = true;
  }
  if (!self->playerClosed_) {
    co_await disposePlayer();
    self->playerClosed_ = true;
  }
  if (!self->notifierClosed_) {
    co_await disposeNotifier();
    self->notifierClosed_ = true;
  }
}

void SubtitleStyleNotifier::set(double scale, bool background) {
  // Setting the same style again sends no signal, so the views aren't updated for nothing.
  if (scale == scale_ && background == background_) return;
  scale_ = scale;
  background_ = background;
  emit changed();
}

// Each call builds a new object, so a view holding an earlier one keeps it unchanged until it is
// given the next.
std::shared_ptr<const SubtitleViewConfiguration> SubtitleStyleNotifier::configuration() const {
  auto configuration = std::make_shared<SubtitleViewConfiguration>();
  configuration->visible = true;
  configuration->textAlign = Qt::AlignHCenter;
  configuration->padding = QMargins(48, 0, 48, 56);
  configuration->color = Qt::white;
  configuration->background = background_ ? QColor(0, 0, 0, 0xB0) : QColor(Qt::transparent);
  // A scale of 1.5 gives 48 pixels. The lower bound of 1 is needed because Qt rejects pixel sizes
  // of zero or less.
  configuration->font.setPixelSize(qMax(1, qRound(scale_ * 32)));
  configuration->lineHeight = 1.35;
  configuration->shadowColor = QColor(0, 0, 0, 0xB0);
  configuration->shadowBlurRadius = 6.0;
  return configuration;
}

std::shared_ptr<TextureBackend> TextureBackend::create(std::shared_ptr<MPV> functions) {
  return std::shared_ptr<TextureBackend>(new TextureBackend(std::move(functions)));
}

// The controller is built from *player_, so player_ has to be declared before controller_ in the
// class. Without functions the player uses its default constructor.
TextureBackend::TextureBackend(std::shared_ptr<MPV> functions)
    : lifetime_(TextureBackendLifetime::create()),
      subtitleStyle_(new SubtitleStyleNotifier()),
      player_(functions ? std::make_unique<Player>(std::move(functions)) : std::make_unique<Player>()),
      controller_(std::make_unique<VideoController>(*player_)),
      serial_(nextSerial()) {}

// The style has no QObject parent and is deleted here. The asynchronous teardown isn't started
// from here; it takes a call to dispose.
TextureBackend::~TextureBackend() { delete subtitleStyle_; }

bool TextureBackend::isPlayableUrl(const QString &url) {
  if (url.trimmed().isEmpty()) return false;
  const QString lower = url.trimmed().toLower();
  for (const char *scheme : {"fd://", "fdclose://", "av://", "edl://"}) {
    if (lower.startsWith(QLatin1String(scheme))) return false;
  }
  return true;
}

Future<void> TextureBackend::open(QString url, HttpHeaders headers, std::optional<std::chrono::microseconds> start) {
  return admitted<void>([this, url, headers, start]() -> Future<void> {
    // An unplayable URL comes back as a failed future rather than a throw, so callers handle it
    // like any other failed open.
    if (!isPlayableUrl(url)) {
      return Future<void>::failed(
          std::make_exception_ptr(PlaybackStateError(QStringLiteral("Source has no playable URL"))));
    }
    return player_->open(Media(url, headers, start));
  });
}

Future<void> TextureBackend::play() {
  return admitted<void>([this] { return player_->play(); });
}

Future<void> TextureBackend::pause() {
  return admitted<void>([this] { return player_->pause(); });
}

Future<void> TextureBackend::seek(std::chrono::microseconds position) {
  return admitted<void>([this, position] { return player_->seek(position); });
}

Future<void> TextureBackend::setRate(double rate) {
  return admitted<void>([this, rate] { return player_->setRate(rate); });
}

Future<void> TextureBackend::setVolume(double volume) {
  return admitted<void>([this, volume] { return player_->setVolume(volume); });
}

Future<void> TextureBackend::setAudioTrack(AudioTrack track) {
  return admitted<void>([this, track] { return player_->setAudioTrack(track); });
}

Future<void> TextureBackend::setSubtitleTrack(SubtitleTrack track) {
  return admitted<void>([this, track] { return player_->setSubtitleTrack(track); });
}

Future<void> TextureBackend::command(QStringList arguments) {
  return swallowed(admitted<void>([this, arguments] { return player_->platform()->command(arguments); }));
}

Future<void> TextureBackend::setProperty(QString name, QString value) {
  return swallowed(admitted<void>([this, name, value] { return player_->platform()->setProperty(name, value); }));
}

Future<std::optional<QString>> TextureBackend::getProperty(QString name) {
  return textOrNone(admitted<QString>([this, name] { return player_->platform()->getProperty(name); }));
}

void TextureBackend::setUiSubtitleStyle(bool background, double scale) {
  if (subtitleStyle_) subtitleStyle_->set(scale, background);
}

Video *TextureBackend::buildVideo(VideoFit fit, QWidget *parent) {
  auto *video = new Video(controller_.get(), fit, subtitleStyle_->configuration(), true, parent);
  // The view is the context of the connection, so destroying it ends the updates and the lambda
  // never runs on a deleted view.
  QObject::connect(subtitleStyle_, &SubtitleStyleNotifier::changed, video, [video, style = subtitleStyle_] {
    video->setSubtitleViewConfiguration(style->configuration());
  });
  return video;
}

Future<void> TextureBackend::dispose() {
  // The steps hold the backend itself, so it stays alive until the teardown is done, even if its
  // owner lets go right after this call.
  auto self = shared_from_this();
  return lifetime_->close([self] { return self->controller_->disposeAndDetach(); },
                          [self] { return self->player_->dispose(); },
                          [self] {
                            // Views may still hold the style; they keep their last look.
                            self->subtitleStyle_->disconnect();
                            return Future<void>::ready();
                          });
}

}  // namespace tavro
