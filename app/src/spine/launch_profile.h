#pragma once
// The default profile, or an isolated one whose data, temporary files and downloads
// all live below one folder (with its own single-instance identity).
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace tavro {

class LaunchProfileError : public std::runtime_error {
 public:
  explicit LaunchProfileError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

struct RelaunchCommand {
  QString program;
  QStringList arguments;
};

class LaunchProfile {
 public:
  static constexpr char kMarkerName[] = ".tavro-isolated-profile";
  static constexpr char kMarkerText[] = "Tavro isolated profile v1\n";

  LaunchProfile() = default;
  explicit LaunchProfile(std::optional<QString> isolatedPath) : isolatedPath_(std::move(isolatedPath)) {}

  const std::optional<QString> &isolatedPath() const { return isolatedPath_; }
  bool isIsolated() const { return isolatedPath_.has_value(); }
  QString instanceId() const;
  bool importLegacyData() const { return !isIsolated(); }
  QStringList relaunchArguments() const;
  // Starts the client again 1.5 s later: a fixed shell script, everything else
  // passed as separate arguments (never spliced into a command string).
  RelaunchCommand relaunchCommand(const QString &executable) const;

  // Reads the command line (without the program name); throws LaunchProfileError.
  static LaunchProfile parse(const QStringList &arguments);
  // Creates or validates the isolated folder; throws LaunchProfileError.
  LaunchProfile prepare() const;
  // parse + prepare, then makes the result the process's profile.
  static LaunchProfile initialize(const QStringList &arguments);
  static const LaunchProfile &current();

  // Folder lookups of the process: below the profile folder for an isolated profile.
  QString applicationSupportDirectory() const;
  QString temporaryDirectory() const;
  QString downloadsDirectory() const;

  // Raises the links message unless the folder and every ancestor are plain directories.
  static void checkDirectory(const QString &folder);

 private:
  QString profileSubfolder(const QString &name) const;
  std::optional<QString> isolatedPath_;
};

}  // namespace tavro
