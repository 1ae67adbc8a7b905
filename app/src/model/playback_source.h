/*
 * Describes a played stream in a form that outlives the session and declares the functions that
 * look for it again. A record is made by fromStream, stored through toJsonText and read back by
 * decode; selectResumeSource then matches it against the groups gathered so far and says whether
 * to wait, to ask or to resume.
 */
#pragma once
// The remembered source of a played stream, and the matching that resumes it.

#include "model/models_stream.h"

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tavro {

struct PlaybackSource {
  QString transportUrl;
  std::optional<QString> bingeGroup;
  std::optional<QString> infoHash;
  // Belongs to the identity only together with infoHash; matchScore ignores it for other streams.
  std::optional<qint64> fileIdx;
  std::optional<QString> filename;
  std::optional<QString> urlIdentity;
  std::optional<QString> urlFingerprint;
  std::optional<QString> videoHash;
  std::optional<qint64> videoSize;
  std::optional<QString> name;
  std::optional<QString> title;

  static PlaybackSource fromStream(const StreamGroup &group, const StreamEntry &entry);
  static PlaybackSource fromJson(const json::Json &object); // throws TypeError
  // Never throws: anything unusable gives none.
  static std::optional<PlaybackSource> decode(const std::optional<QString> &text);
  static QString settingsKey(const QString &videoId);

  json::Json toJson() const;
  // Compact stored form, members in field order.
  QString toJsonText() const;

  // Negative means no match.
  qint64 matchScore(const StreamGroup &group, const StreamEntry &entry) const;
};

// waiting means the answer may still change as providers finish; needsChoice means the matching
// ran, or had no record to use, and gave no single stream.
enum class ResumeSourceStatus { waiting, needsChoice, matched };

struct ResumeCandidate {
  StreamGroup group;
  StreamEntry entry;
};

struct ResumeMatchDecision {
  std::optional<ResumeCandidate> candidate;
  int distinctBestCandidates = 0;
  // Repeats of a stream already held at the best score; starts again from zero when a better score
  // appears.
  int duplicateEntries = 0;
  // Counts every scored match, including unavailable ones and those later beaten.
  int matchingEntries = 0;
  QString reason;
  int unavailableMatches = 0;
};

struct ResumeSourceSelection {
  std::optional<ResumeCandidate> candidate;
  // Unset while the status is waiting.
  std::optional<ResumeMatchDecision> decision;
  ResumeSourceStatus status = ResumeSourceStatus::waiting;
};

using StreamAvailability = std::function<bool(const StreamEntry &)>;

ResumeMatchDecision matchDecision(const PlaybackSource &remembered, const QList<StreamGroup> &groups,
                                  const StreamAvailability &isAvailable);

ResumeSourceSelection selectResumeSource(const QSet<QString> &doneProviders,
                                         const QList<StreamGroup> &groups,
                                         const StreamAvailability &isAvailable,
                                         const std::optional<PlaybackSource> &remembered,
                                         bool rememberedLoaded, bool resolveDone);

} // namespace tavro
