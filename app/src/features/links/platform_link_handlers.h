#pragma once
// The handler store of the platform the client was built for.
#include "features/links/protocol_links.h"

#include <memory>

namespace tavro::links {

std::shared_ptr<LinkHandlers> platformLinkHandlers(const QString &executable);

}  // namespace tavro::links
