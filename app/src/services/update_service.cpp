/*
 * Asks the core whether a newer build exists and decides whether to offer it. start() reads the
 * switch and the dismissed build, then arms the timer; each scheduled check arms the next one when
 * it ends. Manual and scheduled checks both go through checkNow(), so they share one pending run.
 * offer() is computed from the switch, the last answer and the dismissed build, so a change to one
 * of them needs only changed().
 */
#include "services/update_service.h"

#include "async/guard.h"
#include "model/core_native.h"
#include "services/settings_keys.h"
#include "trace/trace.h"


#ifndef TAVRO_BUILD_NUMBER
#define TAVRO_BUILD_NUMBER 0
#endif

namespace tavro {

qint64 programBuildNumber() {
  // Only a developer build (0) reads the variable: process tests stand it in for a released build.
  if (TAVRO_BUILD_NUMBER == 0) {
    bool ok = false;
    const qint64 stood = qEnvironmentVariable("TAVRO_TEST_BUILD_NUMBER").toLongLong(&ok);
    // "120" is taken as build 120; text that is not a number, zero and negative values fall
    // through to the compiled number.
    if (ok && stood > 0) return stood;
  }
  return TAVRO_BUILD_NUMBER;
}

UpdateOps UpdateOps::core() {
  UpdateOps ops;
  ops.updateCheck = [](qint64 build) { return TavroCore::updateCheck(build); };
  ops.settingsGet = [](const QString &key) { return TavroCore::settingsGet(key); };
  ops.settingsSet = [](const QString &key, const QString &value) { return TavroCore::settingsSet(key, value); };
  ops.buildNumber = [] { return programBuildNumber(); };
  return ops;
}

UpdateService::UpdateService(UpdateOps ops, Delay firstCheck, Delay daily, QObject *parent)
    : QObject(parent), ops_(std::move(ops)), firstCheck_(firstCheck), daily_(daily) {}

std::optional<UpdateInfo> UpdateService::offer() const {
  // With build 41 dismissed, an answer of 41 stays hidden and 42 is offered.
  if (enabled_ && available_ && available_->build > dismissedBuild_) return available_;
  return std::nullopt;
}

Future<void> UpdateService::start() {
  const Guard alive = guardOf(this);
  const auto check = co_await alive(ops_.settingsGet(keys::updateCheck));
  enabled_ = keys::updateCheckOn(check);
  const auto dismissed = co_await alive(ops_.settingsGet(keys::updateDismissedBuild));
  bool ok = false;
  // A missing value, text that is not a number and one too large for 64 bits all leave ok false,
  // so nothing counts as dismissed.
  const qint64 build = dismissed ? dismissed->toLongLong(&ok, 10) : 0;
  dismissedBuild_ = ok ? build : 0;
  emit changed();
  schedule(firstCheck_);
}

void UpdateService::schedule(Delay delay) {
  timer_.cancel();  // never two timers, however often it is switched
  if (!enabled_) return;
  timer_.start(delay, [this] { scheduledCheck().then([] {}, [](std::exception_ptr) {}); }, false);
}

Future<void> UpdateService::scheduledCheck() {
  const Guard alive = guardOf(this);
  co_await alive(checkNow());
  // The wait starts when the check has ended, so slow checks do not pile up. schedule() tests
  // enabled_ again, so switching off during a check ends the chain.
  schedule(daily_);
}

Future<void> UpdateService::checkNow() {
  return checkPending_.run([this] { return run(); });
}

Future<void> UpdateService::run() {
  const Guard alive = guardOf(this);
  checking_ = true;
  emit changed();
  try {
    const qint64 build = ops_.buildNumber ? ops_.buildNumber() : 0;
    std::optional<UpdateInfo> answer;
    // Build 0 asks nothing: the answer stays empty, which clears an earlier one and counts as a
    // successful check.
    if (build > 0) answer = co_await alive(ops_.updateCheck(build));
    available_ = answer;
    failed_ = false;
    lastCheckAt_ = QDateTime::currentDateTime();
    Trace::log(QStringLiteral("update"), answer ? QStringLiteral("update: build %1 offered").arg(answer->build)
                                                : QStringLiteral("update: none"));
  } catch (...) {
    // available_ and lastCheckAt_ keep their values from the last successful check, so an offer
    // already shown survives a failed one.
    failed_ = true;
    Trace::warn(QStringLiteral("update"), QStringLiteral("update: check failed"));
  }
  checking_ = false;
  emit changed();
}

Future<void> UpdateService::dismiss() {
  if (!available_) return Future<void>::ready();
  // Changed in memory before it is stored, so the offer disappears at once, whatever becomes of
  // the write.
  dismissedBuild_ = available_->build;
  emit changed();
  return ops_.settingsSet(keys::updateDismissedBuild, QString::number(dismissedBuild_));
}

Future<void> UpdateService::setEnabled(bool on) {
  const Guard alive = guardOf(this);
  enabled_ = on;
  emit changed();
  co_await alive(ops_.settingsSet(keys::updateCheck, keys::flagText(on)));
  if (on) {
    // A zero delay checks without the usual first wait, but through the timer, so this call does
    // not wait for the answer and the daily chain starts again.
    schedule(Delay{0});
  } else {
    timer_.cancel();
  }
}

}  // namespace tavro
