#pragma once
// The per-user registry under HKCU\Software\Classes, written with the registry
// console tool and read with PowerShell, every run checked.
#include "features/links/protocol_links.h"

namespace tavro::links {

class WindowsLinkHandlers : public LinkHandlers {
 public:
  explicit WindowsLinkHandlers(QString executable);

  QString ownCommand() const override;
  bool isOwnEntry(const LinkHandler &) const override { return false; }
  Future<void> registerScheme(QString scheme) override;
  Future<void> setCommand(QString scheme, LinkHandler handler) override;
  Future<void> deleteStremio() override;
  Future<std::optional<LinkHandler>> query(QString scheme, bool merged) override;

 private:
  QString command_;
};

}  // namespace tavro::links
