#pragma once
// The player route's argument for a title's trailer.
#include "model/models_meta.h"
#include "model/models_stream.h"

#include <QString>

#include <any>

namespace tavro::details {

// PlayArgs marked as a trailer: the resolved stream, its separate audio and its
// user agent (sent also when empty), titled "{trailerWord} · {name}".
std::any trailerPlayArgument(const MetaDetail &meta, const QString &screenType, const TrailerStream &stream,
                             const QString &trailerWord);

}  // namespace tavro::details
