#pragma once
// Scenes of the toolkit gallery: each builds one window-sized widget.
#include <QString>
#include <QWidget>

#include <functional>
#include <map>

namespace tavro::gallery {

using SceneBuilder = std::function<QWidget *(QWidget *window)>;

std::map<QString, SceneBuilder> &scenes();

// A scene with work to finish first (loads, a key script) holds "ready" until
// it releases it; the gallery prints it once the window is painted and no hold
// is left.
void holdReady();
void releaseReady();

struct SceneRegistration {
  SceneRegistration(const QString &name, SceneBuilder builder) { scenes().emplace(name, std::move(builder)); }
};

}  // namespace tavro::gallery
