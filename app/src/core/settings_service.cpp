/*
 * Keeps preferences in memory, fills them from the stored keys and writes each change back through
 * the supplied operations. load() reads the keys in sequence, announces them with one changed(),
 * then asks for the sync and Trakt states before it reports success. Setters update memory first
 * and then go through store(), so listeners see the new value without waiting for the write. Two
 * of the preferences are static and therefore shared by the whole process.
 */
#include "core/settings_service.h"

#include <QPointer>

#include <memory>

namespace tavro {
namespace {

// Gives readers these keys before the first refresh has answered.
QJsonObject initialSyncStatus() {
  return QJsonObject{{QStringLiteral("enabled"), false},
                     {QStringLiteral("defaultRelay"), QString()},
                     {QStringLiteral("dirtyCount"), 0}};
}

QJsonObject initialTraktStatus() { return QJsonObject{{QStringLiteral("connected"), false}}; }

}  // namespace

SettingsService::SettingsService(SettingsOps ops, QObject *parent)
    : QObject(parent), ops_(std::move(ops)), syncStatus_(initialSyncStatus()), traktStatus_(initialTraktStatus()) {}

void SettingsService::setColdStartMs(qint64 ms) {
  coldStartMs_ = ms;
  emit changed();
}

void SettingsService::setDataDir(const QString &dir) {
  dataDir_ = dir;
  emit changed();
}

// On failure, values applied by earlier reads stay and changed() is not emitted. An empty optional
// compares unequal to "1", so a missing key turns a switch off, while a missing locale becomes
// "en".
void SettingsService::load(Done done) {
  // Each read waits for the previous one; the first failure fails the load.
  struct Read {
    QString key;
    std::function<void(SettingsService *, const std::optional<QString> &)> apply;
  };
  auto reads = std::make_shared<std::vector<Read>>(std::vector<Read>{
      {QStringLiteral("ui.perfOverlay"),
       [](SettingsService *s, const std::optional<QString> &v) { s->perfOverlay_ = v == QStringLiteral("1"); }},
      {QStringLiteral("ui.locale"),
       [](SettingsService *s, const std::optional<QString> &v) { s->locale_ = v.value_or(QStringLiteral("en")); }},
      {QStringLiteral("ui.reduceEffects"),
       [](SettingsService *, const std::optional<QString> &v) { reduceEffects = v == QStringLiteral("1"); }},
      {QStringLiteral("ui.traceNav"),
       [](SettingsService *, const std::optional<QString> &v) { traceNav = v == QStringLiteral("1"); }},
  });
  // Answers may come after the service is destroyed; the chain then stops without calling done.
  QPointer<SettingsService> self(this);
  auto step = std::make_shared<std::function<void(size_t)>>();
  *step = [self, reads, step, done](size_t index) {
    if (!self) {
      return;
    }
    if (index == reads->size()) {
      // Copies first: clearing the slot destroys this very function.
      const QPointer<SettingsService> service = self;
      // The refresh below answers later, so its callback holds this copy and not the cleared
      // closure's.
      const Done finish = done;
      *step = nullptr;  // breaks the self-reference
      if (service->ops_.traceSetVerbose) {
        try {
          service->ops_.traceSetVerbose(traceNav);
        } catch (...) {
          // Verbose tracing is a convenience; the load goes on without it.
        }
      }
      emit service->changed();
      // A failed status refresh does not fail the load: finish gets a null error either way.
      service->refreshSyncTrakt([finish] { finish(nullptr); });
      return;
    }
    self->ops_.get((*reads)[index].key, [self, reads, step, done, index](std::optional<QString> value,
                                                                          std::exception_ptr error) {
      if (!self) {
        return;
      }
      if (error) {
        *step = nullptr;
        // This callback captured its own done, which outlives the cleared slot.
        done(error);
        return;
      }
      (*reads)[index].apply(self, value);
      (*step)(index + 1);
    });
  };
  (*step)(0);
}

// Asks for Trakt only after sync has answered, and emits changed() once both are stored. A failed
// call keeps the previous state, and done runs on every path, even when the service has gone
// meanwhile.
void SettingsService::refreshSyncTrakt(std::function<void()> done) {
  QPointer<SettingsService> self(this);
  if (!ops_.syncStatus || !ops_.traktStatus) {
    done();
    return;
  }
  ops_.syncStatus([self, done](std::optional<QJsonObject> sync) {
    if (!self || !sync) {
      done();
      return;
    }
    self->syncStatus_ = *sync;
    self->ops_.traktStatus([self, done](std::optional<QJsonObject> trakt) {
      if (self && trakt) {
        self->traktStatus_ = *trakt;
        emit self->changed();
      }
      done();
    });
  });
}

// Callers assign their field before this call, because listeners of changed() read the getters at
// once. The outcome of the write reaches only done.
void SettingsService::store(const QString &key, const QString &value, Done done) {
  emit changed();
  ops_.set(key, value, std::move(done));
}

void SettingsService::setPerfOverlay(bool on, Done done) {
  perfOverlay_ = on;
  store(QStringLiteral("ui.perfOverlay"), on ? QStringLiteral("1") : QStringLiteral("0"), std::move(done));
}

void SettingsService::setReduceEffects(bool on, Done done) {
  reduceEffects = on;
  store(QStringLiteral("ui.reduceEffects"), on ? QStringLiteral("1") : QStringLiteral("0"), std::move(done));
}

void SettingsService::setTraceNav(bool on, Done done) {
  traceNav = on;
  store(QStringLiteral("ui.traceNav"), on ? QStringLiteral("1") : QStringLiteral("0"), std::move(done));
}

// The code is kept as given, without a check against known languages.
void SettingsService::setLocale(const QString &code, Done done) {
  locale_ = code;
  store(QStringLiteral("ui.locale"), code, std::move(done));
}

}  // namespace tavro
